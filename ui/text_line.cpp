#include "ui/text_line.h"

#include <cmath>
#include <string>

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

// The first and last columns the characters of `shown` ink when drawn in `layout`, found by
// drawing them once more on a white scratch picture with the same font, format and rendering.
// Measured ranges can be wider than what is drawn (the font drawn has its pixel height rounded),
// which ran underlines past the text.
bool InkColumns(Graphics& graphics, const CString& shown, const Font& font, const RectF& layout,
                const StringFormat* format, int* left, int* right) {
    const int width = int(std::ceil(layout.X + layout.Width)) + 2;
    const int height = int(std::ceil(layout.Y + layout.Height)) + 2;
    if (width <= 0 || height <= 0 || width > 8192 || height > 2048) {
        return false;
    }
    // A picture of the same kind as the one drawn on: GDI+ renders text differently on device
    // pictures and on DIB sections.
    HDC target = nullptr;
    if (DllExports::GdipGetDC(graphics.native(), &target) != Ok || !target) {
        return false;
    }
    HDC scratch = ::CreateCompatibleDC(target);
    HBITMAP picture = ::CreateCompatibleBitmap(target, width, height);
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
    RECT all = {0, 0, width, height};
    ::FillRect(scratch, &all, HBRUSH(::GetStockObject(WHITE_BRUSH)));
    {
        TextRenderingHint hint = TextRenderingHintSystemDefault;
        DllExports::GdipGetTextRenderingHint(graphics.native(), &hint);
        Graphics copy(scratch);
        copy.SetTextRenderingHint(hint);
        SolidBrush black{Color(0xFF000000u)};
        copy.DrawString(shown, shown.GetLength(), &font, layout, format, &black);
    }
    // Read back as 32-bit rows, whatever the picture's own format.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::string bits(size_t(width) * size_t(height) * 4, '\0');
    ::SelectObject(scratch, old);
    int rows = ::GetDIBits(scratch, picture, 0, UINT(height), &bits[0], &info, DIB_RGB_COLORS);
    *left = -1;
    *right = -1;
    const auto* pixels = reinterpret_cast<const unsigned char*>(bits.data());
    for (int x = 0; x < width && rows == height; ++x) {
        for (int y = 0; y < height; ++y) {
            const unsigned char* p = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
            if (p[0] + p[1] + p[2] < 3 * 160) {
                *left = *left < 0 ? x : *left;
                *right = x;
                break;
            }
        }
    }
    ::DeleteObject(picture);
    ::DeleteDC(scratch);
    return *left >= 0;
}

// Draws a 1 px (or, for large faces, thicker) line under the characters `shown` takes in
// `layout`: the line starts and ends where the characters do, measured with the drawn font.
// False (nothing drawn) when the text takes more than one line or the face has no metrics.
bool DrawUnderline(Graphics& graphics, const CString& shown, const TextFont& face, const Font& font,
                   const RectF& layout, const StringFormat* format, const Brush* brush) {
    RectF box = MeasureTextLine(graphics, shown, font, layout, format);
    if (box.Width <= 0 || !face.family || !face.family->native()) {
        return false;
    }
    UINT16 em = 0, ascent = 0, spacing = 0;
    REAL dpi = 96;
    if (DllExports::GdipGetEmHeight(face.family->native(), face.style, &em) != Ok || !em ||
        DllExports::GdipGetCellAscent(face.family->native(), face.style, &ascent) != Ok ||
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
    if (box.Height > 1.5f * line_height) {
        return false;  // wrapped onto more lines
    }
    // The line's top as the format places it in the box (measured ranges may leave out the
    // vertical alignment).
    float line_top = layout.Y;
    if (format) {
        StringAlignment vertical = format->GetLineAlignment();
        if (vertical == StringAlignmentCenter) {
            line_top += (layout.Height - line_height) / 2;
        } else if (vertical == StringAlignmentFar) {
            line_top += layout.Height - line_height;
        }
    }
    float baseline = line_top + em_pixels * float(ascent) / float(em);
    int thickness = int(std::lround(em_pixels / 14.0f));
    if (thickness < 1) {
        thickness = 1;
    }
    int top = int(std::lround(baseline)) + 1;
    int left = int(std::lround(box.X));
    int right = int(std::lround(box.X + box.Width));
    int ink_left = 0, ink_right = 0;
    if (InkColumns(graphics, shown, font, layout, format, &ink_left, &ink_right)) {
        left = ink_left;
        right = ink_right + 1;
    }
    graphics.FillRectangle(brush, left, top, right - left, thickness);
    return true;
}

}  // namespace

void DrawTextLine(Graphics& graphics, const CString& text, const TextFont& font,
                  const RectF& layout, const StringFormat* format, const Brush* brush) {
    const bool underline = (font.style & FontStyleUnderline) != 0;
    const int style = font.style & ~FontStyleUnderline;
    Font drawn(font.family, font.size, style, Unit(font.unit));
    CString shown = IsSingleLine(format) ? CutTextLine(graphics, text, drawn, layout, format) : text;
    TextFont plain = font;
    plain.style = style;
    if (underline && !shown.IsEmpty() &&
        !DrawUnderline(graphics, shown, plain, drawn, layout, format, brush)) {
        // Lines of a wrapped text: GDI+ underlines each of them itself.
        Font underlined(font.family, font.size, font.style, Unit(font.unit));
        graphics.DrawString(shown, shown.GetLength(), &underlined, layout, format, brush);
        return;
    }
    graphics.DrawString(shown, shown.GetLength(), &drawn, layout, format, brush);
}
