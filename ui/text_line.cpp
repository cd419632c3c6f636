#include "ui/text_line.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace Gdiplus;

void SetSingleLine(StringFormat* format) {
    format->SetFormatFlags(format->GetFormatFlags() | StringFormatFlagsNoWrap);
}

RectF MeasureTextLine(Graphics& graphics, const CString& text, const Font& font,
                      const RectF& layout, const StringFormat* format) {
    RectF bounds = {};
    if (text.IsEmpty()) {
        return bounds;
    }
    StringFormat copy(format);
    CharacterRange whole(0, text.GetLength());
    Region region;
    if (copy.SetMeasurableCharacterRanges(1, &whole) != Ok ||
        graphics.MeasureCharacterRanges(text, text.GetLength(), &font, layout, &copy, 1, &region) !=
            Ok ||
        graphics.GetRegionBounds(region, &bounds) != Ok) {
        return RectF{};
    }
    return bounds;
}

namespace {

bool IsSingleLine(const StringFormat* format) {
    return format && (format->GetFormatFlags() & StringFormatFlagsNoWrap);
}

}  // namespace

CString CutTextLine(Graphics& graphics, const CString& text, const Font& font, const RectF& layout,
                    const StringFormat* format) {
    if (text.IsEmpty() || !format) {
        return text;
    }
    // Measured from the left in a box as wide as need be: the characters start after the space
    // DrawString keeps before a line, and it keeps as much after it, so the characters must fit
    // the box less twice that space. (Comparing the characters' width alone with the whole box
    // let the end of the "..." fall under the right edge's clip.)
    StringFormat from_left(format);
    from_left.SetAlignment(StringAlignmentNear);
    RectF wide = MakeRectF(0, 0, 1e6f, layout.Height);
    auto right_of = [&](const CString& candidate) {
        RectF box = MeasureTextLine(graphics, candidate, font, wide, &from_left);
        return box.X + box.Width;
    };
    float lead = MeasureTextLine(graphics, text, font, wide, &from_left).X;
    float room = layout.Width - lead;  // the right end of the characters may reach this
    if (right_of(text) <= room) {
        return text;
    }
    int low = 0, high = text.GetLength() - 1;  // the answer keeps `low` characters
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (right_of(text.Left(middle) + L"...") <= room) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // A surrogate pair is never split.
    if (low > 0 && IS_HIGH_SURROGATE(text[low - 1])) {
        --low;
    }
    return text.Left(low) + L"...";
}

namespace {

// Where the characters of `shown` put their ink when drawn in `layout`, line by line: the first
// and last inked columns of each line and the lowest inked row of a flat-bottomed capital on
// that line (the row just above its baseline). Found by drawing the text once more on a white
// scratch picture with the same font, format and rendering, and beside it as many capitals, one
// a line, in a box of the same height, so that they sit on the text's baselines whatever the
// format's vertical alignment. Measured ranges can be wider than what is drawn (the font drawn
// has its pixel height rounded), which ran underlines past the text, and a baseline computed
// from the family's metrics can be off by several pixels when the face drawn is a substitute
// with other metrics.
struct LineInk {
    int left = -1, right = -1;  // inked columns of the line's characters
    int base_row = -1;          // lowest inked row of the line's capital
};

bool FindTextInk(Graphics& graphics, const CString& shown, const Font& font, const RectF& layout,
                 const StringFormat* format, int lines, std::vector<LineInk>* ink) {
    const int width = int(std::ceil(layout.X + layout.Width)) + 2;
    const int height = int(std::ceil(layout.Y + layout.Height)) + 2;
    if (width <= 0 || height <= 0 || width > 8192 || height > 2048 || lines < 1 || lines > 64) {
        return false;
    }
    const int scratch_width = 2 * width;  // the text on the left, the capitals on the right
    // A picture of the same kind as the one drawn on: GDI+ renders text differently on device
    // pictures and on DIB sections.
    HDC target = nullptr;
    if (DllExports::GdipGetDC(graphics.native(), &target) != Ok || !target) {
        return false;
    }
    HDC scratch = ::CreateCompatibleDC(target);
    HBITMAP picture = ::CreateCompatibleBitmap(target, scratch_width, height);
    DllExports::GdipReleaseDC(graphics.native(), target);
    if (!scratch || !picture) {
        if (picture) {
            ::DeleteObject(picture);
        }
        if (scratch) {
            ::DeleteDC(scratch);
        }
        return false;
    }
    HGDIOBJ old = ::SelectObject(scratch, picture);
    RECT all = {0, 0, scratch_width, height};
    ::FillRect(scratch, &all, HBRUSH(::GetStockObject(WHITE_BRUSH)));
    {
        TextRenderingHint hint = TextRenderingHintSystemDefault;
        DllExports::GdipGetTextRenderingHint(graphics.native(), &hint);
        Graphics copy(scratch);
        copy.SetTextRenderingHint(hint);
        SolidBrush black{Color(0xFF000000u)};
        copy.DrawString(shown, shown.GetLength(), &font, layout, format, &black);
        CString capitals = L"H";
        for (int i = 1; i < lines; ++i) {
            capitals += L"\nH";
        }
        RectF beside = layout;
        beside.X += REAL(width);
        copy.DrawString(capitals, capitals.GetLength(), &font, beside, format, &black);
    }
    // Read back as 32-bit rows, whatever the picture's own format.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = scratch_width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::string bits(size_t(scratch_width) * size_t(height) * 4, '\0');
    ::SelectObject(scratch, old);
    int rows = ::GetDIBits(scratch, picture, 0, UINT(height), &bits[0], &info, DIB_RGB_COLORS);
    ::DeleteObject(picture);
    ::DeleteDC(scratch);
    if (rows != height) {
        return false;
    }
    const auto* pixels = reinterpret_cast<const unsigned char*>(bits.data());
    auto inked = [&](int x, int y) {
        const unsigned char* p = pixels + (size_t(y) * size_t(scratch_width) + size_t(x)) * 4;
        return p[0] + p[1] + p[2] < 3 * 160;
    };
    auto row_inked = [&](int y, int from, int to) {
        for (int x = from; x < to; ++x) {
            if (inked(x, y)) {
                return true;
            }
        }
        return false;
    };
    // The capitals: one band of inked rows each, top to bottom.
    ink->clear();
    std::vector<std::pair<int, int>> bands;  // first and last row
    for (int y = 0; y < height; ++y) {
        if (!row_inked(y, width, scratch_width)) {
            continue;
        }
        if (!bands.empty() && bands.back().second == y - 1) {
            bands.back().second = y;
        } else {
            bands.push_back({y, y});
        }
    }
    if (int(bands.size()) != lines) {
        return false;
    }
    // The characters of a line: the columns inked between its capital's top and bottom.
    for (const auto& band : bands) {
        LineInk line;
        line.base_row = band.second;
        for (int x = 0; x < width; ++x) {
            for (int y = band.first; y <= band.second; ++y) {
                if (inked(x, y)) {
                    line.left = line.left < 0 ? x : line.left;
                    line.right = x;
                    break;
                }
            }
        }
        if (line.left < 0) {
            return false;
        }
        ink->push_back(line);
    }
    return true;
}

// Draws a 1 px (or, for large faces, thicker) line under the characters of each line `shown`
// takes in `layout`: one clear row under the line's baseline, from its first to its last inked
// column. False (nothing drawn) when the face has no metrics or the lines' ink was not found.
bool DrawUnderline(Graphics& graphics, const CString& shown, const TextFont& face, const Font& font,
                   const RectF& layout, const StringFormat* format, const Brush* brush) {
    RectF box = MeasureTextLine(graphics, shown, font, layout, format);
    if (box.Width <= 0 || !face.family || !face.family->native()) {
        return false;
    }
    UINT16 em = 0, spacing = 0;
    REAL dpi = 96;
    if (DllExports::GdipGetEmHeight(face.family->native(), face.style, &em) != Ok || !em ||
        DllExports::GdipGetLineSpacing(face.family->native(), face.style, &spacing) != Ok) {
        return false;
    }
    DllExports::GdipGetDpiY(graphics.native(), &dpi);
    REAL em_pixels = face.size;
    if (face.unit == UnitPoint) {
        em_pixels = face.size * dpi / 72.0f;
    } else if (face.unit == UnitInch) {
        em_pixels = face.size * dpi;
    } else if (face.unit == UnitMillimeter) {
        em_pixels = face.size * dpi / 25.4f;
    }
    const float line_height = em_pixels * float(spacing) / float(em);
    const int lines = std::max(1, int(std::lround(box.Height / line_height)));
    std::vector<LineInk> ink;
    if (!FindTextInk(graphics, shown, font, layout, format, lines, &ink)) {
        return false;
    }
    int thickness = int(std::lround(em_pixels / 14.0f));
    if (thickness < 1) {
        thickness = 1;
    }
    for (const LineInk& line : ink) {
        // One clear row between the characters and the line.
        graphics.FillRectangle(brush, line.left, line.base_row + 2, line.right + 1 - line.left,
                               thickness);
    }
    return true;
}

}  // namespace

void DrawTextLine(Graphics& graphics, const CString& text, const TextFont& font,
                  const RectF& layout, const StringFormat* format, const Brush* brush) {
    const bool underline = (font.style & FontStyleUnderline) != 0;
    const int style = font.style & ~FontStyleUnderline;
    Font drawn(font.family, font.size, style, Unit(font.unit));
    CString shown =
        IsSingleLine(format) ? CutTextLine(graphics, text, drawn, layout, format) : text;
    TextFont plain = font;
    plain.style = style;
    if (underline && !shown.IsEmpty() &&
        !DrawUnderline(graphics, shown, plain, drawn, layout, format, brush)) {
        // No ink found (no scratch picture): GDI+ underlines the text itself.
        Font underlined(font.family, font.size, font.style, Unit(font.unit));
        graphics.DrawString(shown, shown.GetLength(), &underlined, layout, format, brush);
        return;
    }
    graphics.DrawString(shown, shown.GetLength(), &drawn, layout, format, brush);
}
