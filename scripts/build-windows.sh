#!/usr/bin/env bash
# Cross-builds hidfw-cli and the window for 64-bit Windows with Debian's mingw-w64 and packs them:
#   build-windows/cli/hidfw-cli.exe         (or $HIDFW_WINDOWS_BUILD_DIR/cli/hidfw-cli.exe)
#   build-windows/app/win32/hidfw.exe       the window (Win32; no DLL beside it)
#   build-windows/hidfw-<version>-windows-x64.zip   both .exe files, README.txt, licences/
#   build-windows/hidfw-<version>-windows-x64.msi   the installer (wixl, msitools)
# Both programs carry a version resource and are stripped. With HIDFW_SIGN_CERT and HIDFW_SIGN_KEY
# (PEM files: the code-signing certificate with its chain, and its key) the two programs and the
# MSI are signed (packaging/windows/sign.sh: osslsigncode, Authenticode, SHA-256); without them the
# build says that the files are unsigned.
# Installs what is missing first (scripts/packages-windows.txt). Extra arguments go to cmake.
# The core's tests are built beside it; `ctest --test-dir build-windows` runs them under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${HIDFW_WINDOWS_BUILD_DIR:-$top/build-windows}")
"$top/scripts/install-deps.sh" windows

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j "${HIDFW_JOBS:-$(nproc)}"

# The zip's folder, which the MSI takes its files from too: what is signed is what ships.
name=$(cat "$build/packaging/package-name")
stage="$build/$name"
rm -rf "$stage" "$build/$name.zip" "$build/$name.msi"
mkdir -p "$stage"
cp "$build/cli/hidfw-cli.exe" "$build/app/win32/hidfw.exe" "$build/packaging/README.txt" "$stage/"
cp -r "$build/packaging/licences" "$stage/"
signing=
if [ -n "${HIDFW_SIGN_CERT:-}" ] || [ -n "${HIDFW_SIGN_KEY:-}" ]; then
  [ -f "${HIDFW_SIGN_CERT:-}" ] && [ -f "${HIDFW_SIGN_KEY:-}" ] ||
    { echo "build-windows.sh: HIDFW_SIGN_CERT and HIDFW_SIGN_KEY must both name files" >&2; exit 2; }
  signing=yes
  sh "$top/packaging/windows/sign.sh" "$HIDFW_SIGN_CERT" "$HIDFW_SIGN_KEY" "$stage/hidfw-cli.exe" "$stage/hidfw.exe"
fi
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
(cd "$build/packaging" && wixl -a x64 -o "$build/$name.msi" hidfw.wxs)
if [ -n "$signing" ]; then
  sh "$top/packaging/windows/sign.sh" "$HIDFW_SIGN_CERT" "$HIDFW_SIGN_KEY" "$build/$name.msi"
  echo "signed with the certificate of $(openssl x509 -in "$HIDFW_SIGN_CERT" -noout -subject)" >&2
else
  echo "NOT SIGNED: hidfw-cli.exe, hidfw.exe and $name.msi carry no Authenticode signature" \
       "(give HIDFW_SIGN_CERT and HIDFW_SIGN_KEY to sign them)" >&2
fi
echo "$build/cli/hidfw-cli.exe"
echo "$build/app/win32/hidfw.exe"
echo "$build/$name.zip"
echo "$build/$name.msi"
