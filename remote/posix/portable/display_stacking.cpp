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
    uint32_t stage = 0;
    // Whether this connection hears of the changes among the stage's children yet.
    bool watching = false;
    ~Connection() {
        if (display) {
            xcb_disconnect(display);
        }
    }
};

namespace {

int IndexOf(const std::vector<uint32_t>& list, uint32_t window) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == window) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

DisplayStacking::DisplayStacking(uint32_t stage) : stage_(stage) {}
DisplayStacking::~DisplayStacking() = default;

DisplayStacking::Connection* DisplayStacking::Connect() {
    if (connection_ || failed_) {
        return connection_.get();
    }
    // The display Wine's X11 driver shows the windows on; none: nothing to stack.
    uint32_t root = 0;
    xcb_connection_t* display = ConnectToDisplay(&root);
    if (!display) {
        failed_ = true;
        return nullptr;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->stage = stage_ ? stage_ : root;
    return connection_.get();
}

bool DisplayStacking::Restack(uint32_t base, const std::vector<uint32_t>& windows,
                              const std::vector<uint32_t>& under) {
    Connection* connection = base ? Connect() : nullptr;
    if (!connection || xcb_connection_has_error(connection->display)) {
        return false;
    }
    xcb_connection_t* display = connection->display;
    const uint32_t stage = connection->stage;
    if (!connection->watching) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(display, stage, XCB_CW_EVENT_MASK, &mask);
        connection->watching = true;
    }
    WindowTree siblings;
    if (!QueryWindowTree(display, stage, &siblings, true)) {
        return false;
    }
    const std::vector<uint32_t>& children = siblings.children;
    // What stands for a window among the stage's children: itself, or its window manager's frame.
    auto standIn = [&](uint32_t window) {
        return IndexOf(children, window) >= 0 ? window : StandIn(display, stage, window);
    };
    const uint32_t top = standIn(base);
    const int topIndex = IndexOf(children, top);
    if (!top || topIndex < 0) {
        return false;  // the base does not lie in the stage
    }
    bool moved = false;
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
            moved = true;
        }
    }
    // Each unframed window right above the window before it (or the frame of that one); a framed
    // window stays where its window manager keeps it (above its owner's frame: Wine names the
    // owner to the manager), and the next window goes right above its frame.
    struct Move {
        uint32_t window, below;
    };
    std::vector<Move> moves;
    bool inPlace = !moved;
    uint32_t below = top;
    for (uint32_t window : windows) {
        const uint32_t stands = window ? standIn(window) : 0;
        if (!stands || stands == top) {
            continue;  // gone, or inside the base's own frame
        }
        if (stands != window) {
            below = stands;
            continue;
        }
        moves.push_back(Move{window, below});
        inPlace = inPlace && IndexOf(children, window) == IndexOf(children, below) + 1;
        below = window;
    }
    if (!inPlace) {
        for (const Move& move : moves) {
            const uint32_t values[] = {move.below, XCB_STACK_MODE_ABOVE};
            xcb_configure_window(display, move.window,
                                 XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        }
        moved = true;
    }
    if (moved) {
        xcb_flush(display);
    }
    return true;
}

void DisplayStacking::HideUnmanaged(uint32_t window) {
    Connection* connection = window ? Connect() : nullptr;
    if (!connection || xcb_connection_has_error(connection->display)) {
        return;
    }
    xcb_connection_t* display = connection->display;
    static const char kWmState[] = "WM_STATE";
    const xcb_intern_atom_cookie_t atomCookie =
        xcb_intern_atom(display, 1, sizeof(kWmState) - 1, kWmState);
    const xcb_get_window_attributes_cookie_t attributesCookie =
        xcb_get_window_attributes(display, window);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(display, atomCookie, nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(display, attributesCookie, nullptr);
    bool managed = true;
    if (atom && atom->atom != XCB_ATOM_NONE && attributes &&
        attributes->map_state != XCB_MAP_STATE_UNMAPPED) {
        xcb_get_property_reply_t* state = xcb_get_property_reply(
            display, xcb_get_property(display, 0, window, atom->atom, XCB_ATOM_ANY, 0, 0), nullptr);
        managed = !state || state->type != XCB_ATOM_NONE;
        free(state);
    }
    free(atom);
    free(attributes);
    if (!managed) {
        xcb_unmap_window(display, window);
        xcb_flush(display);
    }
}

void DisplayStacking::Sync() {
    if (connection_) {
        SyncWithDisplay(connection_->display);
    }
}

bool DisplayStacking::Changed() {
    if (!connection_ || !connection_->watching) {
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
