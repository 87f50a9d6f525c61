#!/usr/bin/env python3
"""Checks what one USB end-to-end scenario left behind (see usb_scenarios.sh).

    check_usb.py CASE OUT

OUT is run_usb_guest.py's --out folder. Exits 0 when the case holds, 1 with the reasons when not,
and 77 when the guest could not run here at all (QEMU missing). The checks and the results folders
are those of tests/e2e/check_results.py; the boards' records are usb_board's.
"""

import hashlib
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing is left in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
# pylint: disable=wrong-import-position
import check_results as e2e
from check_results import expect, loader_report, same_reports, session_trace, sets

FEATURE_REPORT_0 = 0x0300  # SET_REPORT's wValue: report type feature, report ID 0
PAYLOAD = 64


class UsbBoard(e2e.Board):
    """One usb_board record: its appearances on the bus (connect to disconnect) and the SET_REPORTs
    each one took. A report reads as the sender passed it to hidapi: the report ID (wValue's low
    byte), then the data stage."""

    def __init__(self, path):  # pylint: disable=super-init-not-called
        expect(path.exists(), f"no board record {path.name}")
        self.events = []
        self.appearances = []  # (product ID, [(us, "set"|"refused", bytes)])
        self.setups = []       # (wValue, wLength, data-stage length) of every SET_REPORT
        for line in path.read_text().splitlines():
            us, _, text = line.partition(" ")
            self.events.append((int(us), text))
            words = text.split()
            if words[0] == "connect":
                fields = dict(w.split("=", 1) for w in words[1:])
                self.appearances.append((int(fields["pid"], 16), []))
            elif words[0] in ("set_report", "refused_report"):
                expect(self.appearances, "a report before the board was on the bus")
                fields = dict(w.split("=", 1) for w in words[1:3])
                value, length = int(fields["wValue"], 16), int(fields["wLength"])
                data = bytes.fromhex(words[3]) if len(words) > 3 else b""
                kind = "set" if words[0] == "set_report" else "refused"
                self.appearances[-1][1].append((int(us), kind, bytes([value & 0xFF]) + data))
                self.setups.append((value, length, len(data)))

    def disconnects(self):
        return sum(1 for _, text in self.events if text == "disconnect")


def full_length(board, payload=PAYLOAD):
    """Every SET_REPORT a feature report without an ID, of the board's whole report length."""
    for k, (value, length, data) in enumerate(board.setups, start=1):
        expect((value, length, data) == (FEATURE_REPORT_0, payload, payload),
               f"SET_REPORT {k}: wValue 0x{value:04x}, wLength {length}, {data} data bytes; want "
               f"0x{FEATURE_REPORT_0:04x}, {payload}, {payload}")


def usb_devices(c, name):
    """What usb_scenarios.sh wrote about the USB device behind each hidraw node."""
    devices = {}
    for line in c.text(f"{name}.usb").splitlines():
        node, key, *value = line.split(" ", 2)
        devices.setdefault(node, {})[key] = value[0] if value else ""
    return devices


# --- what the board says about itself ---------------------------------------------------------

def identity(c, want, readable=lambda text: text):
    """The strings and the version from the device's descriptors: as the guest's kernel read them,
    as hidfw-cli list --json shows them and as the window shows them, the last two under the C
    locale. Says everything that is wrong, not only the first."""
    problems = []
    for check in (kernel_identity, listed_identity, lambda c, w: window_identity(c, w, readable)):
        try:
            check(c, want)
        except e2e.Failed as failure:
            problems.append(str(failure))
    expect(not problems, "\n".join(problems))
    expect(not c.board().reports(), "listing sent the board a report")


def kernel_identity(c, want):
    devices = list(usb_devices(c, "board").values())
    expect(len(devices) == 1, f"want one USB device behind one node, got {devices}")
    kernel = devices[0]
    expect((kernel["manufacturer"], kernel["product"], kernel["serial"]) ==
           (want["manufacturer"], want["product"], want["serial"]),
           f"the guest's kernel read other strings from the descriptors: {kernel}")


def listed_identity(c, want):
    c.succeeded("json")
    try:
        listing = json.loads(c.text("json.out"))
    except ValueError as error:
        raise e2e.Failed(f"hidfw-cli list --json is not JSON: {error}" + c.said("json")) from None
    boards = listing.get("boards", [])
    expect(len(boards) == 1, "hidfw-cli list --json should hold one board" + c.said("json"))
    shown = {key: boards[0].get(key) for key in want}
    expect(shown == want, f"hidfw-cli list --json under LC_ALL=C shows {shown}, want {want}")
    c.succeeded("list")


def window_shot(folder):
    import xwd_image  # pylint: disable=import-outside-toplevel

    for problem in ("no-window", "no-paint"):
        if (folder / problem).exists():
            raise e2e.Failed((folder / problem).read_text().strip())
    return xwd_image.read(folder / "before.xwd")


def read_text(image, path, scale=3):
    """What OCR (tesseract) reads in the picture, enlarged `scale` times first, one line a line,
    blanks squeezed."""
    import xwd_image  # pylint: disable=import-outside-toplevel

    expect(shutil.which("tesseract"), "tesseract is not installed (tests/usb/packages.txt)")
    rows = []
    for y in range(image.height):
        row = image.rgb[3 * image.width * y:3 * image.width * (y + 1)]
        rows += [b"".join(row[x:x + 3] * scale for x in range(0, len(row), 3))] * scale
    xwd_image.Image(image.width * scale, image.height * scale, b"".join(rows)).write_png(path)
    result = subprocess.run(["tesseract", str(path), "-", "--psm", "6"], capture_output=True,
                            text=True, check=False)
    expect(result.returncode == 0, f"tesseract failed: {result.stderr}")
    return [" ".join(line.split()) for line in result.stdout.splitlines() if line.strip()]


def window_identity(c, want, readable):
    """The window's identity panel under the C locale: the same picture as where the locale is
    UTF-8, and OCR finds `readable` (the ASCII parts of the values) on their captions' lines.
    Leaves identity.png to look at."""
    if not (c.folder / "window.rc").exists():
        return  # a build without the window
    shot = window_shot(c.folder)
    shot.write_png(c.folder / "identity.png")
    lines = read_text(shot, c.folder / "identity-ocr.png")
    for caption, key in (("Manufacturer", "manufacturer"), ("Product", "product"),
                         ("Version", "version"), ("Serial Number", "serial")):
        line = next((l for l in lines if l.startswith(caption + " ")), None)
        expect(line is not None and readable(want[key]) in line[len(caption) + 1:],
               f"the window's {caption} label does not read {want[key]!r}: OCR read {lines}")
    reference = window_shot(c.folder / "utf8")
    reference.write_png(c.folder / "utf8" / "identity.png")
    expect(reference.rgb == shot.rgb, "the window shows the board otherwise under LC_ALL=C than "
           f"under C.UTF-8: compare {c.folder}/identity.png with utf8/identity.png")


def usb_identity(c):
    identity(c, {"vendorId": "1209", "productId": "0005", "version": "1.23",
                 "manufacturer": "E2E Boards", "product": "E2E USB controller board",
                 "serial": "USB-ID-0001"})


def usb_identity_unicode(c):
    identity(c, {"vendorId": "1209", "productId": "0005", "version": "2.45",
                 "manufacturer": "Ünïcode Bøards", "product": "Kontrolér Ž €",
                 "serial": "SN-ß-0002"},
             # OCR is trusted with ASCII only: the longest run of it in each value.
             lambda text: max(re.findall(r"[ -~]+", text), key=len).strip())


# --- the transfers ----------------------------------------------------------------------------

def whole_reports(check, payload=PAYLOAD):
    """An e2e check (check_results.py) of a case both kinds of board run alike, and on this path
    every SET_REPORT of the board's whole report length as well."""
    def usb_check(c):
        check(c)
        full_length(c.board(), payload)
    usb_check.__name__ = check.__name__
    return usb_check


def restarted(board, pids):
    """The board left the bus after the loader command and came back as the loader's product."""
    expect([pid for pid, _ in board.appearances] == pids,
           f"the board should appear as {[hex(p) for p in pids]}: {board.appearances}")
    expect(board.disconnects() >= 1, "the board never left the bus")
    before, after = ([data for _, _, data in reports] for _, reports in board.appearances)
    same_reports(before, [loader_report()], "before the restart")
    return after


def same_port(c, first, second):
    """One device behind each, on the same port (devpath) with another address (devnum)."""
    a, b = (list(usb_devices(c, name).values()) for name in (first, second))
    expect(len(a) == 1 and len(b) == 1, f"want one USB device each time: {a} / {b}")
    expect(a[0]["devpath"] == b[0]["devpath"] and a[0]["devnum"] != b[0]["devnum"],
           f"the board should come back on the same port as a new device: {a[0]} / {b[0]}")
    return a[0], b[0]


def usb_upgrade(c):
    c.succeeded("upgrade")
    board = c.board()
    after = restarted(board, [0x0001, 0x0008])
    same_reports(after, c.image_reports("DEDUZI-D50.bin"), "after the restart (alternate image)")
    full_length(board)
    before, back = same_port(c, "before", "after")
    expect((before["idProduct"], back["idProduct"]) == ("0001", "0008"),
           f"the guest's kernel should see 0001 then 0008: {before} / {back}")
    # The timeline of the real re-enumeration, in the JSON events: the old node gone at the
    # kernel's notice, the new one appeared as the loader, opened and taken.
    e2e.wait_timeline(c, "upgrade", 0x0008)


def usb_stale_handle(c):
    """A handle to the board from before its restart reaches nothing; a fresh discovery finds the
    new USB device on the same port, and only what went through the new handle arrived."""
    c.succeeded("stale")
    said = dict(line.split("=", 1) for line in c.text("stale.out").splitlines()
                if re.match(r"\w+=", line))
    expect(said.get("stale_send") not in (None, "success"),
           "a send through the handle from before the restart succeeded" + c.said("stale"))
    expect(said.get("fresh_send") == "success", "the send through a fresh handle failed"
           + c.said("stale"))
    usb = [line.split("=", 1)[1] for line in c.text("stale.out").splitlines()
           if line.startswith("usb=")]
    expect(len(usb) == 2 and usb[0].split(":")[0] == usb[1].split(":")[0] and usb[0] != usb[1],
           f"want the same port and another USB device after the restart: {usb}")
    after = restarted(c.board(), [0x0001, 0x0008])
    same_reports(after, c.image_reports("VELTRO.bin")[:1], "after the restart")


def return_sweep(c):
    e2e.return_sweep(c, "connect")


def throughput(c):
    e2e.throughput(c)
    for run in c.folder.glob("*.txt"):
        full_length(c.board(run.stem))


# --- many at once: four boards behind the hub -------------------------------------------------

# The boards of usb_upgrade_all: record, serial, hub port, product before and after its restart,
# the image it must get (the name hidfw-cli sees, and the file in the images folder).
HUB_BOARDS = (
    ("a", "USB-HUB-1", 1, 0x0001, 0x0001, "VELTRO.bin", "hub-VELTRO.bin"),
    ("b", "USB-HUB-2", 2, 0x0001, 0x0008, "DEDUZI-D50.bin", "hub-DEDUZI-D50.bin"),
    ("c", "USB-HUB-3", 3, 0x0002, 0x0002, "VELTRO.bin", "hub-VELTRO.bin"),
    ("d", "USB-HUB-4", 4, 0x0001, 0x0001, "VELTRO.bin", "hub-VELTRO.bin"),
)


def on_hub(c, name, serial, hub_port):
    """The USB device with that serial number in `name`.usb: on port `hub_port` of a hub (not a
    root port). Returns it and its port as the kernel names it in HID_PHYS (usb_make_path: the
    controller's device name, then the devpath)."""
    found = [d for d in usb_devices(c, name).values() if d.get("serial") == serial]
    expect(len(found) == 1, f"{name}: want one USB device with serial {serial}, got {found}")
    device = found[0]
    hub = device.get("parent_devpath", "")
    expect(hub not in ("", "0") and device["devpath"] == f"{hub}.{hub_port}",
           f"{name}: {serial} should be on port {hub_port} of the hub: {device}")
    parts = device["sysfs"].split("/")
    controller = next((parts[k - 1] for k, part in enumerate(parts)
                       if k and re.fullmatch(r"usb\d+", part)), None)
    expect(controller, f"{name}: no USB bus in {device['sysfs']}")
    return device, f"usb-{controller}-{device['devpath']}"


def json_lines(c, name, what):
    """Every line of `name` read as a JSON object (python's json, not the writer's)."""
    lines = [line for line in c.text(name).splitlines() if line.strip()]
    try:
        objects = [json.loads(line) for line in lines]
    except ValueError as error:
        raise e2e.Failed(f"{what} holds a line that is not JSON: {error}\n{c.text(name)}") \
            from None
    expect(all(isinstance(o, dict) and o.get("schema") is not None for o in objects),
           f"{what}: every line must be an object with a schema version\n{c.text(name)}")
    return objects


def ids_of(facts, key):
    ids = facts.get(key) or {}
    return ids.get("vendorId"), ids.get("productId")


def board_events(events, serial, port, before, after, image, records):
    """One board's events: found, the loader command, back, sending, done (progress between), all
    on its own port; the image's records and digest are said before the first record, and the
    outcome names what it came back as and exactly its image, whole."""
    own = [e for e in events if e.get("serial") == serial and e["event"] != "summary"]
    # Between the loader command and back the wait says what it saw (left, appeared...).
    names = [e["event"] for e in own
             if e["event"] in ("found", "loader-command-sent", "back", "sending", "done", "failed")]
    expect(names == ["found", "loader-command-sent", "back", "sending", "done"],
           f"{serial}: events {names}, want found, loader-command-sent, back, sending, done")
    for event in own:
        expect(event.get("port") == port,
               f"{serial}: a {event['event']} event on port {event.get('port')}, want {port}")
    found, back, done = (next(e for e in own if e["event"] == n) for n in ("found", "back", "done"))
    expect(ids_of(found, "ids") == ("1209", f"{before:04x}") and
           found["ids"].get("version") == "1.23",
           f"{serial}: found as {found.get('ids')}, want 1209:{before:04x} version 1.23")
    expect(ids_of(back, "ids") == ("1209", f"{after:04x}"),
           f"{serial}: back as {back.get('ids')}, want 1209:{after:04x}")
    outcome(done, serial, before, after, image, records)
    sending = next(e for e in own if e["event"] == "sending")
    expect(sending.get("totalRecords") == records and
           sending.get("imageSha256") == done.get("imageSha256") and
           len(sending.get("imageSha256") or "") == 64,
           f"{serial}: sending {sending}, want {records} records and the SHA-256 of "
           f"{done.get('imageSha256')}")
    progress = [e["records"] for e in own if e["event"] == "progress"]
    expect(progress == sorted(progress) and progress[-1:] == [records],
           f"{serial}: progress {progress}, want rising to {records}")
    return done


def outcome(facts, serial, before, after, image, records):
    """What an event or history line says of one board's result."""
    expect((facts.get("result"), facts.get("exitCode")) == ("done", 0),
           f"{serial}: result {facts.get('result')} ({facts.get('exitCode')}): "
           f"{facts.get('message')}")
    expect((ids_of(facts, "before"), ids_of(facts, "after")) ==
           (("1209", f"{before:04x}"), ("1209", f"{after:04x}")),
           f"{serial}: IDs {facts.get('before')} -> {facts.get('after')}, want "
           f"{before:04x} -> {after:04x}")
    expect(Path(facts.get("image") or "").name == image and
           (facts.get("records"), facts.get("totalRecords")) == (records, records),
           f"{serial}: {facts.get('records')}/{facts.get('totalRecords')} records of "
           f"{facts.get('image')}, want {records}/{records} of {image}")


def usb_upgrade_all(c):
    """Four boards behind the hub upgraded with --all: each took the loader command, left the bus,
    came back on its own hub port as a new USB device and took exactly its own image; every
    event and history line names the board's own port."""
    c.succeeded("upgrade")
    events = json_lines(c, "upgrade.out", "hidfw-cli upgrade --all --json")
    times = [e.get("time") for e in events]
    expect(times == sorted(times), f"the events' times go back: {times}")
    history = {h.get("serial"): h for h in json_lines(c, "history.jsonl", "the --log history")}
    expect(len(history) == len(HUB_BOARDS) == len(c.text("history.jsonl").splitlines()),
           f"want one history line per board:\n{c.text('history.jsonl')}")
    ports = []
    for name, serial, hub_port, before, after, image, source in HUB_BOARDS:
        board = c.board(name)
        data = (c.images / source).read_bytes()
        reports = c.image_reports(source)
        same_reports(restarted(board, [before, after]), reports, f"board {name} after the restart")
        full_length(board)
        old, port = on_hub(c, "before", serial, hub_port)
        new, _ = on_hub(c, "after", serial, hub_port)
        expect(new["devnum"] != old["devnum"] and new["idProduct"] == f"{after:04x}",
               f"{serial} should come back as a new USB device, {after:04x}: {old} / {new}")
        ports.append(port)
        board_events(events, serial, port, before, after, image, len(reports))
        line = history.get(serial, {})
        expect(line.get("port") == port and line.get("command") == "upgrade",
               f"{serial}: history line {line}, want command upgrade on port {port}")
        outcome(line, serial, before, after, image, len(reports))
        expect((line.get("imageSize"), line.get("imageSha256")) ==
               (len(data), hashlib.sha256(data).hexdigest()),
               f"{serial}: the history names another image: {line}")
    summary = [e for e in events if e["event"] == "summary"]
    expect(len(summary) == 1 and summary[0].get("exitCode") == 0 and
           sorted(b.get("port") for b in summary[0].get("boards", [])) == sorted(ports),
           f"want one summary of the four ports {ports}, exit code 0: {summary}")
    expect("Summary: 4 of 4 boards done" in c.text("upgrade.err"), "no summary" + c.said("upgrade"))


def usb_record(c):
    """Sessions recorded with --record on the real USB stack: each ended as it does unrecorded,
    and its trace holds the reports the board received (the unit suite replays copies of them)."""
    for step, code in (("load", 0), ("upgrade", 0), ("refused", 7), ("no_return", 8)):
        expect(c.rc(step) == code, f"{step} exited {c.rc(step)}, not {code}" + c.said(step))
    reports = c.image_reports("hub-VELTRO.bin")
    session_trace(c, "load.trace.jsonl", reports)
    session_trace(c, "no_return.trace.jsonl", [loader_report()])


CASES = {f.__name__: f for f in (
    usb_identity, usb_identity_unicode, usb_upgrade, usb_stale_handle, usb_upgrade_all, throughput,
    usb_record, return_sweep,
    *(whole_reports(check) for check in (e2e.cli_load, e2e.cli_refused, e2e.cli_upgrade_ignored,
                                         e2e.cli_upgrade_no_return)),
    whole_reports(e2e.cli_load_short, payload=39))}

if __name__ == "__main__":
    sys.exit(e2e.main(CASES, UsbBoard))
