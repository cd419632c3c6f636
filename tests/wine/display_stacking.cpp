// Kept apart from the Windows headers: Xlib's names (Window, Status, BOOL) clash with them.
#include "display_stacking.h"

#include <X11/Xlib.h>

unsigned long DisplayWindowAt(int x, int y) {
    static Display* display = XOpenDisplay(nullptr);  // the test's own connection, kept open
    if (!display) {
        return 0;
    }
    const Window root = DefaultRootWindow(display);
    Window child = 0;
    int atX = 0, atY = 0;
    if (!XTranslateCoordinates(display, root, root, x, y, &atX, &atY, &child)) {
        return 0;
    }
    return child;
}
