#!/usr/bin/env python3
"""Draws the application mark (a dark "Z" on an orange rounded square) and writes icon.png
(256 x 256) and icon.ico (16, 24, 32, 48, 64, 128 and 256; the first image is 16 x 16).

Run by hand when the mark changes; the outputs are committed."""
import struct
import zlib
from pathlib import Path

ORANGE = (0xFF, 0x79, 0x00, 0xFF)
INK = (0x09, 0x07, 0x04, 0xFF)
SIZES = [16, 24, 32, 48, 64, 128, 256]
SUPER = 4


def inside_rounded_square(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_z(x, y, size):
    # The letter as three strokes on a unit grid scaled to the icon.
    u, v = x / size, y / size
    left, right, top, bottom, bar = 0.27, 0.73, 0.25, 0.75, 0.11
    if left <= u <= right and top <= v <= top + bar:
        return True
    if left <= u <= right and bottom - bar <= v <= bottom:
        return True
    if top + bar <= v <= bottom - bar:
        # The diagonal from the top bar's right end to the bottom bar's left end.
        t = (v - (top + bar)) / ((bottom - bar) - (top + bar))
        centre = right - 0.085 - t * ((right - 0.085) - (left + 0.085))
        return abs(u - centre) <= 0.085 and left <= u <= right
    return False


def render(size):
    big = size * SUPER
    radius = big * 12 / 42
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    px, py = x * SUPER + sx + 0.5, y * SUPER + sy + 0.5
                    if not inside_rounded_square(px, py, big, radius):
                        continue
                    colour = INK if inside_z(px, py, big) else ORANGE
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 255
            n = SUPER * SUPER
            alpha = acc[3] // n
            if alpha == 0:
                row.append((0, 0, 0, 0))
            else:
                cover = acc[3] // 255
                row.append((acc[0] // cover, acc[1] // cover, acc[2] // cover, alpha))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_bytes(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    return header + xor + b"\x00" * (mask_row * size)


def main():
    here = Path(__file__).resolve().parent
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, png_bytes(pixels) if size == 256 else bmp_bytes(pixels)))
        if size == 256:
            (here / "icon.png").write_bytes(png_bytes(pixels))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    (here / "icon.ico").write_bytes(out)


if __name__ == "__main__":
    main()
