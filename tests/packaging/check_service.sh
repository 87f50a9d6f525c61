#!/bin/sh
# The station's systemd unit as cmake --install puts it: systemd-analyze verify finds nothing to
# say, systemd-analyze security scores it at most the exposure the README gives, and its
# ExecStart, as written, with the installed settings file and a test's own settings on top
# (simulated boards, a history in a folder of the test's), updates every board plugged in and
# stops on SIGTERM.
#   check_service.sh <cmake> <build folder> <install prefix> <unit name> <settings file> <exposure>
# <exposure> is tenths of systemd-analyze's 0-10 scale (6: 0.6).
set -eu
cmake=$1 build=$2 prefix=$3 unit=$4 conf=$5 exposure=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v systemd-analyze > /dev/null || { echo "SKIP: no systemd-analyze (package systemd)"; exit 77; }

root=$work/root
DESTDIR=$root "$cmake" --install "$build" --component cli > "$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
installed=$prefix/lib/systemd/system/$unit
[ -f "$root$installed" ] || fail "no $installed"
[ -f "$root$conf" ] || fail "no $conf"
# The system's own units (sysinit.target, multi-user.target...) that the unit's dependencies name.
mkdir -p "$root/lib/systemd"
cp -R /lib/systemd/system "$root/lib/systemd/"

MANPATH=$root$prefix/share/man systemd-analyze verify --root="$root" "$installed" \
  > "$work/verify" 2>&1 || { cat "$work/verify" >&2; fail "systemd-analyze verify failed"; }
[ -s "$work/verify" ] && { cat "$work/verify" >&2; fail "systemd-analyze verify has something to say"; }

systemd-analyze security --offline=true --root="$root" --threshold="$exposure" "$installed" \
  > "$work/security" 2>&1 ||
  { cat "$work/security" >&2; fail "the unit's exposure is above $exposure tenths"; }
tail -n 1 "$work/security"

# <key> <word>: a line of the unit sets key to a list that holds the word.
unit_has() {
  grep -Eq "^$1=(.* )?$2( |\$)" "$root$installed" || fail "the unit's $1= does not hold $2"
}
# hidraw's major number, which DeviceAllow=char-hidraw looks up at the start, exists once the
# hid module is loaded; udev's monitor, which tells the wait of a board plugged in, is a netlink
# socket.
unit_has Wants modprobe@hid.service
unit_has After modprobe@hid.service
unit_has RestrictAddressFamilies AF_NETLINK

exec_start=$(sed -n 's/^ExecStart=//p' "$root$installed")
# A program that is not there must be refused: the check above is not blind.
sed -i 's|^ExecStart=[^ ]*|ExecStart=/nonexistent/hidfw-cli|' "$root$installed"
MANPATH=$root$prefix/share/man systemd-analyze verify --root="$root" "$installed" \
  > /dev/null 2>&1 && fail "systemd-analyze verify takes a program that is not there"

[ -n "$exec_start" ] || fail "the unit has no ExecStart"
# The program as installed under the test's root, the rest of the line as written.
program=${exec_start%% *}
exec_start="$root$program ${exec_start#* }"
# Three of the four ports named: the fourth keeps its port.
cat > "$work/slots.json" <<SLOTS
{"sim-1": "A1", "sim-2": "A2", "sim-3": "B1"}
SLOTS
cat > "$work/test.conf" <<CONF
HIDFW_LOG=$work/history.jsonl
HIDFW_SLOTS="--slots $work/slots.json"
HIDFW_OPTIONS="--simulate=4 --json"
CONF
python3 "$here/run_station.py" "$root$conf" "$work/test.conf" "$exec_start" "$work/history.jsonl" 4 \
  "$work/slots.json"

# The same line with an image manifest set as the settings file shows it: each product gets its
# own pinned image, one made here (not the simulation's own).
"$root$program" --simulate=4 list --json > "$work/list.json"
python3 - "$work" <<'PY'
import hashlib, json, sys
work = sys.argv[1]
with open(work + "/list.json") as f:
    boards = json.load(f)["boards"]
images = {}
for board in boards:
    product = board["productId"]
    if product in images:
        continue
    data = bytes((len(images) * 7 + i) % 256 for i in range(40 * 30))
    name = "image-%s.bin" % product
    with open("%s/%s" % (work, name), "wb") as f:
        f.write(data)
    images[product] = {"path": name, "sha256": hashlib.sha256(data).hexdigest()}
if len(images) < 2:
    sys.exit("FAIL: the simulated boards are all of one product: %s" % boards)
with open(work + "/images.json", "w") as f:
    json.dump({"images": images}, f)
PY
cat > "$work/pinned.conf" <<CONF
HIDFW_LOG=$work/pinned.jsonl
HIDFW_IMAGES="--images $work/images.json"
HIDFW_OPTIONS="--simulate=4 --json"
CONF
python3 "$here/run_station.py" "$root$conf" "$work/pinned.conf" "$exec_start" "$work/pinned.jsonl" 4 "" \
  "$work/images.json"
echo "service: ok"
