#!/usr/bin/python3
"""Writes a bold face named "Tahoma" for the Wine prefix: scripts/bold_tahoma.py SOURCE OUT.

Wine ships only Tahoma's regular outlines (its bold file is bold in its small bitmap sizes only),
so Wine would embolden the regular outlines for bold text, which spaces it loosely. This renames
a real bold face (DejaVu Sans Condensed Bold, close to Tahoma Bold in width and shape) to
"Tahoma" Bold, so that bold requests for Tahoma find real bold outlines. It is only put in the
test and screenshot prefixes; the programs ask for Tahoma as they always do.
"""
import sys

from fontTools.ttLib import TTFont


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    font = TTFont(argv[1])
    names = {
        1: "Tahoma",  # family
        2: "Bold",  # subfamily
        3: "Tahoma Bold (test stand-in)",  # unique id
        4: "Tahoma Bold",  # full name
        6: "Tahoma-Bold",  # PostScript name
        16: "Tahoma",  # typographic family
        17: "Bold",  # typographic subfamily
    }
    table = font["name"]
    for record in list(table.names):
        if record.nameID in names or record.nameID in (18, 21, 22):
            table.removeNames(nameID=record.nameID)
    for name_id, text in names.items():
        table.setName(text, name_id, 3, 1, 0x409)  # Windows, Unicode BMP, English
        table.setName(text, name_id, 1, 0, 0)  # Macintosh, Roman, English
    font["OS/2"].usWeightClass = 700
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0x41) | 0x20  # bold, not regular
    font["head"].macStyle = (font["head"].macStyle & ~0x2) | 0x1
    font.save(argv[2])


if __name__ == "__main__":
    main(sys.argv)
