#!/bin/sh
# The completion scripts that hidfw-cli writes load in their shells and complete what a user types.
#   check_completion.sh <bash script> <fish script>
set -eu
bash_script=$1 fish_script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
touch "$work/VELTRO.bin" "$work/VERSION.txt"

# <words typed, the last one being completed> <expected candidates, space-separated>
bash_case() {
  got=$(cd "$work" && bash -c '
    set -u
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _hidfw_cli
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' bash "$bash_script" $1)
  [ "$got" = "$2 " ] || fail "bash: '$1' completes to '$got', not '$2'"
}
bash_case "hidfw-cli up" "upgrade"
bash_case "hidfw-cli l" "list load"
bash_case "hidfw-cli --simulate upgrade --ti" "--timeout"
bash_case "hidfw-cli list --j" "--json"
bash_case "hidfw-cli -q load --image VE" "VELTRO.bin VERSION.txt"
bash_case "hidfw-cli upgrade --board VE" ""
bash_case "hidfw-cli --simulate --ver" "--verbose --version"
bash_case "hidfw-cli ch" "check"
bash_case "hidfw-cli load --ima" "--image --images"
bash_case "hidfw-cli check --images VE" "VELTRO.bin VERSION.txt"
bash_case "hidfw-cli he" "help"
bash_case "hidfw-cli help up" "upgrade"
bash_case "hidfw-cli --simulate help l" "list load"

if command -v fish >/dev/null 2>&1; then
  # <command line> <expected first candidate>
  fish_case() {
    got=$(cd "$work" && fish --no-config -c "source '$fish_script'; complete -C '$1'" | head -n 1 | cut -f 1)
    [ "$got" = "$2" ] || fail "fish: '$1' completes to '$got', not '$2'"
  }
  fish_case "hidfw-cli up" "upgrade"
  fish_case "hidfw-cli upgrade --ti" "--timeout"
  fish_case "hidfw-cli load --image VEL" "VELTRO.bin"
  fish_case "hidfw-cli check --ex" "--expect-sha256"
  fish_case "hidfw-cli help up" "upgrade"
else
  echo "fish is not installed: its script is not tried"
fi
echo "completion: ok"
