#!/usr/bin/env python3
"""Draws the exe's icon and writes it as a Windows .ico file.

A column of golden light rising from a soft glow on the ground, on a dark
rounded square. Drawn from formulas so the build needs no image files or
image libraries; the output is the same on every run.

Usage: make_icon.py OUTPUT.ico
"""

import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)  # 256 is stored as PNG, the rest as bitmaps


def clamp(value, low=0.0, high=1.0):
    return max(low, min(high, value))


def rounded_square_distance(x, y, size, radius):
    """Signed distance in pixels from (x, y) to a rounded square's edge."""
    half = size / 2.0
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def pixel(x, y, size):
    """Straight (not premultiplied) RGBA, each 0..255, of pixel (x, y)."""
    cx, cy = x + 0.5, y + 0.5
    u, v = cx / size, cy / size  # 0..1 across and down

    inset = max(0.5, size / 32.0)
    coverage = clamp(0.5 - rounded_square_distance(
        cx - inset, cy - inset, size - 2 * inset, size * 0.2))
    if coverage <= 0.0:
        return (0, 0, 0, 0)

    # Night sky, lighter at the top.
    r = 0.07 + 0.06 * (1 - v)
    g = 0.09 + 0.07 * (1 - v)
    b = 0.20 + 0.12 * (1 - v)

    # The column: a bright core with a wide halo, strongest near the ground
    # and fading towards the top.
    dx = (u - 0.5) / 0.085
    rise = clamp((0.86 - v) / 0.74)
    strength = (1 - rise) ** 0.6 * (1.0 if v < 0.86 else
                                    clamp(1 - (v - 0.86) / 0.05))
    core = math.exp(-(dx / 0.45) ** 2) * strength
    halo = math.exp(-dx ** 2) * 0.75 * strength

    # The glow on the ground where the column starts.
    gx = (u - 0.5) / 0.30
    gy = (v - 0.84) / 0.055
    ground = math.exp(-(gx * gx + gy * gy)) * 0.9

    gold = (1.0, 0.76, 0.25)
    light = halo + ground
    r += gold[0] * light + core
    g += gold[1] * light + core * 0.95
    b += gold[2] * light + core * 0.7

    return tuple(int(round(clamp(c) * 255)) for c in (r, g, b)) + (
        int(round(coverage * 255)),)


def render(size):
    return [[pixel(x, y, size) for x in range(size)] for y in range(size)]


def bitmap_image(rows):
    """A 32-bit DIB as stored in an .ico: header, bottom-up BGRA, AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0,
                         0, 0, 0)
    colour = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:  # transparent for programs that ignore the alpha
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(colour) + bytes(mask)


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: (size, bytes) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = len(out) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data),
                               offset)
        offset += len(data)
    return out + entries + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_image(rows) if size >= 256 else
                       bitmap_image(rows)))
    with open(sys.argv[1], "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
