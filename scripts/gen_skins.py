#!/usr/bin/env python3
"""Generates the toolkit's skins: gen_skins.py OUTDIR

Flat shapes in one calm palette (slate blue on light grey), so that every control's pixels are
predictable. Writes skin_<id>.png for each PNG resource id and cvr_main.ico.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_png import write_png  # noqa: E402

SURFACE = (0xF3, 0xF5, 0xF7, 0xFF)
EDGE = (0xC9, 0xD2, 0xDC, 0xFF)
ACCENT = (0x2F, 0x5D, 0x8A, 0xFF)
ACCENT_SOFT = (0xDC, 0xE9, 0xF5, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)

# Button faces: (fill, border). The fills are distinct so tests can tell the faces apart.
BUTTON_FACES = {
    213: ((0xDC, 0xE9, 0xF5, 0xFF), (0x4A, 0x7F, 0xB0, 0xFF)),  # hover
    214: ((0xE6, 0xEB, 0xF0, 0xFF), (0x9A, 0xA9, 0xB8, 0xFF)),  # normal
    215: ((0xB4, 0xCD, 0xE6, 0xFF), (0x2F, 0x5D, 0x8A, 0xFF)),  # pressed
    216: ((0xEE, 0xEE, 0xEE, 0xFF), (0xC8, 0xC8, 0xC8, 0xFF)),  # disabled
}


class Canvas:
    def __init__(self, width, height, colour):
        self.width, self.height = width, height
        self.pixels = [bytes(colour)] * (width * height)

    def fill(self, x0, y0, x1, y1, colour):
        c = bytes(colour)
        for y in range(max(0, y0), min(self.height, y1)):
            row = y * self.width
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[row + x] = c

    def frame(self, x0, y0, x1, y1, colour):
        self.fill(x0, y0, x1, y0 + 1, colour)
        self.fill(x0, y1 - 1, x1, y1, colour)
        self.fill(x0, y0, x0 + 1, y1, colour)
        self.fill(x1 - 1, y0, x1, y1, colour)

    def save(self, path):
        write_png(path, self.width, self.height, self.pixels)


def surface(width, height, band=0):
    c = Canvas(width, height, SURFACE)
    if band:
        c.fill(0, 0, width, band, ACCENT)
        c.fill(0, band, width, band + 2, ACCENT_SOFT)
    c.frame(0, 0, width, height, EDGE)
    return c


def button(fill, border):
    c = Canvas(77, 24, fill)
    c.frame(0, 0, 77, 24, border)
    return c


def check_box(checked):
    c = Canvas(17, 17, WHITE)
    c.frame(0, 0, 17, 17, ACCENT)
    if checked:
        c.fill(4, 4, 13, 13, ACCENT)
    return c


def overlay(colour):
    c = Canvas(16, 16, CLEAR)
    c.fill(4, 4, 12, 12, colour)
    return c


# Pictures the Wine tests sample: one flat colour per state picture, and small shapes with
# transparent and half-transparent parts.
TEST_COLOURS = [
    (0xC0, 0x30, 0x30, 0xFF),
    (0x30, 0xA0, 0x40, 0xFF),
    (0x30, 0x50, 0xC0, 0xFF),
    (0xC0, 0xA0, 0x20, 0xFF),
    (0x90, 0x30, 0xA0, 0xFF),
    (0x20, 0xA0, 0xA0, 0xFF),
    (0x60, 0x60, 0x60, 0xFF),
    (0xE0, 0x70, 0x10, 0xFF),
]


def test_skins():
    skins = {}
    for i, colour in enumerate(TEST_COLOURS):
        skins[9001 + i] = Canvas(17, 17, colour)
    halves = Canvas(16, 16, TEST_COLOURS[0])  # left red, right blue
    halves.fill(8, 0, 16, 16, TEST_COLOURS[2])
    skins[9010] = halves
    skins[9011] = Canvas(16, 16, (0xFF, 0xFF, 0xFF, 0x80))  # white at half opacity
    skins[9012] = Canvas(40, 40, TEST_COLOURS[1])
    top = Canvas(40, 40, CLEAR)  # blue top half, clear bottom half
    top.fill(0, 0, 40, 20, TEST_COLOURS[2])
    skins[9013] = top
    return skins


def write_ico(path, size=32):
    """A 32-bit icon: the accent square on a clear background."""
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            inside = 3 <= x < size - 3 and 3 <= y < size - 3
            ring = inside and (x < 6 or x >= size - 6 or y < 6 or y >= size - 6)
            b, g, r, a = (0x8A, 0x5D, 0x2F, 0xFF) if ring else ((0xF5, 0xE9, 0xDC, 0xFF) if inside else (0, 0, 0, 0))
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    mask = b"\x00" * (mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, 1))
        out.write(struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16))
        out.write(image)


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    skins = {
        151: surface(400, 200),
        178: surface(480, 200),
        179: surface(436, 445, band=48),
        180: surface(480, 360),
        208: overlay(ACCENT),
        209: overlay((0xC0, 0x80, 0x30, 0xFF)),
        323: check_box(True),
        324: check_box(False),
    }
    for ident, (fill, border) in BUTTON_FACES.items():
        skins[ident] = button(fill, border)
    skins.update(test_skins())
    for ident, canvas in skins.items():
        canvas.save(os.path.join(out, f"skin_{ident}.png"))
    write_ico(os.path.join(out, "cvr_main.ico"))


if __name__ == "__main__":
    main(sys.argv)
