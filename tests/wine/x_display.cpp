// Kept apart from the Windows headers: Xlib's names (Window, Status, BOOL) clash with them.
#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// The open is tried once: if it fails, the null stays for the whole run and every function here
// returns false.
Display* TheDisplay() {
    static Display* display = XOpenDisplay(nullptr);  // the test's own connection, kept open
    return display;
}

}  // namespace

bool DisplayShowsAt(int x, int y, unsigned long window) {
    Display* display = TheDisplay();
    if (!display || !window) {
        return false;
    }
    // Down from the root, through the uppermost child that holds the point at each level.
    const Window root = DefaultRootWindow(display);
    Window at = root;
    for (int depth = 0; depth < 8; ++depth) {
        Window child = 0;
        int atX = 0, atY = 0;
        // The point is translated from the root each time, so x and y stay screen coordinates at
        // every level. With a virtual desktop, depth 0 finds the desktop's window and depth 1 the
        // window in it.
        if (!XTranslateCoordinates(display, root, at, x, y, &atX, &atY, &child) || !child) {
            return false;
        }
        if (child == window) {
            return true;
        }
        at = child;
    }
    return false;
}

bool DisplayMovePointer(int x, int y) {
    Display* display = TheDisplay();
    if (!display) {
        return false;
    }
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
    // Xlib buffers requests; the sync sends this one and waits until the server has handled it, so
    // it does not linger unsent after the return.
    XSync(display, False);
    return true;
}

bool DisplayButton(bool down) {
    Display* display = TheDisplay();
    if (!display) {
        return false;
    }
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XSync(display, False);
    return true;
}

bool DisplayKey(const char* keysym, bool down) {
    Display* display = TheDisplay();
    if (!display) {
        return false;
    }
    const KeySym symbol = XStringToKeysym(keysym);
    // A keycode of 0 means no key. No modifier is added, so a symbol on a key's shifted level
    // presses just that key.
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (!code) {
        return false;
    }
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    return true;
}

bool DisplayFocus(unsigned long window) {
    Display* display = TheDisplay();
    if (!display || !window) {
        return false;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return true;
}

bool DisplayErrorNow() {
    Display* display = TheDisplay();
    if (!display) {
        return false;
    }
    XMapWindow(display, 0x1fffff0);  // an id no client holds
    // A map request has no reply, so without the sync the error would reach the handlers only at
    // some later Xlib call.
    XSync(display, False);
    return true;
}
