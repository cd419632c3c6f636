#include "remote/posix/portable/display_stacking.h"

// XCB's header takes wineg++'s _WIN32 for a Windows build of XCB; this is the Unix one.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <xcb/xcb.h>
#pragma pop_macro("_WIN32")

#include "remote/posix/portable/xcb_display.h"

#include <cstdlib>

namespace cvr {

struct DisplayStacking::Connection {
    xcb_connection_t* display = nullptr;
    // The parent whose children's changes this connection hears of (none yet).
    uint32_t watched = 0;
    ~Connection() {
        if (display) {
            xcb_disconnect(display);
        }
    }
};

namespace {

// A window's parent and, when asked, its children (lowest first); false when it is gone.
struct Tree {
    uint32_t parent = 0;
    uint32_t root = 0;
    std::vector<uint32_t> children;
};

bool TreeReply(xcb_connection_t* display, xcb_query_tree_cookie_t cookie, Tree* tree,
               bool children) {
    xcb_generic_error_t* error = nullptr;
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(display, cookie, &error);
    free(error);
    if (!reply) {
        return false;
    }
    tree->parent = reply->parent;
    tree->root = reply->root;
    if (children) {
        const xcb_window_t* list = xcb_query_tree_children(reply);
        tree->children.assign(list, list + xcb_query_tree_children_length(reply));
    }
    free(reply);
    return true;
}

bool QueryTree(xcb_connection_t* display, uint32_t window, Tree* tree, bool children) {
    return TreeReply(display, xcb_query_tree(display, window), tree, children);
}

int IndexOf(const std::vector<uint32_t>& list, uint32_t window) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == window) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

DisplayStacking::DisplayStacking() = default;
DisplayStacking::~DisplayStacking() = default;

DisplayStacking::Connection* DisplayStacking::Connect() {
    if (connection_ || failed_) {
        return connection_.get();
    }
    // The display Wine's X11 driver shows the windows on; none: nothing to stack.
    xcb_connection_t* display = ConnectToDisplay();
    if (!display) {
        failed_ = true;
        return nullptr;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    return connection_.get();
}

bool DisplayStacking::Restack(uint32_t base, const std::vector<uint32_t>& windows,
                              const std::vector<uint32_t>& under) {
    if (!base || windows.empty()) {
        return false;
    }
    Connection* connection = Connect();
    if (!connection) {
        return false;
    }
    xcb_connection_t* display = connection->display;
    if (xcb_connection_has_error(display)) {
        return false;
    }
    // The parent of the windows to stack (the root, or Wine's desktop window), and the base's
    // ancestor among its children: the base itself, or the frame a window manager gave it.
    const xcb_query_tree_cookie_t first = xcb_query_tree(display, windows[0]);
    const xcb_query_tree_cookie_t baseCookie = xcb_query_tree(display, base);
    Tree firstTree;
    Tree baseTree;
    const bool firstKnown = TreeReply(display, first, &firstTree, false);
    if (!TreeReply(display, baseCookie, &baseTree, false) || !firstKnown || !firstTree.parent) {
        return false;
    }
    const uint32_t parent = firstTree.parent;
    uint32_t top = base;
    for (int depth = 0; baseTree.parent != parent; ++depth) {
        if (!baseTree.parent || baseTree.parent == baseTree.root || depth > 16) {
            return false;  // the base does not lie under that parent
        }
        top = baseTree.parent;
        if (!QueryTree(display, top, &baseTree, false)) {
            return false;
        }
    }
    if (connection->watched != parent) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(display, parent, XCB_CW_EVENT_MASK, &mask);
        connection->watched = parent;
    }
    Tree siblings;
    if (!QueryTree(display, parent, &siblings, true)) {
        return false;
    }
    const std::vector<uint32_t>& children = siblings.children;
    const int topIndex = IndexOf(children, top);
    if (topIndex < 0) {
        return false;
    }
    bool changed = false;
    // The base above every window Windows' order puts under it. Only an unframed base: a window
    // manager stacks the frames (it raises the one a user clicks).
    if (top == base) {
        int highest = -1;
        for (uint32_t window : under) {
            const int at = window ? IndexOf(children, window) : -1;
            highest = at > highest ? at : highest;
        }
        if (highest > topIndex) {
            const uint32_t values[] = {children[static_cast<size_t>(highest)],
                                       XCB_STACK_MODE_ABOVE};
            xcb_configure_window(display, base,
                                 XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
            changed = true;
        }
    }
    // Only the parent's own children: a window a window manager framed is the manager's to
    // stack (it keeps a window's transients above it).
    std::vector<uint32_t> own;
    for (uint32_t window : windows) {
        if (window && window != top && IndexOf(children, window) >= 0) {
            own.push_back(window);
        }
    }
    bool inPlace = !changed;
    for (size_t k = 0; k < own.size() && inPlace; ++k) {
        const size_t at = static_cast<size_t>(topIndex) + 1 + k;
        inPlace = at < children.size() && children[at] == own[k];
    }
    if (!inPlace) {
        uint32_t below = top;
        for (uint32_t window : own) {
            const uint32_t values[] = {below, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(display, window,
                                 XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
            below = window;
        }
        changed = true;
    }
    if (changed) {
        xcb_flush(display);
    }
    return changed;
}

bool DisplayStacking::Changed() {
    if (!connection_ || !connection_->watched) {
        return false;
    }
    bool changed = false;
    // Events and the errors of requests nobody waits for (a window gone meanwhile) alike.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->display)) {
        changed = true;
        free(event);
    }
    return changed;
}

}  // namespace cvr
