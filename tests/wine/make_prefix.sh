#!/bin/sh
# Makes the Wine prefix that the Wine tests run in: make_prefix.sh FOLDER
# A fresh prefix (wineboot -i), with Wine's HID bus told not to try SDL first: with SDL enabled
# (the default) it never starts its hidraw bus, and no board is listed.
set -eu
prefix=$(realpath -m "$1")
command -v wine >/dev/null 2>&1 || { echo "wine is not installed (apt-get install wine wine64)" >&2; exit 77; }
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
wineboot -i
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f
wineserver -w  # the registry is on disk once the server has ended
grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg" || { echo "the setting did not reach $prefix/system.reg" >&2; exit 1; }
