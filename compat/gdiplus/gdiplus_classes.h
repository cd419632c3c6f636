// Thin C++ classes over the flat GDI+ API. Wine's <gdiplus.h> declares only the flat functions
// (Gdiplus::DllExports::Gdip...) and an empty Color; the classes the program uses are here, each a
// handle to the flat object with the status of its last call.
#pragma once

#include <windows.h>
#include <objidl.h>

// Wine's Color has no members; ours takes its place.
#define _GDIPLUSCOLOR_H
namespace Gdiplus {
typedef DWORD ARGB;
enum ColorChannelFlags {
    ColorChannelFlagsC,
    ColorChannelFlagsM,
    ColorChannelFlagsY,
    ColorChannelFlagsK,
    ColorChannelFlagsLast
};

class Color {
public:
    enum { AlphaShift = 24, RedShift = 16, GreenShift = 8, BlueShift = 0 };

    Color() : argb_(0xFF000000u) {}
    explicit Color(ARGB argb) : argb_(argb) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}

    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return (ARGB(a) << AlphaShift) | (ARGB(r) << RedShift) | (ARGB(g) << GreenShift) |
               (ARGB(b) << BlueShift);
    }

    ARGB GetValue() const { return argb_; }
    void SetValue(ARGB argb) { argb_ = argb; }
    BYTE GetA() const { return BYTE(argb_ >> AlphaShift); }
    BYTE GetR() const { return BYTE(argb_ >> RedShift); }
    BYTE GetG() const { return BYTE(argb_ >> GreenShift); }
    BYTE GetB() const { return BYTE(argb_ >> BlueShift); }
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
        status_ = GdiplusStartup(&token_, &input, nullptr);
    }
    ~GdiplusSession() {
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
        UINT width = 0;
        SetStatus(DllExports::GdipGetImageWidth(image_, &width));
        return width;
    }
    UINT GetHeight() {
        UINT height = 0;
        SetStatus(DllExports::GdipGetImageHeight(image_, &height));
        return height;
    }
    Status GetLastStatus() {
        Status last = last_status_;
        last_status_ = Ok;
        return last;
    }
    GpImage* native() const { return image_; }

protected:
    Image() = default;
    Image(GpImage* image, Status status) : image_(image), last_status_(status) {}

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
        GpBitmap* bitmap = nullptr;
        last_status_ =
            stream ? DllExports::GdipCreateBitmapFromStream(stream, &bitmap) : InvalidParameter;
        image_ = bitmap;
    }
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB) {
        GpBitmap* bitmap = nullptr;
        last_status_ =
            DllExports::GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap);
        image_ = bitmap;
    }
    static Bitmap* FromStream(IStream* stream) { return new Bitmap(stream); }

    Status GetPixel(INT x, INT y, Color* color) {
        ARGB argb = 0;
        Status status = SetStatus(DllExports::GdipBitmapGetPixel(bitmap(), x, y, &argb));
        if (status == Ok && color) {
            color->SetValue(argb);
        }
        return status;
    }
    Status SetPixel(INT x, INT y, const Color& color) {
        return SetStatus(DllExports::GdipBitmapSetPixel(bitmap(), x, y, color.GetValue()));
    }
    Status GetHBITMAP(const Color& background, HBITMAP* out) {
        return SetStatus(
            DllExports::GdipCreateHBITMAPFromBitmap(bitmap(), out, background.GetValue()));
    }

private:
    GpBitmap* bitmap() const { return static_cast<GpBitmap*>(image_); }
};

}  // namespace Gdiplus
