// Thin C++ classes over the flat GDI+ API. Wine's <gdiplus.h> declares only the flat functions
// (Gdiplus::DllExports::Gdip...) and an empty Color; the classes the program uses are here, each a
// handle to the flat object with the status of its last call.
#pragma once

#include <windows.h>
#include <objidl.h>

// Wine's Color has no members; ours takes its place.
#define _GDIPLUSCOLOR_H
namespace Gdiplus {
// Wraps flat GDI+ handles so that each C++ object owns one handle and releases it in its
// destructor, which is why copying is deleted throughout. The colour types come before the include
// of <gdiplus.h>, and the wrappers after it, since they use its flat functions. A session object
// must be alive first; then images, fonts, formats, brushes and regions are built and lent to
// Graphics, which passes their native() handles to the drawing and measuring calls. Constructors
// don't report failure by throwing: a failed one normally leaves a null handle, and where a status
// is kept it holds the reason.
typedef DWORD ARGB;
enum ColorChannelFlags {
    ColorChannelFlagsC,
    ColorChannelFlagsM,
    ColorChannelFlagsY,
    ColorChannelFlagsK,
    ColorChannelFlagsLast
};

// A colour held as one 32-bit value, alpha in the top byte, then red, green and blue, which is the
// form the flat calls take.
class Color {
public:
    enum { AlphaShift = 24, RedShift = 16, GreenShift = 8, BlueShift = 0 };

    // Opaque black, not transparent: the alpha byte is 255.
    Color() : argb_(0xFF000000u) {}
    explicit Color(ARGB argb) : argb_(argb) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}

    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        // Each byte is widened to ARGB before the shift; a plain BYTE would be promoted to signed
        // int, and 255 << 24 does not fit there. Example: (255, 0x12, 0x34, 0x56) gives
        // 0xFF123456.
        return (ARGB(a) << AlphaShift) | (ARGB(r) << RedShift) | (ARGB(g) << GreenShift) |
               (ARGB(b) << BlueShift);
    }

    ARGB GetValue() const { return argb_; }
    void SetValue(ARGB argb) { argb_ = argb; }
    // The cast to BYTE drops the channels above the wanted one, so no mask is needed.
    BYTE GetA() const { return BYTE(argb_ >> AlphaShift); }
    BYTE GetR() const { return BYTE(argb_ >> RedShift); }
    BYTE GetG() const { return BYTE(argb_ >> GreenShift); }
    BYTE GetB() const { return BYTE(argb_ >> BlueShift); }
    // COLORREF has red in the low byte, the reverse of ARGB, and no alpha: 0xFF123456 becomes
    // 0x00563412.
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }

private:
    ARGB argb_;
};
}  // namespace Gdiplus

#include <gdiplus.h>

namespace Gdiplus {

// GdiplusStartup for the lifetime of the object. Every GDI+ object must be created after it and
// destroyed before it ends.
class GdiplusSession {
public:
    GdiplusSession() {
        GdiplusStartupInput input;
        // The null output argument goes with the default input, which leaves GDI+'s own background
        // thread on; suppressing that thread would require an output structure.
        status_ = GdiplusStartup(&token_, &input, nullptr);
    }
    ~GdiplusSession() {
        // Only a successful start is paired with a shutdown; after a failed one there is no valid
        // token to pass.
        if (status_ == Ok) {
            GdiplusShutdown(token_);
        }
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

    Status GetStatus() const { return status_; }

private:
    ULONG_PTR token_ = 0;
    Status status_ = GenericError;
};

// Base for anything held as a GpImage. The destructor is virtual and disposes of the handle for
// Bitmap too, so a Bitmap may be deleted through an Image pointer.
class Image {
public:
    virtual ~Image() {
        if (image_) {
            DllExports::GdipDisposeImage(image_);
        }
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    UINT GetWidth() {
        // Stays 0 when the call fails without writing, so a width of 0 should be checked against
        // GetLastStatus().
        UINT width = 0;
        SetStatus(DllExports::GdipGetImageWidth(image_, &width));
        return width;
    }
    UINT GetHeight() {
        UINT height = 0;
        SetStatus(DllExports::GdipGetImageHeight(image_, &height));
        return height;
    }
    // Reading the status also resets it to Ok, so a second call in a row returns Ok. Keep the
    // result if it is needed twice.
    Status GetLastStatus() {
        Status last = last_status_;
        last_status_ = Ok;
        return last;
    }
    GpImage* native() const { return image_; }

    // Decodes an image from a stream; the image keeps a reference to the stream. Check
    // GetLastStatus().
    static Image* FromStream(IStream* stream) {
        GpImage* image = nullptr;
        Status status =
            stream ? DllExports::GdipLoadImageFromStream(stream, &image) : InvalidParameter;
        // The result is an object even when decoding failed, with a null native() and the failure
        // as its status. The caller deletes it.
        return new Image(image, status);
    }

protected:
    Image() = default;
    Image(GpImage* image, Status status) : image_(image), last_status_(status) {}

    // Records failures only, so a later success does not hide an earlier error: if GetWidth()
    // fails and GetHeight() succeeds, GetLastStatus() still gives the failure from GetWidth().
    Status SetStatus(Status status) {
        if (status != Ok) {
            last_status_ = status;
        }
        return status;
    }

    GpImage* image_ = nullptr;
    Status last_status_ = Ok;
};

class Bitmap : public Image {
public:
    // Decodes an image (PNG, GIF, BMP ...) from a stream. Check GetLastStatus().
    explicit Bitmap(IStream* stream) {
        // The flat call wants a GpBitmap**, which image_ cannot supply; the local takes the handle
        // and is then stored as its base type.
        GpBitmap* bitmap = nullptr;
        last_status_ =
            stream ? DllExports::GdipCreateBitmapFromStream(stream, &bitmap) : InvalidParameter;
        image_ = bitmap;
    }
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
        GpBitmap* bitmap = nullptr;
        // Stride 0 with a null pixel pointer makes GDI+ allocate the pixel memory itself, so no
        // caller buffer has to outlive the bitmap.
        last_status_ =
            DllExports::GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap);
        image_ = bitmap;
    }
    static Bitmap* FromStream(IStream* stream) { return new Bitmap(stream); }

    Status GetPixel(INT x, INT y, Color* color) {
        ARGB argb = 0;
        Status status = SetStatus(DllExports::GdipBitmapGetPixel(bitmap(), x, y, &argb));
        // On failure the caller's colour is left as it was; a null `color` is accepted and just
        // yields the status.
        if (status == Ok && color) {
            color->SetValue(argb);
        }
        return status;
    }
    Status SetPixel(INT x, INT y, const Color& color) {
        return SetStatus(DllExports::GdipBitmapSetPixel(bitmap(), x, y, color.GetValue()));
    }
    // The new HBITMAP is independent of this object and belongs to the caller, who frees it with
    // DeleteObject.
    Status GetHBITMAP(const Color& background, HBITMAP* out) {
        return SetStatus(
            DllExports::GdipCreateHBITMAPFromBitmap(bitmap(), out, background.GetValue()));
    }
    // The caller owns the icon and frees it with DestroyIcon.
    Status GetHICON(HICON* out) {
        return SetStatus(DllExports::GdipCreateHICONFromBitmap(bitmap(), out));
    }

private:
    // The downcast holds because both constructors store nothing but a GpBitmap in image_.
    GpBitmap* bitmap() const { return static_cast<GpBitmap*>(image_); }
};

inline RectF MakeRectF(REAL x, REAL y, REAL width, REAL height) {
    RectF rect;
    rect.X = x;
    rect.Y = y;
    rect.Width = width;
    rect.Height = height;
    return rect;
}

class FontFamily {
public:
    // Holds no family yet reports Ok, so IsAvailable() is the test to use for an object made this
    // way.
    FontFamily() = default;
    // Status FontFamilyNotFound (14) when the system has no such face.
    explicit FontFamily(const WCHAR* name) {
        last_status_ = DllExports::GdipCreateFontFamilyFromName(name, nullptr, &family_);
    }
    ~FontFamily() {
        if (family_) {
            DllExports::GdipDeleteFontFamily(family_);
        }
    }
    FontFamily(const FontFamily&) = delete;
    FontFamily& operator=(const FontFamily&) = delete;

    BOOL IsAvailable() const { return family_ != nullptr; }
    Status GetLastStatus() const { return last_status_; }
    // `name` needs room for LF_FACESIZE characters; as a parameter it is a plain pointer, so the
    // compiler does not check the size. The status is returned but not recorded.
    Status GetFamilyName(WCHAR name[LF_FACESIZE], LANGID language = 0) const {
        return DllExports::GdipGetFamilyName(family_, name, language);
    }
    GpFontFamily* native() const { return family_; }

private:
    GpFontFamily* family_ = nullptr;
    Status last_status_ = Ok;
};

class Font {
public:
    Font(const FontFamily* family, REAL size, INT style = FontStyleRegular, Unit unit = UnitPoint) {
        // A family that was not found gives InvalidParameter here; the underlying reason remains
        // in the family's own status.
        last_status_ = family && family->native()
                           ? DllExports::GdipCreateFont(family->native(), size, style, unit, &font_)
                           : InvalidParameter;
    }
    ~Font() {
        if (font_) {
            DllExports::GdipDeleteFont(font_);
        }
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    BOOL IsAvailable() const { return font_ != nullptr; }
    Status GetLastStatus() const { return last_status_; }
    // The size is in the unit given to the constructor, not converted to pixels; 0 means there is
    // no font.
    REAL GetSize() const {
        REAL size = 0;
        if (font_) {
            DllExports::GdipGetFontSize(font_, &size);
        }
        return size;
    }
    GpFont* native() const { return font_; }

private:
    GpFont* font_ = nullptr;
    Status last_status_ = Ok;
};

class StringFormat {
public:
    explicit StringFormat(INT flags = 0, LANGID language = LANG_NEUTRAL) {
        last_status_ = DllExports::GdipCreateStringFormat(flags, language, &format_);
    }
    // Takes a pointer because the copy constructor is deleted. A null or handle-less source gives
    // an object with InvalidParameter rather than a default format.
    explicit StringFormat(const StringFormat* other) {
        last_status_ = other && other->format_
                           ? DllExports::GdipCloneStringFormat(other->format_, &format_)
                           : InvalidParameter;
    }
    ~StringFormat() {
        if (format_) {
            DllExports::GdipDeleteStringFormat(format_);
        }
    }
    StringFormat(const StringFormat&) = delete;
    StringFormat& operator=(const StringFormat&) = delete;

    // The caller deletes the copy, and should check its status, since a failed clone is still a
    // non-null object.
    StringFormat* Clone() const { return new StringFormat(this); }
    Status SetAlignment(StringAlignment align) {
        return Set(DllExports::GdipSetStringFormatAlign(format_, align));
    }
    StringAlignment GetAlignment() const {
        // The fallback returned if the query fails without writing; such a failure is not recorded
        // in last_status_.
        StringAlignment align = StringAlignmentNear;
        DllExports::GdipGetStringFormatAlign(format_, &align);
        return align;
    }
    Status SetLineAlignment(StringAlignment align) {
        return Set(DllExports::GdipSetStringFormatLineAlign(format_, align));
    }
    StringAlignment GetLineAlignment() const {
        StringAlignment align = StringAlignmentNear;
        DllExports::GdipGetStringFormatLineAlign(format_, &align);
        return align;
    }
    // Replaces the whole set of flags. To add one, combine it with the current set:
    // SetFormatFlags(GetFormatFlags() | StringFormatFlagsNoWrap).
    Status SetFormatFlags(INT flags) {
        return Set(DllExports::GdipSetStringFormatFlags(format_, flags));
    }
    INT GetFormatFlags() const {
        INT flags = 0;
        DllExports::GdipGetStringFormatFlags(format_, &flags);
        return flags;
    }
    // Call this before Graphics::MeasureCharacterRanges, which measures the ranges stored in the
    // format and fills one region for each.
    Status SetMeasurableCharacterRanges(INT count, const CharacterRange* ranges) {
        return Set(
            DllExports::GdipSetStringFormatMeasurableCharacterRanges(format_, count, ranges));
    }
    Status GetLastStatus() const { return last_status_; }
    GpStringFormat* native() const { return format_; }

private:
    // Keeps the latest failure. Unlike Image and Graphics, this class never resets it, so one
    // failed setter shows in GetLastStatus() for the rest of the object's life.
    Status Set(Status status) {
        if (status != Ok) {
            last_status_ = status;
        }
        return status;
    }
    GpStringFormat* format_ = nullptr;
    Status last_status_ = Ok;
};

// Owns the handle for whichever kind of brush a derived class creates; the protected constructor
// keeps it from being created on its own.
class Brush {
public:
    virtual ~Brush() {
        if (brush_) {
            DllExports::GdipDeleteBrush(brush_);
        }
    }
    Brush(const Brush&) = delete;
    Brush& operator=(const Brush&) = delete;
    GpBrush* native() const { return brush_; }
    Status GetLastStatus() const { return last_status_; }

protected:
    Brush() = default;
    GpBrush* brush_ = nullptr;
    Status last_status_ = Ok;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) {
        GpSolidFill* fill = nullptr;
        last_status_ = DllExports::GdipCreateSolidFill(color.GetValue(), &fill);
        brush_ = fill;
    }
    Status SetColor(const Color& color) {
        // The cast relies on the constructor having stored a GpSolidFill. The result goes to the
        // caller only; GetLastStatus() keeps reporting on the creation.
        return DllExports::GdipSetSolidFillColor(static_cast<GpSolidFill*>(brush_),
                                                 color.GetValue());
    }
};

class Pen {
public:
    explicit Pen(const Color& color, REAL width = 1.0f) {
        // UnitWorld makes the width follow the world transform: under a scale of 2, a pen of width
        // 1 draws twice as thick.
        last_status_ = DllExports::GdipCreatePen1(color.GetValue(), width, UnitWorld, &pen_);
    }
    ~Pen() {
        if (pen_) {
            DllExports::GdipDeletePen(pen_);
        }
    }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;
    GpPen* native() const { return pen_; }

private:
    GpPen* pen_ = nullptr;
    Status last_status_ = Ok;
};

// Default construction makes it usable in plain arrays, as MeasureCharacterRanges expects. No
// status is kept; a failed creation shows as a null native().
class Region {
public:
    Region() { DllExports::GdipCreateRegion(&region_); }
    ~Region() {
        if (region_) {
            DllExports::GdipDeleteRegion(region_);
        }
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    GpRegion* native() const { return region_; }

private:
    GpRegion* region_ = nullptr;
};

// Draws on a device context it does not own: the caller releases the HDC, and only after this
// object is destroyed.
class Graphics {
public:
    explicit Graphics(HDC dc) { last_status_ = DllExports::GdipCreateFromHDC(dc, &graphics_); }
    ~Graphics() {
        if (graphics_) {
            DllExports::GdipDeleteGraphics(graphics_);
        }
    }
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }

    // Returns the latest failure since the previous call and clears it, so one check can cover a
    // run of drawing calls.
    Status GetLastStatus() {
        Status last = last_status_;
        last_status_ = Ok;
        return last;
    }

    // The whole image at (x, y) in its own pixel size.
    Status DrawImage(Image* image, INT x, INT y) {
        if (!image || !image->native()) {
            return Set(InvalidParameter);
        }
        // Passing the size explicitly avoids GDI+'s scaling by resolution, under which a 100-pixel
        // image marked 192 dpi would come out 50 pixels wide on a 96 dpi surface.
        return Set(DllExports::GdipDrawImageRectI(graphics_, image->native(), x, y,
                                                  INT(image->GetWidth()), INT(image->GetHeight())));
    }
    // The whole image stretched into the rectangle.
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
        if (!image || !image->native()) {
            return Set(InvalidParameter);
        }
        return Set(DllExports::GdipDrawImageRectI(graphics_, image->native(), x, y, width, height));
    }
    // A source rectangle of the image into a destination rectangle.
    Status DrawImage(Image* image, const RectF& dest, REAL sx, REAL sy, REAL sw, REAL sh,
                     Unit unit) {
        if (!image || !image->native()) {
            return Set(InvalidParameter);
        }
        // `unit` applies to the source rectangle only. The three nulls mean no image attributes,
        // no abort callback and no callback data.
        return Set(DllExports::GdipDrawImageRectRect(graphics_, image->native(), dest.X, dest.Y,
                                                     dest.Width, dest.Height, sx, sy, sw, sh, unit,
                                                     nullptr, nullptr, nullptr));
    }
    // A `length` of -1 means the text is null-terminated. The format may be null for default
    // layout, while font and brush are required.
    Status DrawString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                      const StringFormat* format, const Brush* brush) {
        if (!font || !font->native() || !brush || !brush->native()) {
            return Set(InvalidParameter);
        }
        return Set(DllExports::GdipDrawString(graphics_, text, length, font->native(), &layout,
                                              format ? format->native() : nullptr,
                                              brush->native()));
    }
    Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layout,
                         const StringFormat* format, RectF* bounds) {
        if (!font || !font->native()) {
            return Set(InvalidParameter);
        }
        // The last two nulls decline the counts of characters fitted and lines filled; only the
        // bounding box is returned.
        return Set(DllExports::GdipMeasureString(graphics_, text, length, font->native(), &layout,
                                                 format ? format->native() : nullptr, bounds,
                                                 nullptr, nullptr));
    }
    Status MeasureCharacterRanges(const WCHAR* text, INT length, const Font* font,
                                  const RectF& layout, const StringFormat* format, INT count,
                                  Region* regions) {
        // The format is required here because it carries the ranges. The limit of 32 matches the
        // local array below, so a count of 33 is refused before anything is written.
        if (!font || !font->native() || !format || count <= 0 || count > 32) {
            return Set(InvalidParameter);
        }
        GpRegion* natives[32];
        for (INT i = 0; i < count; ++i) {
            // The flat call wants a contiguous array of handles, so they are gathered from the
            // wrappers. `regions` must have at least `count` elements; the results land in those
            // same objects, ready for GetRegionBounds().
            natives[i] = regions[i].native();
        }
        return Set(DllExports::GdipMeasureCharacterRanges(
            graphics_, text, length, font->native(), &layout, format->native(), count, natives));
    }
    // Turns a measured region into a rectangle; the graphics object is needed because the bounds
    // are expressed in its coordinates.
    Status GetRegionBounds(const Region& region, RectF* bounds) {
        return Set(DllExports::GdipGetRegionBounds(region.native(), graphics_, bounds));
    }
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
        return Set(DllExports::GdipFillRectangleI(graphics_, brush->native(), x, y, width, height));
    }
    Status SetTextRenderingHint(TextRenderingHint hint) {
        return Set(DllExports::GdipSetTextRenderingHint(graphics_, hint));
    }
    GpGraphics* native() const { return graphics_; }

private:
    // Lets a method return its own status while a failure also stays on record until
    // GetLastStatus() reads it.
    Status Set(Status status) {
        if (status != Ok) {
            last_status_ = status;
        }
        return status;
    }
    GpGraphics* graphics_ = nullptr;
    Status last_status_ = Ok;
};

}  // namespace Gdiplus
