/*
 * Covers part of an X display with up to two windows, a black one that is kept and reused and a
 * picture one made anew for each showing, and prepares the picture's pixels in memory. Read copies
 * pixels off the stage, FillCoverRect and DrawScaled change them, and ShowPicture puts them up.
 * The members that need the display go through Connect, which opens one connection at the first
 * use and remembers a failure. Showing and hiding only send requests; Sync waits until the X
 * server has handled them, and Lies asks it where a window is now.
 */
#include "remote/posix/portable/display_cover.h"

// XCB's header takes wineg++'s _WIN32 for a Windows build of XCB; this is the Unix one.
#pragma push_macro("_WIN32")
#undef _WIN32
#include <xcb/shape.h>
#include <xcb/xcb.h>
#pragma pop_macro("_WIN32")

#include "remote/posix/portable/xcb_display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cvr {

namespace {

// The part of `r` inside a `width` x `height` picture (empty: no width or no height). The edges
// in 64 bits: any rectangle's far edge is one.
CoverRect Clipped(const CoverRect& r, int width, int height) {
    // For example, x = -5 and width = 20 in a picture 10 wide give left 0 and right min(15, 10) =
    // 10, so ten columns remain.
    const int64_t left = std::max<int64_t>(r.x, 0), top = std::max<int64_t>(r.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.x} + r.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{r.y} + r.height, height);
    // A negative size and a rectangle wholly outside both end here: x = 12, width = 5 in a width
    // of 10 gives left 12, right 10. The all-zero result makes the callers' loops run no turn.
    if (right <= left || bottom <= top) {
        return CoverRect{};
    }
    // Past the check above, 0 <= left < right <= width, and likewise for the rows, so the casts
    // back to int lose nothing.
    return CoverRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                     static_cast<int>(bottom - top)};
}

// Owns a reply from XCB, which the caller has to free with free(). A null reply is fine, as free()
// ignores it; copying is deleted because two owners would free the same reply twice.
template <typename Reply>
struct Freed {
    Reply* reply;
    explicit Freed(Reply* r) : reply(r) {}
    ~Freed() { free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
};

}  // namespace

void FillCoverRect(CoverPicture* picture, const CoverRect& r, uint32_t colour) {
    // The pointers below stay inside the picture only if `pixels` holds width * height entries;
    // that is the caller's part and is not checked here.
    const CoverRect c = Clipped(r, picture->width, picture->height);
    for (int y = c.y; y < c.y + c.height; ++y) {
        uint32_t* row = &picture->pixels[static_cast<size_t>(y) * picture->width];
        std::fill(row + c.x, row + c.x + c.width, colour);
    }
}

void DrawScaled(const uint32_t* source, int sourceWidth, int sourceHeight, const CoverRect& from,
                CoverPicture* picture, const CoverRect& to) {
    // What clipping leaves of `from` is stretched over the whole of `to`; the part outside the
    // source is not padded.
    const CoverRect src = Clipped(from, sourceWidth, sourceHeight);
    if (!source || src.width <= 0 || src.height <= 0 || to.width <= 0 || to.height <= 0) {
        return;
    }
    // Only the loops are clipped. The scale below still counts from the unclipped `to`, so a
    // target partly outside the picture shows the matching part of the source instead of a
    // squeezed whole.
    const CoverRect c = Clipped(to, picture->width, picture->height);
    for (int y = c.y; y < c.y + c.height; ++y) {
        // Samples at the pixel's centre, (offset + 1/2) * src.height / to.height, with both sides
        // doubled to stay in integers. Four rows into two: offset 0 gives 1 * 4 / 4 = 1, offset 1
        // gives 3 * 4 / 4 = 3. The largest offset gives (2h - 1) * s / 2h, which is below s, so
        // the row stays inside `src`.
        const int sy = src.y + static_cast<int>(((int64_t{y} - to.y) * 2 + 1) * src.height /
                                                (int64_t{to.height} * 2));
        const uint32_t* in = source + static_cast<size_t>(sy) * sourceWidth;
        uint32_t* out = &picture->pixels[static_cast<size_t>(y) * picture->width];
        for (int x = c.x; x < c.x + c.width; ++x) {
            const int sx = src.x + static_cast<int>(((int64_t{x} - to.x) * 2 + 1) * src.width /
                                                    (int64_t{to.width} * 2));
            // Clears the unused top byte, which leaves pixels of the form 0x00RRGGBB.
            out[x] = in[sx] & 0xFFFFFFu;
        }
    }
}

struct DisplayCover::Connection {
    xcb_connection_t* display = nullptr;
    uint32_t stage = 0;
    // Pixmap and image data must have the depth of the window they are for, and the covers take
    // theirs from the stage.
    uint8_t depth = 0;        // the stage's
    uint32_t blackPixel = 0;  // the screen's
    bool shape = false;       // the display can make a window through to the pointer
    // The pointer over a cover: the usual arrow (the cursor font's left pointer), as over the
    // windows it covers; without it the pointer would take the root window's shape there.
    xcb_cursor_t arrow = 0;
    // On disconnect the X server frees what was made through the connection, which is why nothing
    // frees `arrow` by itself.
    ~Connection() {
        if (display) {
            xcb_disconnect(display);
        }
    }
};

namespace {
// The button events a cover keeps from the windows it lies in.
constexpr uint32_t kKeptButtons = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;

// The covers' name, for anyone who reads the display's windows (xwininfo, a test).
void NameCover(xcb_connection_t* display, xcb_window_t window) {
    // An array, not a pointer, so that sizeof counts the characters; less the terminating zero,
    // five bytes are sent.
    static const char kName[] = "cover";
    xcb_change_property(display, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, sizeof(kName) - 1, kName);
}

xcb_cursor_t Arrow(xcb_connection_t* display) {
    constexpr uint16_t kLeftPointer = 68;  // and its mask, the next glyph
    const xcb_font_t font = xcb_generate_id(display);
    xcb_open_font(display, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(display);
    // Black foreground, white background: the mask glyph gives the arrow a white edge that shows
    // on the black cover.
    xcb_create_glyph_cursor(display, cursor, font, font, kLeftPointer, kLeftPointer + 1, 0, 0, 0,
                            0xFFFF, 0xFFFF, 0xFFFF);
    // The cursor outlives the font it was made from.
    xcb_close_font(display, font);
    return cursor;
}
}  // namespace

// Opens nothing yet: the connection is made by the first member that calls Connect.
DisplayCover::DisplayCover(uint32_t stage) : stage_(stage) {}

DisplayCover::~DisplayCover() {
    if (connection_) {
        HidePicture();
        if (black_) {
            xcb_destroy_window(connection_->display, black_);
            xcb_flush(connection_->display);
        }
    }
}

// Gives the one connection, or null when there is none to use. A failed first attempt is final for
// this object, so later calls return at once instead of trying the display again.
DisplayCover::Connection* DisplayCover::Connect() {
    if (failed_) {
        return nullptr;
    }
    if (connection_) {
        // An XCB connection that has broken stays broken. It is still held here, so no new one is
        // opened and the callers keep getting null.
        return xcb_connection_has_error(connection_->display) ? nullptr : connection_.get();
    }
    uint32_t root = 0;
    xcb_connection_t* display = ConnectToDisplay(&root);
    if (!display) {
        failed_ = true;
        return nullptr;
    }
    connection_ = std::make_unique<Connection>();
    connection_->display = display;
    connection_->stage = stage_ ? stage_ : root;
    // The black pixel value belongs to a screen, so the screen with our root is looked up; with no
    // match it stays 0.
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(display)); s.rem;
         xcb_screen_next(&s)) {
        if (s.data->root == root) {
            connection_->blackPixel = s.data->black_pixel;
        }
    }
    // Also the test that the stage exists: an error comes back as a null reply.
    Freed<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(display, xcb_get_geometry(display, connection_->stage), nullptr));
    if (!geometry.reply) {
        connection_.reset();  // no such stage: nothing can be covered
        failed_ = true;
        return nullptr;
    }
    connection_->depth = geometry.reply->depth;
    // This data belongs to XCB's cache for the connection and must not be freed, hence no Freed
    // around it.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(display, &xcb_shape_id);
    connection_->shape = shape && shape->present;
    connection_->arrow = Arrow(display);
    return connection_.get();
}

bool DisplayCover::Read(const CoverRect& rect, CoverPicture* picture) {
    Connection* connection = Connect();
    if (!connection || rect.width <= 0 || rect.height <= 0 || rect.width > 0xFFFF ||
        rect.height > 0xFFFF) {
        return false;
    }
    xcb_connection_t* display = connection->display;
    Freed<xcb_get_image_reply_t> image(xcb_get_image_reply(
        display,
        xcb_get_image(display, XCB_IMAGE_FORMAT_Z_PIXMAP, connection->stage,
                      static_cast<int16_t>(rect.x), static_cast<int16_t>(rect.y),
                      static_cast<uint16_t>(rect.width), static_cast<uint16_t>(rect.height), ~0u),
        nullptr));
    // What the copy below will read: 100 x 50 pixels need 20000 bytes. A shorter reply is refused
    // before `picture` is touched, so a false return leaves it as it was.
    const size_t bytes = static_cast<size_t>(rect.width) * rect.height * 4;
    if (!image.reply || static_cast<size_t>(xcb_get_image_data_length(image.reply)) < bytes) {
        return false;  // not 32 bits a pixel, or off the stage
    }
    picture->width = rect.width;
    picture->height = rect.height;
    picture->pixels.resize(static_cast<size_t>(rect.width) * rect.height);
    std::memcpy(picture->pixels.data(), xcb_get_image_data(image.reply), bytes);
    return true;
}

// Makes the window at the first call and afterwards only moves, sizes, reshapes and raises it.
// True means that the requests were sent, not that the display has handled them.
bool DisplayCover::ShowBlack(const CoverRect& rect, bool onTop) {
    Connection* connection = Connect();
    if (!connection || rect.width <= 0 || rect.height <= 0) {
        return false;
    }
    xcb_connection_t* display = connection->display;
    if (!black_) {
        // Unframed (a window manager leaves it be), black, and never anyone's input: a click
        // on it goes no further (not to Wine's desktop window nor to a window manager's root).
        black_ = xcb_generate_id(display);
        // X reads these values in the order of the mask's bits, lowest first, not in the order the
        // flags are written: background, override-redirect, do-not-propagate, cursor.
        const uint32_t values[] = {connection->blackPixel, 1, kKeptButtons, connection->arrow};
        xcb_create_window(
            display, XCB_COPY_FROM_PARENT, black_, connection->stage, static_cast<int16_t>(rect.x),
            static_cast<int16_t>(rect.y), static_cast<uint16_t>(rect.width),
            static_cast<uint16_t>(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT,
            XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_DONT_PROPAGATE | XCB_CW_CURSOR,
            values);
        NameCover(display, black_);
        blackOnTop_ = true;  // a new window takes the pointer over all of itself
    }
    // A switch's cover takes the pointer over all of itself; the room none of it (an empty
    // input shape). Without the shape extension the room keeps it, as a switch's cover does.
    if (connection->shape && onTop != blackOnTop_) {
        // Setting the mask to none removes the input shape, so the window's whole area takes the
        // pointer again.
        if (onTop) {
            xcb_shape_mask(display, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, black_, 0, 0,
                           XCB_PIXMAP_NONE);
        } else {
            // Zero rectangles make an empty input region. Only input is affected: the window is
            // still drawn in full.
            xcb_shape_rectangles(display, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                 XCB_CLIP_ORDERING_UNSORTED, black_, 0, 0, 0, nullptr);
        }
        blackOnTop_ = onTop;
    }
    // Again in the order of the mask's bits. The stacking mode comes last so that, when its bit is
    // left out of the mask, just the first four values are sent.
    const uint32_t place[] = {static_cast<uint32_t>(rect.x), static_cast<uint32_t>(rect.y),
                              static_cast<uint32_t>(rect.width), static_cast<uint32_t>(rect.height),
                              XCB_STACK_MODE_ABOVE};
    const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                          XCB_CONFIG_WINDOW_HEIGHT;
    xcb_configure_window(display, black_,
                         static_cast<uint16_t>(mask | (onTop ? XCB_CONFIG_WINDOW_STACK_MODE : 0)),
                         place);
    // Mapped only after shape, place and size are set, so the window first appears as it should
    // be.
    if (!blackShown_) {
        xcb_map_window(display, black_);
        blackShown_ = true;
    }
    xcb_flush(display);
    return true;
}

// Unmaps and does not destroy: the window and its input shape, which blackOnTop_ records, are kept
// for the next ShowBlack.
void DisplayCover::HideBlack() {
    if (connection_ && black_ && blackShown_) {
        xcb_unmap_window(connection_->display, black_);
        xcb_flush(connection_->display);
    }
    blackShown_ = false;
}

// The picture must match `rect` exactly, in its stated size and in its count of pixels, since the
// bands below are read straight out of `pixels`.
bool DisplayCover::ShowPicture(const CoverRect& rect, const CoverPicture& picture) {
    Connection* connection = Connect();
    if (!connection || rect.width <= 0 || rect.height <= 0 || picture.width != rect.width ||
        picture.height != rect.height ||
        picture.pixels.size() != static_cast<size_t>(rect.width) * rect.height) {
        return false;
    }
    HidePicture();
    xcb_connection_t* display = connection->display;
    const uint8_t depth = connection->depth;
    // The picture into a pixmap, a band of rows a request (a request has a largest size).
    const xcb_pixmap_t pixmap = xcb_generate_id(display);
    xcb_create_pixmap(display, depth, pixmap, connection->stage, static_cast<uint16_t>(rect.width),
                      static_cast<uint16_t>(rect.height));
    const xcb_gcontext_t gc = xcb_generate_id(display);
    // No values given: the defaults copy the pixels unchanged into all planes.
    xcb_create_gc(display, gc, pixmap, 0, nullptr);
    const size_t rowBytes = static_cast<size_t>(rect.width) * 4;
    // XCB gives the limit in units of four bytes; 64 bytes are left for the request's header. With
    // a limit of 65535 units, 262076 bytes remain, and rows of 1920 pixels (7680 bytes) go 34 to a
    // band.
    const size_t largest = size_t{xcb_get_maximum_request_length(display)} * 4 - 64;
    const int band =
        static_cast<int>(std::max<size_t>(1, std::min<size_t>(largest / rowBytes, 256)));
    for (int y = 0; y < rect.height; y += band) {
        // The last band may be shorter: 1080 rows in bands of 34 leave 26 for the 32nd.
        const int rows = std::min(band, rect.height - y);
        xcb_put_image(
            display, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(rect.width),
            static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, depth,
            static_cast<uint32_t>(rows * rowBytes),
            reinterpret_cast<const uint8_t*>(&picture.pixels[static_cast<size_t>(y) * rect.width]));
    }
    xcb_free_gc(display, gc);
    // The window shows the pixmap as its background: the X server paints it as it maps it.
    picture_ = xcb_generate_id(display);
    const uint32_t values[] = {pixmap, 1, kKeptButtons, connection->arrow};
    // X puts a new window on top of its siblings, so this one lies over the black cover without a
    // request to raise it.
    xcb_create_window(
        display, XCB_COPY_FROM_PARENT, picture_, connection->stage, static_cast<int16_t>(rect.x),
        static_cast<int16_t>(rect.y), static_cast<uint16_t>(rect.width),
        static_cast<uint16_t>(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_DONT_PROPAGATE | XCB_CW_CURSOR,
        values);
    NameCover(display, picture_);
    xcb_free_pixmap(display, pixmap);  // the window keeps it
    xcb_map_window(display, picture_);
    xcb_flush(display);
    return true;
}

// Destroying the window also lets the server release the pixmap it shows. The id goes back to 0,
// so a second call sends nothing.
void DisplayCover::HidePicture() {
    if (connection_ && picture_) {
        xcb_destroy_window(connection_->display, picture_);
        xcb_flush(connection_->display);
    }
    picture_ = 0;
}

bool DisplayCover::Lies(uint32_t window, const CoverRect& rect, bool inside) {
    Connection* connection = window ? Connect() : nullptr;
    if (!connection) {
        return false;
    }
    xcb_connection_t* display = connection->display;
    // All three requests go out before the first reply is awaited, so together they cost about one
    // round trip.
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(display, window);
    const xcb_translate_coordinates_cookie_t atCookie =
        xcb_translate_coordinates(display, window, connection->stage, 0, 0);
    const xcb_get_geometry_cookie_t sizeCookie = xcb_get_geometry(display, window);
    Freed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(display, treeCookie, nullptr));
    Freed<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(display, atCookie, nullptr));
    Freed<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(display, sizeCookie, nullptr));
    // A missing reply, as for a window that is gone, counts as not lying there.
    if (!tree.reply || !at.reply || !size.reply || at.reply->dst_x != rect.x ||
        at.reply->dst_y != rect.y || size.reply->width != rect.width ||
        size.reply->height != rect.height) {
        return false;
    }
    if (!inside) {
        return true;
    }
    // Points into the tree's reply, so it is valid only while `tree` lives. These are the direct
    // children only; with none, the answer is true.
    const xcb_window_t* children = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i) {
        Freed<xcb_get_geometry_reply_t> child(
            xcb_get_geometry_reply(display, xcb_get_geometry(display, children[i]), nullptr));
        // Only the size is compared, not the child's position. A child that has gone since the
        // tree was read makes the answer false.
        if (!child.reply || child.reply->width != rect.width ||
            child.reply->height != rect.height) {
            return false;
        }
    }
    return true;
}

// Does not connect: without a connection no request was sent, so there is nothing to wait for.
void DisplayCover::Sync() {
    if (connection_) {
        SyncWithDisplay(connection_->display);
    }
}

}  // namespace cvr
