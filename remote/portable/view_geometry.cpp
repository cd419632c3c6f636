/*
 * Does the arithmetic for placing a video surface, fitting and dragging a window, and scrolling,
 * with no state of its own. Aspect ratios are compared by cross-multiplying in 64 bits, which
 * avoids fractions and overflow. For scrolling, an axis needs its display size set before
 * UpdateScrollAxis derives page and position from it. A scroll code or wheel delta then becomes a
 * step, which ApplyScrollStep clamps and applies.
 */
#include "remote/portable/view_geometry.h"

#include <algorithm>
#include <cstdlib>

namespace cvr {

ViewRect ScaledVideoRect(int w, int h, int rw, int rh) {
    ViewRect v;
    if (rw <= 0 || rh <= 0) {
        v.right = w;
        v.bottom = h;
        return v;
    }
    // True when the remote screen is narrower in shape than the client, so the height limits and
    // the sides stay free. A 1600 x 1200 screen in 1000 x 500 gets width 666 and left 167.
    if (static_cast<long long>(rh) * w > static_cast<long long>(rw) * h) {
        const int width = static_cast<int>(static_cast<long long>(rw) * h / rh);
        v.left = (w - width) / 2;
        v.right = v.left + width;
        v.bottom = h;
    } else {
        const int height = static_cast<int>(static_cast<long long>(rh) * w / rw);
        v.top = (h - height) / 2;
        v.bottom = v.top + height;
        v.right = w;
    }
    return v;
}

ViewRect OriginalVideoRect(int w, int h, int rw, int rh) {
    ViewRect v;
    if (w < rw && h < rh) {
        v.right = rw;
        v.bottom = rh;
        return v;
    }
    // A direction with room centres the picture; one without starts it at 0 and lets it run past
    // the client. An 800 x 600 screen in 1000 x 500 gets left 100 and top 0.
    v.left = w >= rw ? (w - rw) / 2 : 0;
    v.right = v.left + rw;
    v.top = h >= rh ? (h - rh) / 2 : 0;
    v.bottom = v.top + rh;
    return v;
}

FitResult FitWindowToWorkArea(int rw, int rh, int frameW, int frameH, int workW, int workH) {
    FitResult r;
    int clientW = rw, clientH = rh;
    if (rw + frameW > workW || rh + frameH > workH) {
        // Only the client shrinks, not the frame: 1920 x 1080 with a 16 x 39 frame in 1920 x 1040
        // becomes a 1779 x 1001 client. Without room for a client nothing shrinks, and left or top
        // can turn negative.
        const int availW = workW - frameW;
        const int availH = workH - frameH;
        if (rw > 0 && rh > 0 && availW > 0 && availH > 0) {
            if (static_cast<long long>(rh) * availW > static_cast<long long>(rw) * availH) {
                clientH = availH;
                clientW = static_cast<int>(static_cast<long long>(rw) * availH / rh);
            } else {
                clientW = availW;
                clientH = static_cast<int>(static_cast<long long>(rh) * availW / rw);
            }
        }
    }
    r.width = clientW + frameW;
    r.height = clientH + frameH;
    r.left = (workW - r.width) / 2;
    r.top = (workH - r.height) / 2;
    return r;
}

PanelLayout StatusPanelLayout(int w, int h) {
    PanelLayout p;
    const int textTop = static_cast<int>(0.45 * h);
    p.text.left = w / 4;
    p.text.top = textTop;
    p.text.right = w - w / 4;
    p.text.bottom = h - h / 3;
    // The extra pixel keeps both margins equal: width 801 puts the picture at 377 to 424, with 377
    // free on each side.
    const int pictureW = (w % 2) ? 47 : 46;
    p.picture.left = w / 2 - 23;
    p.picture.right = p.picture.left + pictureW;
    p.picture.bottom = textTop - 10;
    p.picture.top = p.picture.bottom - 46;
    return p;
}

void KeepAspectWhileSizing(int edge, int heightFrameW, int heightFrameH, int widthFrameW,
                           int widthFrameH, ViewRect* d) {
    const int dw = d->width();
    const int dh = d->height();
    // When a corner is dragged, the adjusted edge is one of the two being held, so the opposite
    // corner stays fixed. A zero divisor leaves the rectangle as it is.
    switch (edge) {
        case 2:  // right
        case 8:  // bottom-right
            if (heightFrameW > 0) {
                d->bottom = d->top + dw * heightFrameH / heightFrameW;
            }
            break;
        case 6:  // bottom
        case 7:  // bottom-left
            if (widthFrameH > 0) {
                d->left = d->right - dh * widthFrameW / widthFrameH;
            }
            break;
        case 1:  // left
        case 4:  // top-left
            if (heightFrameW > 0) {
                d->top = d->bottom - dw * heightFrameH / heightFrameW;
            }
            break;
        case 3:  // top
        case 5:  // top-right
            if (widthFrameH > 0) {
                d->right = d->left + dh * widthFrameW / widthFrameH;
            }
            break;
        default:
            break;
    }
}

int ClampScrollPosition(int position, const ScrollAxis& axis) {
    const int last = std::max(0, axis.display - axis.page);
    return std::clamp(position, 0, axis.page > 0 ? last : 0);
}

void ScrollDisplaySize(int baseW, int baseH, int availW, int availH, int vbarW, int hbarH,
                       int* displayW, int* displayH) {
    *displayW = baseW;
    *displayH = baseH;
    if (availW < baseW) {
        *displayH += hbarH;
    }
    if (availH < *displayH) {
        *displayW = baseW + vbarW;
        // The vertical bar can make the width too small as well: 1000 x 800 in 1010 x 790 with
        // bars of 17 ends at 1017 x 817. Assigning instead of adding counts the horizontal bar
        // once if the first test already added it.
        if (availW < *displayW) {
            *displayH = baseH + hbarH;
        }
    }
}

AxisUpdate UpdateScrollAxis(ScrollAxis* axis, int avail) {
    AxisUpdate u;
    const int old = axis->position;
    if (avail < axis->display) {
        int position = axis->position;
        if (position > 0 && axis->page > 0) {
            // Keeps the position in proportion to the page: 100 at page 500 becomes 80 at 400.
            position = static_cast<int>(static_cast<long long>(position) * avail / axis->page);
        }
        // The page is stored before the clamp, which reads it.
        axis->page = avail;
        axis->position = ClampScrollPosition(position, *axis);
        u.shown = true;
    } else {
        axis->page = 0;
        axis->position = 0;
    }
    u.delta = old - axis->position;
    return u;
}

int ScrollCodeStep(int code, const ScrollAxis& axis, int trackPosition) {
    switch (code) {
        case kLineUp:
            return -kScrollLineStep;
        case kLineDown:
            return kScrollLineStep;
        case kPageUp:
            return -axis.page;
        case kPageDown:
            return axis.page;
        case kThumbPosition:
        case kThumbTrack:
            return trackPosition - axis.position;
        default:
            return 0;
    }
}

int ApplyScrollStep(ScrollAxis* axis, int step) {
    const int next = ClampScrollPosition(axis->position + step, *axis);
    // Near the end less than the step is moved: display 1000, page 400, position 580 and step 60
    // give 20.
    const int moved = next - axis->position;
    axis->position = next;
    return moved;
}

int WheelScrollStep(int delta, int lines, const ScrollAxis& axis) {
    const int direction = delta > 0 ? -1 : 1;
    if (lines == -1) {
        return direction * axis.page;
    }
    const int notches = std::abs(delta) / 120;
    // Three lines make one step of 60, and at least one step is taken: delta -240 with 3 lines
    // gives 2 steps, or 120 down.
    return direction * kScrollLineStep * std::max(1, lines * notches / 3);
}

}  // namespace cvr

namespace cvr {

VisiblePicture VisiblePictureIn(const ViewRect& surface, int clientW, int clientH, int pictureW,
                                int pictureH) {
    VisiblePicture result;
    ViewRect shown;
    shown.left = std::max(surface.left, 0);
    shown.top = std::max(surface.top, 0);
    shown.right = std::min(surface.right, clientW);
    shown.bottom = std::min(surface.bottom, clientH);
    if (shown.width() <= 0 || shown.height() <= 0 || surface.width() <= 0 ||
        surface.height() <= 0 || pictureW <= 0 || pictureH <= 0) {
        return result;
    }
    result.shown = shown;
    result.whole = shown == surface;
    // Surface coordinates scaled to the picture; 64-bit products, as pictures reach 16384.
    auto scale = [](int at, int from, int to) {
        return static_cast<int>(static_cast<long long>(at) * to / from);
    };
    // Edges are scaled rather than sizes, so the surface's far edge lands exactly on the
    // picture's. A surface from -100 to 900 in a client 500 wide shows columns 200 to 1200 of a
    // picture 2000 wide.
    result.source.left = scale(shown.left - surface.left, surface.width(), pictureW);
    result.source.top = scale(shown.top - surface.top, surface.height(), pictureH);
    result.source.right = scale(shown.right - surface.left, surface.width(), pictureW);
    result.source.bottom = scale(shown.bottom - surface.top, surface.height(), pictureH);
    return result;
}

}  // namespace cvr
