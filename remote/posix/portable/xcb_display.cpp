#include "remote/posix/portable/xcb_display.h"

// XCB's header takes wineg++'s _WIN32 for a Windows build of XCB; this is the Unix one.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <xcb/xcb.h>
#pragma pop_macro("_WIN32")

#include <cstdlib>

namespace cvr {

xcb_connection_t* ConnectToDisplay(uint32_t* root) {
    if (!getenv("DISPLAY")) {
        return nullptr;
    }
    int screen = 0;
    xcb_connection_t* display = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(display)) {
        xcb_disconnect(display);
        return nullptr;
    }
    *root = 0;
    xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(display));
    for (int i = 0; s.rem; xcb_screen_next(&s), ++i) {
        if (i == screen || !*root) {
            *root = s.data->root;
        }
    }
    return display;
}

void SyncWithDisplay(xcb_connection_t* display) {
    if (!xcb_connection_has_error(display)) {
        free(xcb_get_input_focus_reply(display, xcb_get_input_focus(display), nullptr));
    }
}

bool QueryWindowTree(xcb_connection_t* display, uint32_t window, WindowTree* tree, bool children) {
    xcb_generic_error_t* error = nullptr;
    xcb_query_tree_reply_t* reply =
        xcb_query_tree_reply(display, xcb_query_tree(display, window), &error);
    free(error);
    if (!reply) {
        return false;
    }
    tree->parent = reply->parent;
    tree->children.clear();
    if (children) {
        const xcb_window_t* list = xcb_query_tree_children(reply);
        tree->children.assign(list, list + xcb_query_tree_children_length(reply));
    }
    free(reply);
    return true;
}

uint32_t StandIn(xcb_connection_t* display, uint32_t stage, uint32_t window) {
    // A window manager's frames may nest (a frame inside a frame); a depth of 16 is plenty.
    WindowTree tree;
    for (int depth = 0; window && depth < 16; ++depth) {
        if (!QueryWindowTree(display, window, &tree, false) || !tree.parent) {
            return 0;  // gone, or the root itself
        }
        if (tree.parent == stage) {
            return window;
        }
        window = tree.parent;
    }
    return 0;
}

}  // namespace cvr
