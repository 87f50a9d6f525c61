#!/usr/bin/env python3
"""Writes the fuzzers' seed inputs: report descriptors into descriptor/, device strings (UTF-16LE)
into strings/. The files are checked in; run this again only after changing what it writes."""

import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def item(prefix_tag_type, value=None, size=None):
    """One short item: tag and type in the high six bits of the prefix, then 0, 1, 2 or 4 data
    bytes, little-endian."""
    if value is None:
        return bytes([prefix_tag_type])
    if size is None:
        size = 1 if value <= 0xFF else 2 if value <= 0xFFFF else 4
    code = {1: 1, 2: 2, 4: 3}[size]
    return bytes([prefix_tag_type | code]) + value.to_bytes(size, "little")


# Prefixes without their size bits.
USAGE_PAGE, LOGICAL_MIN, LOGICAL_MAX = 0x04, 0x14, 0x24
REPORT_SIZE, REPORT_ID, REPORT_COUNT, PUSH, POP = 0x74, 0x84, 0x94, 0xA4, 0xB4
USAGE, USAGE_MIN, USAGE_MAX = 0x08, 0x18, 0x28
INPUT, OUTPUT, FEATURE, COLLECTION, END_COLLECTION = 0x80, 0x90, 0xB0, 0xA0, 0xC0


def join(*parts):
    return b"".join(parts)


def vendor_feature(payload, report_id=None):
    """A vendor-defined collection holding one feature report of `payload` bytes."""
    return join(
        item(USAGE_PAGE, 0xFF00, 2), item(USAGE, 0x01), item(COLLECTION, 0x01),
        item(REPORT_ID, report_id) if report_id else b"",
        item(LOGICAL_MIN, 0x00), item(LOGICAL_MAX, 0xFF, 2), item(REPORT_SIZE, 8),
        item(REPORT_COUNT, payload), item(USAGE, 0x01), item(FEATURE, 0x02),
        item(END_COLLECTION))


DESCRIPTORS = {
    # Boot keyboard: 8-byte input, LED output, no feature report.
    "keyboard.bin": join(
        item(USAGE_PAGE, 0x01), item(USAGE, 0x06), item(COLLECTION, 0x01),
        item(USAGE_PAGE, 0x07), item(USAGE_MIN, 0xE0), item(USAGE_MAX, 0xE7),
        item(LOGICAL_MIN, 0), item(LOGICAL_MAX, 1), item(REPORT_SIZE, 1), item(REPORT_COUNT, 8),
        item(INPUT, 0x02),
        item(REPORT_COUNT, 1), item(REPORT_SIZE, 8), item(INPUT, 0x01),
        item(REPORT_COUNT, 5), item(REPORT_SIZE, 1), item(USAGE_PAGE, 0x08),
        item(USAGE_MIN, 0x01), item(USAGE_MAX, 0x05), item(OUTPUT, 0x02),
        item(REPORT_COUNT, 1), item(REPORT_SIZE, 3), item(OUTPUT, 0x01),
        item(REPORT_COUNT, 6), item(REPORT_SIZE, 8), item(LOGICAL_MAX, 0x65),
        item(USAGE_PAGE, 0x07), item(USAGE_MIN, 0x00), item(USAGE_MAX, 0x65), item(INPUT, 0x00),
        item(END_COLLECTION)),
    # Three-button mouse with a wheel: pointer collection inside the application collection.
    "mouse.bin": join(
        item(USAGE_PAGE, 0x01), item(USAGE, 0x02), item(COLLECTION, 0x01),
        item(USAGE, 0x01), item(COLLECTION, 0x00),
        item(USAGE_PAGE, 0x09), item(USAGE_MIN, 1), item(USAGE_MAX, 3),
        item(LOGICAL_MIN, 0), item(LOGICAL_MAX, 1), item(REPORT_COUNT, 3), item(REPORT_SIZE, 1),
        item(INPUT, 0x02), item(REPORT_COUNT, 1), item(REPORT_SIZE, 5), item(INPUT, 0x01),
        item(USAGE_PAGE, 0x01), item(USAGE, 0x30), item(USAGE, 0x31), item(USAGE, 0x38),
        item(LOGICAL_MIN, 0x81), item(LOGICAL_MAX, 0x7F), item(REPORT_SIZE, 8),
        item(REPORT_COUNT, 3), item(INPUT, 0x06),
        item(END_COLLECTION), item(END_COLLECTION)),
    # The board as it ships: one unnumbered 64-byte feature report.
    "vendor-feature64.bin": vendor_feature(64),
    # A loader with a longer report, Report Count in the two-byte form.
    "vendor-feature256.bin": vendor_feature(256),
    # Numbered reports: input and output of 32 bytes, feature reports 1 (64), 2 (8) and 3 (40).
    "vendor-report-ids.bin": join(
        item(USAGE_PAGE, 0xFF00, 2), item(USAGE, 0x01), item(COLLECTION, 0x01),
        item(LOGICAL_MIN, 0), item(LOGICAL_MAX, 0xFF, 2), item(REPORT_SIZE, 8),
        item(REPORT_ID, 1), item(REPORT_COUNT, 32), item(USAGE, 0x02), item(INPUT, 0x02),
        item(REPORT_COUNT, 32), item(USAGE, 0x03), item(OUTPUT, 0x02),
        item(REPORT_COUNT, 64), item(USAGE, 0x04), item(FEATURE, 0x02),
        item(REPORT_ID, 2), item(REPORT_COUNT, 8), item(USAGE, 0x05), item(FEATURE, 0x02),
        item(REPORT_ID, 3), item(REPORT_COUNT, 40), item(USAGE, 0x06), item(FEATURE, 0x02),
        item(END_COLLECTION)),
    # Keyboard and consumer control in one descriptor, told apart by report ID.
    "composite-report-ids.bin": join(
        item(USAGE_PAGE, 0x01), item(USAGE, 0x06), item(COLLECTION, 0x01), item(REPORT_ID, 1),
        item(USAGE_PAGE, 0x07), item(USAGE_MIN, 0xE0), item(USAGE_MAX, 0xE7),
        item(LOGICAL_MIN, 0), item(LOGICAL_MAX, 1), item(REPORT_SIZE, 1), item(REPORT_COUNT, 8),
        item(INPUT, 0x02), item(REPORT_COUNT, 6), item(REPORT_SIZE, 8), item(LOGICAL_MAX, 0xFF, 2),
        item(USAGE_MIN, 0), item(USAGE_MAX, 0xFF), item(INPUT, 0x00), item(END_COLLECTION),
        item(USAGE_PAGE, 0x0C), item(USAGE, 0x01), item(COLLECTION, 0x01), item(REPORT_ID, 2),
        item(LOGICAL_MIN, 0), item(LOGICAL_MAX, 0x03FF, 2), item(USAGE_MIN, 0),
        item(USAGE_MAX, 0x03FF, 2), item(REPORT_SIZE, 16), item(REPORT_COUNT, 1), item(INPUT, 0x00),
        item(END_COLLECTION)),
    # Push and Pop around a feature report, a long item, and the four-byte data form.
    "vendor-push-pop-long.bin": join(
        item(USAGE_PAGE, 0xFF00, 2), item(USAGE, 0x01), item(COLLECTION, 0x01),
        item(REPORT_SIZE, 8), item(REPORT_COUNT, 16, 4), item(PUSH),
        item(REPORT_COUNT, 48), item(USAGE, 0x02), item(FEATURE, 0x02), item(POP),
        bytes([0xFE, 0x03, 0xF0, 0x01, 0x02, 0x03]),
        item(USAGE, 0x03), item(FEATURE, 0x02),
        item(END_COLLECTION)),
    # Cut off in the middle of an item: a refusal.
    "truncated.bin": vendor_feature(64)[:-4],
}


def utf16(text):
    return text.encode("utf-16-le")


STRINGS = {
    "manufacturer.bin": utf16("Example Boards"),
    "product.bin": utf16("Example Controller"),
    "serial.bin": utf16("SIM-0001"),
    "latin.bin": utf16("Gerätebau Müller & Fils, Besançon"),
    "cjk.bin": utf16("控制器 コントローラ"),
    "astral.bin": utf16("Board \U0001F50C \U0001D11E"),
    # A high surrogate with no low one after it, and a low one alone.
    "unpaired.bin": utf16("A") + struct.pack("<H", 0xD83D) + utf16("B") + struct.pack("<H", 0xDC00),
    # Padding after a terminator, as some boards send it.
    "terminated.bin": utf16("SN42") + b"\x00\x00" + utf16("junk"),
    # The longest string a descriptor holds, three bytes each in UTF-8.
    "longest.bin": utf16("\u20ac" * 126),
}


def main():
    for folder, files in (("descriptor", DESCRIPTORS), ("strings", STRINGS)):
        out = HERE / folder
        out.mkdir(exist_ok=True)
        for name, data in files.items():
            (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
