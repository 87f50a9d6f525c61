#!/bin/sh
# The check of the images that a build bundles (HIDFW_FIRMWARE_IMAGES): what it accepts and what
# stops the configure step.
#   check_images.sh <cmake> <FirmwareImages.cmake> <update/FirmwareImage.h>
set -eu
cmake=$1 script=$2 header=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work/a" "$work/b" "$work/VELTRO.bin.d" "$work/folder/VELTRO.bin"
head -c 80 /dev/zero > "$work/a/VELTRO.bin"
head -c 40 /dev/zero > "$work/a/DEDUZI-D50.bin"
head -c 40 /dev/zero > "$work/b/VELTRO.bin"
head -c 40 /dev/zero > "$work/a/veltro.bin"
head -c 41 /dev/zero > "$work/b/DEDUZI-D50.bin"
: > "$work/empty.bin" && mkdir -p "$work/e" && mv "$work/empty.bin" "$work/e/VELTRO.bin"

# <accepted: yes|no> <images> <words the refusal must hold>
check() {
  if "$cmake" "-DIMAGES=$2" "-DHEADER=$header" -P "$script" > "$work/out" 2>&1; then
    [ "$1" = yes ] || fail "'$2' was accepted"
  else
    [ "$1" = no ] || { cat "$work/out" >&2; fail "'$2' was refused"; }
    # cmake wraps its messages: compare with the lines joined.
    tr -s ' \n' '  ' < "$work/out" | grep -qF "$3" || { cat "$work/out" >&2; fail "the refusal of '$2' does not say '$3'"; }
  fi
}
check yes "$work/a/VELTRO.bin;$work/a/DEDUZI-D50.bin" ""
check yes "$work/b/VELTRO.bin" ""
check no "$work/a/veltro.bin" "look only for VELTRO.bin or DEDUZI-D50.bin"
check no "$work/a/VELTRO.bin;$work/b/VELTRO.bin" "VELTRO.bin is given twice"
check no "$work/b/DEDUZI-D50.bin" "holds 41 bytes"
check no "$work/e/VELTRO.bin" "holds 0 bytes"
check no "$work/missing/VELTRO.bin" "is not a file"
check no "$work/folder/VELTRO.bin" "is not a file"
echo "images: ok"
