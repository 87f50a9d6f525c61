#!/bin/sh
# The installer as an administrator uses it, under Wine: msi_install.sh WINDOWS-BUILD PREFIX
# A silent per-machine install puts both programs in Program Files\hidfw, the window in the Start
# menu, the images' folder %ProgramData%\hidfw and an entry in the installed programs; the
# installed hidfw-cli.exe upgrades the simulated board; a silent uninstall leaves nothing of it in
# Program Files, ProgramData, the Start menu or the registry.
set -u
. "$(dirname "$0")/common.sh"
msi=$(ls "$1"/hidfw*-windows-x64.msi) || fail "no .msi in $1"
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/hidfw"
images="$drive/ProgramData/hidfw"
# The Start menu of every user, where Windows puts a per-machine shortcut; Wine (8.0) puts it in the
# installing user's own, so both are looked at, and the per-machine setting is read from the MSI.
shortcuts() { find "$drive/ProgramData/Microsoft/Windows/Start Menu" "$drive/users" -name '*.lnk' 2>/dev/null; }
if command -v msiinfo > /dev/null 2>&1; then
  msiinfo export "$msi" Property | tr -d '\r' | grep -qx 'ALLUSERS	1' || fail "the MSI is not per-machine (ALLUSERS)"
fi
[ -e "$folder" ] && fail "the prefix holds $folder before the install"

# registry: the uninstall entries' and the prefix's own words about hidfw, one line each.
registry() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -i hidfw
  wineserver -w
  grep -il 'hidfw' "$WINEPREFIX/system.reg" > /dev/null && echo "system.reg names hidfw"
}

wine msiexec /i "$(winepath -w "$msi")" /qn > "$work/install.log" 2>&1
status=$?
wineserver -w
[ "$status" -eq 0 ] || { cat "$work/install.log"; fail "msiexec /i ended with $status"; }
for file in hidfw-cli.exe hidfw.exe README.txt licences/CLI11.txt licences/hidfw.txt; do
  [ -f "$folder/$file" ] || fail "no $file in Program Files\\hidfw"
done
[ -d "$images" ] || fail "no images' folder %ProgramData%\\hidfw"
shortcuts | grep -q 'Start Menu/Programs/Firmware Update.lnk$' || fail "no Start-menu entry 'Firmware Update'"
registry > "$work/registered"
grep -q 'DisplayName.*hidfw' "$work/registered" || { cat "$work/registered"; fail "no entry in the installed programs"; }

wine "$folder/hidfw-cli.exe" --simulate upgrade > "$work/out" 2> "$work/err"
ended $? 0

wine msiexec /x "$(winepath -w "$msi")" /qn > "$work/uninstall.log" 2>&1
status=$?
wineserver -w
[ "$status" -eq 0 ] || { cat "$work/uninstall.log"; fail "msiexec /x ended with $status"; }
[ -e "$folder" ] && { find "$folder"; fail "Program Files\\hidfw is left after the uninstall"; }
[ -e "$images" ] && fail "%ProgramData%\\hidfw is left after the uninstall"
shortcuts | grep 'Firmware Update' && fail "the Start-menu entry is left"
registry > "$work/left"
[ -s "$work/left" ] && { cat "$work/left"; fail "the registry still names hidfw after the uninstall"; }
echo "installed silently, upgraded the simulated board, uninstalled without a trace"
