#!/bin/sh
# Two builds of the same source package give the same bytes: the source package that
# build-deb.sh made is unpacked in another, deeper folder and built again there with another
# umask, time zone and locale; every .deb of the second build must equal the first one's.
#   check_reproducible.sh <packages folder>
set -eu
packages=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
dsc=$(ls "$packages"/hidfw_*.dsc) || fail "no source package in $packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/another/place"
again=$work/another/place/hidfw
dpkg-source -x "$dsc" "$again" > "$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; fail "dpkg-source -x"; }
(cd "$again" && umask 0002 && TZ=Pacific/Auckland LC_ALL=C.UTF-8 \
   DEB_BUILD_OPTIONS="nocheck parallel=${HIDFW_JOBS:-$(nproc)}" dpkg-buildpackage -b -us -uc) \
   > "$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; fail "the second build failed"; }
count=0
for deb in "$work"/another/place/*.deb; do
  first=$packages/$(basename "$deb")
  [ -f "$first" ] || fail "the second build made $(basename "$deb"), the first did not"
  cmp "$first" "$deb" || fail "$(basename "$deb") differs between the two builds"
  count=$((count + 1))
done
[ "$count" -eq "$(ls "$packages"/*.deb | wc -l)" ] || fail "the second build made $count packages"
echo "reproducible: $count packages byte-identical"
