#!/usr/bin/env bash
# Builds hidfw's Debian packages with Debian's own tooling (debian/, dpkg-buildpackage): the source
# package, hidfw-cli and hidfw with their -dbgsym, and the relocatable .tar.gz from the same build;
# then checks them with lintian --pedantic (nothing may be reported that debian/ does not override
# with a reason) and their AppStream metainfo with appstreamcli.
#   packaging/build-deb.sh [-DNAME=VALUE ...]   a vendor's build settings, e.g.
#                                               -DHIDFW_ACCEPTED_VENDOR_ID=0x1234
# Build folder: build-package/ (or $HIDFW_PACKAGE_BUILD_DIR); the packages land in its packages/.
# The tree is copied (the files git knows and the new ones it does not ignore) to
# source/hidfw-<version>/ there, with the settings in its debian/cmake-settings.cmake and the
# vendor's names in its debian/ (packaging/vendor-debian.sh), so that the source
# package holds them and rebuilds the same binaries. HIDFW_JOBS sets the parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HIDFW_PACKAGE_BUILD_DIR:-$top/build-package}
"$top/scripts/install-deps.sh" packaging

for setting in "$@"; do
  case $setting in
    -D[A-Za-z_]*=*) ;;
    *) echo "build-deb.sh: '$setting' is not a -DNAME=VALUE build setting" >&2; exit 2 ;;
  esac
  case $setting in
    *']==]'*) echo "build-deb.sh: '$setting' holds ']==]'" >&2; exit 2 ;;
  esac
done

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
upstream=${version%-*}
epoch=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Timestamp)
sources=$build/source
src=$sources/hidfw-$upstream
rm -rf "$sources" "$build/packages"
mkdir -p "$src" "$build/packages"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$src"
else
  tar -C "$top" --exclude='./build*' --exclude=./.cache --exclude=./.git -cf - . | tar -xf - -C "$src"
fi
# The settings as CMake's initial cache (cmake -C), each value verbatim in a bracket argument.
if [ $# -gt 0 ]; then
  for setting in "$@"; do
    name=${setting%%=*} name=${name#-D} value=${setting#*=} type=STRING
    case $name in *:*) type=${name#*:} name=${name%%:*} ;; esac
    printf 'set(%s [==[%s]==] CACHE %s "")\n' "$name" "$value" "$type"
  done > "$src/debian/cmake-settings.cmake"
  sh "$top/packaging/vendor-debian.sh" "$src/debian" "$@"
fi
source=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Source)

# The upstream tarball, the same bytes for the same tree: sorted, root's, the changelog's time.
(cd "$sources" && tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
   --exclude="hidfw-$upstream/debian" -cf - "hidfw-$upstream" | xz -6 -T1 > "${source}_$upstream.orig.tar.xz")

export DEB_BUILD_OPTIONS="nocheck parallel=${HIDFW_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
(cd "$src" && dpkg-buildpackage -us -uc)
for file in "$sources"/*; do
  [ -f "$file" ] && mv "$file" "$build/packages/"
done
(cd "$src/debian/build" && cpack -G TGZ -B "$build/packages" > /dev/null)
rm -rf "$build/packages/_CPack_Packages"

changes=$(ls "$build"/packages/"$source"_*.changes)
echo "lintian --pedantic $(basename "$changes"):" >&2
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes"
appstreamcli validate --no-net "$src"/debian/build/packaging/*.metainfo.xml
ls -l "$build"/packages/
