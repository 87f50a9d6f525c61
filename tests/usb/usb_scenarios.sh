#!/bin/bash
# Runs inside the guest that run_usb_guest.py boots, as root, with the host's /usr and the build
# tree shared read-only. Every board is a usb_board on the host behind one of the guest's usb-redir
# slots (its record: see usb_board.cpp); the host starts and stops it when asked through
# /io/requests. The results folders are described in tests/e2e/guest_lib.sh; check_usb.py reads
# them on the host.

. /io/guest_lib.sh

REQUESTS=0
request() {  # WORD...: one request to the host's board service (one word a line); prints the answer
  REQUESTS=$((REQUESTS + 1))
  local f k answer
  f=/io/requests/$(printf %04d $REQUESTS)
  printf '%s\n' "$@" > "$f.tmp" && mv "$f.tmp" "$f.req"
  for k in $(seq 400); do
    if [ -e "$f.done" ]; then
      answer=$(cat "$f.done")
      echo "$answer"
      case $answer in error*) echo "request $*: $answer" >&2; return 1 ;; esac
      return 0
    fi
    sleep 0.05
  done
  echo "no answer from the host to: $*" >&2
  return 1
}

SLOTS_USED=()
RECORDS=()
start_board() {  # RECORD-NAME [--slot N] BOARD-OPTIONS...: a board on slot N (0) and its node
  local record=$1 slot=0
  shift
  if [ "${1:-}" = --slot ]; then slot=$2; shift 2; fi
  request start "$slot" "results/$CASE/$record.txt" "$@" > /dev/null || return 1
  SLOTS_USED+=("$slot")
  RECORDS+=("$record")
  note "board $record on slot $slot: $*"
  wait_nodes ${#SLOTS_USED[@]}
}

stop_board() {  # every board started since the last stop; the host has their records in $DIR
  local k
  note "stopping boards ${RECORDS[*]}"
  for k in "${!SLOTS_USED[@]}"; do
    request stop "${SLOTS_USED[$k]}" > "$DIR/${RECORDS[$k]}.board-rc"
  done
  SLOTS_USED=()
  RECORDS=()
  wait_nodes 0
}

usb_devices() {  # NAME: the USB device behind each hidraw node, as the guest's kernel sees it: its
                 # descriptors' fields, its sysfs path and the devpath of the hub it is on
  # Shell built-ins only (read, not cat): every program started costs tens of ms under TCG.
  local node usb key value
  for node in /sys/class/hidraw/hidraw*; do
    [ -e "$node" ] || continue
    usb=$(readlink -f "$node/device/../..")  # the HID device, its interface, the USB device
    for key in devpath devnum idVendor idProduct bcdDevice manufacturer product serial; do
      value=
      read -r value < "$usb/$key" 2> /dev/null
      echo "${node##*/} $key $value"
    done
    read -r value < "$usb/../devpath"
    echo "${node##*/} parent_devpath $value"
    echo "${node##*/} sysfs $usb"
  done > "$DIR/$1.usb"
}

# --- what the board says about itself ---------------------------------------------------------

identity() {  # BOARD-OPTIONS...: the listing and the window, under the C locale
  start_board board --pid 0x0005 "$@"
  usb_devices board
  LC_ALL=C step json 30 "$APP/hidfw-cli" list --json
  LC_ALL=C step list 30 "$APP/hidfw-cli" list
  if [ -n "$WINDOW" ]; then
    cp "$WINDOW" "$APP/hidfw"
    LC_ALL=C python3 /io/guest_window.py --look "$DIR" "$APP/hidfw"
    # The same window where the locale is UTF-8, whose toolkit decodes the strings itself.
    mkdir -p "$DIR/utf8"
    LC_ALL=C.UTF-8 python3 /io/guest_window.py --look "$DIR/utf8" "$APP/hidfw"
  fi
  stop_board
}
case_usb_identity() {
  identity --bcd 0x0123 --manufacturer "E2E Boards" --product "E2E USB controller board" \
    --serial USB-ID-0001
}
case_usb_identity_unicode() {
  identity --bcd 0x0245 --manufacturer "Ünïcode Bøards" --product "Kontrolér Ž €" \
    --serial "SN-ß-0002"
}

# --- the transfers (more in guest_lib.sh: cli_load, cli_refused, ...) ---------------------------

case_usb_upgrade() {  # comes back as the alternate-image product: DEDUZI-D50.bin
  start_board board --pid 0x0001 --return-after 300 --return-pid 0x0008
  usb_devices before
  step upgrade 60 "$APP/hidfw-cli" upgrade --json -v --timeout 20
  usb_devices after
  stop_board
}
case_usb_stale_handle() {  # an open handle across the restart, then a fresh discovery
  start_board board --pid 0x0001 --return-after 300 --return-pid 0x0008
  step stale 60 "$PROBE" stale "$APP/VELTRO.bin"
  stop_board
}

# --- many at once: four boards behind the hub -------------------------------------------------

case_usb_upgrade_all() {  # back in another order than they left, b as the alternate product
  local hub=/tmp/hub k=$SLOTS
  mkdir -p "$hub"
  cp "$APP/hidfw-cli" "$hub/"
  # Short images, so that the restarts are most of the case's time.
  cp /io/images/hub-VELTRO.bin "$hub/VELTRO.bin"
  cp /io/images/hub-DEDUZI-D50.bin "$hub/DEDUZI-D50.bin"
  start_board a --slot $k --serial USB-HUB-1 --pid 0x0001 --return-after 900
  start_board b --slot $((k + 1)) --serial USB-HUB-2 --pid 0x0001 --return-after 300 \
    --return-pid 0x0008
  start_board c --slot $((k + 2)) --serial USB-HUB-3 --pid 0x0002 --return-after 600
  start_board d --slot $((k + 3)) --serial USB-HUB-4 --pid 0x0001 --return-after 200
  usb_devices before
  step upgrade 90 "$hub/hidfw-cli" upgrade --all --json --log "$hub/history.jsonl" --timeout 20 \
    --record "$DIR/upgrade.trace.jsonl"
  cp "$hub/history.jsonl" "$DIR/" 2> /dev/null
  usb_devices after
  stop_board
}

# --- sessions recorded, for the host's unit suite to replay ---------------------------------

case_usb_record() {  # each session with --record, the short images beside the program
  local rec=/tmp/rec
  mkdir -p "$rec"
  cp "$APP/hidfw-cli" "$rec/"
  cp /io/images/hub-VELTRO.bin "$rec/VELTRO.bin"
  cp /io/images/hub-DEDUZI-D50.bin "$rec/DEDUZI-D50.bin"
  start_board board --pid 0x0001
  step load 60 "$rec/hidfw-cli" --record "$DIR/load.trace.jsonl" load
  stop_board
  start_board board --pid 0x0001 --return-after 300 --return-pid 0x0008
  step upgrade 60 "$rec/hidfw-cli" --record "$DIR/upgrade.trace.jsonl" upgrade --timeout 20
  stop_board
  start_board board --pid 0x0001 --refuse 7
  step refused 60 "$rec/hidfw-cli" --record "$DIR/refused.trace.jsonl" load
  stop_board
  start_board board --pid 0x0001 --return-after never
  step no_return 60 "$rec/hidfw-cli" --record "$DIR/no_return.trace.jsonl" upgrade --timeout 3
  stop_board
}

run_cases
