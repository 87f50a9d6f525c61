#!/bin/sh
# The Windows window's own tests (tests/windows/WindowDriveTest.cpp) under Wine, on an Xvfb screen
# of their own: window_messages.sh WINDOWS-BUILD PREFIX
set -u
. "$(dirname "$0")/common.sh"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
  sleep 0.05
done
export DISPLAY=":$(cat "$work/display")"
wine "$1/tests/windows/hidfw_window_tests.exe" 2>"$work/err"
ended $? 0
