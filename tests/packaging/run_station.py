#!/usr/bin/env python3
"""Runs a station's ExecStart line as systemd would with its EnvironmentFile settings: the
settings files are read by the shell (the simple KEY=value and KEY="several words" lines that both
systemd and sh take alike), the line's $VAR and ${VAR} expanded from them. Once each of the
simulated boards is done, the station gets SIGTERM and must end with exit code 0, its summary
event and one history line per board, each with the name of its slot when a slots file is given
(null for a port the file does not name) and, when an image manifest is given, the SHA-256 the
manifest pins for the board's product.
  run_station.py <installed settings> <test settings> <ExecStart line> <history> <boards>
                 [<slots file, or ""> [<image manifest>]]"""
import json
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
station = subprocess.Popen(["sh", "-c", script, "sh", installed, test, line],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

def fail(what):
    station.kill()
    sys.exit("FAIL: " + what + "\n" + station.stderr.read())

events = []
done = set()
for text in station.stdout:
    event = json.loads(text)
    events.append(event)
    if event["event"] == "failed":
        fail("a board failed: " + text)
    if event["event"] == "done":
        done.add(event["port"])
        if len(done) == boards:
            station.send_signal(signal.SIGTERM)
code = station.wait()
err = station.stderr.read()
if len(done) != boards:
    sys.exit("FAIL: %d of %d boards done before the station ended (exit %d)\n%s"
             % (len(done), boards, code, err))
if code != 0:
    sys.exit("FAIL: the station stopped by SIGTERM exits %d, not 0\n%s" % (code, err))
summary = events[-1]
if summary["event"] != "summary" or summary["exitCode"] != 0 or len(summary["boards"]) != boards:
    sys.exit("FAIL: the last event is not the summary of every board: %s" % summary)
with open(history) as f:
    lines = [json.loads(l) for l in f]
if sorted(l["port"] for l in lines) != sorted(done) or any(l["result"] != "done" for l in lines):
    sys.exit("FAIL: the history does not hold each board done once: %s" % lines)
if slots is not None and any(l["slot"] != slots.get(l["port"]) for l in lines):
    sys.exit("FAIL: the history does not name each board's slot as %s does: %s"
             % (sys.argv[6], lines))
if manifest:
    with open(manifest) as f:
        pinned = {product.lower(): entry["sha256"]
                  for product, entry in json.load(f)["images"].items()}
    wrong = [l for l in lines if l["imageSha256"] != pinned.get(l["before"]["productId"].lower())]
    if wrong:
        sys.exit("FAIL: boards that did not take their product's pinned image: %s" % wrong)
print("station: %d boards done, stopped by SIGTERM with exit code 0" % boards)
