#!/usr/bin/env python3
"""Writes a flat-coloured RGBA PNG: make_png.py OUT WIDTH HEIGHT RRGGBB[AA] [X,Y,RRGGBB[AA] ...]

The first colour fills the picture; each X,Y,colour sets one pixel.
"""
import struct
import sys
import zlib


def parse_colour(text):
    if len(text) not in (6, 8):
        raise SystemExit(f"bad colour {text!r}: RRGGBB or RRGGBBAA")
    value = bytes.fromhex(text)
    return value if len(value) == 4 else value + b"\xff"


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, pixels):
    rows = b"".join(b"\x00" + b"".join(pixels[y * width:(y + 1) * width]) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        out.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 5:
        raise SystemExit(__doc__)
    path, width, height = argv[1], int(argv[2]), int(argv[3])
    pixels = [parse_colour(argv[4])] * (width * height)
    for pixel in argv[5:]:
        x, y, colour = pixel.split(",")
        pixels[int(y) * width + int(x)] = parse_colour(colour)
    write_png(path, width, height, pixels)


if __name__ == "__main__":
    main(sys.argv)
