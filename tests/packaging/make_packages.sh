#!/bin/sh
# Makes the build's packages (both .deb and the .tar.gz) with cpack, for the package tests.
#   make_packages.sh <cpack> <build folder> <output folder>
# Exits 77 (skipped) where dpkg-deb or dpkg-dev is missing.
set -eu
cpack=$1 build=$2 out=$3
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed: skipped"; exit 77; }
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "dpkg-dev is not installed: skipped"; exit 77; }
rm -rf "$out"
mkdir -p "$out"
for generator in DEB TGZ; do
  "$cpack" --config "$build/CPackConfig.cmake" -G "$generator" -B "$out" > "$out/cpack-$generator.log" 2>&1 ||
    { cat "$out/cpack-$generator.log" >&2; echo "FAIL: cpack -G $generator failed" >&2; exit 1; }
done
rm -rf "$out/_CPack_Packages"
ls -l "$out"
