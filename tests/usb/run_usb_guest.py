#!/usr/bin/env python3
"""Boots the end-to-end guest with USB boards behind its xHCI and runs the USB scenarios in it.

The guest is the one of tests/e2e (guest_vm.py) with a qemu-xhci controller, SLOTS usb-redir
devices on its root ports and HUB_SLOTS more behind a usb-hub, each on a socket that QEMU listens
on. A board is usb_board, a program on this host that connects to one of those sockets: QEMU puts
the USB device it describes on the guest's bus, and takes it off when the program leaves or says
so. The guest's scenario script (usb_scenarios.sh) asks for boards through files in
OUT/io/requests, which BoardService below answers; every board writes its record into the case's
results folder. check_usb.py then checks the folders on the host. Exits 77 (skipped) only when QEMU cannot run here at all, 0 when the
guest ran every scenario, 1 otherwise.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # nothing is left in the source tree
sys.path.insert(0, str(HERE.parent / "e2e"))
import guest_vm  # pylint: disable=wrong-import-position


class BoardService(threading.Thread):
    """Starts and stops board programs on the guest's requests.

    A request is a file io/requests/NNNN.req, one word a line: `start SLOT RECORD OPTION...` (RECORD
    relative to io/) or `stop SLOT`. The answer is NNNN.done: `ok`, the stopped board's exit
    status, or `error: ...`.
    """

    def __init__(self, board, io, sockets):
        super().__init__(daemon=True)
        self.board = board
        self.io = io
        self.sockets = sockets
        self.requests = io / "requests"
        self.requests.mkdir()
        self.running = {}  # slot -> Popen
        self.finished = threading.Event()

    def run(self):
        while not self.finished.is_set():
            for request in sorted(self.requests.glob("*.req")):
                answer = self.handle(request.read_text().splitlines())
                request.rename(request.with_suffix(".taken"))
                (request.with_suffix(".done.tmp")).write_text(answer + "\n")
                request.with_suffix(".done.tmp").rename(request.with_suffix(".done"))
            time.sleep(0.01)

    def handle(self, words):
        try:
            command, slot = words[0], int(words[1])
            if command == "start" and slot < len(self.sockets) and slot not in self.running:
                return self.start_board(slot, self.io / words[2], words[3:])
            if command == "stop" and slot in self.running:
                return str(self.stop_board(slot))
        except (IndexError, ValueError, OSError) as error:
            return f"error: {error}"
        return f"error: cannot {' '.join(words[:2])}"

    def start_board(self, slot, record, options):
        errors = open(record.with_suffix(".board-err"), "w")  # pylint: disable=consider-using-with
        self.running[slot] = subprocess.Popen(
            [self.board, "--socket", str(self.sockets[slot]), "--record", str(record), *options],
            stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        errors.close()
        return "ok"

    def stop_board(self, slot):
        board = self.running.pop(slot)
        board.send_signal(signal.SIGTERM)
        try:
            return board.wait(timeout=10)
        except subprocess.TimeoutExpired:
            board.kill()
            return board.wait()

    def stop_all(self):
        self.finished.set()
        self.join(timeout=5)
        for slot in list(self.running):
            self.stop_board(slot)


def usb_devices(out, slots, hub_slots):
    """The xHCI, one usb-redir per slot on a root port of its own (1, 2, ...), and behind a
    usb-hub on the next root port H, `hub_slots` more on the hub's ports H.1, H.2, ... QEMU listens
    on each slot's socket (in OUT, or in a folder of its own where OUT's path is too long for a
    socket's). Slots are numbered on: the hub's first is slot `slots`."""
    folder = out if len(str(out)) < 90 else Path(tempfile.mkdtemp(prefix="hidfw-usb-"))
    sockets = [folder / f"board{k}.sock" for k in range(slots + hub_slots)]
    hub = slots + 1
    ports = [str(k + 1) for k in range(slots)] + [f"{hub}.{k + 1}" for k in range(hub_slots)]
    devices = ["-device", "qemu-xhci,id=xhci"]
    if hub_slots:
        devices += ["-device", f"usb-hub,bus=xhci.0,port={hub},id=hub"]
    for k, (socket, port) in enumerate(zip(sockets, ports)):
        devices += ["-chardev", f"socket,id=board{k},path={socket},server=on,wait=off",
                    "-device", f"usb-redir,chardev=board{k},bus=xhci.0,port={port},id=redir{k}"]
    return sockets, devices


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    guest_vm.add_common_arguments(parser)
    parser.add_argument("--board", required=True, help="usb_board")
    parser.add_argument("--slots", type=int, default=2, help="usb-redir devices on the xHCI")
    parser.add_argument("--hub-slots", type=int, default=4,
                        help="usb-redir devices behind a usb-hub on the xHCI (at most 8)")
    args = parser.parse_args()

    # The identity cases show the window (in the guest, with the host's X tools) and read its
    # labels with OCR (on the host).
    window = bool(args.window) and any("identity" in c for c in args.cases)
    tools = ("Xvfb", "xdotool", "xwd", "tesseract") if window else ()
    out, build = guest_vm.prepare_host(
        args, (args.bare, args.probe, args.cli, args.window),
        [guest_vm.HERE / "packages.txt", HERE / "packages.txt"], tools)
    if not os.access(args.board, os.X_OK):
        raise SystemExit(f"usb: {args.board} is not an executable (build it first)")
    started = time.monotonic()
    package, kernel, modules = guest_vm.fetch_kernel(args.cache, guest_vm.USB_MODULES)
    guest_vm.make_initramfs(out / "initrd.cpio", guest_vm.static_busybox(), modules)
    io = guest_vm.prepare_io(out, build, args, HERE / "usb_scenarios.sh",
                             {"SLOTS": str(args.slots)})
    # The images of the boards behind the hub: short, beside their own hidfw-cli.
    guest_vm.make_image(io / "images" / "hub-VELTRO.bin", 24, seed=5)
    guest_vm.make_image(io / "images" / "hub-DEDUZI-D50.bin", 16, seed=6)
    sockets, devices = usb_devices(out, args.slots, args.hub_slots)
    cmd = guest_vm.qemu_command(out, build, io, args, kernel, devices)
    service = BoardService(str(Path(args.board).resolve()), io, sockets)
    service.start()
    guest_vm.say(f"booting {package} ({kernel.name}) with {args.slots} USB board slots and "
                 f"{args.hub_slots} behind a hub; cases: {' '.join(args.cases)}")
    try:
        return guest_vm.boot(cmd, out, io, args.timeout, started)
    finally:
        service.stop_all()


if __name__ == "__main__":
    sys.exit(main())
