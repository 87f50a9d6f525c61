#!/usr/bin/env bash
# Cross-builds hidfw-cli and the window for 64-bit Windows with Debian's mingw-w64 and packs them:
#   build-windows/cli/hidfw-cli.exe         (or $HIDFW_WINDOWS_BUILD_DIR/cli/hidfw-cli.exe)
#   build-windows/app/win32/hidfw.exe       the window (Win32; no DLL beside it)
#   build-windows/hidfw-cli-<version>-windows-x64.zip   both .exe files, README.md and LICENSE
# Installs what is missing first (scripts/packages-windows.txt). Extra arguments go to cmake.
# The core's tests are built beside it; `ctest --test-dir build-windows` runs them under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HIDFW_WINDOWS_BUILD_DIR:-$top/build-windows}
"$top/scripts/install-deps.sh" windows

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^project(hidfw VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
name=hidfw-cli-$version-windows-x64
stage="$build/$name"
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage"
cp "$build/cli/hidfw-cli.exe" "$build/app/win32/hidfw.exe" "$top/README.md" "$top/LICENSE" "$stage/"
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "$build/cli/hidfw-cli.exe"
echo "$build/app/win32/hidfw.exe"
echo "$build/$name.zip"
