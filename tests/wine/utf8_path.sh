#!/bin/sh
# hidfw-cli.exe under Wine with an image whose folder and name go beyond ASCII and beyond the ANSI
# code page: utf8_path.sh WINDOWS-BUILD PREFIX
# The argument reaches the program as UTF-16, the file is found and sent whole, and the messages
# name it in UTF-8.
set -u
. "$(dirname "$0")/common.sh"
folder="$work/Kontrolér Ž €"
mkdir -p "$folder"
head -c 400 /dev/urandom > "$folder/образ €.bin"

wine "$exe" --simulate load --image "Z:$(printf '%s' "$folder/образ €.bin" | tr / '\\')" \
  >"$work/out" 2>"$work/err"
ended $? 0
grep -q 'Kontrolér Ž €\\образ €.bin (10 records, SHA-256 ' "$work/err" || fail "the image is not named in UTF-8"
grep -q 'holds exactly образ €.bin' "$work/err" || fail "the simulated board did not get the whole image"
echo "found, sent and named in UTF-8"
