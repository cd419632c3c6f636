// The tile panel on its own: its background read back from the screen (the list's skin, or a
// context its caller keeps, at the caller's offset, taken relative to the caller's origin or
// not), and the texts of a found computer's record against the UTF-8 codec.
#include "wine_gtest.h"

#include "ui_test_support.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "clientui/tile_panel.h"
#include "compat/utf8/portable/utf8.h"
#include "core/scoped_win.h"
#include "res/server_list_ids.h"
#include "ui/png_resources.h"
#include "ui/skin_background.h"

using ui_test::RepaintedPixel;

namespace {

// The caller's picture: every point has a colour of its own, so a pixel read back tells from
// where in the picture it came.
constexpr int kPatternWidth = 1024, kPatternHeight = 512;
COLORREF PatternAt(int x, int y) {
    return RGB(x & 0xFF, y & 0xFF, 0x40 + ((x >> 8) << 2) + (y >> 8));
}

class CallerPicture {
public:
    CallerPicture() {
        HDC screen = ::GetDC(nullptr);
        dc_ = ::CreateCompatibleDC(screen);
        ::ReleaseDC(nullptr, screen);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = kPatternWidth;
        info.bmiHeader.biHeight = -kPatternHeight;  // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap_) {
            auto* pixels = static_cast<DWORD*>(bits);
            for (int y = 0; y < kPatternHeight; ++y) {
                for (int x = 0; x < kPatternWidth; ++x) {
                    const COLORREF c = PatternAt(x, y);
                    pixels[y * kPatternWidth + x] =
                        (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
                }
            }
            old_ = ::SelectObject(dc_, bitmap_);
        }
    }
    ~CallerPicture() {
        if (old_) {
            ::SelectObject(dc_, old_);
        }
        ::DeleteObject(bitmap_);
        ::DeleteDC(dc_);
    }
    bool ok() const { return bitmap_ != nullptr; }
    CDC* dc() { return CDC::FromHandle(dc_); }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

class TilePanel : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.CreateEx(0, L"Static", L"", WS_POPUP | WS_VISIBLE,
                                   CRect(kHostX, kHostY, kHostX + 760, kHostY + 480), nullptr, 0));
        ASSERT_TRUE(panel_.CreatePanel(CRect(kPanelX, kPanelY, kPanelX + 700, kPanelY + 404),
                                       &host_, IDC_SL_PANEL));
        panel_.SetBackgroundPicture();  // as the list window does right after creation
        ui_test::PumpFor(50);
    }
    void TearDown() override {
        if (panel_.m_hWnd) {
            panel_.DestroyWindow();
        }
        if (host_.m_hWnd) {
            host_.DestroyWindow();
        }
    }
    COLORREF Pixel(int x, int y) { return RepaintedPixel(panel_.m_hWnd, x, y); }

    static constexpr int kHostX = 30, kHostY = 20, kPanelX = 23, kPanelY = 41;
    CWnd host_;
    CCustomScrollWnd panel_;
};

// Points of the client area across the panel, corners included.
const POINT kProbes[] = {{0, 0}, {1, 0}, {0, 1}, {200, 17}, {345, 202}, {600, 300}, {680, 403}};

TEST_F(TilePanel, PaintsTheCallersContextFromItsOffset) {
    CallerPicture picture;
    ASSERT_TRUE(picture.ok());
    CRect window;
    panel_.GetWindowRect(&window);
    const CPoint hostOrigin = ClientOriginOnScreen(host_.m_hWnd);
    const struct {
        const char* what;
        BOOL relative;
        int x, y;
        CPoint source;  // where the panel's client origin reads the picture
    } cases[] = {
        {"a point in the picture", FALSE, 37, 11, CPoint(37, 11)},
        {"the picture's origin", FALSE, 0, 0, CPoint(0, 0)},
        // The caller's client origin on the screen: the panel shows the piece of the caller's
        // picture that lies under it.
        {"relative to the host's origin", TRUE, hostOrigin.x, hostOrigin.y,
         CPoint(kPanelX, kPanelY)},
        {"relative to a point left of and above the panel", TRUE, window.left - 250,
         window.top - 90, CPoint(250, 90)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(panel_.SetBackgroundDC(c.relative, picture.dc(), c.x, c.y));
        for (const POINT& p : kProbes) {
            EXPECT_EQ(Pixel(p.x, p.y), PatternAt(c.source.x + p.x, c.source.y + p.y))
                << "at " << p.x << "," << p.y;
        }
    }
    EXPECT_TRUE(ui_test::SaveWindowPictureIfAsked(host_.m_hWnd, u"TilePanelCallersContext.png"));
}

// The list's skin, as before a caller's context; and back to it.
TEST_F(TilePanel, PaintsTheListsSkinAndTakesItBackAfterACallersContext) {
    MemoryDC skin;
    ImagePtr image = LoadPngImage(IDP_SERVER_LIST_BACKGROUND);
    ASSERT_TRUE(image);
    HDC screen = ::GetDC(nullptr);
    ASSERT_TRUE(skin.Create(screen, int(image->GetWidth()), int(image->GetHeight())));
    ::ReleaseDC(nullptr, screen);
    DrawImageToDC(image.get(), skin.dc());
    for (const POINT& p : kProbes) {
        EXPECT_EQ(Pixel(p.x, p.y), ::GetPixel(skin.dc(), p.x, p.y)) << "at " << p.x << "," << p.y;
    }
    CallerPicture picture;
    ASSERT_TRUE(picture.ok());
    panel_.SetBackgroundDC(FALSE, picture.dc(), 5, 6);
    EXPECT_EQ(Pixel(10, 10), PatternAt(15, 16));
    panel_.SetBackgroundPicture();
    for (const POINT& p : kProbes) {
        EXPECT_EQ(Pixel(p.x, p.y), ::GetPixel(skin.dc(), p.x, p.y)) << "at " << p.x << "," << p.y;
    }
}

// A found computer's address and identity read as UTF-8 by the one codec, as its name does: a
// roster computer's address is a JID the internet layer gives in UTF-8; a LAN address is ASCII.
TEST(FoundComputerRecord, TextsReadAsTheCodecReadsThem) {
    const char* const rows[] = {
        "198.18.0.2",
        "j\xc3\xbcrgen@example.org/desk",        // ü
        "\xd0\xb4\xd0\xbe\xd0\xbc@example.org",  // Cyrillic, in no Western code page
        "\xf0\x9f\x96\xa5@example.org",          // outside the BMP: a surrogate pair
        "a\xff"
        "b",              // a byte that is never UTF-8
        "\xed\xa0\x80z",  // an encoded surrogate
        "x\xe2\x82",      // a cut sequence at the end
        "",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        cvr::ProbeServerRecord record = {};
        strncpy(record.name, row, sizeof(record.name) - 1);
        strncpy(record.address, row, sizeof(record.address) - 1);
        strncpy(record.id, row, sizeof(record.id) - 1);
        record.fromRoster = 1;
        const cvr::FoundComputer found = FoundFromRecord(record);
        const std::u16string expected = utf8::ToUtf16(row, strlen(row));
        EXPECT_EQ(found.address, expected);
        EXPECT_EQ(found.id, expected);
        EXPECT_EQ(found.fromRoster, 1);
    }
    cvr::ProbeServerRecord jid = {};
    strcpy(jid.address, "j\xc3\xbcrgen@example.org/desk");
    EXPECT_EQ(FoundFromRecord(jid).address, u"j\u00fcrgen@example.org/desk");
}

}  // namespace
