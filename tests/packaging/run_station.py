#!/usr/bin/env python3
"""Runs a station's ExecStart line as systemd would with its EnvironmentFile settings: the
settings files are read by the shell (the simple KEY=value and KEY="several words" lines that both
systemd and sh take alike), the line's $VAR and ${VAR} expanded from them. Once each of the
simulated boards is done, the station gets SIGTERM and must end with exit code 0, its summary
event and one history line per board, each with the name of its slot when a slots file is given
(null for a port the file does not name) and, when an image manifest is given, the SHA-256 the
manifest pins for the board's product. Without a manifest, then again with SIGTERM while the
boards are sending: each stops between two reports, its result said and kept, and the station
still exits 0 (--stop-is-success in the line: a stop is a service's ordinary end).
  run_station.py <installed settings> <test settings> <ExecStart line> <history> <boards>
                 [<slots file, or ""> [<image manifest>]]"""
import json
import os
import signal
import subprocess
import sys

installed, test, line, history, boards = sys.argv[1:6]
boards = int(boards)
slots = None
if len(sys.argv) > 6 and sys.argv[6]:
    with open(sys.argv[6]) as f:
        slots = json.load(f)
manifest = sys.argv[7] if len(sys.argv) > 7 else None
script = 'set -a; . "$1"; . "$2"; set +a; eval "exec $3"'


def run_station(stop_midway):
    """The exit code, the events and the history lines of one run, stopped once every board is
    done or, with stop_midway, once the first is halfway."""
    if os.path.exists(history):
        os.remove(history)
    station = subprocess.Popen(["sh", "-c", script, "sh", installed, test, line],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    events = []
    done = set()
    signalled = False
    for text in station.stdout:
        event = json.loads(text)
        events.append(event)
        if event["event"] == "done":
            done.add(event["port"])
        halfway = event["event"] == "progress" and event["percent"] >= 50
        if not signalled and (len(done) == boards or (stop_midway and halfway)):
            station.send_signal(signal.SIGTERM)
            signalled = True
    code = station.wait()
    err = station.stderr.read()
    lines = []
    if os.path.exists(history):
        with open(history) as f:
            lines = [json.loads(l) for l in f]
    return code, events, lines, err


def check(what, condition, err):
    if not condition:
        sys.exit("FAIL: " + what + "\n" + err)


code, events, lines, err = run_station(False)
check("the station stopped by SIGTERM once every board was done exits %d, not 0" % code,
      code == 0, err)
summary = events[-1]
check("the last event is not the summary of every board done: %s" % summary,
      summary["event"] == "summary" and summary["exitCode"] == 0
      and len(summary["boards"]) == boards
      and all(b["result"] == "done" for b in summary["boards"]), err)
check("the history does not hold each board done once: %s" % lines,
      len({l["port"] for l in lines}) == boards == len(lines)
      and all(l["result"] == "done" for l in lines), err)
check("the history does not name each board's slot as the slots file does: %s" % lines,
      slots is None or all(l["slot"] == slots.get(l["port"]) for l in lines), err)
if manifest:
    with open(manifest) as f:
        pinned = {product.lower(): entry["sha256"]
                  for product, entry in json.load(f)["images"].items()}
    wrong = [l for l in lines if l["imageSha256"] != pinned.get(l["before"]["productId"].lower())]
    check("boards that did not take their product's pinned image: %s" % wrong, not wrong, err)
print("station: %d boards done, stopped by SIGTERM with exit code 0" % boards)

if not manifest:
    code, events, lines, err = run_station(True)
    check("the station stopped by SIGTERM mid-way exits %d, not 0" % code, code == 0, err)
    stopped = [l for l in lines if l["result"] == "stopped"]
    check("no board was stopped mid-way, each between two reports: %s" % lines,
          stopped and all(l["records"] < l["totalRecords"] for l in stopped)
          and any(l["records"] > 0 for l in stopped) and len(lines) == boards, err)
    print("station: stopped mid-way by SIGTERM, %d boards stopped between two reports, "
          "exit code 0" % len(stopped))
