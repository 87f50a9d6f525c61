#!/usr/bin/env bash
# Builds hidfw's two .deb (hidfw-cli and hidfw) and its .tar.gz from this work tree, and checks
# the .deb with lintian (not even a warning passes) and their AppStream metainfo with appstreamcli.
#   packaging/build-deb.sh [extra cmake arguments, e.g. -DHIDFW_ACCEPTED_VENDOR_ID=0x1234]
# Build folder: build-package/ (or $HIDFW_PACKAGE_BUILD_DIR); packages land in its packages/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HIDFW_PACKAGE_BUILD_DIR:-$top/build-package}

"$top/scripts/install-deps.sh" packaging
# Debian's hardening flags (stack protector, _FORTIFY_SOURCE, full RELRO), as a Debian build gets.
cd "$top"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
      -DHIDFW_BUILD_TESTS=OFF -DHIDFW_BUILD_BENCHMARKS=OFF "$@"
cmake --build "$build" -j "${HIDFW_JOBS:-$(nproc)}"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" && cpack -G TGZ -B "$build/packages")
rm -rf "$build/packages/_CPack_Packages"

debs=("$build"/packages/*.deb)
echo "lintian ${debs[*]}:" >&2
lintian --fail-on warning --info "${debs[@]}"
appstreamcli validate --no-net "$build"/packaging/*.metainfo.xml
ls -l "$build"/packages/
