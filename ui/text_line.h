// Texts of the skinned controls drawn with GDI+: one-line texts cut to their box.
#pragma once

#include "compat/afx/afxwin.h"
#include "compat/gdiplus/gdiplus_classes.h"

// One line only: DrawTextLine cuts a text wider than its box instead of wrapping it.
void SetSingleLine(Gdiplus::StringFormat* format);

// The font a text line is drawn in (the family is borrowed).
struct TextFont {
    Gdiplus::FontFamily* family;
    float size;
    int style;  // FontStyle bits
    int unit;
};

// Draws `text` in `layout` as DrawString does, except that:
// - under a single-line format a text wider than the box keeps as many whole characters as fit,
//   with "..." after them (CutTextLine);
// - an underline is drawn under the characters of each line only, one clear row below the
//   line's baseline; both are found from the ink of a scratch drawing of the same text.
void DrawTextLine(Gdiplus::Graphics& graphics, const CString& text, const TextFont& font,
                  const Gdiplus::RectF& layout, const Gdiplus::StringFormat* format,
                  const Gdiplus::Brush* brush);

// The text DrawTextLine shows: `text` itself when it fits `layout` with the space DrawString
// keeps on both sides of a line, otherwise the longest start of it that fits with "..." after it.
CString CutTextLine(Gdiplus::Graphics& graphics, const CString& text, const Gdiplus::Font& font,
                    const Gdiplus::RectF& layout, const Gdiplus::StringFormat* format);

// The box the characters of `text` take in `layout` (empty for an empty text).
Gdiplus::RectF MeasureTextLine(Gdiplus::Graphics& graphics, const CString& text,
                               const Gdiplus::Font& font, const Gdiplus::RectF& layout,
                               const Gdiplus::StringFormat* format);
