#!/usr/bin/env python3
"""Writes the window's icon file (.ico, 32 x 32 and 16 x 16, 16 colours each) from the drawing
in app/CarsIcon.h, so that both windows show the same two cars: make_icon.py CarsIcon.h OUT.ico"""
import re
import struct
import sys


def drawings(header):
    """The header's XPM arrays, each as its list of strings, in the header's order."""
    arrays = re.findall(r'\[\]\s*=\s*\{(.*?)\};', header, re.S)
    return [re.findall(r'"((?:[^"\\]|\\.)*)"', a) for a in arrays]


def bitmap(xpm):
    width, height, ncolours, _ = (int(v) for v in xpm[0].split())
    colours = {}
    for line in xpm[1:1 + ncolours]:
        key = line[0]
        value = line[1:].split()[1]  # after the 'c'
        colours[key] = None if value == 'None' else int(value[1:], 16)
    rows = xpm[1 + ncolours:1 + ncolours + height]
    palette = sorted({c for c in colours.values() if c is not None})
    assert len(palette) <= 16, 'more than 16 colours'
    palette += [0] * (16 - len(palette))
    xor, mask = bytearray(), bytearray()
    for row in reversed(rows):  # bottom-up
        nibbles = [0 if colours[p] is None else palette.index(colours[p]) for p in row]
        line = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, width, 2))
        xor += line + bytes(-len(line) % 4)
        bits = bytearray((width + 7) // 8)
        for x, p in enumerate(row):
            if colours[p] is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits + bytes(-len(bits) % 4)
    info = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, 4, 0, len(xor) + len(mask),
                       0, 0, 16, 0)
    table = b''.join(struct.pack('<BBBB', c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in palette)
    return width, height, info + table + bytes(xor) + bytes(mask)


def main():
    images = [bitmap(x) for x in drawings(open(sys.argv[1], encoding='utf-8').read())]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, data in images:
        out += struct.pack('<BBBBHHII', width, height, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, _, data in images)
    with open(sys.argv[2], 'wb') as f:
        f.write(out)


main()
