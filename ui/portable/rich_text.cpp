/*
 * Places text character by character and finds the link under a point. The boxes from Layout
 * belong in RichText::boxes; DistributeBoxes then deals them out to the runs, and HitTestLink
 * reads only those per-run copies. After a new layout the boxes must be dealt out again before hit
 * testing. The link between box and character is purely positional, counted in UTF-16 units.
 */
#include "ui/portable/rich_text.h"

bool RichText::IsConsistent() const {
    if (full_text.empty()) {
        return false;
    }
    std::u16string joined;
    for (const auto& run : runs) {
        joined += run.text;
    }
    // If the two differed, boxes laid out for the full text would be dealt to the wrong
    // characters.
    return joined == full_text;
}

namespace richtext {

std::vector<BoxF> Layout(size_t length, float client_width, float client_height,
                         const Measure& measure) {
    std::vector<BoxF> placed;
    // The area still free for text: it starts as the whole client area and shrinks as lines are
    // opened.
    BoxF box{0, 0, client_width, client_height};
    float line_top = 0;
    bool near_alignment = false;
    size_t n = 0;
    // Every round places a character or opens a line; a measurer that does neither would loop.
    size_t rounds_left = 4 * length + 64;
    while (placed.size() < length && rounds_left-- > 0) {
        std::vector<BoxF> measured = measure(n, box, near_alignment);
        if (measured.empty()) {
            break;
        }
        bool new_line = false;
        BoxF last{};
        for (size_t k = 0; k < measured.size() && placed.size() < length; ++k) {
            BoxF b = measured[k];
            if (!placed.empty()) {
                const BoxF& p = placed.back();
                // Placed boxes are wider than measured, so the next one has to be pushed along.
                // Two characters measured 10 wide at x 0 and 10 are placed at 0 and 11.3.
                if (p.y == b.y && p.x + p.width != b.x) {
                    b.x = p.x + p.width;  // follow the previous box on the same line
                }
            }
            if (b.y != line_top && b.y > 0) {
                // The character opens a new line: measure again from it on the new line.
                line_top = b.y;
                // `n` has not moved, so the next round measures this same character at the start
                // of the new line, with the height above it taken off.
                box.height -= b.y - box.y;
                box.y = b.y;
                box.x = 0;
                box.width = client_width;
                near_alignment = false;
                new_line = true;
                break;
            }
            box.x += b.width;
            box.width -= b.width;
            placed.push_back(BoxF{b.x, line_top, b.width + kExtra, b.height});
            last = b;
            ++n;
        }
        // Past this point at least one character of the batch was placed, so `last` is set.
        if (new_line || placed.size() >= length) {
            continue;
        }
        // The next batch continues behind the measured right edge of this batch's last
        // character, with near_alignment alignment.
        box.x = last.x + last.width;
        box.width = client_width - box.x;
        near_alignment = true;
    }
    return placed;
}

void DistributeBoxes(RichText& rich) {
    // The index runs on across runs. If the layout stopped early, later runs get fewer boxes or
    // none, and their links cannot be hit there.
    size_t next = 0;
    for (auto& run : rich.runs) {
        run.boxes.clear();
        for (size_t i = 0; i < run.text.size() && next < rich.boxes.size(); ++i) {
            run.boxes.push_back(rich.boxes[next++]);
        }
    }
}

bool HitTestLink(const RichText& rich, bool whole_link_enabled, const std::u16string& whole_link,
                 float px, float py, std::u16string* url) {
    if (rich.enabled) {
        for (const auto& run : rich.runs) {
            if (run.link.empty()) {
                continue;
            }
            for (const auto& r : run.boxes) {
                // The right and bottom edges are excluded, so a point on the border of two
                // adjoining boxes belongs to the second.
                if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) {
                    *url = run.link;
                    return true;
                }
            }
        }
    }
    // The point is not tested here; the caller gets this link for any position that no run's link
    // claimed. When false is returned, `*url` is untouched.
    if (whole_link_enabled) {
        *url = whole_link;
        return true;
    }
    return false;
}

}  // namespace richtext
