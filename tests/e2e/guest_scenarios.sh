#!/bin/bash
# Runs inside the guest that run_guest.py boots, as root, with the host's /usr and the build tree
# shared read-only. Every board is a uhid_board in the guest (its record: see uhid_board.cpp);
# the results folders are described in guest_lib.sh. check_results.py reads them on the host.

. /io/guest_lib.sh

BOARD_PIDS=()
RECORDS=()
start_board() {  # RECORD-NAME BOARD-OPTIONS...: start one more board and wait for its node
  local record=$1
  shift
  "$BOARD" --record "/tmp/$record.txt" "$@" 2> "$DIR/$record.board-err" &
  BOARD_PIDS+=($!)
  RECORDS+=("$record")
  note "board $record started: $*"
  case " $* " in *" --flap "*) return 0 ;; esac
  wait_nodes ${#BOARD_PIDS[@]}
}

stop_board() {  # every board started since the last stop; keeps their records
  local k
  note "stopping boards ${RECORDS[*]}"
  for k in "${!BOARD_PIDS[@]}"; do
    kill -TERM "${BOARD_PIDS[$k]}" 2>/dev/null
    wait "${BOARD_PIDS[$k]}"
    echo $? > "$DIR/${RECORDS[$k]}.board-rc"
    cp "/tmp/${RECORDS[$k]}.txt" "$DIR/${RECORDS[$k]}.txt"
    rm -f "/tmp/${RECORDS[$k]}.txt"
  done
  BOARD_PIDS=()
  RECORDS=()
  wait_nodes 0
}

# --- through the project's backend and discovery (hid_probe) -------------------------------

case_probe_list() {
  start_board board --pid 0x0003 --serial E2E-LIST
  step list 30 "$PROBE" list
  stop_board
}
case_probe_find_ids() {  # listed first: the right vendor with a product ID outside the eight
  start_board other --vid 0x1209 --pid 0x0009 --serial E2E-OTHER
  start_board stranger --vid 0x1234 --pid 0x0004 --serial E2E-STRANGER
  start_board board --pid 0x0007
  step find 30 "$PROBE" find
  stop_board
}
case_probe_find_64() {
  start_board board --payload 64 --pid 0x0002
  step find 30 "$PROBE" find
  stop_board
}
case_probe_find_39() {
  start_board board --payload 39
  step find 30 "$PROBE" find
  stop_board
}
case_probe_send() {
  start_board board --payload 64
  step send 60 "$PROBE" send "$APP/VELTRO.bin"
  stop_board
}

# --- hidfw-cli ----------------------------------------------------------------------------

case_cli_list() {  # a name beyond ASCII, read while the CLI runs in the "C" locale
  start_board board --pid 0x0005 --serial E2E-LIST --name "Kontrolér Ž €"
  step list 30 "$APP/hidfw-cli" list
  step json 30 "$APP/hidfw-cli" list --json
  stop_board
}
case_cli_upgrade_short() {
  start_board board --payload 39
  step upgrade 60 "$APP/hidfw-cli" upgrade --timeout 5
  stop_board
}
case_cli_upgrade() {  # comes back as the alternate-image product: DEDUZI-D50.bin
  start_board board --pid 0x0001 --leave-after 50 --return-after 700 --return-pid 0x0008
  step upgrade 60 "$APP/hidfw-cli" upgrade --timeout 20
  stop_board
}
case_cli_upgrade_refused_node() {  # the node back refuses this user for 700 ms, then opens up
  # hidfw-cli runs as an unprivileged user; the node made for the board back is the kernel's
  # (root's, 0600: there is no udev here to apply an access list), and is opened up 700 ms after
  # it appeared, by hand, which gives no notice.
  local user=/tmp/unprivileged
  mkdir -p "$user" && chown 65534:65534 "$user"
  start_board board --pid 0x0001 --leave-after 50 --return-after 300 --return-pid 0x0008
  local node
  node=$(echo /dev/hidraw*)
  chmod 666 "$node"
  (
    while [ -e "$node" ]; do sleep 0.005; done
    echo "$(now_ms) gone $node"
    while :; do
      for node in /dev/hidraw*; do [ -e "$node" ] && break 2; done
      sleep 0.005
    done
    chmod 000 "$node"
    echo "$(now_ms) refused $node"
    sleep 0.7
    chmod 666 "$node"
    echo "$(now_ms) opened up $node"
  ) > "$DIR/access.txt" 2>&1 &
  local opener=$!
  step upgrade 60 setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$user" \
    "$APP/hidfw-cli" upgrade --json -v --timeout 20
  wait "$opener"
  stop_board
}
case_cli_flapping() {  # discovery against a board that appears and vanishes every 20 ms
  local t0 k=0
  start_board board --flap 5000 --flap-period 20
  t0=$(now_ms)
  while [ $(($(now_ms) - t0)) -lt 4500 ]; do
    k=$((k + 1))
    step "list$k" 30 "$APP/hidfw-cli" list
  done
  step upgrade 60 "$APP/hidfw-cli" upgrade --timeout 10
  stop_board
}
case_cli_upgrade_flapping() {  # comes back flapping for 3 s, then stays
  start_board board --return-after 300 --return-flap 3000 --return-pid 0x0008
  step upgrade 60 "$APP/hidfw-cli" upgrade --timeout 20
  # The board flaps its 3 s out whenever the upgrade ended (one that takes it in its first flaps
  # ends early, cleanly).
  sleep 3.5
  stop_board
}
case_cli_record() {  # a load and an upgrade with --record, the short images beside the program
  local rec=/tmp/rec
  mkdir -p "$rec"
  cp "$APP/hidfw-cli" "$rec/"
  cp /io/images/short-VELTRO.bin "$rec/VELTRO.bin"
  cp /io/images/short-DEDUZI-D50.bin "$rec/DEDUZI-D50.bin"
  start_board board --pid 0x0001
  step load 60 "$rec/hidfw-cli" --record "$DIR/load.trace.jsonl" load
  stop_board
  start_board board --pid 0x0001 --leave-after 50 --return-after 300 --return-pid 0x0008
  step upgrade 60 "$rec/hidfw-cli" --record "$DIR/upgrade.trace.jsonl" upgrade --timeout 20
  stop_board
}
case_cli_upgrade_all() {  # four boards on four ports, back from their restarts in another order
  start_board a --pid 0x0001 --serial E2E-A --phys usb-e2e-1.1/input0 --return-after 900
  start_board b --pid 0x0008 --serial E2E-B --phys usb-e2e-1.2/input0 --return-after 300
  start_board c --pid 0x0001 --serial E2E-C --phys usb-e2e-1.3/input0 --return-after 600 \
    --return-pid 0x0008
  start_board d --pid 0x0002 --serial E2E-D --phys usb-e2e-1.4/input0 --return-after 1200
  step list 30 "$APP/hidfw-cli" list --json
  step upgrade 90 "$APP/hidfw-cli" upgrade --all --timeout 20
  stop_board
}
case_cli_one_serial() {  # three boards with one serial number on three ports
  start_board a --pid 0x0001 --serial E2E-SAME --phys usb-e2e-2.1/input0 --return-after 600
  start_board b --pid 0x0001 --serial E2E-SAME --phys usb-e2e-2.2/input0 --return-after 200
  start_board c --pid 0x0001 --serial E2E-SAME --phys usb-e2e-2.3/input0 --return-after 400
  step list 30 "$APP/hidfw-cli" list --json
  step one 30 "$APP/hidfw-cli" upgrade --board E2E-SAME
  step upgrade 90 "$APP/hidfw-cli" upgrade --all --timeout 20
  stop_board
}

# --- start-up: the system calls before the first report, hidfw-cli load against the bare loop --

case_startup_calls() {
  start_board bare --payload 64
  step bare 120 strace -f -qq -o "$DIR/bare.strace" "$BARE" --image "$APP/VELTRO.bin" --length 65
  stop_board
  start_board cli --payload 64
  step cli 120 strace -f -qq -o "$DIR/cli.strace" "$APP/hidfw-cli" load
  stop_board
}

# --- hidfw-cli.exe under Wine, through Wine's HID stack (hid.dll, winebus on hidraw) ----------

WINE_READY=
wine_setup() {  # once, before the first Wine case
  [ -n "$WINE_READY" ] && return 0
  WINE_READY=1
  # Wine learns of boards that come and go from udev's events: without the daemon the old board
  # stays listed after a restart. Without SYSTEMD_IGNORE_CHROOT udevadm ignores every request in
  # a chroot (and still exits 0).
  export SYSTEMD_IGNORE_CHROOT=1
  /lib/systemd/systemd-udevd --daemon --resolve-names=never
  udevadm trigger --action=add
  udevadm settle --timeout=30
  # The prefix made on the host, read-only here: a tree of links to it, with real copies of the
  # registry files, which Wine writes.
  mkdir -p /root/wine
  cp -rs "$WINE_PREFIX"/. /root/wine/
  local reg drive
  for reg in /root/wine/*.reg; do cp --remove-destination "$(readlink -f "$reg")" "$reg"; done
  # The drive links as they are in the prefix (c: is ../drive_c), not links to its links.
  for drive in "$WINE_PREFIX"/dosdevices/*; do
    ln -sfn "$(readlink "$drive")" "/root/wine/dosdevices/${drive##*/}"
  done
  export WINEPREFIX=/root/wine WINEDEBUG=-all
  cp "$WINE_CLI" "$APP/hidfw-cli.exe"
  # The first Wine process starts Wine's services and its HID bus, which takes most of 20 s under
  # TCG; a server that stays up spares every later run that.
  wineserver -p
  local CASE=wine_setup DIR=$RESULTS/wine_setup
  mkdir -p "$DIR"
  step start 180 wine "$APP/hidfw-cli.exe" --version
}

case_wine_list() {  # Wine reads the strings of a uhid board from its hidraw node
  wine_setup
  start_board board --pid 0x0005 --serial E2E-LIST --name "Kontrolér Ž €"
  step list 60 wine "$APP/hidfw-cli.exe" list
  step json 60 wine "$APP/hidfw-cli.exe" list --json
  stop_board
}
case_wine_load() {
  wine_setup
  start_board board --payload 64
  step load 60 wine "$APP/hidfw-cli.exe" -v load
  stop_board
}
case_wine_load_short() {
  wine_setup
  start_board board --payload 39
  step load 60 wine "$APP/hidfw-cli.exe" load
  stop_board
}
case_wine_refused() {
  wine_setup
  start_board board --refuse 10
  step load 60 wine "$APP/hidfw-cli.exe" load
  stop_board
}
case_wine_upgrade() {  # Wine needs 1.5 to 3 s to list the board again: more than the board takes
  wine_setup
  start_board board --pid 0x0001 --leave-after 50 --return-after 700 --return-pid 0x0008
  step upgrade 90 wine "$APP/hidfw-cli.exe" upgrade --timeout 30
  stop_board
}
case_wine_upgrade_json() {  # the wait's stages as JSON events under Wine
  wine_setup
  start_board board --pid 0x0001 --leave-after 50 --return-after 700 --return-pid 0x0008
  step upgrade 90 wine "$APP/hidfw-cli.exe" upgrade --json --timeout 30
  stop_board
}
case_wine_upgrade_no_return() {
  wine_setup
  start_board board --return-after never
  step upgrade 60 wine "$APP/hidfw-cli.exe" upgrade --timeout 5
  stop_board
}
case_wine_notice_timing() {  # a measurement (README, "Windows"): the system's notices, timed
  wine_setup
  start_board board --pid 0x0001 --leave-after 50 --return-after 300 --return-pid 0x0008
  step list 60 wine "$APP/hidfw-cli.exe" list --json
  local timing="${WINE_CLI%/cli/hidfw-cli.exe}/tests/windows/hidfw_notice_timing.exe"
  step quiet 300 wine "$timing" 20 quiet
  step timing 300 wine "$timing" 20
  stop_board
}
case_wine_record() {  # a load with --record, the short image beside hidfw-cli.exe
  wine_setup
  local rec=/tmp/wrec
  mkdir -p "$rec"
  cp "$WINE_CLI" "$rec/hidfw-cli.exe"
  cp /io/images/short-VELTRO.bin "$rec/VELTRO.bin"
  start_board board --pid 0x0001
  step load 60 wine "$rec/hidfw-cli.exe" --record "Z:${DIR//\//\\}\\load.trace.jsonl" load
  stop_board
}
case_wine_simulate() {
  wine_setup
  step upgrade 120 wine "$APP/hidfw-cli.exe" --simulate upgrade
}

run_cases
