#include "ui/text_line.h"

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

// The longest start of `text` that, with "..." after it, fits `width`; the whole text when it
// fits as it is.
CString FitToWidth(Graphics& graphics, const CString& text, const Font& font, const RectF& layout,
                   const StringFormat* format) {
    RectF wide = layout;
    wide.Width = 1e6f;
    auto width_of = [&](const CString& candidate) {
        return MeasureTextLine(graphics, candidate, font, wide, format).Width;
    };
    if (width_of(text) <= layout.Width) {
        return text;
    }
    int low = 0, high = text.GetLength() - 1;  // the answer keeps `low` characters
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (width_of(text.Left(middle) + L"...") <= layout.Width) {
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

}  // namespace

void DrawTextLine(Graphics& graphics, const CString& text, const TextFont& font,
                  const RectF& layout, const StringFormat* format, const Brush* brush) {
    Font drawn(font.family, font.size, font.style, Unit(font.unit));
    CString shown = IsSingleLine(format) ? FitToWidth(graphics, text, drawn, layout, format) : text;
    graphics.DrawString(shown, shown.GetLength(), &drawn, layout, format, brush);
}
