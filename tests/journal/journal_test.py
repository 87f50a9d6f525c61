#!/usr/bin/env python3
"""hidfw-cli's journal entries, read back by journalctl from a real systemd-journald.

Run in a mount namespace of its own (check_journal.sh: unshare -m), as root: a tmpfs on /run gives
this journald its sockets and its journal (/run/log/journal) without touching the system's. Each
case runs hidfw-cli against simulated boards; its boards' entries, picked by their MESSAGE_ID from
journalctl -o json, must tell what the history lines of the same run tell, and the SHA-256 of the
image as hashlib computes it.
  journal_test.py <hidfw-cli>"""
import atexit
import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile

MESSAGE_ID = "4e544edd15574697aa860e5805115eb5"
# The fields an entry may have besides journald's own (those starting with "_"), as the manual
# page names them.
FIELDS = {"MESSAGE", "MESSAGE_ID", "PRIORITY", "SYSLOG_IDENTIFIER", "HIDFW_COMMAND", "HIDFW_SLOT",
          "HIDFW_PORT", "HIDFW_SERIAL", "HIDFW_IMAGE", "HIDFW_IMAGE_SIZE", "HIDFW_IMAGE_SHA256",
          "HIDFW_RECORDS", "HIDFW_TOTAL_RECORDS", "HIDFW_SECONDS", "HIDFW_RESULT",
          "HIDFW_EXIT_CODE", "HIDFW_NEXT"} | {
              "HIDFW_%s_%s" % (what, when) for what in ("VENDOR_ID", "PRODUCT_ID", "VERSION")
              for when in ("BEFORE", "AFTER")}
cli = sys.argv[1]
work = tempfile.mkdtemp()


journald = None


def stop_journald():
    if journald and journald.poll() is None:
        journald.terminate()
        journald.wait()


# However the test ends, its journald does not outlive it.
atexit.register(stop_journald)


def fail(what):
    sys.exit("FAIL: " + what)


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, **kwargs)


# The namespace's own /run, and the persistent journal's folder kept out of reach as well.
run("mount", "-t", "tmpfs", "tmpfs", "/run")
os.makedirs(work + "/var-journal")
if os.path.isdir("/var/log/journal"):
    run("mount", "--bind", work + "/var-journal", "/var/log/journal")

# No journald yet: --journal is refused before any board is touched (libsystemd alone would drop
# every entry without a word).
refused = subprocess.run([cli, "--simulate=2", "upgrade", "--all", "--journal", "--log",
                          work + "/refused.jsonl"], capture_output=True, text=True)
if refused.returncode != 1 or "systemd-journald is not running" not in refused.stderr:
    fail("--journal without a journald: exit %d\n%s" % (refused.returncode, refused.stderr))
if os.path.exists(work + "/refused.jsonl") and os.path.getsize(work + "/refused.jsonl"):
    fail("--journal without a journald: boards were updated")
print("no journald: --journal refused")

# journald says READY=1 on the notification socket once its own sockets listen.
notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
notify.bind("/run/journald-notify")
notify.settimeout(60)
journald = subprocess.Popen(["/lib/systemd/systemd-journald"],
                            env=dict(os.environ, NOTIFY_SOCKET="/run/journald-notify"))
try:
    while b"READY=1" not in notify.recv(4096):
        pass
except socket.timeout:
    fail("systemd-journald did not get ready")


def entries():
    """Every board's entry in the journal so far, oldest first, as journalctl gives them."""
    run("journalctl", "--sync")
    out = subprocess.run(["journalctl", "--directory=/run/log/journal", "-o", "json",
                          "MESSAGE_ID=" + MESSAGE_ID], check=True, capture_output=True,
                         text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def image_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


image = work + "/image.bin"
with open(image, "wb") as f:
    f.write(bytes(range(40)) * 100)
# Two of the three boards of the first case have a slot's name; the third is shown by its port.
slots = work + "/slots.json"
with open(slots, "w") as f:
    json.dump({"sim-1": "A1", "sim-2": "A2"}, f)
bad_image = work + "/short.bin"
with open(bad_image, "wb") as f:
    f.write(b"\x5a" * 41)

# name, the command line after the program's options, how standard error is the journal, the
# result and exit code of each board.
cases = [
    ("--journal", ["--simulate=3", "--slots", slots, "upgrade", "--all", "--journal",
                   "--image", image], None,
     "done", 0),
    ("standard error the journal", ["--simulate=2", "upgrade", "--all", "--image", image],
     "stream", "done", 0),
    # A JOURNAL_STREAM inherited by a program whose standard error went elsewhere.
    ("standard error not the journal", ["--simulate=2", "upgrade", "--all", "--image", image],
     "elsewhere", "done", 0),
    ("image refused", ["--simulate=2", "upgrade", "--all", "--journal", "--image", bad_image],
     None, "image-invalid", 6),
]
seen = 0
for name, args, stream, result, code in cases:
    history = work + "/history.jsonl"
    if os.path.exists(history):
        os.remove(history)
    command = [cli] + args + ["--log", history]
    # JOURNAL_STREAM names standard error's device and inode, as systemd sets it for a service.
    name_stream = 's=$(stat -L -c %d:%i /proc/self/fd/2); JOURNAL_STREAM=$s exec "$@"'
    if stream == "stream":
        # Standard error a stream to journald, as a service's is.
        command = ["systemd-cat", "sh", "-c", name_stream, "sh"] + command
    elif stream == "elsewhere":
        # Named, then standard error sent elsewhere: a program started by a service's script.
        command = ["systemd-cat", "sh", "-c", name_stream + " 2> " + work + "/err", "sh"] + command
    proc = subprocess.run(command, capture_output=True, text=True)
    if proc.returncode != code:
        fail("%s: exit %d, not %d\n%s" % (name, proc.returncode, code, proc.stderr))
    with open(history) as f:
        lines = {l["port"]: l for l in map(json.loads, f)}
    got = entries()[seen:]
    seen += len(got)
    if stream == "elsewhere":
        if got:
            fail("%s: %d entries were written" % (name, len(got)))
        print("%s: no entries" % name)
        continue
    if sorted(e["HIDFW_PORT"] for e in got) != sorted(lines):
        fail("%s: the entries' ports %s are not the history's %s"
             % (name, [e.get("HIDFW_PORT") for e in got], sorted(lines)))
    for entry in got:
        line = lines[entry["HIDFW_PORT"]]
        want = {
            "SYSLOG_IDENTIFIER": "hidfw-cli",
            "PRIORITY": "6" if code == 0 else "3",
            "HIDFW_COMMAND": "upgrade",
            "HIDFW_SERIAL": line["serial"],
            "HIDFW_VENDOR_ID_BEFORE": line["before"]["vendorId"],
            "HIDFW_PRODUCT_ID_BEFORE": line["before"]["productId"],
            "HIDFW_VERSION_BEFORE": line["before"]["version"],
            "HIDFW_IMAGE": line["image"],
            "HIDFW_RECORDS": str(line["records"]),
            "HIDFW_TOTAL_RECORDS": str(line["totalRecords"]),
            "HIDFW_RESULT": result,
            "HIDFW_EXIT_CODE": str(code),
        }
        if float(entry["HIDFW_SECONDS"]) != line["seconds"]:
            fail("%s: HIDFW_SECONDS %s, the history %s" % (name, entry["HIDFW_SECONDS"],
                                                        line["seconds"]))
        if code == 0:
            want.update({
                "HIDFW_VENDOR_ID_AFTER": line["after"]["vendorId"],
                "HIDFW_PRODUCT_ID_AFTER": line["after"]["productId"],
                "HIDFW_VERSION_AFTER": line["after"]["version"],
                "HIDFW_IMAGE_SIZE": str(os.path.getsize(line["image"])),
                "HIDFW_IMAGE_SHA256": image_digest(line["image"]),
            })
        else:
            for absent in ("HIDFW_VERSION_AFTER", "HIDFW_IMAGE_SHA256"):
                if absent in entry:
                    fail("%s: an entry has %s though nothing was sent: %s" % (name, absent, entry))
        unknown = {k for k in entry if not k.startswith("_")} - FIELDS
        if unknown:
            fail("%s: fields that are not an entry's: %s" % (name, sorted(unknown)))
        wrong = {k: (entry.get(k), v) for k, v in want.items() if entry.get(k) != v}
        if wrong:
            fail("%s: fields (got, wanted): %s" % (name, wrong))
        if entry.get("HIDFW_SLOT") != line["slot"]:
            fail("%s: HIDFW_SLOT %s, the history %s" % (name, entry.get("HIDFW_SLOT"),
                                                     line["slot"]))
        if not entry["MESSAGE"].startswith((line["slot"] or line["port"]) + " "):
            fail("%s: MESSAGE does not name the board's slot or port: %s"
                 % (name, entry["MESSAGE"]))
    print("%s: %d entries as the history has them" % (name, len(got)))

print("journal: ok")
