#!/usr/bin/env python3
"""hidfw-cli.exe under Wine upgrading four simulated boards at once, with events and a history:
many_boards.py WINDOWS-BUILD PREFIX SAMPLE-IMAGES

`--simulate=4 upgrade --all --json --log FILE` must exit 0 with four "done" events and a summary
on standard output, and append four history lines, each with the SHA-256 of the image its board
got (computed here with hashlib from the simulation's images, which SAMPLE-IMAGES copies out), the
UTC time of the run and this computer's name. The history file's folder goes beyond ASCII, and
the program runs in a time zone far from UTC, so that a local time shows.
"""
import datetime
import hashlib
import json
import ntpath
import os
import pathlib
import socket
import subprocess
import sys
import tempfile

BOARDS = 4


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def sample_images(tool, folder):
    """{image name: SHA-256} of the simulation's images, and the alternate image's product ID."""
    said = subprocess.run([tool, str(folder)], check=True, capture_output=True, text=True).stdout
    alternate = None
    for line in said.splitlines():
        words = line.split()
        if words[0] == "alternate":
            alternate = (words[1], words[2])
        elif words[0] == "primary":
            primary = words[1]
    digests = {name: hashlib.sha256((folder / name).read_bytes()).hexdigest()
               for name in (primary, alternate[0])}
    return digests, primary, alternate


def run(exe, prefix, history):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", TZ="Asia/Kathmandu")
    windows_history = "Z:" + str(history).replace("/", "\\")
    started = datetime.datetime.now(datetime.timezone.utc)
    done = subprocess.run(["wine", exe, "--simulate=%d" % BOARDS, "upgrade", "--all", "--json",
                           "--log", windows_history],
                          env=env, capture_output=True, text=True, encoding="utf-8")
    ended = datetime.datetime.now(datetime.timezone.utc)
    subprocess.run(["wineserver", "-w"], env=env, check=False)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        fail("exit status %d, want 0" % done.returncode)
    return done.stdout, started, ended


def check_events(out):
    events = [json.loads(line) for line in out.splitlines() if line.strip()]
    finished = [e for e in events if e["event"] == "done"]
    if len(finished) != BOARDS:
        fail("%d \"done\" events, want %d" % (len(finished), BOARDS))
    if len({(e["port"], e["serial"]) for e in finished}) != BOARDS:
        fail("the \"done\" events are not of %d different boards" % BOARDS)
    summaries = [e for e in events if e["event"] == "summary"]
    if len(summaries) != 1 or summaries[0]["exitCode"] != 0:
        fail("no summary with exit code 0")
    return {(e["port"], e["serial"]) for e in finished}


def check_history(history, boards, images, started, ended):
    digests, primary, (alternate, alternate_product) = images
    text = history.read_text(encoding="utf-8")
    if not text.endswith("\n"):
        fail("the history does not end with a whole line")
    lines = [json.loads(line) for line in text.splitlines()]
    if len(lines) != BOARDS:
        fail("%d history lines, want %d" % (len(lines), BOARDS))
    if {(h["port"], h["serial"]) for h in lines} != boards:
        fail("the history's boards are not those of the \"done\" events")
    host = socket.gethostname().split(".")[0].lower()
    for h in lines:
        board = "%s (%s)" % (h["port"], h["serial"])
        want = alternate if h["before"]["productId"] == alternate_product else primary
        name = ntpath.basename(h["image"])
        if name != want:
            fail("%s got %s, want %s" % (board, name, want))
        if h["result"] != "done" or h["imageSize"] is None:
            fail("%s: %s, image size %s" % (board, h["result"], h["imageSize"]))
        if h["imageSha256"] != digests[name]:
            fail("%s: SHA-256 %s, want %s of %s" % (board, h["imageSha256"], digests[name], name))
        if h["host"].lower() != host:
            fail("%s: host %r, want %r" % (board, h["host"], host))
        at = datetime.datetime.fromisoformat(h["time"].replace("Z", "+00:00"))
        if not started - datetime.timedelta(seconds=1) <= at <= ended + datetime.timedelta(seconds=1):
            fail("%s: time %s is not within the run, %s to %s (UTC)" % (board, h["time"], started,
                                                                         ended))
    if {ntpath.basename(h["image"]) for h in lines} != set(digests):
        fail("the four boards did not take both images")


def main():
    exe = os.path.join(sys.argv[1], "cli", "hidfw-cli.exe")
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        (work / "images").mkdir()
        images = sample_images(sys.argv[3], work / "images")
        history = work / "журнал €" / "h.jsonl"
        history.parent.mkdir()
        out, started, ended = run(exe, sys.argv[2], history)
        boards = check_events(out)
        check_history(history, boards, images, started, ended)
    print("%d boards upgraded at once; %d history lines with the images' SHA-256" % (BOARDS, BOARDS))


if __name__ == "__main__":
    main()
