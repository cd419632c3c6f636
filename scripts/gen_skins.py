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
TILE_TINT = (0x4A, 0x7F, 0xB0, 0xFF)
TILE_HOVER_ALPHA, TILE_SELECTED_ALPHA = 0x22, 0x48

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


def ico_pixel(x, y):
    """The program's icon, top-down: a monitor (accent frame, bright screen with a cursor arrow)
    on its stand, on a clear background; at the caption's 16 px it still reads as a screen."""
    accent = (0x8A, 0x5D, 0x2F, 0xFF)  # b, g, r, a
    screen = (0xE6, 0xA0, 0x3C, 0xFF)
    white = (0xFF, 0xFF, 0xFF, 0xFF)
    if 5 <= x < 27 and 6 <= y < 21:
        # A cursor arrow in the screen's middle.
        ax, ay = x - 13, y - 9
        if 0 <= ay < 9 and 0 <= ax <= ay // 1 and ax <= 5 - max(0, ay - 5):
            return white
        return screen
    if 2 <= x < 30 and 3 <= y < 24:
        return accent
    if 13 <= x < 19 and 24 <= y < 27:
        return accent
    if 8 <= x < 24 and 27 <= y < 30:
        return accent
    return (0, 0, 0, 0)


def write_ico(path, size=32):
    """A 32-bit icon of `ico_pixel`."""
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            row += bytes(ico_pixel(x, y))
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
    # The step circles' centres: the wizard centres each step's labels under them
    # (kStepCircleCentres in setup/portable/wizard_logic.h).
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
    # The licence slider's track: the slider stands at (620, 140) - (635, 285) of the frame's
    # client area and cuts its background from here; its 4 px thumb runs from x 625 to 629.
    skin.fill(626, 142, 628, 283, EDGE)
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

# ---- The remaining controls: framed edits, combo box, pop-up dialog, list box, scroll bar.

def framed_edit_skins():
    """Settings background 319 and the edit frame 326 (white inside a slate border)."""
    background = surface(460, 300, band=40)
    frame = Canvas(200, 26, WHITE)
    frame.frame(0, 0, 200, 26, ACCENT)
    frame.frame(1, 1, 199, 25, EDGE)
    return {319: background, 326: frame}


COMBO_FACES = {
    9201: ((0x3D, 0x6E, 0x9E, 0xFF), (0x1E, 0x3D, 0x5C, 0xFF)),  # hover
    9202: ((0x4A, 0x7F, 0xB0, 0xFF), (0x2F, 0x5D, 0x8A, 0xFF)),  # normal
    9203: ((0x2F, 0x5D, 0x8A, 0xFF), (0x1E, 0x3D, 0x5C, 0xFF)),  # dropped
    9204: ((0x8A, 0x94, 0x9E, 0xFF), (0x7A, 0x84, 0x8E, 0xFF)),  # disabled
}
COMBO_ITEMS = {
    9205: (0x2F, 0x5D, 0x8A, 0xFF),  # selected item
    9206: (0x6B, 0x8F, 0xB3, 0xFF),  # last item
    9207: (0x58, 0x7F, 0xA6, 0xFF),  # other items
}


def combo_skins():
    skins = {}
    for ident, (fill, border) in COMBO_FACES.items():
        c = Canvas(150, 24, fill)
        c.frame(0, 0, 150, 24, border)
        # the drop-down arrow on the right
        for row in range(5):
            c.fill(124 + row, 9 + row, 134 - row, 10 + row, WHITE)
        skins[ident] = c
    for ident, fill in COMBO_ITEMS.items():
        c = Canvas(150, 22, fill)
        c.fill(0, 21, 150, 22, EDGE)
        skins[ident] = c
    return skins


def caption_button(symbol, fill):
    c = Canvas(37, 27, fill)
    if symbol == "min":
        c.fill(12, 17, 25, 19, WHITE)
    else:
        for i in range(9):
            c.fill(14 + i, 9 + i, 16 + i, 10 + i, WHITE)
            c.fill(22 - i, 9 + i, 24 - i, 10 + i, WHITE)
    return c


def popup_skins():
    """Pop-up dialog background 9220 and its minimise (9211-9214) and close (9215-9218) faces."""
    skins = {9220: surface(320, 200, band=34)}
    fills = [(0x4A, 0x7F, 0xB0, 0xFF), ACCENT, (0x1E, 0x3D, 0x5C, 0xFF), (0x9A, 0xA9, 0xB8, 0xFF)]
    for i, fill in enumerate(fills):
        skins[9211 + i] = caption_button("min", fill)
        skins[9215 + i] = caption_button("close", fill if i != 0 else (0xC0, 0x40, 0x40, 0xFF))
    return skins


def write_bmp(path, canvas):
    """A 24-bit bottom-up BMP of the canvas (alpha dropped)."""
    row_size = (canvas.width * 3 + 3) & ~3
    rows = []
    for y in range(canvas.height - 1, -1, -1):
        row = bytearray()
        for x in range(canvas.width):
            r, g, b, _ = canvas.pixels[y * canvas.width + x]
            row += bytes((b, g, r))
        row += b"\x00" * (row_size - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(data),
                         2835, 2835, 0, 0)
    with open(path, "wb") as out:
        out.write(struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40))
        out.write(header + data)


def control_bitmaps():
    """BITMAP resources: scroll-bar top arrow 9101, track 9102, bottom arrow 9103, thumb 9104
    and the list row 9105."""
    top = Canvas(16, 16, (0x4A, 0x7F, 0xB0, 0xFF))
    bottom = Canvas(16, 16, (0x4A, 0x7F, 0xB0, 0xFF))
    for row in range(4):
        top.fill(4 + row - 0, 9 - row, 12 - row, 10 - row, WHITE)
        bottom.fill(4 + row, 6 + row, 12 - row, 7 + row, WHITE)
    track = Canvas(16, 48, (0xDC, 0xE2, 0xE8, 0xFF))
    thumb = Canvas(16, 96, ACCENT)
    thumb.frame(0, 0, 16, 96, (0x1E, 0x3D, 0x5C, 0xFF))
    row = Canvas(200, 35, (0x5A, 0x6B, 0x7C, 0xFF))
    row.fill(0, 34, 200, 35, (0x80, 0x80, 0x80, 0xFF))
    row.frame(4, 8, 22, 26, WHITE)
    return {9101: top, 9102: track, 9103: bottom, 9104: thumb, 9105: row}


def lzw_codes(indices, min_code_size):
    """LZW codes that never grow past min_code_size + 1 bits: a clear code every two pixels."""
    clear = 1 << min_code_size
    codes = []
    for i, index in enumerate(indices):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(clear + 1)
    width = min_code_size + 1
    bits, count, out = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += width
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    return bytes(out) + b"\x00"


def write_gif(path, width, height, palette, frames, loop=True):
    """frames: (left, top, w, h, indices, delay, disposal, transparent index or None)."""
    table = bytearray()
    for colour in palette[:4] + [(0, 0, 0)] * (4 - len(palette)):
        table += bytes(colour[:3])
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | 0x11, 0, 0)  # 4-entry global table
    out += table
    if loop:
        out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for left, top, w, h, indices, delay, disposal, transparent in frames:
        flags = (disposal << 2) | (1 if transparent is not None else 0)
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, delay, transparent or 0, 0)
        out += struct.pack("<BHHHHB", 0x2C, left, top, w, h, 0)
        out += bytes([2]) + sub_blocks(lzw_codes(indices, 2))
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(bytes(out))
    return bytes(out)


def connecting_gif(path):
    """50 x 30: five dots on black, the lit one moving left to right."""
    palette = [(0, 0, 0), (0x4A, 0x7F, 0xB0), (0xDC, 0xE9, 0xF5), (0xFF, 0xFF, 0xFF)]
    frames = []
    for lit in range(5):
        pixels = [0] * (50 * 30)
        for dot in range(5):
            colour = 2 if dot == lit else 1
            for y in range(12, 18):
                for x in range(4 + dot * 9, 10 + dot * 9):
                    pixels[y * 50 + x] = colour
        frames.append((0, 0, 50, 30, pixels, 12, 1, None))
    write_gif(path, 50, 30, palette, frames)


def scanning_gif(path):
    """32 x 32: a lit quarter turning around a square ring."""
    palette = [(0xF3, 0xF5, 0xF7), (0xC9, 0xD2, 0xDC), (0x2F, 0x5D, 0x8A), (0xFF, 0xFF, 0xFF)]
    frames = []
    quarters = [(0, 0), (16, 0), (16, 16), (0, 16)]
    for qx, qy in quarters:
        pixels = [0] * (32 * 32)
        for y in range(32):
            for x in range(32):
                ring = 4 <= x < 28 and 4 <= y < 28 and not (10 <= x < 22 and 10 <= y < 22)
                if ring:
                    lit = qx <= x < qx + 16 and qy <= y < qy + 16
                    pixels[y * 32 + x] = 2 if lit else 1
        frames.append((0, 0, 32, 32, pixels, 15, 1, None))
    write_gif(path, 32, 32, palette, frames)


def test_gifs(out):
    """Pictures the Wine tests sample: red, green, blue, white in the table.
    test_anim.gif 20 x 10: red screen (delay 10, disposal 1); a 4 x 4 blue square at (5, 2)
    (delay 5, disposal 2); a 4 x 4 square at (10, 2) whose left half is transparent and right
    half green (delay 2, disposal 3). test_still.gif: one 6 x 4 blue image.
    test_damaged.gif: test_anim.gif cut inside its third frame."""
    palette = [(0xFF, 0, 0), (0, 0xFF, 0), (0, 0, 0xFF), (0xFF, 0xFF, 0xFF)]
    square = [3, 3, 1, 1] * 4
    frames = [
        (0, 0, 20, 10, [0] * 200, 10, 1, None),
        (5, 2, 4, 4, [2] * 16, 5, 2, None),
        (10, 2, 4, 4, square, 2, 3, 3),
    ]
    data = write_gif(os.path.join(out, "test_anim.gif"), 20, 10, palette, frames, loop=False)
    write_gif(os.path.join(out, "test_still.gif"), 6, 4, palette,
              [(0, 0, 6, 4, [2] * 24, 0, 0, None)], loop=False)
    with open(os.path.join(out, "test_damaged.gif"), "wb") as f:
        f.write(data[:len(data) - 12])


# The session tool bars: a dark strip with a tab below its middle, 52 x 36 buttons whose state
# shows in the fill (hover lighter, pressed darker, disabled grey) and a light glyph that names
# the action, and the pull-down handle.
BAR = (0x2B, 0x3A, 0x4A, 0xFF)
BAR_EDGE = (0x4F, 0x6B, 0x87, 0xFF)
BAR_STATES = [  # slot 0 hover, 1 normal, 2 pressed, 3 disabled
    ((0x3E, 0x5A, 0x78, 0xFF), (0xFF, 0xFF, 0xFF, 0xFF)),
    ((0x2B, 0x3A, 0x4A, 0xFF), (0xDC, 0xE9, 0xF5, 0xFF)),
    ((0x1A, 0x27, 0x33, 0xFF), (0xFF, 0xFF, 0xFF, 0xFF)),
    ((0x3A, 0x3F, 0x44, 0xFF), (0x77, 0x7E, 0x85, 0xFF)),
]


def bar_glyph(c, kind, ink):
    w, h = c.width, c.height
    cx, cy = w // 2, h // 2
    if kind == "disconnect":  # a cross
        for i in range(-7, 8):
            c.fill(cx + i - 1, cy + i - 1, cx + i + 1, cy + i + 1, (0xE0, 0x60, 0x50, 0xFF) if ink[0] == 0xFF else ink)
            c.fill(cx + i - 1, cy - i - 1, cx + i + 1, cy - i + 1, (0xE0, 0x60, 0x50, 0xFF) if ink[0] == 0xFF else ink)
    elif kind == "full":  # four corners pointing out
        for x0, y0 in ((cx - 12, cy - 9), (cx + 6, cy - 9), (cx - 12, cy + 6), (cx + 6, cy + 6)):
            c.fill(x0, y0, x0 + 6, y0 + 3, ink)
        c.frame(cx - 9, cy - 6, cx + 9, cy + 6, ink)
    elif kind == "window":  # a small window with a title band
        c.frame(cx - 10, cy - 8, cx + 10, cy + 8, ink)
        c.fill(cx - 10, cy - 8, cx + 10, cy - 4, ink)
    elif kind == "original":  # 1:1
        c.fill(cx - 9, cy - 7, cx - 6, cy + 8, ink)
        c.fill(cx - 1, cy - 3, cx + 2, cy, ink)
        c.fill(cx - 1, cy + 3, cx + 2, cy + 6, ink)
        c.fill(cx + 6, cy - 7, cx + 9, cy + 8, ink)
    elif kind == "scaled":  # a frame with an inner frame
        c.frame(cx - 11, cy - 8, cx + 11, cy + 8, ink)
        c.fill(cx - 6, cy - 4, cx + 6, cy + 4, ink)
    elif kind == "cad":  # three keys
        for i in range(3):
            c.frame(cx - 15 + i * 11, cy - 5, cx - 6 + i * 11, cy + 5, ink)
    elif kind == "mac":  # three keys, the middle one filled
        for i in range(3):
            c.frame(cx - 15 + i * 11, cy - 5, cx - 6 + i * 11, cy + 5, ink)
        c.fill(cx - 4, cy - 3, cx + 3, cy + 3, ink)
    elif kind == "hide_mouse":  # an arrow with a bar through it
        for i in range(10):
            c.fill(cx - 5, cy - 8 + i, cx - 5 + i, cy - 7 + i, ink)
        c.fill(cx - 9, cy + 4, cx + 9, cy + 6, ink)
    elif kind == "show_mouse":  # an arrow
        for i in range(12):
            c.fill(cx - 5, cy - 8 + i, cx - 5 + i, cy - 7 + i, ink)
    elif kind == "up":  # a chevron up
        for i in range(6):
            c.fill(cx - i - 1, cy - 3 + i, cx + i + 1, cy - 2 + i, ink)
    elif kind == "down":  # a chevron down
        for i in range(6):
            c.fill(cx - i - 1, cy + 3 - i, cx + i + 1, cy + 4 - i, ink)


def bar_button(kind, state, width=52, height=36):
    fill, ink = BAR_STATES[state]
    c = Canvas(width, height, fill)
    if state == 0 or state == 2:
        c.frame(0, 0, width, height, BAR_EDGE)
    bar_glyph(c, kind, ink)
    return c


def bar_skins():
    skins = {}
    back = Canvas(282, 55, CLEAR)
    back.fill(0, 0, 282, 38, BAR)
    back.fill(115, 38, 168, 55, BAR)
    back.fill(0, 37, 115, 38, BAR_EDGE)
    back.fill(168, 37, 282, 38, BAR_EDGE)
    skins[196] = back
    sets = {  # ids in slot order 0..3 (repeats share a picture)
        "up": (192, 193, 194, 193),
        "disconnect": (198, 199, 200, 199),
        "full": (265, 266, 182, 266),
        "original": (205, 207, 206, 207),
        "scaled": (218, 220, 219, 220),
        "cad": (312, 311, 310, 311),
        "mac": (309, 308, 307, 308),
        "hide_mouse": (315, 314, 313, 343),
        "show_mouse": (318, 317, 316, 344),
        "window": (189, 190, 191, 190),
        "down": (295, 296, 297, 296),
    }
    for kind, ids in sets.items():
        small = kind in ("up", "down")
        for slot, ident in enumerate(ids):
            if ident not in skins:
                skins[ident] = bar_button(kind, slot, 52 if small else 52, 16 if small else 36)
    return skins


def status_panel_skins():
    """The band behind the session window's status text: 1280 x 360, near black, warming by one
    step every 80 columns (so a sample shows which part of the band is behind it)."""
    band = Canvas(1280, 360, (0, 0, 0, 0xFF))
    for step in range(16):
        band.fill(step * 80, 0, step * 80 + 80, 360, (0x10 + step, 0x16 + step, 0x20 + step, 0xFF))
    return {150: band}


def write_dot_cursor(path):
    """A 4 x 4 dot cursor, hot spot 1, 1: a dark square with a light ring, on a 32 x 32 cell."""
    size = 32
    rows = []
    for y in range(size - 1, -1, -1):
        row = b""
        for x in range(size):
            if x < 4 and y < 4:
                edge = x in (0, 3) or y in (0, 3)
                b, g, r = (0xFF, 0xFF, 0xFF) if edge else (0x20, 0x20, 0x20)
                row += bytes((b, g, r, 0xFF))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(row)
    xor = b"".join(rows)
    mask_row = 4
    mask = b""
    for y in range(size - 1, -1, -1):
        bits = 0 if y < 4 else 0xFFFFFFFF
        if y < 4:
            bits = 0x0FFFFFFF  # the first four pixels opaque
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 2, 1))
        out.write(struct.pack("<BBBBHHII", size, size, 0, 0, 1, 1, len(image), 6 + 16))
        out.write(image)


def client_window_skins():
    """The server list, its tool bar and the computer tiles. Tool-bar glyphs are drawn in four
    states (hover, normal, pressed, disabled); tile icons are 80 x 80 monitors, blue when the
    computer answered and grey when not, with a ring for a computer reached through the account."""
    skins = {}
    toolbar = Canvas(700, 30, (0xE4, 0xEA, 0xF0, 0xFF))
    toolbar.fill(0, 29, 700, 30, EDGE)
    skins[204] = toolbar
    states = [  # (face, glyph)
        ((0xDC, 0xE9, 0xF5, 0xFF), ACCENT),
        ((0xE4, 0xEA, 0xF0, 0xFF), (0x3C, 0x4A, 0x58, 0xFF)),
        ((0xB4, 0xCD, 0xE6, 0xFF), ACCENT),
        ((0xE4, 0xEA, 0xF0, 0xFF), (0xB0, 0xB8, 0xC0, 0xFF)),
    ]

    def glyph_plus(c, g):
        c.fill(13, 6, 15, 18, g)
        c.fill(8, 11, 20, 13, g)

    def glyph_minus(c, g):
        c.fill(8, 11, 20, 13, g)

    def glyph_refresh(c, g):
        c.frame(8, 6, 20, 18, g)
        c.fill(14, 5, 17, 7, (0xE4, 0xEA, 0xF0, 0xFF))
        c.fill(17, 3, 19, 9, g)

    def glyph_gear(c, g):
        disc(c, 14, 12, 6, g)
        disc(c, 14, 12, 2, (0xE4, 0xEA, 0xF0, 0xFF))

    def glyph_info(c, g):
        c.fill(13, 5, 15, 7, g)
        c.fill(13, 9, 15, 19, g)
        c.fill(11, 17, 17, 19, g)

    buttons = {  # ids in slot order: hover, normal, pressed, disabled
        (152, 153, 154, 273): glyph_plus,
        (161, 163, 162, 269): glyph_minus,
        (155, 156, 157, 274): glyph_refresh,
        (158, 159, 160, 282): glyph_gear,
        (165, 167, 166, 281): glyph_info,
    }
    for ids, glyph in buttons.items():
        for ident, (face, ink) in zip(ids, states):
            c = Canvas(28, 24, face)
            if face != (0xE4, 0xEA, 0xF0, 0xFF):
                c.frame(0, 0, 28, 24, EDGE)
            glyph(c, ink)
            skins[ident] = c
    # The tile's detail button (hover, normal, pressed): a chevron.
    for ident, ink in ((169, ACCENT), (171, (0x80, 0x8C, 0x98, 0xFF)), (170, (0x1E, 0x3E, 0x60, 0xFF))):
        c = Canvas(28, 25, (0, 0, 0, 0))
        for i in range(6):
            c.fill(11 + i, 6 + i, 13 + i, 7 + i, ink)
            c.fill(11 + i, 18 - i, 13 + i, 19 - i, ink)
        skins[ident] = c
    skins[133] = Canvas(28, 32, SURFACE)
    # The same behind the detail button of a hovered (208) and a selected (209) tile.
    for ident, alpha in ((9301, TILE_HOVER_ALPHA), (9302, TILE_SELECTED_ALPHA)):
        mixed = tuple(round(s * (255 - alpha) / 255 + t * alpha / 255)
                      for s, t in zip(SURFACE[:3], TILE_TINT[:3])) + (0xFF,)
        skins[ident] = Canvas(28, 32, mixed)
    skins[173] = Canvas(1, 32, EDGE)
    connect = Canvas(100, 25, ACCENT)
    connect.frame(0, 0, 100, 25, (0x1E, 0x3E, 0x60, 0xFF))
    skins[217] = connect
    skins[272] = Canvas(700, 1, (0xD8, 0xDE, 0xE4, 0xFF))
    skins[286] = Canvas(700, 1, (0x70, 0x7C, 0x88, 0xFF))

    def monitor(screen, internet):
        c = Canvas(80, 80, (0, 0, 0, 0))
        c.fill(14, 16, 66, 52, (0x3C, 0x4A, 0x58, 0xFF))
        c.fill(17, 19, 63, 49, screen)
        c.fill(36, 52, 44, 60, (0x3C, 0x4A, 0x58, 0xFF))
        c.fill(26, 60, 54, 63, (0x3C, 0x4A, 0x58, 0xFF))
        if internet:
            disc(c, 62, 54, 11, WHITE)
            disc(c, 62, 54, 9, screen)
            c.fill(53, 53, 71, 55, WHITE)
            c.fill(61, 45, 63, 63, WHITE)
        return c

    online, offline = (0x4A, 0x90, 0xD9, 0xFF), (0xB8, 0xC0, 0xC8, 0xFF)
    skins[270] = monitor(online, False)
    skins[271] = monitor(offline, False)
    skins[346] = monitor(online, True)
    skins[345] = monitor(offline, True)
    return skins


# ---- The client's settings and editor pictures.

def login_frame(step):
    """One of 12 frames: a ring of dots with one dark dot going round."""
    import math
    c = Canvas(20, 20, CLEAR)
    for k in range(12):
        angle = 2 * math.pi * k / 12
        x = int(round(10 + 7 * math.sin(angle)))
        y = int(round(10 - 7 * math.cos(angle)))
        colour = ACCENT if k == step else EDGE
        c.fill(x - 1, y - 1, x + 2, y + 2, colour)
    return c


def client_dialog_skins():
    skins = {}
    skins[203] = surface(700, 90, band=4)  # the tips banner
    mark = Canvas(16, 16, CLEAR)
    for i in range(4):
        mark.fill(3 + i, 8 + i, 5 + i, 10 + i, (0x3D, 0x8B, 0x4F, 0xFF))
    for i in range(7):
        mark.fill(7 + i, 10 - i, 9 + i, 12 - i, (0x3D, 0x8B, 0x4F, 0xFF))
    skins[305] = mark
    person = Canvas(16, 16, CLEAR)
    disc(person, 8, 5, 3, ACCENT)
    person.fill(3, 10, 13, 16, ACCENT)
    skins[325] = person
    for step in range(12):
        skins[329 + step] = login_frame(step)
    return skins


def write_control_skins(out):
    skins = {}
    skins.update(bar_skins())
    write_dot_cursor(os.path.join(out, "cursor_342.cur"))
    skins.update(framed_edit_skins())
    skins.update(combo_skins())
    skins.update(popup_skins())
    skins.update(client_window_skins())
    skins.update(client_dialog_skins())
    skins.update(status_panel_skins())
    for ident, canvas in skins.items():
        canvas.save(os.path.join(out, f"skin_{ident}.png"))
    for ident, canvas in control_bitmaps().items():
        write_bmp(os.path.join(out, f"bitmap_{ident}.bmp"), canvas)
    connecting_gif(os.path.join(out, "connecting.gif"))
    scanning_gif(os.path.join(out, "scanning.gif"))
    test_gifs(out)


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
        # The server list's panel and the toolkit's child buttons sit on this one.
        151: Canvas(700, 440, SURFACE),
        # The dialogs' backgrounds are exactly their client areas, so the frame shows on every edge.
        178: surface(360, 156),
        179: surface(435, 445, band=48),
        180: surface(450, 325),
        # A computer tile under the mouse and selected (translucent: buttons show through).
        208: Canvas(700, 80, TILE_TINT[:3] + (TILE_HOVER_ALPHA,)),
        209: Canvas(700, 80, TILE_TINT[:3] + (TILE_SELECTED_ALPHA,)),
        323: check_box(True),
        324: check_box(False),
    }
    for ident, (fill, border) in BUTTON_FACES.items():
        skins[ident] = button(fill, border)
    skins.update(test_skins())
    for ident, canvas in skins.items():
        canvas.save(os.path.join(out, f"skin_{ident}.png"))
    write_ico(os.path.join(out, "cvr_main.ico"))
    write_control_skins(out)


if __name__ == "__main__":
    main(sys.argv)
