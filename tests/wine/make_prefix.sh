#!/bin/sh
# Makes the Wine prefix that the Wine tests run in: make_prefix.sh FOLDER
# A fresh prefix (wineboot -i), with Wine's HID bus told not to try SDL first: with SDL enabled
# (the default) it never starts its hidraw bus, and no board is listed. For the window: Wine's
# own fonts in the prefix's Fonts folder (Debian's Wine does not look in its own font folder, and
# "MS Sans Serif" would fall back to a wider face), and a virtual desktop, in which Wine draws the
# real Win32 caption whatever the X server runs (or not) as its window manager.
set -eu
prefix=$(realpath -m "$1")
command -v wine >/dev/null 2>&1 || { echo "wine is not installed (apt-get install wine wine64)" >&2; exit 77; }
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all
wineboot -i
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d 800x600 /f
wineserver -w  # the registry is on disk once the server has ended
grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg" || { echo "the setting did not reach $prefix/system.reg" >&2; exit 1; }
grep -q '"Default"="800x600"' "$prefix/user.reg" || { echo "the desktop did not reach $prefix/user.reg" >&2; exit 1; }
if [ -d /usr/share/wine/fonts ]; then
  cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"
fi
