// The stacking of windows on an X display, as the display shows them: whatever parents a window
// manager (a frame) or Wine's virtual desktop give them, each given window stands for the
// ancestor it has among the children of the window all of them share (the root window, or the
// virtual desktop's window).
//
//   cvr_x_stacking WINDOW...    (X window ids, hexadecimal with or without 0x)
//
// Exits 0 and says "ok" when those ancestors are stacked in the given order, lowest first; else
// exits 1 and says "wrong:" with each window's ancestor and its place among the shared parent's
// children (0 the lowest), and exits 2 when a window does not exist. (tests/e2e/client_drive.sh)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool g_failed = false;

int OnError(Display*, XErrorEvent*) {
    g_failed = true;
    return 0;
}

// The window and its ancestors up to the root, the window first; empty when it does not exist.
std::vector<Window> Chain(Display* display, Window window) {
    std::vector<Window> chain;
    while (window != None) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        g_failed = false;
        if (!XQueryTree(display, window, &root, &parent, &children, &count) || g_failed) {
            return {};
        }
        if (children) {
            XFree(children);
        }
        chain.push_back(window);
        window = parent;
    }
    return chain;
}

bool Contains(const std::vector<Window>& chain, Window window) {
    for (Window w : chain) {
        if (w == window) {
            return true;
        }
    }
    return false;
}

// The check on an open display: 0 right, 1 wrong, 2 a window that does not exist.
int Check(Display* display, int argc, char** argv) {
    std::vector<Window> windows;
    std::vector<std::vector<Window>> chains;
    for (int i = 1; i < argc; ++i) {
        const Window window = std::strtoul(argv[i], nullptr, 16);
        std::vector<Window> chain = window ? Chain(display, window) : std::vector<Window>();
        if (chain.empty()) {
            std::printf("no window %s\n", argv[i]);
            return 2;
        }
        windows.push_back(window);
        chains.push_back(chain);
    }
    // The deepest window every chain holds: walk the first chain from the window up.
    Window shared = None;
    for (Window w : chains[0]) {
        bool everywhere = true;
        for (const auto& chain : chains) {
            everywhere = everywhere && Contains(chain, w) && chain[0] != w;
        }
        if (everywhere) {
            shared = w;
            break;
        }
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (shared == None || !XQueryTree(display, shared, &root, &parent, &children, &count)) {
        std::printf("wrong: the windows share no parent\n");
        return 1;
    }
    // Each window's ancestor among the shared parent's children, and its place there.
    std::vector<int> places;
    std::vector<Window> tops;
    for (const auto& chain : chains) {
        Window top = chain[0];
        for (size_t k = 0; k + 1 < chain.size(); ++k) {
            if (chain[k + 1] == shared) {
                top = chain[k];
                break;
            }
        }
        int place = -1;
        for (unsigned k = 0; k < count; ++k) {
            if (children[k] == top) {
                place = static_cast<int>(k);
            }
        }
        tops.push_back(top);
        places.push_back(place);
    }
    if (children) {
        XFree(children);
    }
    bool right = true;
    for (size_t i = 1; i < places.size(); ++i) {
        right = right && places[i] > places[i - 1];
    }
    if (right) {
        std::printf("ok\n");
        return 0;
    }
    std::string text = "wrong:";
    for (size_t i = 0; i < windows.size(); ++i) {
        char part[96];
        std::snprintf(part, sizeof(part), " 0x%lx(top-level 0x%lx at %d)", windows[i], tops[i],
                      places[i]);
        text += part;
    }
    std::printf("%s of %u\n", text.c_str(), count);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: cvr_x_stacking WINDOW...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cvr_x_stacking: no display\n");
        return 2;
    }
    XSetErrorHandler(OnError);
    const int result = Check(display, argc, argv);
    XCloseDisplay(display);
    return result;
}
