/*
 * Plain arithmetic for dialogs: rectangles from client sizes, version numbers, font sizes and
 * colours. Each function depends on its arguments alone.
 */
#include "ui/portable/layout.h"

namespace uilayout {

void TwoButtonPositions(int client_width, int client_height, Rect* yes, Rect* no) {
    const int w = 77, h = 24;
    // In a 300 x 200 client area y is 156, Yes spans x 69 to 146 and No spans 154 to 231.
    int y = client_height - h - 20;
    int yes_x = client_width / 2 - w - 4;
    int no_x = client_width / 2 + 4;
    *yes = Rect{yes_x, y, yes_x + w, y + h};
    *no = Rect{no_x, y, no_x + w, y + h};
}

void ConnectingOverlay(Rect c, Rect* text, Rect* picture) {
    int w = c.right - c.left;
    int h = c.bottom - c.top;
    *text = Rect{c.left + w / 4, int(c.top + h * 0.5), c.right - w / 4, c.bottom - h / 3};
    int x = c.left + w / 2 - 25;
    int y = int(c.top + h * 0.35);
    // An odd client width adds a pixel so that the picture stays centred: at 301 it spans 125 to
    // 176, with 125 left on both sides.
    int width = 50 + w % 2;
    int height = int(c.top + h * 0.45) - y;
    *picture = Rect{x, y, x + width, y + height};
}

void VersionParts(unsigned ms, unsigned ls, unsigned parts[4]) {
    // The high word comes first: an `ms` of 0x000A0002 gives 10 and 2.
    parts[0] = (ms >> 16) & 0xFFFF;
    parts[1] = ms & 0xFFFF;
    parts[2] = (ls >> 16) & 0xFFFF;
    parts[3] = ls & 0xFFFF;
}

float ScaleFontPoints(float points, int logpixels) {
    if (logpixels <= 0) {
        return points;
    }
    return points * 96.0f / float(logpixels);
}

unsigned OpaqueArgb(unsigned char red, unsigned char green, unsigned char blue) {
    // The unsigned factors keep the sum out of signed int; 1, 2, 3 gives 0xFF010203.
    return 0xFF000000u + red * 65536u + green * 256u + blue;
}

}  // namespace uilayout
