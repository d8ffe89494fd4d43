#!/usr/bin/env python3
"""make_icons.py: writes the icon files of the icon and executable tests.

    python3 make_icons.py OUTDIR

fixture.ico and second.ico go into the resource fixture program; the others
are the ICO files that the tests read, extract against and replace with:
replace.ico has the images of fixture.ico (same sizes and directory) with
other pixels, partial.ico only its 16x16 image, mismatch.ico an image of a
size that the program has not, zerobits.ico a directory entry whose bit
count is 0 (the bitmap header tells it).
"""

import os
import struct
import sys


def image(width, height, bits, seed):
    """A bitmap icon image: header, palette, colour bits, mask."""
    colours = 1 << bits if bits <= 8 else 0
    row = ((width * bits + 31) // 32) * 4
    mask_row = ((width + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0,
                         (row + mask_row) * height, 0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", (i * 37 + seed) & 0xFF, (i * 91 + seed * 3) & 0xFF,
                                   (i * 53 + seed * 7) & 0xFF, 0) for i in range(colours))
    pixels = bytes(((i * 13 + seed * 29) ^ (i >> 3)) & 0xFF for i in range(row * height))
    mask = bytes(((i * 7 + seed) & 0x0F) for i in range(mask_row * height))
    return header + palette + pixels + mask


def ico(images, zero_bits=False):
    """An ICO file: header, directory, the images one after another."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for width, height, bits, seed in images:
        data = image(width, height, bits, seed)
        colours = (1 << bits) if bits < 8 else 0
        entry_bits = 0 if zero_bits else bits
        if zero_bits:
            colours = 0
        out += struct.pack("<BBBBHHII", width, height, colours, 0, 1, entry_bits, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main(argv):
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    files = {
        "fixture.ico": ico([(16, 16, 1, 1), (32, 32, 4, 2)]),
        "second.ico": ico([(16, 16, 4, 3)]),
        "replace.ico": ico([(16, 16, 1, 11), (32, 32, 4, 12)]),
        "partial.ico": ico([(16, 16, 1, 21)]),
        "mismatch.ico": ico([(24, 24, 1, 31)]),
        "zerobits.ico": ico([(16, 16, 4, 41), (32, 32, 1, 42)], zero_bits=True),
    }
    for name, data in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
