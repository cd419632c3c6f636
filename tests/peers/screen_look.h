// What a screenshot shows while the session window switches between a window and full screen:
// the layout it left, whole; the screen black (but for a tool bar); the layout it goes to,
// whole; or something else (the picture at a place or size of neither layout, part of one
// layout beside part of the other, a bar's remains, the room around the picture not black).
// A layout is whole when its picture shows one frame of the test picture (tests/peers/
// test_pattern.h) everywhere outside the layout's bars, scaled to its place, with black room
// around it in its view area, and, where a reference screenshot is given, the screen outside
// the view area as the reference has it. (tests/peers/screen_burst.cpp)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/peers/test_pattern.h"

namespace cvr::peers {

struct LookRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool Contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// A screenshot: 32 bits a pixel, blue, green, red and one unused byte, rows `pitch` bytes apart.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    int pitch = 0;
    const uint8_t* bgrx = nullptr;
    const uint8_t* At(int x, int y) const {
        return bgrx + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
    }
};

struct Layout {
    LookRect picture;            // where the picture shows, scaled from the streamer's size
    LookRect view;               // the room the picture lies in: black around the picture
    std::vector<LookRect> bars;  // the layout's tool bar and handle: anything may show there
};

enum class Look { kOld, kBlack, kNew, kWrong };

struct LookVerdict {
    Look look = Look::kWrong;
    uint32_t number = 0;  // the frame shown (kOld, kNew)
    std::string why;      // kWrong: what each layout missed
};

class SwitchJudge {
public:
    // `reference`: the screen in a windowed layout (only what lies outside a layout's view area
    // is compared with it); none for a switch between full-screen layouts.
    SwitchJudge(int pictureWidth, int pictureHeight, Layout old, Layout now,
                const ScreenPixels* reference);
    LookVerdict Judge(const ScreenPixels& screen);
    // Whether `screen` shows `layout` whole; `why` says what it misses.
    bool Shows(const ScreenPixels& screen, const Layout& layout, uint32_t* number,
               std::string* why);

private:
    bool ReadNumber(const ScreenPixels& screen, const Layout& layout, uint32_t* number,
                    std::string* why);
    bool PictureMatches(const ScreenPixels& screen, const Layout& layout, uint32_t number,
                        std::string* why);
    bool BlackOutside(const ScreenPixels& screen, const LookRect& area, const LookRect* hole,
                      const std::vector<LookRect>& bars, std::string* why) const;
    bool LikeReference(const ScreenPixels& screen, const Layout& layout, std::string* why) const;
    // The test picture of frame `number`.
    const I420Picture& Expected(uint32_t number);

    int width_, height_;
    TestPattern pattern_;
    Layout old_, new_;
    std::vector<LookRect> allBars_;
    std::vector<uint8_t> reference_;
    int referencePitch_ = 0, referenceWidth_ = 0, referenceHeight_ = 0;
    std::map<uint32_t, I420Picture> expected_;
};

}  // namespace cvr::peers
