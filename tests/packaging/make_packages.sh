#!/bin/sh
# Makes the packages with packaging/build-deb.sh (Debian's tooling, then the .tar.gz) for the
# package tests, and keeps the build's log beside them.
#   make_packages.sh <source tree> <package build folder>    the packages land in its packages/
# Exits 77 (skipped) where dpkg-buildpackage or debhelper is missing.
set -eu
top=$1 build=$2
command -v dpkg-buildpackage >/dev/null 2>&1 || { echo "dpkg-dev is not installed: skipped"; exit 77; }
command -v dh >/dev/null 2>&1 || { echo "debhelper is not installed: skipped"; exit 77; }
rm -rf "$build"
mkdir -p "$build"
HIDFW_PACKAGE_BUILD_DIR=$build "$top/packaging/build-deb.sh" > "$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; echo "FAIL: packaging/build-deb.sh failed (log: $build/build.log)" >&2; exit 1; }
ls -l "$build/packages"
