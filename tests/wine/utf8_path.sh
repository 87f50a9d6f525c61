#!/bin/sh
# hidfw-cli.exe under Wine with an image whose folder and name go beyond ASCII and beyond the ANSI
# code page: utf8_path.sh WINDOWS-BUILD PREFIX
# The argument reaches the program as UTF-16, the file is found and sent whole, and the messages
# name it in UTF-8.
set -u
export WINEPREFIX="$2" WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/Kontrolér Ž €"
mkdir -p "$folder"
head -c 400 /dev/urandom > "$folder/образ €.bin"

wine "$1/cli/hidfw-cli.exe" --simulate load --image "Z:$(printf '%s' "$folder/образ €.bin" | tr / '\\')" \
  >"$work/out" 2>"$work/err"
status=$?
cat "$work/err"
wineserver -w
fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status, want 0"
grep -q 'Kontrolér Ž €\\образ €.bin (10 records)' "$work/err" || fail "the image is not named in UTF-8"
grep -q 'holds exactly образ €.bin' "$work/err" || fail "the simulated board did not get the whole image"
echo "found, sent and named in UTF-8"
