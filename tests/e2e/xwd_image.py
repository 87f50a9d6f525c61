"""Reading the window dumps that `xwd` writes (X Window Dump, version 7, TrueColor), and writing
them out as PNG for a person to look at. Standard library only: it runs in the guest too."""

import struct
import zlib
from pathlib import Path


class Image:
    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb  # bytes, 3 per pixel, row after row

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.rgb[at:at + 3])

    def colours(self):
        return len({self.rgb[k:k + 3] for k in range(0, len(self.rgb), 3)})

    def write_png(self, path):
        rows = b"".join(b"\0" + self.rgb[y * 3 * self.width:(y + 1) * 3 * self.width]
                        for y in range(self.height))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        Path(path).write_bytes(
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def read(path):
    return decode(Path(path).read_bytes(), str(path))


def decode(data, name="dump"):
    header = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, visual_class, red_mask, green_mask,
     blue_mask, _bits_per_rgb, _entries, ncolors) = header[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32) or visual_class < 4:
        raise ValueError(f"{name}: not a TrueColor ZPixmap dump this reader knows")
    pixels = data[header_size + 12 * ncolors:]
    step = bits_per_pixel // 8
    endian = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rgb = bytearray(3 * width * height)
    if step == 4 and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF):
        # The usual layout: one byte per channel, so whole rows can be sliced.
        order = (2, 1, 0) if endian == "little" else (1, 2, 3)
        rows = b"".join(pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
                        for y in range(height))
        for channel, at in enumerate(order):
            rgb[channel::3] = rows[at::4]
        return Image(width, height, bytes(rgb))

    shifts = [(mask, shift(mask)) for mask in (red_mask, green_mask, blue_mask)]
    out = 0
    for y in range(height):
        row = pixels[y * bytes_per_line:y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            value = int.from_bytes(row[x:x + step], endian)
            for mask, s in shifts:
                rgb[out] = (value & mask) >> s
                out += 1
    return Image(width, height, bytes(rgb))
