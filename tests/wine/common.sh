# Sourced by the host-side Wine tests, which are run as: SCRIPT WINDOWS-BUILD PREFIX
# Gives $exe (hidfw-cli.exe), a scratch folder $work, and the helpers below.
export WINEPREFIX="$2" WINEDEBUG=-all
# A server of the prefix still ending from the test before would take the first Wine process of
# this one down with it: wait until it is gone.
wineserver -w 2>/dev/null || true
exe="$1/cli/hidfw-cli.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*"; exit 1; }

# ended STATUS WANT: shows what the program said, lets Wine's server end (so that the prefix is
# at rest for what uses it next) and checks the exit status.
ended() {
  cat "$work/err"
  wineserver -w
  [ "$1" -eq "$2" ] || fail "exit status $1, want $2"
}
