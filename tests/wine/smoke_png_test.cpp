// A PNG resource decoded through GDI+.
#include "wine_gtest.h"

#include <windows.h>
#include <cstring>

#include "compat/gdiplus/gdiplus_classes.h"

namespace {

// Copies a PNG resource into a moveable memory block and wraps it in a stream that owns it.
IStream* OpenPngResource(int id) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
    if (!found) {
        return nullptr;
    }
    DWORD size = SizeofResource(module, found);
    const void* data = LockResource(LoadResource(module, found));
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!data || !block) {
        return nullptr;
    }
    // A moveable block is known only by its handle, so it must be locked to get an address for the
    // copy.
    memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE makes the final Release of the stream free the block. That handover happens only on
    // success, so the failure path still owns the block and frees it.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return nullptr;
    }
    return stream;
}

TEST(SmokePng, ResourceDecodesThroughGdiplus) {
    Gdiplus::GdiplusSession gdiplus;
    ASSERT_EQ(gdiplus.GetStatus(), Gdiplus::Ok);
    IStream* stream = OpenPngResource(101);
    ASSERT_NE(stream, nullptr);
    {
        // The inner scope destroys the bitmap before the stream it reads from is released, and
        // while the session, declared first and so destroyed last, still exists.
        Gdiplus::Bitmap bitmap(stream);
        ASSERT_EQ(bitmap.GetLastStatus(), Gdiplus::Ok);
        EXPECT_EQ(bitmap.GetWidth(), 4u);
        EXPECT_EQ(bitmap.GetHeight(), 3u);
        Gdiplus::Color marked, background;
        // Arguments are x then y: the third column of the second row, inside the 4x3 image.
        ASSERT_EQ(bitmap.GetPixel(2, 1, &marked), Gdiplus::Ok);
        ASSERT_EQ(bitmap.GetPixel(0, 0, &background), Gdiplus::Ok);
        // Values are packed as ARGB, so this is alpha FF, red E0, green 70, blue 20.
        EXPECT_EQ(marked.GetValue(), 0xFFE07020u);
        EXPECT_EQ(background.GetValue(), 0xFF3366CCu);
    }
    stream->Release();
}

// Exercises the early return taken when FindResourceW finds no match, before any memory is
// allocated.
TEST(SmokePng, MissingResourceIsNotFound) {
    EXPECT_EQ(OpenPngResource(9999), nullptr);
}

}  // namespace
