# What the scenario scripts of both end-to-end harnesses share (sourced by guest_scenarios.sh and
# tests/usb/usb_scenarios.sh, inside the guest). Each script defines case_<name> functions and
#   start_board RECORD-NAME BOARD-OPTIONS...   start one more board; wait for its hidraw node
#   stop_board                                 stop every board started since the last stop, keep
#                                              their records in $DIR, wait for the nodes to go
# and ends with run_cases. One folder per scenario under /io/results/<case>:
#   <record>.txt     what a board received, one per board started
#   <step>.out/.err  the stdout and stderr of a program run, <step>.rc its exit status (124 when
#                    it had to be stopped), <step>.ms how long it ran

set -u
. /io/guest.env
export PATH=/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8
RESULTS=/io/results

# A folder holding the front ends and the two images, the way a user has them.
APP=/tmp/app
mkdir -p "$APP"
cp /io/images/VELTRO.bin /io/images/DEDUZI-D50.bin "$APP/"
if [ -n "$CLI" ]; then cp "$CLI" "$APP/hidfw-cli"; fi

now_ms() { date +%s%3N; }
T0=$(now_ms)
note() { echo "  [$(($(now_ms) - T0)) ms] $CASE: $*"; }

# hidraw nodes present now.
nodes() { local n=0 f; for f in /dev/hidraw*; do [ -e "$f" ] && n=$((n + 1)); done; echo $n; }

wait_nodes() {  # COUNT: wait up to 10 s for that many hidraw nodes
  local k
  for k in $(seq 200); do [ "$(nodes)" = "$1" ] && return 0; sleep 0.05; done
  echo "scenario $CASE: $(nodes) hidraw nodes, not $1" >&2
  return 1
}

step() {  # NAME SECONDS COMMAND...: run a program under a time limit and keep what it said
  local name=$1 limit=$2 t0
  shift 2
  note "$name: $*"
  t0=$(now_ms)
  timeout -k 2 "$limit" "$@" > "$DIR/$name.out" 2> "$DIR/$name.err" < /dev/null
  echo $? > "$DIR/$name.rc"
  echo $(($(now_ms) - t0)) > "$DIR/$name.ms"
}

# --- hidfw-cli: the cases that both kinds of board run alike ------------------------------

case_cli_load() {  # no --image: VELTRO.bin beside the program
  start_board board --payload 64
  step load 60 "$APP/hidfw-cli" load
  stop_board
}
case_cli_load_short() {
  start_board board --payload 39
  step load 60 "$APP/hidfw-cli" load
  stop_board
}
case_cli_refused() {
  start_board board --refuse 10
  step load 60 "$APP/hidfw-cli" load
  stop_board
}
case_cli_upgrade_ignored() {
  start_board board --ignore-signature
  step upgrade 60 "$APP/hidfw-cli" upgrade --timeout 20
  stop_board
}
case_cli_upgrade_no_return() {
  start_board board --return-after never
  step upgrade 60 "$APP/hidfw-cli" upgrade --timeout 3
  stop_board
}

# --- the board's return, swept: how soon after its node appears it takes its first record ------

case_return_sweep() {  # back 300 to 750 ms after it left, in 50 ms steps; a measurement
  local ms
  for ms in $(seq 300 50 750); do
    start_board "back$ms" --return-after "$ms" --return-pid 0x0008
    step "upgrade$ms" 60 "$APP/hidfw-cli" upgrade --json --timeout 20
    stop_board
  done
}

# --- speed: the same reports through hidfw-cli load and through a bare loop ----------------

case_throughput() {  # alternating, so that a disturbance of the host hits both alike
  cp /io/images/throughput.bin /tmp/throughput.bin
  local round sender
  for round in $(seq "$THROUGHPUT_ROUNDS"); do
    for sender in $( ((round % 2)) && echo bare cli || echo cli bare); do
      start_board "$sender$round" --payload 64
      if [ "$sender" = bare ]; then
        step "bare$round" 300 "$BARE" --image /tmp/throughput.bin --length 65
      elif [ -n "$CLI" ]; then
        step "cli$round" 300 "$APP/hidfw-cli" load --image /tmp/throughput.bin
      fi
      stop_board
    done
  done
}

# --- the window ---------------------------------------------------------------------------

case_window_load() {  # hidfw alone, no flags, from a folder with a large VELTRO.bin
  local wapp=/tmp/window
  mkdir -p "$wapp"
  cp "$WINDOW" "$wapp/hidfw"
  cp /io/images/window.bin "$wapp/VELTRO.bin"
  cp /io/images/DEDUZI-D50.bin "$wapp/"
  start_board board --payload 64
  note "window: $wapp/hidfw"
  python3 /io/guest_window.py "$DIR" "$wapp/hidfw"
  note "window: done"
  stop_board
}

run_cases() {  # every case of $CASES in order, each in its own results folder
  echo "guest: up $(cut -d" " -f1 /proc/uptime) s when the scenarios start"
  for CASE in $CASES; do
    DIR=$RESULTS/$CASE
    mkdir -p "$DIR"
    t0=$(now_ms)
    if declare -F "case_$CASE" > /dev/null; then
      "case_$CASE"
    else
      echo "no such scenario: $CASE" > "$DIR/unknown"
    fi
    echo "scenario $CASE: $(($(now_ms) - t0)) ms"
  done
  touch "$RESULTS/done"
}
