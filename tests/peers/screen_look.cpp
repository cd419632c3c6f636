/*
 * Decides what one screenshot of a test picture shows: the old layout, the new layout, a black
 * screen or none of these. A layout counts as shown only when four checks pass in turn: a frame
 * number is read out of the picture's grid, the picture is compared with that frame rendered
 * afresh, the rest of the view area must be black, and the surroundings must match a reference if
 * one was given. The number read first drives the comparison, so the order of the checks matters.
 * Pixels are sampled at intervals, and the first check that fails leaves its reason for the
 * verdict's text. Between calls only a cache of rendered frames changes.
 */
#include "tests/peers/screen_look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cvr::peers {

namespace {

// How far apart the sampled points lie (screen pixels), and the tolerances: a channel of the
// picture may lie this far outside the values its frame has around the point (H.264 and the
// scaling blur edges), a channel of the black room this high, a channel of the surroundings
// this far from the reference.
constexpr int kPictureStep = 8;
constexpr int kRoomStep = 4;
constexpr int kPictureTolerance = 40;
constexpr int kBlackAtMost = 40;
constexpr int kReferenceTolerance = 24;
// The picture's edge blends with the room around it when scaled: this many pixels on either
// side of it are left out of both checks.
constexpr int kEdge = 2;
// Samples of the picture that may miss (H.264 rings a little beyond the blur at sharp edges):
// one in this many.
constexpr int kPictureMissShare = 200;

bool InAny(const std::vector<LookRect>& rects, int x, int y) {
    for (const LookRect& r : rects) {
        if (r.Contains(x, y)) {
            return true;
        }
    }
    return false;
}

// Moves the corner out by `by` and adds twice that to each size, so the rectangle grows equally on
// all four sides.
LookRect Grown(const LookRect& r, int by) {
    return LookRect{r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

int Clamp(int v, int lo, int hi) {
    return std::min(std::max(v, lo), hi);
}

// The colour conversion can leave the byte range, so the value is limited before the cast: luma
// 235 with cb 240 gives blue of about 481, which becomes 255 instead of wrapping.
uint8_t Channel(double v) {
    return static_cast<uint8_t>(Clamp(static_cast<int>(std::lround(v)), 0, 255));
}

std::string Where(int x, int y) {
    return std::to_string(x) + "," + std::to_string(y);
}

// Pixels are stored blue first; the text gives red, green, blue.
std::string Rgb(const uint8_t* bgrx) {
    return std::to_string(bgrx[2]) + " " + std::to_string(bgrx[1]) + " " + std::to_string(bgrx[0]);
}

}  // namespace

SwitchJudge::SwitchJudge(int pictureWidth, int pictureHeight, Layout old, Layout now,
                         const ScreenPixels* reference)
    : width_(pictureWidth),
      height_(pictureHeight),
      pattern_(pictureWidth, pictureHeight),
      old_(std::move(old)),
      new_(std::move(now)) {
    // While the screen is black a bar of either layout may still show, so the black check leaves
    // out both sets.
    allBars_ = old_.bars;
    allBars_.insert(allBars_.end(), new_.bars.begin(), new_.bars.end());
    // Without a reference `reference_` stays empty, which LikeReference takes as nothing to
    // compare. Otherwise the rows are copied without their padding, so the caller's pixels need
    // not outlive the constructor.
    if (reference && reference->bgrx) {
        referenceWidth_ = reference->width;
        referenceHeight_ = reference->height;
        referencePitch_ = reference->width * 4;
        reference_.resize(static_cast<size_t>(referencePitch_) * reference->height);
        for (int y = 0; y < reference->height; ++y) {
            std::copy(reference->At(0, y), reference->At(0, y) + referencePitch_,
                      &reference_[static_cast<size_t>(y) * referencePitch_]);
        }
    }
}

// Renders a frame once and keeps it, as successive screenshots often show the same number. The
// returned reference holds only until a later call with a new number empties the cache.
const I420Picture& SwitchJudge::Expected(uint32_t number) {
    auto found = expected_.find(number);
    if (found != expected_.end()) {
        return found->second;
    }
    // Emptied before the new entry is made, so the frame about to be returned is never the one
    // dropped; at most 65 frames are held.
    if (expected_.size() > 64) {
        expected_.clear();
    }
    I420Picture& frame = expected_[number];
    pattern_.Render(number, &frame);
    return frame;
}

// Reads the grid by sampling the screen at the place where each bit's centre lands after scaling.
// On success `number` is set; on failure `why` says what stood in the way.
bool SwitchJudge::ReadNumber(const ScreenPixels& screen, const Layout& layout, uint32_t* number,
                             std::string* why) {
    const LookRect& p = layout.picture;
    if (p.width <= 0 || p.height <= 0) {
        *why = "no picture";
        return false;
    }
    uint32_t word = 0;
    std::vector<int> hidden;
    for (int bit = 0; bit < TestPattern::kWordBits; ++bit) {
        int cx = 0, cy = 0;
        if (!pattern_.BitCentre(bit, &cx, &cy)) {
            *why = "a picture too small for its grid";
            return false;
        }
        // The half addresses the middle of a frame pixel. With a 1280 wide frame shown 640 wide at
        // x 100, centre 40 gives 40.5 * 640 / 1280 = 20.25, so screen column 120.
        const int x = p.x + static_cast<int>((cx + 0.5) * p.width / width_);
        const int y = p.y + static_cast<int>((cy + 0.5) * p.height / height_);
        // Tested before the screen bounds, so a bit under a bar is set aside even where it lies
        // off the screen. Its place in `word` stays 0 for the guesses below.
        if (InAny(layout.bars, x, y)) {
            hidden.push_back(bit);
            continue;
        }
        // The 3x3 block read next needs one pixel on every side.
        if (x < 1 || y < 1 || x + 1 >= screen.width || y + 1 >= screen.height) {
            *why = "the picture's grid lies off the screen";
            return false;
        }
        // Averages nine pixels, each the mean of its three channels, so a single disturbed pixel
        // does not flip the bit.
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const uint8_t* px = screen.At(x + dx, y + dy);
                sum += (px[0] + px[1] + px[2]) / 3;
            }
        }
        if (sum / 9 >= 128) {
            word |= 1u << bit;
        }
    }
    // The bits under a bar: every value they can take; the check bits tell which one it is, and
    // the whole picture is compared with that frame afterwards.
    if (hidden.size() > 8) {
        *why = "a bar covers the picture's grid";
        return false;
    }
    // Each bit of `guess` stands for one hidden bit: with bits 3 and 7 hidden, guess 2 sets bit 7
    // alone. With none hidden the loop runs once on `word` as read. The limit of eight keeps this
    // to 256 tries.
    for (uint32_t guess = 0; guess < (1u << hidden.size()); ++guess) {
        uint32_t w = word;
        for (size_t i = 0; i < hidden.size(); ++i) {
            if (guess & (1u << i)) {
                w |= 1u << hidden[i];
            }
        }
        if (TestPattern::NumberOfWord(w, number)) {
            return true;
        }
    }
    *why = "no frame number at " + Where(p.x, p.y) + " " + std::to_string(p.width) + "x" +
           std::to_string(p.height);
    return false;
}

// Compares sampled points with the range of colours the frame has nearby, not with one exact
// value, so that scaling and compression blur pass. It divides by the picture's size, which
// ReadNumber has already found to be positive.
bool SwitchJudge::PictureMatches(const ScreenPixels& screen, const Layout& layout, uint32_t number,
                                 std::string* why) {
    const I420Picture& frame = Expected(number);
    const int cw = frame.ChromaWidth(), ch = frame.ChromaHeight();
    const LookRect& p = layout.picture;
    // The frame's pixels that can reach a screen pixel through the scaling, and a pixel more.
    const int reach = static_cast<int>(std::ceil(double(width_) / p.width)) + 1;
    int samples = 0, misses = 0;
    std::string first;
    // Starting at 0 or later and stopping at the screen's edge leaves out any part of the picture
    // that hangs off the screen.
    for (int y = std::max(p.y + kEdge, 0); y < std::min(p.y + p.height - kEdge, screen.height);
         y += kPictureStep) {
        for (int x = std::max(p.x + kEdge, 0); x < std::min(p.x + p.width - kEdge, screen.width);
             x += kPictureStep) {
            if (InAny(layout.bars, x, y)) {
                continue;
            }
            ++samples;
            const int sx = static_cast<int>((x - p.x + 0.5) * width_ / p.width);
            const int sy = static_cast<int>((y - p.y + 0.5) * height_ / p.height);
            // A 1920 wide frame shown 960 wide has a reach of 3, so up to 7x7 frame pixels are
            // searched; at the frame's borders the window is cut off.
            const int x0 = std::max(sx - reach, 0), x1 = std::min(sx + reach, width_ - 1);
            const int y0 = std::max(sy - reach, 0), y1 = std::min(sy + reach, height_ - 1);
            // The range of each plane around the point; each colour channel is a sum of the
            // planes with fixed signs (ITU-R BT.601, limited range, as the client converts), so
            // its range follows from theirs.
            int ylo = 255, yhi = 0, blo = 255, bhi = 0, rlo = 255, rhi = 0;
            for (int fy = y0; fy <= y1; ++fy) {
                for (int fx = x0; fx <= x1; ++fx) {
                    const int v = frame.y[static_cast<size_t>(fy) * width_ + fx];
                    ylo = std::min(ylo, v);
                    yhi = std::max(yhi, v);
                }
            }
            // The chroma planes have half the resolution, so the window's bounds are halved and
            // held within the planes.
            for (int fy = y0 / 2; fy <= std::min(y1 / 2, ch - 1); ++fy) {
                for (int fx = x0 / 2; fx <= std::min(x1 / 2, cw - 1); ++fx) {
                    const size_t c = static_cast<size_t>(fy) * cw + fx;
                    blo = std::min(blo, int{frame.cb[c]});
                    bhi = std::max(bhi, int{frame.cb[c]});
                    rlo = std::min(rlo, int{frame.cr[c]});
                    rhi = std::max(rhi, int{frame.cr[c]});
                }
            }
            // Green falls as cb and cr rise, so its lowest value takes their highest ones. With
            // luma 126, cb 128 and cr from 118 to 138, green runs from 120 to 136, and with the
            // tolerance 80 to 176 passes.
            const double llo = 1.164 * (ylo - 16), lhi = 1.164 * (yhi - 16);
            const double lo[3] = {llo + 2.017 * (blo - 128),
                                  llo - 0.813 * (rhi - 128) - 0.392 * (bhi - 128),
                                  llo + 1.596 * (rlo - 128)};
            const double hi[3] = {lhi + 2.017 * (bhi - 128),
                                  lhi - 0.813 * (rlo - 128) - 0.392 * (blo - 128),
                                  lhi + 1.596 * (rhi - 128)};
            const uint8_t* seen = screen.At(x, y);  // blue, green, red
            bool right = true;
            for (int c = 0; c < 3; ++c) {
                right = right && seen[c] + kPictureTolerance >= Channel(lo[c]) &&
                        seen[c] <= Channel(hi[c]) + kPictureTolerance;
            }
            if (!right) {
                ++misses;
                if (first.empty()) {
                    first = "first at " + Where(x, y) + ": " + Rgb(seen);
                }
            }
        }
    }
    // Without this, a picture with no sampled point would have no misses and pass.
    if (samples == 0) {
        *why = "the picture lies off the screen";
        return false;
    }
    // The division drops the remainder, so fewer than 200 samples allow no miss. A 1920x1080
    // picture wholly on the screen and free of bars has 240 * 135 = 32400 samples and may miss
    // 162.
    if (misses > samples / kPictureMissShare) {
        *why = std::to_string(misses) + " of " + std::to_string(samples) +
               " points of the picture are not frame " + std::to_string(number) + " (" + first +
               ")";
        return false;
    }
    return true;
}

// Checks `area` apart from the bars and, if given, the hole where the picture lies. A null `hole`
// means the whole area must be black. The first sample with a channel above the limit ends the
// search.
bool SwitchJudge::BlackOutside(const ScreenPixels& screen, const LookRect& area,
                               const LookRect* hole, const std::vector<LookRect>& bars,
                               std::string* why) const {
    // The hole is widened because the scaled picture's edge blends into the black around it.
    const LookRect skip = hole ? Grown(*hole, kEdge) : LookRect{};
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, screen.height);
         y += kRoomStep) {
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, screen.width);
             x += kRoomStep) {
            if ((hole && skip.Contains(x, y)) || InAny(bars, x, y)) {
                continue;
            }
            const uint8_t* px = screen.At(x, y);
            if (std::max({px[0], px[1], px[2]}) > kBlackAtMost) {
                *why = "not black at " + Where(x, y) + " (" + Rgb(px) + ")";
                return false;
            }
        }
    }
    return true;
}

// Looks only outside the view area and the bars; BlackOutside and PictureMatches deal with the
// view. A reference of another size fails the check, since its pixels could not be paired with the
// screen's.
bool SwitchJudge::LikeReference(const ScreenPixels& screen, const Layout& layout,
                                std::string* why) const {
    if (reference_.empty()) {
        return true;
    }
    if (referenceWidth_ != screen.width || referenceHeight_ != screen.height) {
        *why = "the reference has another size";
        return false;
    }
    for (int y = 0; y < screen.height; y += kRoomStep) {
        for (int x = 0; x < screen.width; x += kRoomStep) {
            if (layout.view.Contains(x, y) || InAny(layout.bars, x, y)) {
                continue;
            }
            const uint8_t* seen = screen.At(x, y);
            const uint8_t* was = &reference_[static_cast<size_t>(y) * referencePitch_ + x * 4];
            for (int c = 0; c < 3; ++c) {
                if (std::abs(seen[c] - was[c]) > kReferenceTolerance) {
                    *why = "outside the window, " + Where(x, y) + " is " + Rgb(seen) + ", was " +
                           Rgb(was);
                    return false;
                }
            }
        }
    }
    return true;
}

// Stops at the first failure, so `why` holds that check's reason. `number` may already be set when
// a later check fails, so it counts only when the result is true.
bool SwitchJudge::Shows(const ScreenPixels& screen, const Layout& layout, uint32_t* number,
                        std::string* why) {
    return ReadNumber(screen, layout, number, why) &&
           PictureMatches(screen, layout, *number, why) &&
           BlackOutside(screen, layout.view, &layout.picture, layout.bars, why) &&
           LikeReference(screen, layout, why);
}

// Tries the old layout, then the new one, then black, and the first that fits wins. `number` has a
// meaning only for the old and new looks, as a failed try may leave a value in it.
LookVerdict SwitchJudge::Judge(const ScreenPixels& screen) {
    LookVerdict verdict;
    std::string oldWhy, newWhy, blackWhy;
    if (Shows(screen, old_, &verdict.number, &oldWhy)) {
        verdict.look = Look::kOld;
        return verdict;
    }
    if (Shows(screen, new_, &verdict.number, &newWhy)) {
        verdict.look = Look::kNew;
        return verdict;
    }
    const LookRect whole{0, 0, screen.width, screen.height};
    if (BlackOutside(screen, whole, nullptr, allBars_, &blackWhy)) {
        verdict.look = Look::kBlack;
        return verdict;
    }
    // Reached only after all three tries failed, so each of the three reasons is filled in.
    verdict.look = Look::kWrong;
    verdict.why = "not the old layout: " + oldWhy + "; not the new one: " + newWhy +
                  "; not black: " + blackWhy;
    return verdict;
}

}  // namespace cvr::peers
