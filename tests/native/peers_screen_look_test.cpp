// The judge of the client drive's screenshots while the session window switches to full screen
// and back (tests/peers/screen_look.h): screens made here from the test picture, laid out as the
// switch shows them and as it must never show them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peers/screen_look.h"
#include "tests/peers/test_pattern.h"

namespace cvr::peers {
namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr int kPictureW = 1024, kPictureH = 768;

class Screen {
public:
    explicit Screen(uint8_t grey = 0) : bytes_(size_t{kScreenW} * kScreenH * 4, grey) {}
    ScreenPixels pixels() const {
        return ScreenPixels{kScreenW, kScreenH, kScreenW * 4, bytes_.data()};
    }
    void Fill(const LookRect& r, uint8_t red, uint8_t green, uint8_t blue) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                Set(x, y, red, green, blue);
            }
        }
    }
    // Frame `number` of the test picture scaled into `r` (nearest pixel), as far as `clip`.
    void Picture(uint32_t number, const LookRect& r, const LookRect* clip = nullptr) {
        const TestPattern pattern(kPictureW, kPictureH);
        I420Picture frame;
        pattern.Render(number, &frame);
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x; x < r.x + r.width; ++x) {
                if (clip && !clip->Contains(x, y)) {
                    continue;
                }
                const int sx = static_cast<int>((x - r.x + 0.5) * kPictureW / r.width);
                const int sy = static_cast<int>((y - r.y + 0.5) * kPictureH / r.height);
                const double l = 1.164 * (frame.y[size_t(sy) * kPictureW + sx] - 16);
                const size_t c = size_t(sy / 2) * frame.ChromaWidth() + sx / 2;
                const double cb = frame.cb[c] - 128.0, cr = frame.cr[c] - 128.0;
                Set(x, y, Clamp(l + 1.596 * cr), Clamp(l - 0.813 * cr - 0.392 * cb),
                    Clamp(l + 2.017 * cb));
            }
        }
    }

private:
    static uint8_t Clamp(double v) {
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
    }
    void Set(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
        if (x < 0 || y < 0 || x >= kScreenW || y >= kScreenH) {
            return;
        }
        uint8_t* p = &bytes_[(size_t(y) * kScreenW + x) * 4];
        p[0] = blue;
        p[1] = green;
        p[2] = red;
    }
    std::vector<uint8_t> bytes_;
};

// A windowed session: its client area on a grey desktop, the picture scaled into it, the
// windowed tool bar at the top of the client area; and full screen: the picture scaled over the
// whole screen, the full-screen tool bar at the top of the screen.
const LookRect kClient{100, 80, 800, 600};
const LookRect kWindowedPicture{100, 80, 800, 600};
const LookRect kWindowedBar{100 + 400 - 141, 80, 282, 55};
const LookRect kFullPicture{0, 32, 1280, 960};
const LookRect kFullBar{640 - 141, 0, 282, 55};
const LookRect kWholeScreen{0, 0, kScreenW, kScreenH};
const Layout kWindowed{kWindowedPicture, kClient, {kWindowedBar}};
const Layout kFull{kFullPicture, kWholeScreen, {kFullBar}};

// The bars' flat blue-grey.
void Bar(Screen* s, const LookRect& r) {
    s->Fill(r, 43, 58, 74);
}

Screen WindowedScreen(uint32_t number, bool bar) {
    Screen s(96);
    s.Fill(LookRect{kClient.x - 4, kClient.y - 24, kClient.width + 8, 24}, 30, 60, 120);  // caption
    s.Fill(kClient, 0, 0, 0);
    s.Picture(number, kWindowedPicture);
    if (bar) {
        Bar(&s, kWindowedBar);
    }
    return s;
}

Screen FullScreen(uint32_t number, bool bar) {
    Screen s;
    s.Picture(number, kFullPicture);
    if (bar) {
        Bar(&s, kFullBar);
    }
    return s;
}

struct Case {
    const char* what;
    Screen screen;
    Look look;
    uint32_t number;
};

TEST(SwitchJudge, TellsTheLayoutsBlackAndEverythingElseApart) {
    const Screen reference = WindowedScreen(7, true);
    const ScreenPixels referencePixels = reference.pixels();

    Screen oldSizeAtNewPlace;  // the windowed picture's size where full screen puts its picture
    oldSizeAtNewPlace.Picture(40, LookRect{0, 32, kWindowedPicture.width, kWindowedPicture.height});
    Screen split = FullScreen(40, true);  // the new picture's right part, the old window's left
    const LookRect left{0, 0, 500, kScreenH};
    split.Fill(left, 96, 96, 96);
    split.Fill(LookRect{kClient.x, kClient.y, 400, kClient.height}, 0, 0, 0);
    split.Picture(39, kWindowedPicture, &left);
    Screen barLeft = FullScreen(41, true);  // the windowed bar drawn where it was
    Bar(&barLeft, kWindowedBar);
    Screen barShaped = FullScreen(41, false);  // a black block the bar's shape in the picture
    barShaped.Fill(LookRect{700, 100, 282, 55}, 0, 0, 0);
    Screen desktopAtSides = FullScreen(42, false);  // the desktop beside the window, not black
    desktopAtSides.Fill(LookRect{0, 0, 60, kScreenH}, 96, 96, 96);
    Screen roomNotBlack = FullScreen(42, false);  // the room above the picture unpainted
    roomNotBlack.Fill(LookRect{0, 0, 300, 30}, 200, 200, 200);
    Screen blackWithBar;
    Bar(&blackWithBar, kFullBar);
    Screen windowMoved = WindowedScreen(45, true);  // the desktop changed outside the window
    windowMoved.Fill(LookRect{1000, 900, 100, 50}, 200, 30, 30);
    Screen barBlack = FullScreen(43, false);  // the bar's place still black, the picture whole
    barBlack.Fill(kFullBar, 0, 0, 0);

    Case cases[] = {
        {"windowed, as before", WindowedScreen(12, true), Look::kOld, 12},
        {"windowed, the bar gone", WindowedScreen(13, false), Look::kOld, 13},
        {"full screen with its bar", FullScreen(44, true), Look::kNew, 44},
        {"full screen, the bar's place black", barBlack, Look::kNew, 43},
        {"black", Screen(), Look::kBlack, 0},
        {"black with the bar", blackWithBar, Look::kBlack, 0},
        {"the old size at the new place", oldSizeAtNewPlace, Look::kWrong, 0},
        {"split between the places", split, Look::kWrong, 0},
        {"the windowed bar left in the picture", barLeft, Look::kWrong, 0},
        {"a black block in the picture", barShaped, Look::kWrong, 0},
        {"the desktop at the side", desktopAtSides, Look::kWrong, 0},
        {"the room above the picture unpainted", roomNotBlack, Look::kWrong, 0},
        {"windowed, the desktop changed", windowMoved, Look::kWrong, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SwitchJudge judge(kPictureW, kPictureH, kWindowed, kFull, &referencePixels);
        const LookVerdict verdict = judge.Judge(c.screen.pixels());
        EXPECT_EQ(static_cast<int>(verdict.look), static_cast<int>(c.look)) << verdict.why;
        if (c.look == Look::kOld || c.look == Look::kNew) {
            EXPECT_EQ(verdict.number, c.number);
        }
    }
}

// The way back: full screen is the old layout, the window the new one.
TEST(SwitchJudge, JudgesTheWayBackWithTheWindowAsTheNewLayout) {
    const Screen reference = WindowedScreen(7, true);
    const ScreenPixels referencePixels = reference.pixels();
    SwitchJudge judge(kPictureW, kPictureH, kFull, kWindowed, &referencePixels);
    EXPECT_EQ(judge.Judge(FullScreen(50, true).pixels()).look, Look::kOld);
    EXPECT_EQ(judge.Judge(WindowedScreen(51, true).pixels()).look, Look::kNew);
    // The window back at its place, but the full-screen picture still over the rest.
    Screen late = FullScreen(50, false);
    late.Fill(LookRect{kClient.x - 4, kClient.y - 24, kClient.width + 8, kClient.height + 24}, 0, 0,
              0);
    late.Picture(51, kWindowedPicture);
    EXPECT_EQ(judge.Judge(late.pixels()).look, Look::kWrong);
}

}  // namespace
}  // namespace cvr::peers
