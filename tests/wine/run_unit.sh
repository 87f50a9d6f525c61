#!/bin/sh
# Runs the Windows build's own tests under Wine: run_unit.sh WINDOWS-BUILD PREFIX
# Waits for Wine's server to end, so that the prefix is at rest for what uses it next.
set -u
export WINEPREFIX="$2" WINEDEBUG=-all
ctest --test-dir "$1" --output-on-failure
status=$?
wineserver -w
exit $status
