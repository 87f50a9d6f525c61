#!/usr/bin/env python3
"""Boots a Debian kernel under QEMU once and runs the end-to-end scenarios in it.

The guest (see guest_vm.py) runs guest_scenarios.sh, which makes every board through /dev/uhid
(uhid_board) and leaves a folder under OUT/io/results/<case> per scenario; check_results.py then
checks it on the host. Exits 77 (skipped) only when QEMU cannot run here at all, 0 when the guest
ran every scenario, 1 otherwise.
"""

import argparse
import sys
import time

sys.dont_write_bytecode = True  # nothing is left in the source tree
import guest_vm  # pylint: disable=wrong-import-position


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    guest_vm.add_common_arguments(parser)
    parser.add_argument("--board", required=True)
    # hidfw-cli.exe and a Wine prefix made on the host (tests/wine/make_prefix.sh), for the
    # wine_* cases.
    parser.add_argument("--wine-cli", default="")
    parser.add_argument("--wine-prefix", default="")
    args = parser.parse_args()

    out, build = guest_vm.prepare_host(
        args, (args.board, args.bare, args.probe, args.cli, args.window, args.wine_cli,
              args.wine_prefix),
        [guest_vm.HERE / "packages.txt"])
    started = time.monotonic()
    package, kernel, modules = guest_vm.fetch_kernel(args.cache, guest_vm.UHID_MODULES)
    guest_vm.make_initramfs(out / "initrd.cpio", guest_vm.static_busybox(), modules)
    io = guest_vm.prepare_io(out, build, args, guest_vm.HERE / "guest_scenarios.sh",
                             {"BOARD": args.board, "WINE_CLI": args.wine_cli,
                              "WINE_PREFIX": args.wine_prefix})
    # Short images for the recorded sessions, beside their own hidfw-cli (tests/traces/images).
    guest_vm.make_image(io / "images" / "short-VELTRO.bin", 24, seed=5)
    guest_vm.make_image(io / "images" / "short-DEDUZI-D50.bin", 16, seed=6)
    cmd = guest_vm.qemu_command(out, build, io, args, kernel)
    guest_vm.say(f"booting {package} ({kernel.name}) with cases: {' '.join(args.cases)}")
    return guest_vm.boot(cmd, out, io, args.timeout, started)


if __name__ == "__main__":
    sys.exit(main())
