/*
 * These functions turn text and rectangles into new values for a text control and a text viewer.
 * They share no state, so they can be called in any order. File content is handled as UTF-8 bytes:
 * StripUtf8Bom yields a view that can be fed straight to JoinLinesCrLf, which builds a new string.
 * TextForDrawing and SplitTrademark work on UTF-16 text instead.
 */
#include "ui/portable/edit_text.h"

namespace uiedit {

int DefaultFontSize(int logpixelsx) {
    if (logpixelsx <= 0) {
        return 9;
    }
    // At 96 the result is 9; at 120 it is 7.2, cut to 7.
    return int(96.0 / double(logpixelsx) * 9.0);
}

// The search is case-sensitive and stops at the first match, so u"a(tm)b(tm)" gives "a" and
// "b(tm)". Without a marker the whole text lands in `before` and `found` stays false.
TrademarkSplit SplitTrademark(const std::u16string& text) {
    TrademarkSplit split;
    static const std::u16string marker = u"(tm)";
    size_t at = text.find(marker);
    if (at == std::u16string::npos) {
        split.before = text;
        return split;
    }
    split.found = true;
    split.before = text.substr(0, at);
    split.after = text.substr(at + marker.size());
    return split;
}

TrademarkBoxes TrademarkLayout(IntRect box, float before_width, float mark_width) {
    float width = float(box.right - box.left);
    float height = float(box.bottom - box.top);
    TrademarkBoxes boxes;
    boxes.before = {float(box.left), float(box.top), width, height};
    // For a box from x 10 to 110, a before_width of 40 and a mark_width of 12, the mark starts at
    // 45 and the rest at 57. Both run to the right edge, so their widths are 65 and 53.
    float mark_x = float(box.left) + before_width - 5.0f;
    boxes.mark = {mark_x, float(box.top), float(box.right) - mark_x,
                  float((box.bottom - box.top) / 2)};
    float after_x = float(box.left) + before_width + mark_width - 5.0f;
    boxes.after = {after_x, float(box.top), float(box.right) - after_x, height};
    return boxes;
}

IntRect AreaUnderEdit(IntRect r) {
    return {r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
}

std::string JoinLinesCrLf(std::string_view content) {
    std::string text;
    // The extra sixteenth is only an estimate for added carriage returns, and the 2 covers the end
    // given to an unfinished last line. Text with many short lines just makes the string grow.
    text.reserve(content.size() + content.size() / 16 + 2);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos) {
            // From here on, `end < content.size()` means that a line feed was really found, which
            // the carriage return test relies on.
            end = content.size();
        }
        std::string_view line = content.substr(start, end - start);
        // A carriage return belongs to the line end only in front of its line feed; a lone one
        // at the end of the file stays, as it does anywhere else.
        if (end < content.size() && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        text.append(line);
        text.append("\r\n");
        start = next;
    }
    return text;
}

std::u16string TextForDrawing(const std::u16string& text) {
    std::u16string drawn;
    drawn.reserve(text.size() + 8);
    // Starting as true gives a leading empty line its blank too: u"\n\na" becomes u" \n \na".
    bool line_start = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                // Skipping leaves line_start unchanged, so an empty line ended by "\r\n" still
                // gets its blank.
                continue;  // the line feed ends the line
            }
            c = u'\n';
        }
        if (c == u'\n' && line_start) {
            drawn += u' ';
        }
        drawn += c;
        line_start = c == u'\n';
    }
    return drawn;
}

// The result points into the caller's buffer and is valid only as long as that buffer is.
std::string_view StripUtf8Bom(std::string_view content) {
    if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") {
        content.remove_prefix(3);
    }
    return content;
}

}  // namespace uiedit
