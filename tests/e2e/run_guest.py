#!/usr/bin/env python3
"""Boots a Debian kernel under QEMU once and runs the end-to-end scenarios in it.

The guest runs the host's own programs: /usr and /etc are shared read-only over 9p, and so is the
build tree, at the same path as on the host. Its root is a tmpfs; a tiny initramfs (a static
busybox, the modules and an /init) mounts the shares and chroots into that root, where
guest_scenarios.sh runs every scenario against a /dev/uhid board. Each scenario leaves a folder
under OUT/io/results/<case>; check_results.py then checks it on the host.

Whatever is missing is installed from Debian's packages (tests/e2e/packages.txt) when we are root;
the kernel comes from `apt-get download` and is kept in a cache folder. Exits 77 (skipped) only
when QEMU cannot run here at all, 0 when the guest ran every scenario, 1 otherwise.
"""

import argparse
import lzma
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
SKIPPED = 77
MODULES = [
    "virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev", "virtio_pci",
    "9pnet", "9pnet_virtio", "netfs", "fscache", "9p", "hid", "uhid", "hid-generic",
]
# The loader signature the build uses by default: no image record may start with it.
LOADER_SIGNATURE = bytes([0xB0, 0x07, 0x1D])
RECORD = 40


def say(text):
    print(f"e2e: {text}", flush=True)


def skip(out, reason):
    out.mkdir(parents=True, exist_ok=True)
    (out / "skipped").write_text(reason + "\n")
    say(f"SKIPPED: {reason}")
    sys.exit(SKIPPED)


def run(cmd, **kw):
    return subprocess.run(cmd, check=False, text=True, capture_output=True, **kw)


# --- what the host needs ---------------------------------------------------------------------

def is_static_elf(path):
    """True for an ELF executable without a program interpreter."""
    try:
        data = Path(path).read_bytes()[:1 << 16]
    except OSError:
        return False
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return False
    phoff = int.from_bytes(data[0x20:0x28], "little")
    phentsize = int.from_bytes(data[0x36:0x38], "little")
    phnum = int.from_bytes(data[0x38:0x3A], "little")
    for k in range(phnum):
        at = phoff + k * phentsize
        if int.from_bytes(data[at:at + 4], "little") == 3:  # PT_INTERP
            return False
    return True


def static_busybox():
    for candidate in ("/bin/busybox", "/usr/bin/busybox"):
        if is_static_elf(candidate):
            return candidate
    return None


def missing_tools(window):
    missing = []
    if not shutil.which("qemu-system-x86_64"):
        missing.append("qemu-system-x86_64")
    if not static_busybox():
        missing.append("a static busybox")
    if window:
        for tool in ("Xvfb", "xdotool", "xwd"):
            if not shutil.which(tool):
                missing.append(tool)
    return missing


def apt_install():
    """Installs tests/e2e/packages.txt with apt-get; False when that is not possible here."""
    if os.geteuid() != 0 or not shutil.which("apt-get"):
        return False
    packages = [p.strip() for p in (HERE / "packages.txt").read_text().split() if p.strip()]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    cmd = ["apt-get", "install", "-y", "--no-install-recommends", *packages]
    say("installing " + " ".join(packages))
    if run(cmd, env=env).returncode == 0:
        return True
    run(["apt-get", "update"], env=env)
    result = run(cmd, env=env)
    if result.returncode != 0:
        say("apt-get install failed:\n" + result.stdout[-2000:] + result.stderr[-2000:])
    return result.returncode == 0


def qemu_starts():
    """Whether QEMU with TCG can start a machine here at all."""
    try:
        result = subprocess.run(
            ["qemu-system-x86_64", "-accel", "tcg", "-M", "pc", "-nodefaults", "-display", "none",
             "-S", "-monitor", "stdio"],
            input="quit\n", text=True, capture_output=True, timeout=60, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    return None if result.returncode == 0 else (result.stderr.strip() or "exit status "
                                                + str(result.returncode))


# --- the kernel ------------------------------------------------------------------------------

def kernel_package():
    for attempt in range(2):
        result = run(["apt-cache", "depends", "linux-image-amd64"])
        match = re.search(r"Depends:\s+(linux-image-\S+)", result.stdout)
        if match:
            return match.group(1)
        if attempt == 0:
            run(["apt-get", "update"])
    raise SystemExit("e2e: cannot tell which kernel linux-image-amd64 stands for "
                     "(apt-cache depends linux-image-amd64)")


def decompress_kernel(bzimage):
    """The ELF kernel inside a bzImage (it boots straight through PVH, skipping the unpacking)."""
    data = bzimage.read_bytes()
    tries = [
        (b"\xfd7zXZ\x00", lambda at: lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(data[at:])),
        (b"\x1f\x8b\x08", lambda at: zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data[at:])),
        (b"\x28\xb5\x2f\xfd", lambda at: subprocess.run(
            ["zstd", "-dc"], input=data[at:], capture_output=True, check=False).stdout),
    ]
    for magic, unpack in tries:
        at = data.find(magic)
        while at != -1:
            try:
                elf = unpack(at)
                if elf[:4] == b"\x7fELF":
                    return elf
            except (lzma.LZMAError, zlib.error, OSError):
                pass
            at = data.find(magic, at + 1)
    return None


def fetch_kernel(cache):
    """vmlinux (or the bzImage when no ELF can be carved out) and the modules, in load order."""
    package = kernel_package()
    home = cache / package
    ready = home / "ready"
    if not ready.exists():
        say(f"fetching {package}")
        shutil.rmtree(home, ignore_errors=True)
        home.mkdir(parents=True)
        result = run(["apt-get", "download", package], cwd=home)
        debs = list(home.glob("*.deb"))
        if not debs:
            raise SystemExit(f"e2e: apt-get download {package} failed:\n{result.stderr}")
        root = home / "root"
        subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(root)], check=True)
        bzimage = next((root / "boot").glob("vmlinuz-*"))
        shutil.copy(bzimage, home / "vmlinuz")
        elf = decompress_kernel(bzimage)
        if elf:
            (home / "vmlinux").write_bytes(elf)
        (home / "modules").mkdir()
        for name in MODULES:
            found = [p for p in root.glob("**/modules/*/kernel/**/*.ko*")
                     if p.name.split(".ko")[0] == name]
            if not found:
                raise SystemExit(f"e2e: {package} has no module {name}")
            source = found[0]
            data = source.read_bytes()
            if source.name.endswith(".xz"):
                data = lzma.decompress(data)
            elif source.name.endswith(".zst"):
                data = subprocess.run(["zstd", "-dc", str(source)], capture_output=True,
                                      check=True).stdout
            elif source.name.endswith(".gz"):
                data = zlib.decompress(data, 16 + zlib.MAX_WBITS)
            (home / "modules" / f"{name}.ko").write_bytes(data)
        shutil.rmtree(root)
        for deb in debs:
            deb.unlink()
        ready.write_text(package + "\n")
    kernel = home / "vmlinux" if (home / "vmlinux").exists() else home / "vmlinuz"
    return package, kernel, [home / "modules" / f"{m}.ko" for m in MODULES]


# --- the initramfs ---------------------------------------------------------------------------

def cpio_newc(entries):
    """An uncompressed newc archive of (name, mode, data) entries."""
    out = bytearray()

    def add(name, mode, data, ino):
        encoded = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out.extend(b"070701" + b"".join(b"%08x" % f for f in fields) + encoded)
        out.extend(b"\0" * (-len(out) % 4))
        out.extend(data)
        out.extend(b"\0" * (-len(out) % 4))

    for ino, (name, mode, data) in enumerate(entries, start=1):
        add(name, mode, data, ino)
    add("TRAILER!!!", 0, b"", 0)
    return bytes(out)


INIT = r"""#!/bin/busybox sh
# The guest's first process: modules, shares, a tmpfs root, then the scenarios in a chroot.
bb=/bin/busybox
$bb mkdir -p /proc /sys /dev
$bb mount -t proc proc /proc
$bb mount -t sysfs sys /sys
$bb mount -t devtmpfs dev /dev
for m in $($bb cat /modules/order); do
  $bb insmod /modules/$m.ko || echo "init: insmod $m failed"
done
opts=trans=virtio,version=9p2000.L,msize=512000
R=/newroot
$bb mkdir -p $R
$bb mount -t tmpfs -o mode=0755 root $R
for d in usr etc io proc sys dev tmp run var root; do $bb mkdir -p $R/$d; done
$bb mount -t 9p -o $opts,cache=loose,ro usr $R/usr
$bb mount -t 9p -o $opts,cache=loose,ro etc $R/etc
$bb mount -t 9p -o $opts io $R/io
for l in bin lib lib64 sbin; do $bb ln -s usr/$l $R/$l; done
$bb mount -t proc proc $R/proc
$bb mount -t sysfs sys $R/sys
$bb mount -t devtmpfs dev $R/dev
$bb mkdir -p $R/dev/pts $R/dev/shm
$bb mount -t devpts devpts $R/dev/pts
$bb mount -t tmpfs -o mode=1777 shm $R/dev/shm
$bb mount -t tmpfs -o mode=1777 tmp $R/tmp
$bb mount -t tmpfs run $R/run
$bb mount -t tmpfs var $R/var
if [ -f $R/io/share_fontconfig ]; then
  $bb mkdir -p $R/var/cache/fontconfig
  $bb mount -t 9p -o $opts,cache=loose,ro fontconfig $R/var/cache/fontconfig
fi
$bb mount -t tmpfs home $R/root
build=$($bb cat $R/io/build_dir)
$bb mkdir -p $R$build
$bb mount -t 9p -o $opts,cache=loose,ro build $R$build
$bb chroot $R /bin/bash /io/guest_scenarios.sh > $R/io/guest.log 2>&1
echo "init: scenarios finished with status $?"
$bb sync
$bb umount $R/io
$bb poweroff -f
"""


def make_initramfs(path, busybox, modules):
    entries = [
        ("bin", 0o040755, b""),
        ("bin/busybox", 0o100755, Path(busybox).read_bytes()),
        ("init", 0o100755, INIT.encode()),
        ("modules", 0o040755, b""),
        ("modules/order", 0o100644, ("\n".join(m.stem for m in modules) + "\n").encode()),
    ]
    entries += [(f"modules/{m.name}", 0o100644, m.read_bytes()) for m in modules]
    path.write_bytes(cpio_newc(entries))


# --- what the scenarios send -----------------------------------------------------------------

def make_image(path, records, seed):
    """Records of varied bytes, none of which starts like the loader command."""
    rng = random.Random(seed)
    data = bytearray()
    for _ in range(records):
        record = bytes(rng.randrange(256) for _ in range(RECORD))
        if record[:3] == LOADER_SIGNATURE:
            record = b"\x00" + record[1:]
        data += record
    path.write_bytes(bytes(data))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--board", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--cli", default="")
    parser.add_argument("--window", default="")
    # hidfw-cli.exe and a Wine prefix made on the host (tests/wine/make_prefix.sh), for the
    # wine_* cases.
    parser.add_argument("--wine-cli", default="")
    parser.add_argument("--wine-prefix", default="")
    parser.add_argument("--cases", nargs="+", required=True)
    parser.add_argument("--throughput-records", type=int, default=5000)
    parser.add_argument("--throughput-rounds", type=int, default=6)
    parser.add_argument("--cache", type=Path, default=Path(os.environ.get(
        "HIDFW_E2E_CACHE", Path(os.environ.get("XDG_CACHE_HOME", Path.home() / ".cache"))
        / "hidfw-e2e")))
    parser.add_argument("--timeout", type=int, default=600, help="seconds for the whole guest run")
    parser.add_argument("--memory", default="1536M")
    # The plain model: "max" makes every system call markedly slower under TCG.
    parser.add_argument("--cpu", default="qemu64")
    args = parser.parse_args()

    out = args.out.resolve()
    build = args.build_dir.resolve()
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)

    for program in (args.board, args.bare, args.probe, args.cli, args.window, args.wine_cli,
                    args.wine_prefix):
        if program and not os.access(program, os.X_OK):
            raise SystemExit(f"e2e: {program} is not an executable (build it first)")
        if program and not Path(program).resolve().is_relative_to(build):
            raise SystemExit(f"e2e: {program} is outside the build tree, which is all the guest "
                             "sees of it")

    window = bool(args.window) and any(c.startswith("window") for c in args.cases)
    missing = missing_tools(window)
    if missing:
        if not apt_install():
            if "qemu-system-x86_64" in missing:
                skip(out, "qemu-system-x86_64 is not installed and cannot be installed here "
                     "(apt-get install qemu-system-x86 as root)")
        missing = missing_tools(window)
        if missing:
            raise SystemExit("e2e: still missing after installing packages.txt: "
                             + ", ".join(missing))
    problem = qemu_starts()
    if problem:
        skip(out, f"QEMU cannot start a machine here: {problem}")

    started = time.monotonic()
    package, kernel, modules = fetch_kernel(args.cache)
    make_initramfs(out / "initrd.cpio", static_busybox(), modules)

    io = out / "io"
    (io / "images").mkdir(parents=True)
    (io / "results").mkdir()
    make_image(io / "images" / "VELTRO.bin", 257, seed=1)
    make_image(io / "images" / "DEDUZI-D50.bin", 131, seed=2)
    make_image(io / "images" / "throughput.bin", args.throughput_records, seed=3)
    make_image(io / "images" / "window.bin", 8000, seed=4)
    for script in ("guest_scenarios.sh", "guest_window.py"):
        shutil.copy(HERE / script, io / script)
    (io / "build_dir").write_text(str(build) + "\n")
    settings = {
        "BOARD": args.board, "BARE": args.bare, "PROBE": args.probe, "CLI": args.cli,
        "WINDOW": args.window, "WINE_CLI": args.wine_cli, "WINE_PREFIX": args.wine_prefix,
        "CASES": " ".join(args.cases),
        "THROUGHPUT_ROUNDS": str(args.throughput_rounds),
    }
    (io / "guest.env").write_text("".join(f"{k}='{v}'\n" for k, v in settings.items()))

    def share(path, tag, readonly):
        option = f"local,path={path},mount_tag={tag},security_model=none,multidevs=remap"
        return ["-virtfs", option + (",readonly=on" if readonly else "")]

    cmd = [
        "qemu-system-x86_64", "-accel", "tcg", "-M", "pc", "-cpu", args.cpu, "-smp", "1",
        "-m", args.memory, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-serial", f"file:{out / 'console.log'}",
        "-kernel", str(kernel), "-initrd", str(out / "initrd.cpio"),
        "-append", "console=ttyS0 rdinit=/init panic=-1 quiet loglevel=4 mitigations=off",
        *share("/usr", "usr", True), *share("/etc", "etc", True), *share(build, "build", True),
        *share(io, "io", False),
    ]
    # The host's font cache, or fontconfig spends half a minute of the guest's rebuilding it.
    if Path("/var/cache/fontconfig").is_dir():
        cmd += share("/var/cache/fontconfig", "fontconfig", True)
        (io / "share_fontconfig").touch()
    (out / "qemu-command.txt").write_text(shlex.join(cmd) + "\n")
    say(f"booting {package} ({kernel.name}) with cases: {' '.join(args.cases)}")
    boot = time.monotonic()
    try:
        qemu = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=args.timeout, check=False)
        qemu_status = f"exit status {qemu.returncode}" + (
            f": {qemu.stderr.strip()}" if qemu.stderr.strip() else "")
    except subprocess.TimeoutExpired:
        qemu_status = f"killed after {args.timeout} s"
    say(f"guest ran {time.monotonic() - boot:.1f} s ({qemu_status}); "
        f"{time.monotonic() - started:.1f} s in all")

    guest_log = io / "guest.log"
    if guest_log.exists():
        print(guest_log.read_text(errors="replace"), end="")
    if not (io / "results" / "done").exists():
        console = out / "console.log"
        tail = console.read_text(errors="replace")[-6000:] if console.exists() else "(none)"
        say(f"the guest did not finish its scenarios; console:\n{tail}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
