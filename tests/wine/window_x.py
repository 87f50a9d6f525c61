#!/usr/bin/env python3
"""hidfw.exe --simulate --exit-when-done under Wine on an Xvfb screen, used as a person would: through the X
server's input and what it shows. window_x.py WINDOWS-BUILD PREFIX OUT

1. The window comes up at its size with the identity panel filled and the strip hidden (no pixel
   of the strip's colour #8080FF on the track's row); a click on "2. Load Firmware" makes the
   strip appear and grow over the track; the program ends by itself with exit status 0, and the
   simulated board holds the whole image.
2. A click on "Upgrade Firmware": the upgrade runs to its end, and the program exits 0.
3. A click on the close box of the caption (Wine's virtual desktop draws the Win32 one: there is
   no window manager, so wmctrl's request would reach no one), with no flow running: it exits 0.
4. A copy of hidfw.exe beside the simulation's images (SAMPLE-IMAGES copies them out): a click on
   "Upgrade Firmware" with --simulate --record FILE exits 0; the same click with --replay FILE
   exits 0 too, and with one byte of a report changed in FILE it exits 1, naming FILE's line
   (and nothing about the board it would have left partly written).
The window's dumps are left in OUT as PNG: start.png, transfer.png.
window_x.py WINDOWS-BUILD PREFIX OUT SAMPLE-IMAGES"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "e2e"))
import xwd_image  # noqa: E402

build, prefix, out = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
sample_images = sys.argv[4]
exe = build / "app" / "win32" / "hidfw.exe"
out.mkdir(parents=True, exist_ok=True)
# The layout and the status band under it at 96 dots per inch, which Wine reports by default.
CLIENT = (361, 240)
STRIP = (0x80, 0x80, 0xFF)
TRACK_ROW = 116 + 13 // 2  # the middle of the track's row, in the client area
COMMAND2 = (8 + 345 // 2, 180 + 33 // 2)
COMMAND4 = (100 + 161 // 2, 136 + 33 // 2)


def fail(why):
    print("FAILED:", why)
    sys.exit(1)


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    number = os.read(read, 16).decode().strip()
    os.close(read)
    return xvfb, ":" + number


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, env=env, **kw)


def window_of(program):
    """The X window of the program's main window, once it is mapped; None when the program ended
    first."""
    while program.poll() is None:
        found = run("xdotool", "search", "--onlyvisible", "--name",
                    r"^Firmware Update( \(simulated board\))?$")
        if found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.05)
    return None


def geometry(window):
    info = dict(line.strip().split(": ", 1) for line in run("xwininfo", "-id", window).stdout
                .splitlines() if ": " in line)
    return int(info["Width"]), int(info["Height"])


def client_origin(window):
    """Where the client area starts in the X window, which holds Wine's caption and border."""
    width, height = geometry(window)
    border = (width - CLIENT[0]) // 2
    if border < 0 or (width - CLIENT[0]) % 2:
        fail(f"the window is {width} px wide: the client area is not {CLIENT[0]} px")
    return border, height - CLIENT[1] - border


def dump(window):
    shot = run_bytes("xwd", "-silent", "-id", window)
    return xwd_image.decode(shot, "window") if shot else None


def run_bytes(*args):
    result = subprocess.run(args, capture_output=True, env=env)
    return result.stdout if result.returncode == 0 else None


def strip_pixels(image, origin):
    y = origin[1] + TRACK_ROW
    return sum(image.pixel(x, y) == STRIP for x in range(image.width))


running = []
screens = []


def start(program_file=exe, arguments=("--simulate", "--exit-when-done")):
    """A fresh start on a screen of its own: a window's first dump would otherwise show what the
    last one left there until it has painted."""
    for attempt in range(10):
        subprocess.run(["wineserver", "-w"], env=env)
        xvfb, display = start_display()
        screens.append(xvfb)
        env["DISPLAY"] = display
        err = open(out / "stderr.txt", "w")
        program = subprocess.Popen(["wine", str(program_file), *arguments], env=env, stderr=err,
                                   stdout=subprocess.DEVNULL)
        running.append(program)
        window = window_of(program)
        if window:
            return program, window
        said = (out / "stderr.txt").read_text()
        # On a machine of two busy cores, Wine's virtual desktop on a new screen is often not
        # ready when the program creates its window (CreateWindowExW fails with error 1400; seen
        # as two such starts in a row after a run of the program, then one that works): that
        # start is Wine's, not the program's, and is made again, up to ten times.
        if "could not be created (Windows error 1400)" not in said:
            break
        print(f"start {attempt + 1}: Wine's desktop was not ready ({said.strip()}); again")
    fail(f"ended before its window was mapped (exit status {program.returncode}); it said: {said}")


def click(window, origin, at):
    run("xdotool", "mousemove", "--window", window, str(origin[0] + at[0]),
        str(origin[1] + at[1]), "click", "1")


def ended_well(program, what):
    status = program.wait(timeout=120)
    said = (out / "stderr.txt").read_text()
    if status != 0:
        fail(f"{what}: exit status {status}; it said: {said}")
    if "holds exactly VELTRO.bin" not in said:
        fail(f"{what}: the board does not hold the image; it said: {said}")
    print(f"{what}: ended by itself with exit status 0; {said.strip()}")


def painted(window, origin):
    """The window once it has painted, and Load has hidden the strip that the layout shows: two
    dumps in a row alike, with more colours than the face, the text and the borders."""
    image, last = None, None
    while image is None or image.colours() < 4 or image.rgb != last.rgb:
        last, image = image, dump(window)
        if last is None:
            last = image
    if strip_pixels(image, origin):
        image.write_png(out / "unexpected_strip.png")
        fail("the strip shows before anything was sent (unexpected_strip.png)")
    return image


def load_firmware():
    program, window = start()
    origin = client_origin(window)
    image = painted(window, origin)
    image.write_png(out / "start.png")
    if (image.width - 2 * origin[0], image.height - origin[1] - origin[0]) != CLIENT:
        fail(f"the client area is not {CLIENT}")
    click(window, origin, COMMAND2)
    widths = []
    while program.poll() is None:
        image = dump(window)
        if image is None:
            break
        width = strip_pixels(image, origin)
        if width and (not widths or width != widths[-1]):
            widths.append(width)
            if len(widths) == 2:
                image.write_png(out / "transfer.png")
    if not widths:
        fail("the strip never showed on the track")
    if widths != sorted(widths) or widths[-1] > 337:
        fail(f"the strip did not grow within the track: {widths}")
    print(f"the strip grew over the track: {len(widths)} widths seen, up to {widths[-1]} px")
    ended_well(program, "2. Load Firmware")


def upgrade_firmware():
    program, window = start()
    origin = client_origin(window)
    painted(window, origin)
    click(window, origin, COMMAND4)
    ended_well(program, "Upgrade Firmware")


def close_box():
    program, window = start()
    origin = client_origin(window)
    painted(window, origin)
    width, _ = geometry(window)
    # The close box is the caption's last button, at its right end.
    click(window, (0, 0), (width - origin[0] - 10, origin[0] + (origin[1] - origin[0]) // 2))
    status = program.wait(timeout=60)
    if status != 0:
        fail(f"closed: exit status {status}")
    print("closed with the close box: exit status 0")


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def upgrade_in(program_file, arguments):
    """The exit status and the words of a run whose window is given one click on Upgrade."""
    program, window = start(program_file, arguments)
    origin = client_origin(window)
    painted(window, origin)
    click(window, origin, COMMAND4)
    status = program.wait(timeout=120)
    return status, (out / "stderr.txt").read_text()


def one_byte_changed(trace):
    """The trace with the second byte of its fifth report sent changed; the line it is on."""
    lines = trace.read_text().splitlines(keepends=True)
    sends = [k for k, line in enumerate(lines) if '"call":"send"' in line]
    if len(sends) < 5:
        fail(f"the recorded trace holds {len(sends)} reports sent")
    k = sends[4]
    at = lines[k].index('"bytes":"') + len('"bytes":"00')
    lines[k] = lines[k][:at] + ("1" if lines[k][at] == "0" else "0") + lines[k][at + 1:]
    trace.write_text("".join(lines))
    return k + 1


def recorded_and_replayed():
    with tempfile.TemporaryDirectory() as folder:
        here = Path(folder)
        copy = here / "hidfw.exe"
        shutil.copy(exe, copy)
        subprocess.run([sample_images, folder], check=True, stdout=subprocess.DEVNULL)
        trace = here / "upgrade.jsonl"
        status, said = upgrade_in(copy, ("--simulate", "--exit-when-done", "--record",
                                           windows_path(trace)))
        if status != 0 or "holds exactly" not in said:
            fail(f"--simulate --record: exit status {status}; it said: {said}")
        status, said = upgrade_in(copy, ("--replay", windows_path(trace)))
        if status != 0:
            fail(f"--replay: exit status {status}, want that of the recorded run, 0; it said: {said}")
        print("--record then --replay of an upgrade: exit status 0 both times")
        line = one_byte_changed(trace)
        status, said = upgrade_in(copy, ("--replay", windows_path(trace)))
        if status != 1 or f"at line {line}:" not in said or "partly written" in said:
            fail(f"--replay of a trace changed at line {line}: exit status {status}, want 1 and "
                 f"the line named, and no advice about a board that was never there; it said: "
                 f"{said}")
        print(f"--replay of a trace changed at line {line}: exit status 1; {said.strip()}")


env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
try:
    load_firmware()
    upgrade_firmware()
    close_box()
    recorded_and_replayed()
finally:
    for left in running:
        if left.poll() is None:
            left.kill()
    subprocess.run(["wineserver", "-k"], env=env)
    subprocess.run(["wineserver", "-w"], env=env)
    for screen in screens:
        screen.terminate()
        screen.wait()
