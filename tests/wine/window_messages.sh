#!/bin/sh
# The Windows window's own tests (tests/windows/WindowDriveTest.cpp) under Wine, on an Xvfb screen
# of their own: window_messages.sh WINDOWS-BUILD PREFIX
# Twice: at Wine's default 96 dots per inch, and at 144 (LogPixels, which Wine reads when its
# server starts), where every place in the window is half as large again.
set -u
. "$(dirname "$0")/common.sh"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
density() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
  wineserver -w  # read again by the next server, and no window is made while this one runs
}
trap 'density 96; kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.05
done
display=":$(cat "$work/display")"

for dpi in 96 144; do
  density "$dpi"
  DISPLAY=$display HIDFW_TEST_DPI=$dpi wine "$1/tests/windows/hidfw_window_tests.exe" 2>"$work/err"
  status=$?
  echo "at $dpi dots per inch:"
  ended $status 0
done
