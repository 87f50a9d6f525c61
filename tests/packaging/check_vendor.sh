#!/bin/sh
# A vendor's build settings: checked, and used by the Debian packaging; the placeholder IDs are
# warned about once.
#   check_vendor.sh <cmake> <VendorSettings.cmake> <source tree>
set -eu
cmake=$1 script=$2 top=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# <ok|refused> <what the output must hold> <vendor ID> <product IDs> [-D settings]
try() {
  want=$1 expect=$2 vendor=$3 products=$4
  shift 4
  if "$cmake" "$@" "-DVENDOR=$vendor" "-DPRODUCTS=$products" -P "$script" > "$work/out" 2>&1; then got=ok; else got=refused; fi
  [ "$got" = "$want" ] || { cat "$work/out" >&2; fail "$*: $got, want $want"; }
  grep -qF -- "$expect" "$work/out" || { cat "$work/out" >&2; fail "$*: no '$expect'"; }
  warnings=$(grep -c 'PLACEHOLDER USB IDs' "$work/out" || true)
}
try ok "io.github.hidfw.hidfw io.github.hidfw.hidfw_cli; vendor The hidfw developers" 0x1209 "0x1, 0x2, 0x8"
[ "$warnings" -eq 1 ] || fail "the placeholder IDs are warned about $warnings times, not once"
try ok "products 0x8)" 0x1209 "0x8"
[ "$warnings" -eq 1 ] || fail "a placeholder product alone is not warned about"
for table in "0x1234 0x1, 0x2" "0x1209 0x1001, 0x1002"; do
  try ok "version 0.1.0;" "${table%% *}" "${table#* }"
  [ "$warnings" -eq 0 ] || fail "IDs of a product ($table) are warned about"
done
try ok "version 0.1.0+acme1; AppStream com.acme.update com.acme.update_cli; vendor Acme Boards Ltd" \
  0x1234 "0x1" -DHIDFW_VERSION_SUFFIX=+acme1 -DHIDFW_APPSTREAM_ID=com.acme.update \
  "-DHIDFW_VENDOR_NAME=Acme Boards Ltd" -DHIDFW_PACKAGE_NAME_SUFFIX=-acme
for bad in -DHIDFW_PACKAGE_NAME_SUFFIX=acme -DHIDFW_PACKAGE_NAME_SUFFIX=-Acme -DHIDFW_VERSION_SUFFIX=acme1 \
           "-DHIDFW_VERSION_SUFFIX=+a b" -DHIDFW_APPSTREAM_ID=boardupdate "-DHIDFW_VENDOR_NAME=A <b>" \
           -DHIDFW_VENDOR_NAME=; do
  name=${bad%%=*}
  try refused "${name#-D}:" 0x1234 "0x1" "$bad"
done

# The Debian packaging under a vendor's names: source, packages, version, the window's dependency.
cp -r "$top/debian" "$work/debian"
sh "$top/packaging/vendor-debian.sh" "$work/debian" -DHIDFW_PACKAGE_NAME_SUFFIX=-acme \
  -DHIDFW_VERSION_SUFFIX=+acme1 -DHIDFW_VENDOR_NAME=Acme
[ "$(dpkg-parsechangelog -l "$work/debian/changelog" -S Source)" = hidfw-acme ] || fail "changelog's source"
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
[ "$(dpkg-parsechangelog -l "$work/debian/changelog" -S Version)" = "$version+acme1" ] || fail "changelog's version"
grep -qx 'Source: hidfw-acme' "$work/debian/control" || fail "control's source"
for package in hidfw-cli hidfw; do
  sed -n "/^Package: $package-acme\$/,/^\$/p" "$work/debian/control" | grep -qx "Conflicts: $package" ||
    fail "no package $package-acme in conflict with $package"
  [ -f "$work/debian/$package-acme.lintian-overrides" ] && fail "$package-acme keeps an override that is unused"
done
[ -f "$work/debian/hidfw-cli-acme.postinst" ] || fail "hidfw-cli-acme has no postinst"
grep -q 'hidfw-cli-acme (= ${binary:Version})' "$work/debian/control" || fail "hidfw-acme does not depend on hidfw-cli-acme"
echo "vendor settings: ok"
