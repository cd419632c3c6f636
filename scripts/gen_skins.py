#!/usr/bin/env python3
"""Generates the toolkit's skins: gen_skins.py OUTDIR
The setup wizard's skins and licence text: gen_skins.py --setup OUTDIR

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


# The setup wizard's skins (setup_<id>.png) and its licence text, in the same palette.
SETUP_DIGITS = {  # 3 x 5 pixel digits
    1: ["010", "110", "010", "010", "111"], 2: ["111", "001", "111", "100", "111"],
    3: ["111", "001", "111", "001", "111"], 4: ["101", "101", "111", "001", "001"],
    5: ["111", "100", "111", "001", "111"], 6: ["111", "100", "111", "101", "111"],
}
SETUP_BAND = 30  # the frame's drag strip


def disc(c, cx, cy, r, colour):
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                c.fill(x, y, x + 1, y + 1, colour)


def digit(c, value, x0, y0, scale, colour):
    for row, bits in enumerate(SETUP_DIGITS[value]):
        for col, bit in enumerate(bits):
            if bit == "1":
                c.fill(x0 + col * scale, y0 + row * scale, x0 + (col + 1) * scale,
                       y0 + (row + 1) * scale, colour)


def rounded(c, x0, y0, x1, y1, colour):
    """Clears the corner pixels of a face so the skin shows through them."""
    for (x, y) in ((x0, y0), (x1 - 1, y0), (x0, y1 - 1), (x1 - 1, y1 - 1)):
        c.fill(x, y, x + 1, y + 1, colour)


def setup_button(fill, border, width=2):
    c = Canvas(156, 48, fill)
    for i in range(width):
        c.frame(i, i, 156 - i, 48 - i, border)
    rounded(c, 0, 0, 156, 48, CLEAR)
    return c


def setup_close(back, cross):
    c = Canvas(10, 10, back)
    for i in range(1, 9):
        c.fill(i, i, i + 1, i + 1, cross)
        c.fill(9 - i, i, 10 - i, i + 1, cross)
    return c


def setup_indicator(active):
    c = Canvas(108, 14, CLEAR)
    for i in range(3):
        x = 18 + i * 26
        c.fill(x, 4, x + 20, 10, ACCENT if i == active else EDGE)
    return c


def setup_check(checked):
    c = Canvas(20, 20, WHITE)
    c.frame(0, 0, 20, 20, ACCENT)
    c.frame(1, 1, 19, 19, ACCENT)
    if checked:
        c.fill(5, 5, 15, 15, ACCENT)
    return c


def setup_welcome():
    c = Canvas(630, 250, ACCENT_SOFT)
    c.frame(0, 0, 630, 250, EDGE)
    # A desktop computer on the right, a tablet on the left, a dotted link between them.
    c.fill(360, 40, 560, 170, ACCENT)
    c.fill(368, 48, 552, 162, WHITE)
    c.fill(380, 60, 470, 72, ACCENT_SOFT)
    c.fill(380, 80, 540, 90, ACCENT_SOFT)
    c.fill(380, 98, 520, 108, ACCENT_SOFT)
    c.fill(445, 170, 475, 195, ACCENT)
    c.fill(410, 195, 510, 203, ACCENT)
    c.fill(90, 70, 190, 200, ACCENT)
    c.fill(97, 80, 183, 186, WHITE)
    c.fill(105, 90, 150, 98, ACCENT_SOFT)
    disc(c, 140, 193, 3, WHITE)
    for x in range(205, 350, 12):
        c.fill(x, 133, x + 6, 137, ACCENT)
    return c


def setup_howto():
    c = Canvas(640, 250, ACCENT_SOFT)
    c.frame(0, 0, 640, 250, EDGE)
    for i, cx in enumerate((58, 165, 280, 380, 480, 600)):
        disc(c, cx, 140, 26, ACCENT)
        disc(c, cx, 140, 22, WHITE)
        digit(c, i + 1, cx - 6, 132, 4, ACCENT)
        if i < 5:
            nxt = (58, 165, 280, 380, 480, 600)[i + 1]
            c.fill(cx + 30, 139, nxt - 30, 142, EDGE)
    return c


def setup_skins():
    skin = Canvas(660, 436, SURFACE)
    skin.fill(0, 0, 660, SETUP_BAND, ACCENT)
    skin.fill(0, SETUP_BAND, 660, SETUP_BAND + 2, ACCENT_SOFT)
    skin.frame(0, 0, 660, 436, EDGE)
    skins = {
        130: setup_welcome(),
        133: setup_howto(),
        134: Canvas(15, 15, ACCENT),
        135: setup_check(True),
        136: setup_check(False),
        138: setup_button((0xB4, 0xCD, 0xE6, 0xFF), (0x2F, 0x5D, 0x8A, 0xFF)),  # pressed
        139: setup_button((0xE6, 0xEB, 0xF0, 0xFF), (0x9A, 0xA9, 0xB8, 0xFF), 1),  # normal
        140: setup_button((0xE6, 0xEB, 0xF0, 0xFF), (0x2F, 0x5D, 0x8A, 0xFF)),  # focused
        141: setup_button((0xDC, 0xE9, 0xF5, 0xFF), (0x4A, 0x7F, 0xB0, 0xFF)),  # hover
        144: setup_indicator(0),
        145: setup_indicator(1),
        146: setup_indicator(2),
        165: skin,
        180: Canvas(4, 30, ACCENT),
        181: setup_close((0x1F, 0x3F, 0x60, 0xFF), WHITE),  # pressed
        182: setup_close(ACCENT, WHITE),  # normal
        183: setup_close((0x4A, 0x7F, 0xB0, 0xFF), WHITE),  # hover
        1006: Canvas(605, 1, EDGE),
    }
    return skins


def write_setup(out):
    for ident, canvas in setup_skins().items():
        canvas.save(os.path.join(out, f"setup_{ident}.png"))
    # The licence: UTF-16LE with a byte-order mark, paragraphs separated by CR LF.
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "res", "cvrsetup_eula.txt"), encoding="utf-8") as source:
        paragraphs = [p.strip() for p in source.read().split("\n\n") if p.strip()]
    text = "\r\n".join(" ".join(p.split("\n")) for p in paragraphs)
    with open(os.path.join(out, "setup_eula.txt"), "wb") as target:
        target.write(b"\xff\xfe" + text.encode("utf-16-le"))


def main(argv):
    if len(argv) == 3 and argv[1] == "--setup":
        os.makedirs(argv[2], exist_ok=True)
        write_setup(argv[2])
        return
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
