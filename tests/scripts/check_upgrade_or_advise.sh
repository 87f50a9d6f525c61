#!/bin/sh
# scripts/upgrade-or-advise.sh decides from hidfw-cli's parsed listing, not from a word in it: a
# table of listings, each with what the script must run and say. hidfw-cli is a stand-in here that
# prints the listing given and records how it was called.
#   check_upgrade_or_advise.sh <scripts/upgrade-or-advise.sh>
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v jq >/dev/null 2>&1 || fail "jq is not installed (scripts/install-deps.sh)"

build=$work/build
mkdir -p "$build/cli"
echo "HIDFW_ALTERNATE_IMAGE_PRODUCT_ID:STRING=0x0008" > "$build/CMakeCache.txt"
cat > "$build/cli/hidfw-cli" <<'CLI'
#!/bin/sh
echo "$*" >> "$FAKE_CALLS"
case "$*" in
  "list --json") cat "$FAKE_LISTING"; exit "$FAKE_STATUS" ;;
  list) echo "(the board table)" ;;
esac
CLI
chmod +x "$build/cli/hidfw-cli"
: > "$build/cli/DEDUZI-D50.bin"

board='{"path": "/dev/hidraw3", "interfaces": ["/dev/hidraw3"], "vendorId": "1209", "productId": "0001", "version": "1.14", "manufacturer": "M", "product": "P", "serial": "0042"}'
alternate='{"path": "/dev/hidraw5", "interfaces": ["/dev/hidraw5"], "vendorId": "1209", "productId": "0008", "version": "1.0", "manufacturer": null, "product": null, "serial": null}'
unopened='{"path": "/dev/hidraw4", "vendorId": "1209", "productId": "0002", "error": "PermissionDenied", "reason": "permission denied", "fix": "This user may not open the board."}'

# <name> <listing> <exit status of list> <exit status wanted> <calls wanted> <words wanted> <words not wanted>
check() {
  printf '%s\n' "$2" > "$work/listing"
  : > "$work/calls"
  status=0
  FAKE_LISTING=$work/listing FAKE_STATUS=$3 FAKE_CALLS=$work/calls \
    bash "$script" "$build" > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq "$4" ] || { cat "$work/err" >&2; fail "$1: exit status $status, not $4"; }
  calls=$(tr '\n' ';' < "$work/calls")
  [ "$calls" = "$5" ] || fail "$1: hidfw-cli was run as '$calls', not '$5'"
  [ -z "$6" ] || grep -qF -- "$6" "$work/err" || { cat "$work/err" >&2; fail "$1: does not say '$6'"; }
  [ -z "$7" ] || ! grep -qF -- "$7" "$work/err" || { cat "$work/err" >&2; fail "$1: says '$7'"; }
}
check "nothing attached" '{"boards": [], "unopened": []}' 0 0 \
  "list --json;--simulate upgrade;" "upgrading the simulated board" "To flash"
check "a board without permission" "{\"boards\": [], \"unopened\": [$unopened]}" 0 0 \
  "list --json;list;" "may not open it" "To flash"
check "a board" "{\"boards\": [$board], \"unopened\": []}" 0 0 \
  "list --json;list;" "hidfw-cli upgrade --board 0042     (image: $build/cli/VELTRO.bin, not there yet)" \
  "simulated"
check "the alternate board, no serial" "{\"boards\": [$alternate], \"unopened\": [$unopened]}" 0 0 \
  "list --json;list;" "upgrade --board /dev/hidraw5     (image: $build/cli/DEDUZI-D50.bin, it is there)" \
  "may not open it"
twin1='{"path": "/dev/hidraw6", "port": "usb-0000:00:14.0-1", "productId": "0001", "serial": "BOOT"}'
twin2='{"path": "/dev/hidraw7", "port": "usb-0000:00:14.0-2", "productId": "0001", "serial": "BOOT"}'
check "two boards, one serial number" "{\"boards\": [$twin1, $twin2], \"unopened\": []}" 0 0 \
  "list --json;list;" "upgrade --board usb-0000:00:14.0-2     (image:" "--board BOOT"
check "the listing fails" '' 1 1 "list --json;list;" "cannot be listed" "simulated"
check "not a listing" '{"path": "/dev/hidraw3"}' 0 1 "list --json;list;" "cannot be listed" "To flash"
echo "upgrade-or-advise: ok"
