"""The window case in the guest (guest_scenarios.sh, case window_load): the board is already up.

`hidfw --exit-when-done` runs alone, from a folder that holds it and its images, on an Xvfb screen
without a window manager. Once the window has painted, xdotool clicks "2. Load Firmware"; while
the image goes out the window is dumped again and again with xwd. Left in DIR:
  geometry.txt   the window's place and size (xdotool getwindowgeometry --shell)
  before.xwd     the painted window before the click
  shotNN.xwd     the window during the transfer, in order
  window.*       the program's stdout, stderr, exit status and run time in ms, as for every step
  final.xwd      the window when it had to be closed by force (it should close by itself)
  no-window / no-paint   when it never came to that

    python3 guest_window.py [--look] DIR PROGRAM

With --look nothing is clicked: once the window has painted, before.xwd is all there is to see
(what the board says about itself), and the program is closed.
"""

import os
import subprocess
import sys
import time
from pathlib import Path

DISPLAY = ":7"
TITLE = "^Firmware Update$"
# The centre of "2. Load Firmware" in the window: the button lies at 8,180, 345x33.
LOAD_BUTTON = ("180", "196")
MAX_SHOTS = 40


def xdotool(*args, timeout=30):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout,
                          check=False, env=dict(os.environ, DISPLAY=DISPLAY))


def dump(window):
    """The window's pixels as xwd writes them, or None once it is gone."""
    result = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True, timeout=30,
                            check=False, env=dict(os.environ, DISPLAY=DISPLAY))
    return result.stdout if result.returncode == 0 and result.stdout else None


def painted(data):
    # A window that has not painted yet is one colour; a painted one has text and edges.
    pixels = data[-200_000:]
    return len({pixels[k:k + 4] for k in range(0, len(pixels), 4 * 7)}) > 8


def click_and_watch(app, window, folder):
    """Clicks "2. Load Firmware" and dumps the window until the program ends or it is gone."""
    xdotool("mousemove", "--window", window, *LOAD_BUTTON, "click", "1")
    for n in range(1, MAX_SHOTS + 1):
        if app.poll() is not None:
            break
        data = dump(window)
        if data is None:
            break
        (folder / f"shot{n:02d}.xwd").write_bytes(data)


def main():
    look = sys.argv[1] == "--look"
    folder, program = Path(sys.argv[1 + look]), sys.argv[2 + look]
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1024x768x24", "-extension", "GLX",
                             "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=open(folder / "xvfb.log", "w"))
    try:
        for _ in range(100):
            if xdotool("getdisplaygeometry").returncode == 0:
                break
            time.sleep(0.1)
        started = time.monotonic()
        env = dict(os.environ, DISPLAY=DISPLAY, QT_QPA_PLATFORM="xcb",
                   XDG_RUNTIME_DIR="/run/user/0")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        # It ends by itself once the last record has gone, as the window did before it showed
        # its result.
        app = subprocess.Popen([program, "--exit-when-done"], cwd="/tmp", env=env, stdin=subprocess.DEVNULL,
                               stdout=open(folder / "window.out", "w"),
                               stderr=open(folder / "window.err", "w"))
        try:
            search = xdotool("search", "--sync", "--onlyvisible", "--name", TITLE, timeout=90)
        except subprocess.TimeoutExpired:
            search = None
        window = search.stdout.split()[0] if search and search.stdout.split() else None
        if window is None:
            (folder / "no-window").write_text("no window titled Firmware Update appeared\n")
        else:
            (folder / "geometry.txt").write_text(
                xdotool("getwindowgeometry", "--shell", window).stdout)
            before = None
            for _ in range(300):
                data = dump(window)
                if data and painted(data):
                    before = data
                    break
                time.sleep(0.1)
            if before is None:
                (folder / "no-paint").write_text("the window never painted\n")
            else:
                (folder / "before.xwd").write_bytes(before)
                if look:
                    app.terminate()
                else:
                    click_and_watch(app, window, folder)
        try:
            rc = app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            # Still open: keep what it shows (a message, most likely) before stopping it.
            if window and (data := dump(window)):
                (folder / "final.xwd").write_bytes(data)
            app.kill()
            app.wait()
            rc = 124
        rc = 128 - rc if rc < 0 else rc
        (folder / "window.rc").write_text(f"{rc}\n")
        (folder / "window.ms").write_text(f"{int((time.monotonic() - started) * 1000)}\n")
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
