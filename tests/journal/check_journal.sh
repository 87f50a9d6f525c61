#!/bin/sh
# hidfw-cli's journal entries read back from a real systemd-journald, started for the test in a
# mount namespace of its own (journal_test.py). Needs root, as CI has it.
#   check_journal.sh <hidfw-cli>
set -eu
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for a mount namespace"; exit 77; }
[ -x /lib/systemd/systemd-journald ] && command -v journalctl > /dev/null ||
  { echo "SKIP: no systemd-journald (package systemd)"; exit 77; }
unshare --mount true 2> /dev/null || { echo "SKIP: no mount namespace can be made here"; exit 77; }
exec unshare --mount --propagation private python3 "$(dirname "$0")/journal_test.py" "$1"
