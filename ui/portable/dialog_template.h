// Reading dialog templates (DLGTEMPLATE / DLGTEMPLATEEX and their items) from resource bytes, and
// the arithmetic of laying a template out at a fixed resolution. Every reader is bounded by the
// size of the resource and fails (nullptr / false) on truncated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dlgtpl {

constexpr uint32_t kExtendedSignature = 0xFFFF0001u;  // dlgVer 1, signature 0xFFFF
constexpr uint32_t kStyleSetFont = 0x40;              // DS_SETFONT

struct Bytes {
    const uint8_t* data;
    size_t size;
};

bool IsExtended(Bytes t);

// Header fields of an extended template.
struct Header {
    uint32_t ex_style = 0;
    uint32_t style = 0;
    uint16_t item_count = 0;
    int16_t cx = 0;
    int16_t cy = 0;
};
bool ReadHeader(Bytes t, Header* out);

// The template's font as the re-layout uses it.
struct Font {
    uint16_t points = 8;
    bool has_menu = false;
    uint16_t weight = 400;
    bool italic = false;
    std::u16string face = u"Tahoma";
};
// Without DS_SETFONT the font is Tahoma 8, weight 400. The face is not checked against the
// system here (the Win32 side does that).
bool ParseFont(Bytes t, Font* out);

// Items: offsets into the template (0 = none). Both template forms are accepted for the first
// item and the item count.
int ItemCount(Bytes t);
size_t FirstItem(Bytes t);
size_t NextItem(Bytes t, size_t item);  // extended items only

struct Item {
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
};
bool ReadItem(Bytes t, size_t item, Item* out);

// Layout arithmetic. All roundings add 0.5 and truncate toward zero.
// Point sizes above 0x7FFF are negative 16-bit numbers and count by their magnitude.
uint16_t NormalisePoints(uint16_t points);
int FontHeight(double points, double dpi);  // 8 points at 96 dpi -> -11
// Dialog base units from the text metrics height and the extent of the 52 letters a-z A-Z.
int BaseUnitX(int extent_of_52_letters);
int ScaleX(int dialog_units, int base_x);  // (int)(v * bx * 0.25 + 0.5)
int ScaleY(int dialog_units, int base_y);  // (int)(v * by * 0.125 + 0.5)

}  // namespace dlgtpl
