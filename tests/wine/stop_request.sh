#!/bin/sh
# hidfw-cli.exe under Wine, told to stop while it sends an image: stop_request.sh WINDOWS-BUILD PREFIX
# Wine turns SIGINT into the console's Ctrl-C event, which the program takes through
# SetConsoleCtrlHandler. It must stop between two reports, say how far it got, and exit 130.
set -u
. "$(dirname "$0")/common.sh"

wine "$exe" --simulate upgrade >"$work/out" 2>"$work/err" &
program=$!
# Once the transfer is under way (no time is assumed: the first Wine process may take long).
until grep -q ' records ' "$work/err" 2>/dev/null; do
  kill -0 "$program" 2>/dev/null || { echo "ended before the transfer began:"; cat "$work/err"; exit 1; }
  sleep 0.1
done
kill -INT "$program"
wait "$program"
ended $? 130
grep -q 'The update was stopped after [0-9]* of 2000 records' "$work/err" || fail "no word of where it stopped"
grep -q 'does not hold VELTRO.bin' "$work/err" || fail "the simulated board got the whole image"
echo "stopped between two reports on Ctrl-C"
