#!/bin/sh
# Authenticode through the Windows build: signing.sh SOURCE-TREE WINDOWS-BUILD
# With a code-signing certificate made here with openssl, scripts/build-windows.sh signs both
# programs in the zip and the MSI, and each signature verifies against that certificate (and no
# longer once a byte of the file is changed); without one, it says that the files are unsigned and
# they carry no signature.
set -eu
top=$1 build=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
command -v osslsigncode > /dev/null 2>&1 || { echo "osslsigncode is not installed: skipped"; exit 77; }
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=hidfw test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
# build <log> [variables]: runs the Windows build with nothing to compile; gives the MSI and the zip.
build() {
  log=$1
  shift
  env "$@" HIDFW_WINDOWS_BUILD_DIR="$build" "$top/scripts/build-windows.sh" > "$log" 2>&1 ||
    { cat "$log"; fail "scripts/build-windows.sh failed"; }
  msi=$(ls "$build"/hidfw*-windows-x64.msi)
  rm -rf "$work/zip" && mkdir "$work/zip" && (cd "$work/zip" && cmake -E tar xf "${msi%.msi}.zip")
}
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" > "$work/verify.log" 2>&1; }

build "$work/signed.log" HIDFW_SIGN_CERT="$work/cert.pem" HIDFW_SIGN_KEY="$work/key.pem"
grep -q 'signed with the certificate of subject=CN = hidfw test signing' "$work/signed.log" ||
  { cat "$work/signed.log"; fail "the build does not say what it signed with"; }
for file in "$msi" "$work"/zip/*/hidfw-cli.exe "$work"/zip/*/hidfw.exe; do
  verify "$file" || { cat "$work/verify.log"; fail "$(basename "$file"): no valid signature"; }
done
cp "$work"/zip/*/hidfw-cli.exe "$work/changed.exe"
printf 'X' | dd of="$work/changed.exe" bs=1 seek=4096 conv=notrunc 2> /dev/null
verify "$work/changed.exe" && fail "a changed hidfw-cli.exe still verifies"

build "$work/unsigned.log"
grep -q 'NOT SIGNED' "$work/unsigned.log" || { cat "$work/unsigned.log"; fail "the build does not say that it did not sign"; }
for file in "$msi" "$work"/zip/*/hidfw-cli.exe; do
  verify "$file" && fail "$(basename "$file") of an unsigned build carries a signature"
done
echo "signed and verified with a test certificate; unsigned without one, and said so"
