#!/usr/bin/env python3
"""Checks what one end-to-end scenario left behind (see guest_scenarios.sh).

    check_results.py CASE OUT

OUT is run_guest.py's --out folder. Exits 0 when the case holds, 1 with the reasons when not, and
77 when the guest could not run here at all (QEMU missing).
"""

import json
import os
import re
import statistics
import sys
from pathlib import Path

RECORD = 40
LENGTH = 65  # the report ID and a 64-byte payload, the boards' default
SIGNATURE = bytes([0xB0, 0x07, 0x1D])


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


class Board:
    """One board's record: its appearances on the bus and the reports each one took."""

    def __init__(self, path):
        expect(path.exists(), f"no board record {path.name}")
        self.events = []
        for line in path.read_text().splitlines():
            us, _, rest = line.partition(" ")
            self.events.append((int(us), rest))
        # One list per appearance: (product ID, [(us, "set"|"refused", bytes)]).
        self.appearances = []
        for us, text in self.events:
            words = text.split()
            if words[0] == "create":
                pid = int(dict(w.split("=", 1) for w in words[1:])["pid"], 16)
                self.appearances.append((pid, []))
            elif words[:2] in (["set", "feature"], ["refused", "feature"]):
                expect(self.appearances, "a report before the board was created")
                self.appearances[-1][1].append((us, words[0], bytes.fromhex(words[2])))
            elif words[:2] == ["set", "output"]:
                raise Failed(f"the board was sent an output report: {text}")

    def reports(self):
        return [(kind, data) for _, reports in self.appearances for _, kind, data in reports]

    def rate(self):
        """Reports per second from the first report the board took to the last."""
        times = [us for _, reports in self.appearances for us, _, _ in reports]
        return (len(times) - 1) / ((times[-1] - times[0]) / 1e6)


class Case:
    def __init__(self, folder, images, record=Board):
        self.folder = folder
        self.images = images
        self.record = record  # the kind of board record: Board, or another with its interface

    def text(self, name):
        path = self.folder / name
        expect(path.exists(), f"{name} is missing")
        return path.read_text(encoding="utf-8", errors="replace")

    def rc(self, step):
        return int(self.text(f"{step}.rc"))

    def said(self, step):
        return f"\n--- {step} stdout:\n{self.text(step + '.out')}--- {step} stderr:\n" \
               f"{self.text(step + '.err')}"

    def succeeded(self, step):
        expect(self.rc(step) == 0, f"{step} exited {self.rc(step)}" + self.said(step))

    def failed_cleanly(self, step, status=None):
        """Non-zero (`status` when given), not stopped by the time limit, not killed by a signal,
        and said why."""
        rc = self.rc(step)
        expect(rc != 0, f"{step} succeeded where it must fail" + self.said(step))
        expect(rc < 124, f"{step} hung or crashed (exit status {rc})" + self.said(step))
        expect(status is None or rc == status,
               f"{step} exited {rc}, want {status}" + self.said(step))
        expect(self.text(f"{step}.err").strip(), f"{step} failed without a message on stderr")

    def ended(self, step):
        """Ran to its own end: not stopped by the time limit, not killed by a signal."""
        rc = self.rc(step)
        expect(rc < 124, f"{step} hung or crashed (exit status {rc})" + self.said(step))

    def board(self, name="board"):
        return self.record(self.folder / f"{name}.txt")

    def image_reports(self, name, length=LENGTH):
        data = (self.images / name).read_bytes()
        return [bytes([0]) + data[k:k + RECORD] + bytes(length - 1 - RECORD)
                for k in range(0, len(data), RECORD)]


def loader_report(length=LENGTH):
    return bytes([0]) + SIGNATURE + bytes(length - 4)


def sets(reports):
    return [data for kind, data in reports if kind == "set"]


def all_taken(board):
    """Every report the board took, none refused."""
    refused = [k for k, (kind, _) in enumerate(board.reports(), start=1) if kind != "set"]
    expect(not refused, f"the board refused report {refused[:1]}")
    return sets(board.reports())


def same_reports(got, want, what):
    """Report by report, so that a failure names the first one that differs."""
    for k, (g, w) in enumerate(zip(got, want), start=1):
        expect(g == w, f"{what}: report {k} differs\n got  {g.hex()}\n want {w.hex()}")
    expect(len(got) == len(want), f"{what}: {len(got)} reports, want {len(want)}")


# --- the cases ------------------------------------------------------------------------------

def probe_list(c):
    c.succeeded("list")
    expect("vid=0x1209 pid=0x0003" in c.text("list.out"),
           "the backend did not list the board" + c.said("list"))
    expect(not c.board().reports(), "listing sent the board a report")


def found(c, step, pid, length):
    c.succeeded(step)
    out = c.text(f"{step}.out")
    expect(f"vid=0x1209 pid=0x{pid:04x}" in out, "discovery did not find the board" + c.said(step))
    expect(f"feature_length={length}\n" in out,
           f"the feature-report length is not {length}" + c.said(step))
    expect(not c.board().reports(), "discovery sent the board a report")


def probe_find_ids(c):
    found(c, "find", 0x0007, 65)
    for other in ("other", "stranger"):
        expect(not c.board(other).reports(), f"the board with the wrong IDs ({other}) was sent "
               "a report")


def probe_find_64(c):
    found(c, "find", 0x0002, 65)


def probe_find_39(c):
    found(c, "find", 0x0001, 40)


def probe_send(c):
    c.succeeded("send")
    same_reports(all_taken(c.board()), c.image_reports("VELTRO.bin"), "hid_probe send")


def only_board(c, step, program):
    """The one board that `program list --json` (run as `step`) lists, with nothing unopened."""
    c.succeeded(step)
    try:
        listing = json.loads(c.text(f"{step}.out"))
    except ValueError as error:
        raise Failed(f"{program} list --json is not JSON: {error}" + c.said(step)) from None
    boards = listing.get("boards", [])
    expect(len(boards) == 1 and not listing.get("unopened"),
           f"{program} list --json should hold one board, none unopened" + c.said(step))
    return boards[0]


def cli_list(c):
    c.succeeded("list")
    table = c.text("list.out")
    expect("1209:0005" in table and "E2E-LIST" in table and "/dev/hidraw" in table,
           "hidfw-cli list does not show the board's path, IDs and serial" + c.said("list"))
    board = only_board(c, "json", "hidfw-cli")
    expect((board.get("vendorId"), board.get("productId"), board.get("serial"))
           == ("1209", "0005", "E2E-LIST") and board.get("path", "").startswith("/dev/hidraw"),
           f"hidfw-cli list --json describes the board wrongly: {board}")
    # A uhid board has no USB device above it: its name is the HID device's own, and it gives no
    # manufacturer, which reads as an empty string.
    expect((board.get("product"), board.get("manufacturer")) == ("Kontrolér Ž €", ""),
           f"hidfw-cli list --json decodes the board's strings wrongly: {board}")
    expect(not c.board().reports(), "listing sent the board a report")


def cli_load(c):
    c.succeeded("load")
    same_reports(all_taken(c.board()), c.image_reports("VELTRO.bin"), "hidfw-cli load")


# hidfw-cli's exit statuses (hidfw-cli --help).
SEVERAL_BOARDS = 4
TRANSFER_FAILED = 7
BOARD_DID_NOT_RETURN = 8


def cli_load_short(c):
    c.failed_cleanly("load", TRANSFER_FAILED)
    expect(not c.board().reports(),
           f"a board with 40-byte feature reports was sent {len(c.board().reports())} reports")


def cli_upgrade_short(c):
    # The board's reports may be longer in its loader, so the loader command goes out; a loader
    # whose reports still cannot carry a record gets none, and the message says where it is.
    c.failed_cleanly("upgrade", TRANSFER_FAILED)
    sent = sets(c.board().reports())
    expect(sent == [loader_report(40)],
           f"want the loader command alone, got {len(sent)} report(s)")
    said = c.text("upgrade.err")
    expect("waiting in its loader" in said and "Nothing was sent" not in said,
           "the message must say that the board waits in its loader" + c.said("upgrade"))


def cli_refused(c):
    c.failed_cleanly("load", TRANSFER_FAILED)
    want = c.image_reports("VELTRO.bin")
    got = c.board().reports()
    same_reports(sets(got), want[:9], "before the refused report")
    expect(got[-1] == ("refused", want[9]) and len(got) == 10,
           f"the transfer went on after report 10 was refused ({len(got)} reports in all)")


def cli_upgrade(c):
    c.succeeded("upgrade")
    board = c.board()
    expect([pid for pid, _ in board.appearances] == [0x0001, 0x0008],
           f"the board should appear twice, as 0x0001 then 0x0008: {board.appearances}")
    before, after = ([data for _, _, data in reports] for _, reports in board.appearances)
    same_reports(before, [loader_report()], "before the restart")
    same_reports(after, c.image_reports("DEDUZI-D50.bin"), "after the restart (alternate image)")


def events(c, step):
    """The JSON events `step` wrote on stdout, without the progress lines."""
    try:
        said = [json.loads(line) for line in c.text(f"{step}.out").splitlines() if line.strip()]
    except ValueError as error:
        raise Failed(f"{step} wrote a line that is not JSON: {error}" + c.said(step)) from None
    return [e for e in said if e.get("event") != "progress"]


def wait_timeline(c, step, back_pid, path_prefix="/dev/hidraw", by_notice=True):
    """The events of an upgrade's wait, in order, with their times since the loader command: the
    old node left at the system's notice (or at a look, unless `by_notice`), the node back appeared
    with the loader's IDs and was accepted, and the board taken back is the node that appeared.
    Returns the events by name (the first of each)."""
    said = events(c, step)
    first = {}
    for e in said:
        first.setdefault(e.get("event"), e)
    order = [e.get("event") for e in said if e.get("event") in
             ("loader-command-sent", "left", "appeared", "back", "done")]
    expect(order[:2] == ["loader-command-sent", "left"] and order[-2:] == ["back", "done"]
           and "appeared" in order, f"the wait's events are out of order: {order}" + c.said(step))
    left, appeared, back = first["left"], first["appeared"], first["back"]
    expect(left.get("by") in (("notice",) if by_notice else ("notice", "look")),
           f"the old node's leaving was not seen at the system's notice: {left}")
    ids = appeared.get("ids") or {}
    expect(str(ids.get("productId", "")).lower() == f"{back_pid:04x}" and appeared.get("accepted")
           is True and str(appeared.get("path", "")).lower().startswith(path_prefix),
           f"the node back is not the loader's, accepted: {appeared}")
    expect(back.get("path") == appeared.get("path"), f"the board back is not the node that "
           f"appeared: {back} / {appeared}")
    expect(0 < left["after"] <= appeared["after"] <= back["after"],
           f"the stages' times go back: left {left}, appeared {appeared}, back {back}")
    wait = first["done"].get("wait") or {}
    expect(wait.get("left") == left["after"] and wait.get("back") == back["after"]
           and wait.get("firstRecord") is not None and wait["firstRecord"] >= back["after"],
           f"the done event's wait does not match its events: {wait}")
    return first


def cli_upgrade_refused_node(c):
    # The node back refused the unprivileged user for 700 ms after it appeared: the upgrade said
    # so, opened it once it could, and the board took the whole image.
    c.succeeded("upgrade")
    access = c.text("access.txt")
    expect("refused" in access and "opened up" in access, f"the node was not refused:\n{access}")
    board = c.board()
    expect([pid for pid, _ in board.appearances] == [0x0001, 0x0008],
           f"the board should appear twice, as 0x0001 then 0x0008: {board.appearances}")
    after = [data for _, _, data in board.appearances[1][1]]
    same_reports(after, c.image_reports("DEDUZI-D50.bin"), "after the restart (alternate image)")
    first = wait_timeline(c, "upgrade", 0x0008)
    failed = first.get("open-failed")
    expect(failed and failed.get("error") == "permission denied",
           f"no open refused for its permissions: {failed}" + c.said("upgrade"))
    expect(first["appeared"]["after"] <= failed["after"] and
           first["back"]["after"] - failed["after"] >= 0.65,
           f"the board was taken before its node opened up: {failed} / {first['back']}")
    expect("could not be opened" in c.text("upgrade.err"),
           "-v did not say the refused open" + c.said("upgrade"))


def return_sweep(c, appear_word="create"):
    """Prints, for each return time swept, how long after the board's node appeared it took its
    first record: as hidfw-cli saw it (the node appeared at the system's notice, to the first
    record) and as the board saw it (from its own appearance on the bus, `appear_word` in its
    record, to the first image report it took). Fails only when an upgrade did not finish."""
    rows = []
    for rc in sorted(c.folder.glob("upgrade*.rc"), key=lambda p: int(p.stem[len("upgrade"):])):
        ms = int(rc.stem[len("upgrade"):])
        c.succeeded(rc.stem)
        first = wait_timeline(c, rc.stem, 0x0008)
        cli = first["done"]["wait"]["firstRecord"] - first["appeared"]["after"]
        board = c.board(f"back{ms}")
        appeared = [us for us, text in board.events if text.split()[0] == appear_word]
        expect(len(appeared) == 2, f"board back{ms} should appear twice: {appeared}")
        taken = [us for _, reports in board.appearances[1:] for us, kind, _ in reports
                 if kind == "set"]
        expect(taken, f"board back{ms} took nothing after its return")
        rows.append((ms, cli * 1000, (taken[0] - appeared[1]) / 1000, first["left"]["after"] * 1000,
                     first["back"]["after"] * 1000))
    expect(len(rows) == 10, f"want 10 returns swept, have {len(rows)}")
    print("return sweep: ms from the node back appearing to its first record")
    print("  return  hidfw-cli  board   (left, back after the command)")
    for ms, cli, board, left, back in rows:
        print(f"  {ms:6} {cli:9.0f} {board:7.0f}   ({left:.0f}, {back:.0f})")
    for k, label in ((1, "hidfw-cli"), (2, "board")):
        values = [row[k] for row in rows]
        print(f"  {label}: min {min(values):.0f} / median {statistics.median(values):.0f} / "
              f"max {max(values):.0f} ms")


def cli_upgrade_all(c):
    # Four boards restarting at once, back in another order: each is matched to its own port (its
    # physical path without /input0) and receives exactly the image of what it came back as.
    c.succeeded("list")
    listing = json.loads(c.text("list.out"))
    ports = sorted(b["port"] for b in listing["boards"])
    expect(ports == [f"usb-e2e-1.{k}" for k in range(1, 5)], f"the listing's ports: {ports}")
    c.succeeded("upgrade")
    for name, pids, image in (("a", [0x0001, 0x0001], "VELTRO.bin"),
                              ("b", [0x0008, 0x0008], "DEDUZI-D50.bin"),
                              ("c", [0x0001, 0x0008], "DEDUZI-D50.bin"),
                              ("d", [0x0002, 0x0002], "VELTRO.bin")):
        board = c.board(name)
        expect([pid for pid, _ in board.appearances] == pids,
               f"board {name} should appear as {pids}: {board.appearances}")
        before, after = ([data for _, _, data in reports] for _, reports in board.appearances)
        same_reports(before, [loader_report()], f"board {name} before the restart")
        same_reports(after, c.image_reports(image), f"board {name} after the restart")
    expect("Summary: 4 of 4 boards done" in c.text("upgrade.err"), "no summary" + c.said("upgrade"))


def cli_one_serial(c):
    # Three boards sharing one serial number on three ports are three boards: listed so, the
    # serial number alone refused as naming several, and with --all each takes its own image.
    c.succeeded("list")
    boards = json.loads(c.text("list.out"))["boards"]
    shown = sorted((b["port"], b["serial"], b["groupedBy"], len(b["interfaces"])) for b in boards)
    expect(shown == [(f"usb-e2e-2.{k}", "E2E-SAME", "port", 1) for k in range(1, 4)],
           f"the listing's boards: {shown}")
    c.failed_cleanly("one", SEVERAL_BOARDS)
    c.succeeded("upgrade")
    for name in "abc":
        board = c.board(name)
        expect([pid for pid, _ in board.appearances] == [0x0001, 0x0001],
               f"board {name} should appear twice as 0001: {board.appearances}")
        before, after = ([data for _, _, data in reports] for _, reports in board.appearances)
        same_reports(before, [loader_report()], f"board {name} before the restart")
        same_reports(after, c.image_reports("VELTRO.bin"), f"board {name} after the restart")
    expect("Summary: 3 of 3 boards done" in c.text("upgrade.err"), "no summary" + c.said("upgrade"))


def cli_upgrade_ignored(c):
    # The board never left: the wait finds it again at once and it gets its own image.
    c.succeeded("upgrade")
    board = c.board()
    expect(len(board.appearances) == 1, "the board appeared more than once")
    same_reports(sets(board.reports()), [loader_report()] + c.image_reports("VELTRO.bin"),
                 "hidfw-cli upgrade")


def cli_upgrade_no_return(c):
    c.failed_cleanly("upgrade", BOARD_DID_NOT_RETURN)
    board = c.board()
    same_reports(sets(board.reports()), [loader_report()], "hidfw-cli upgrade")
    expect(len(board.appearances) == 1, "the board came back although it was told not to")


def whole_or_clean(c, step, board, image):
    """A flapping board: the program never hangs or crashes; each appearance of the board took
    a loader command and/or a leading part of an image, and success means some appearance took
    it whole."""
    c.ended(step)
    want = c.image_reports(image)
    whole = False
    for pid, reports in board.appearances:
        data = [d for _, k, d in reports if k == "set"]
        if data[:1] == [loader_report()]:
            data = data[1:]
        expect(data == want[:len(data)],
               f"{step}: an appearance of the board took reports that are not the start of "
               f"{image} in order")
        whole = whole or data == want
    if c.rc(step) == 0:
        expect(whole, f"{step} reported success but no appearance took the whole of {image}")
    else:
        expect(c.text(f"{step}.err").strip(), f"{step} failed without a message on stderr")


def session_trace(c, name, reports):
    """The trace --record left: its header, then one line per call (read with python's json), the
    reports sent being those the board took or refused, in order."""
    try:
        lines = [json.loads(line) for line in c.text(name).splitlines()]
    except ValueError as e:
        raise Failed(f"{name} is not JSON Lines: {e}") from e
    expect(lines and lines[0].get("schema") == 1 and lines[0].get("reports") == "bytes",
           f"{name}: no trace header: {lines[:1]}")
    sent = [bytes.fromhex(line["bytes"]) for line in lines[1:] if line.get("call") == "send"]
    expect(sent == reports, f"{name}: the trace's reports are not the board's")


def cli_record(c):
    """A load and an upgrade with --record on the kernel's uhid stack: each ended as it does
    unrecorded, its trace holds the reports the board took, and the upgrade's listings saw the
    board leave and come back as the alternate product (the unit suite replays copies of them)."""
    for step in ("load", "upgrade"):
        c.succeeded(step)
    session_trace(c, "load.trace.jsonl", c.image_reports("short-VELTRO.bin"))
    session_trace(c, "upgrade.trace.jsonl",
                  [loader_report()] + c.image_reports("short-DEDUZI-D50.bin"))
    listings = [[i.get("productId") for i in line.get("interfaces", [])]
                for line in map(json.loads, c.text("upgrade.trace.jsonl").splitlines()[1:])
                if line.get("call") == "list"]
    gone = next((k for k, ids in enumerate(listings) if 1 not in ids), None)
    expect(gone is not None and any(8 in ids for ids in listings[gone:]),
           f"the upgrade's listings did not see the board leave and come back as 0008: {listings}")


def cli_flapping(c):
    steps = sorted({p.stem for p in c.folder.glob("list*.rc")})
    expect(len(steps) >= 2, "hidfw-cli list was not run repeatedly against the flapping board")
    for step in steps:
        c.ended(step)
    board = c.board()
    expect(len(board.appearances) > 20, "the board did not flap")
    whole_or_clean(c, "upgrade", board, "VELTRO.bin")


def cli_upgrade_flapping(c):
    board = c.board()
    expect(len(board.appearances) > 20, "the board did not flap")
    same_reports([d for _, _, d in board.appearances[0][1]], [loader_report()],
                 "before the restart")
    whole_or_clean(c, "upgrade", board, "DEDUZI-D50.bin")


def throughput(c):
    """Prints the figures; fails only when a sender did not deliver every report intact."""
    want = c.image_reports("throughput.bin")
    rates = {"bare": {}, "cli": {}}  # round -> (as the board saw it, over the whole run)
    for rc in c.folder.glob("*.rc"):
        run = re.fullmatch(r"(bare|cli)(\d+)", rc.stem)
        if not run:
            continue
        kind, number = run.groups()
        c.succeeded(rc.stem)
        board = c.board(rc.stem)
        same_reports(all_taken(board), want, rc.stem)
        rates[kind][int(number)] = (board.rate(), len(want) / (int(c.text(f"{rc.stem}.ms")) / 1000))
    expect(rates["bare"], "the bare loop did not run")
    print(f"throughput: {len(want)} reports of {LENGTH} bytes per run; reports/s as the board saw "
          "them (first report to last) and over the whole program run")
    for kind, label in (("bare", "bare hid_send_feature_report"), ("cli", "hidfw-cli load")):
        for number, (board_rate, run_rate) in sorted(rates[kind].items()):
            print(f"  {label:30} run {number}: {board_rate:6.0f} board  {run_rate:6.0f} whole run")
    rounds = sorted(set(rates["bare"]) & set(rates["cli"]))
    if rounds:
        bare = statistics.median(rates["bare"][r][0] for r in rounds)
        cli = statistics.median(rates["cli"][r][0] for r in rounds)
        ratio = statistics.median(rates["cli"][r][0] / rates["bare"][r][0] for r in rounds)
        print(f"  medians: bare {bare:.0f}/s, hidfw-cli load {cli:.0f}/s; hidfw-cli/bare, the "
              f"median of {len(rounds)} rounds: {ratio:.3f}")


def calls_before_first_report(trace):
    """The system calls that strace -f saw before the first HIDIOCSFEATURE, each counted once (a
    call that another thread interrupted is written again as "resumed"; signals and exits are not
    calls)."""
    calls = 0
    for line in trace.read_text(errors="replace").splitlines():
        call = line.split(None, 1)[-1] if line[:1].isdigit() else line
        if "HIDIOCSFEATURE" in call or "0x48, 0x6," in call:
            return calls
        if call.startswith(("<...", "---", "+++")):
            continue
        calls += 1
    raise Failed(f"{trace.name} holds no feature report")


def startup_calls(c):
    """Prints how many system calls each sender made before its first report; fails when one did
    not deliver the image or hidfw-cli made more than 1.3 times the bare loop's."""
    want = c.image_reports("VELTRO.bin")
    counts = {}
    for sender in ("bare", "cli"):
        c.succeeded(sender)
        same_reports(all_taken(c.board(sender)), want, sender)
        counts[sender] = calls_before_first_report(c.folder / f"{sender}.strace")
    ratio = counts["cli"] / counts["bare"]
    print(f"startup_calls: system calls before the first report (strace -f): bare loop "
          f"{counts['bare']}, hidfw-cli load {counts['cli']}, {ratio:.2f} times")
    expect(ratio <= 1.3, f"hidfw-cli load made {ratio:.2f} times the bare loop's system calls "
           "before its first report")


# --- hidfw-cli.exe under Wine --------------------------------------------------------------

def wine_list(c):
    # Wine reads a uhid board's strings from its hidraw node: the product is the HID device's name
    # and the manufacturer is Wine's own ("hidraw"), so only the product is checked. Its paths are
    # Wine's own too, and are only compared, never taken apart.
    board = only_board(c, "json", "hidfw-cli.exe")
    expect((board.get("vendorId"), board.get("productId"), board.get("serial"), board.get("product"))
           == ("1209", "0005", "E2E-LIST", "Kontrolér Ž €") and board.get("path"),
           f"hidfw-cli.exe list --json describes the board wrongly: {board}")
    # Wine's HID bus has no USB device above the interface: no port, so its serial number groups
    # the board's interfaces.
    expect(board.get("port") is None and board.get("groupedBy") == "serial",
           f"hidfw-cli.exe list --json gives a port under Wine: {board}")
    c.succeeded("list")
    table = c.text("list.out")
    expect(all(text in table for text in (board["path"], "1209:0005", "E2E-LIST", "Kontrolér Ž €")),
           "hidfw-cli.exe list does not show the board's path, IDs, serial and product"
           + c.said("list"))
    expect(not c.board().reports(), "listing sent the board a report")


def wine_load(c):
    cli_load(c)
    expect(re.search(r"read feature-report length, handle \d+ -> 65 bytes", c.text("load.err")),
           "the -v log does not show the feature-report length 65 from HidP_GetCaps"
           + c.said("load"))


def wine_record(c):
    """A load with --record by hidfw-cli.exe under Wine: the trace holds the reports the board
    took (the unit suite replays a copy of it on the host)."""
    c.succeeded("load")
    session_trace(c, "load.trace.jsonl", c.image_reports("short-VELTRO.bin"))


def wine_simulate(c):
    c.succeeded("upgrade")
    expect("holds exactly" in c.text("upgrade.err"),
           "the simulated board does not hold the image" + c.said("upgrade"))


STRIP_COLOUR = (128, 128, 255)  # the progress strip's light blue
STRIP_FULL = 335                # its inside, in pixels, once the last record has gone out


def strip_width(image):
    """How far the progress strip reaches: the most strip-coloured pixels in one row."""
    best = 0
    for y in range(image.height):
        row = image.rgb[3 * image.width * y:3 * image.width * (y + 1)]
        best = max(best, sum(1 for x in range(0, len(row), 3)
                             if tuple(row[x:x + 3]) == STRIP_COLOUR))
    return best


def window_load(c):
    import xwd_image  # pylint: disable=import-outside-toplevel

    for problem in ("no-window", "no-paint"):
        if (c.folder / problem).exists():
            raise Failed(c.text(problem).strip())
    if (c.folder / "final.xwd").exists():
        xwd_image.read(c.folder / "final.xwd").write_png(c.folder / "final.png")
    c.succeeded("window")
    same_reports(all_taken(c.board()), c.image_reports("window.bin"), "the window's transfer")

    before = xwd_image.read(c.folder / "before.xwd")
    before.write_png(c.folder / "before.png")
    expect(strip_width(before) == 0, "the progress strip shows before the transfer started")
    shots = sorted(c.folder.glob("shot*.xwd"))
    widths = [strip_width(xwd_image.read(shot)) for shot in shots]
    partial = [k for k, w in enumerate(widths) if 0 < w < STRIP_FULL]
    expect(partial, f"no capture during the transfer shows the strip part-way: widths {widths}")
    xwd_image.read(shots[partial[-1]]).write_png(c.folder / "strip.png")
    shown = [w for w in widths if w > 0]
    expect(shown == sorted(shown), f"the strip shrank during the transfer: widths {widths}")
    print(f"strip widths during the transfer: {widths} (full: {STRIP_FULL}); pictures in "
          f"{c.folder}/before.png and strip.png")


CASES = {f.__name__: f for f in (probe_list, probe_find_ids, probe_find_64, probe_find_39, probe_send, cli_list,
                                 cli_load, cli_load_short, cli_upgrade_short, cli_refused, cli_upgrade,
                                 cli_upgrade_all, cli_one_serial, cli_upgrade_ignored,
                                 cli_upgrade_no_return, cli_flapping, cli_upgrade_flapping,
                                 cli_upgrade_refused_node, cli_record, return_sweep,
                                 throughput, startup_calls, window_load, wine_list,
                                 wine_load, wine_record, wine_simulate)}
# The same checks as for the Linux build: the board's record does not depend on the system.
CASES.update(wine_load_short=cli_load_short, wine_refused=cli_refused, wine_upgrade=cli_upgrade,
             wine_upgrade_no_return=cli_upgrade_no_return)


def wine_upgrade_json(c):
    # The wait's stages under Wine, on Windows paths. SetupAPI drops the old interface about when
    # the removal notice comes, sometimes just before it: the leaving may be seen at a look.
    cli_upgrade(c)
    wait_timeline(c, "upgrade", 0x0008, path_prefix="\\\\?\\hid#vid_1209&pid_0008#",
                  by_notice=False)


CASES.update(wine_upgrade_json=wine_upgrade_json)


def main(cases=None, record=Board):
    """check_results.py CASE OUT, for these cases and this kind of board record."""
    cases = cases or CASES
    if len(sys.argv) != 3 or sys.argv[1] not in cases:
        print(f"usage: {Path(sys.argv[0]).name} {{{'|'.join(cases)}}} OUT", file=sys.stderr)
        return 2
    name, out = sys.argv[1], Path(sys.argv[2])
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.dont_write_bytecode = True  # nothing is left in the source tree
    if (out / "skipped").exists():
        print("SKIPPED: " + (out / "skipped").read_text().strip())
        return 77
    folder = out / "io" / "results" / name
    if not folder.is_dir():
        print(f"FAILED: the guest run left no results for {name} in {folder.parent}")
        return 1
    if (folder / "unknown").exists():
        print(f"FAILED: the guest has no scenario {name}")
        return 1
    try:
        cases[name](Case(folder, out / "io" / "images", record))
    except Failed as failure:
        print(f"FAILED: {name}: {failure}")
        return 1
    print(f"{name}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
