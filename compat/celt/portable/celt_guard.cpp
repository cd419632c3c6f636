#include "compat/celt/celt_guard.h"

#include "compat/celt/celt.h"

#include <algorithm>
#include <vector>

namespace cvr::celt {

namespace {

// The edges of the 25 critical bands, Hz, as the library lays its bands over them.
constexpr int kCriticalBands = 25;
constexpr int kCriticalEdge[kCriticalBands + 1] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480,  1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 20000};

}  // namespace

bool ModeCanBeCreated(int sampleRate, int frameSize) {
    if (sampleRate < 32000 || sampleRate > 96000 || frameSize < 64 || frameSize > 1024 ||
        frameSize % 2 != 0) {
        return true;  // refused by the library before it builds anything
    }
    // The bin width and the critical bands below half the sample rate.
    constexpr int kMinBins = 3;
    const int binHz = (sampleRate + frameSize) / (2 * frameSize);
    int critical = 1;
    while (critical < kCriticalBands && kCriticalEdge[critical + 1] * 2 < sampleRate) {
        ++critical;
    }
    // Bands of kMinBins bins up to the first critical band at least that wide, then one band
    // per critical band, its edge rounded to a bin.
    int linear = 0;
    while (linear < critical &&
           kCriticalEdge[linear + 1] - kCriticalEdge[linear] < kMinBins * binHz) {
        ++linear;
    }
    const int narrow = (kCriticalEdge[linear] / binHz + kMinBins - 1) / kMinBins;
    const int bands = narrow + critical - linear;
    std::vector<int> edge(size_t(bands) + 2, 0);
    for (int i = 0; i < narrow; ++i) {
        edge[size_t(i)] = kMinBins * i;
    }
    int carried = 0;  // the rounding of the last edge, Hz
    for (int i = 0; i < critical - linear; ++i) {
        const int hertz = kCriticalEdge[linear + i];
        edge[size_t(narrow + i)] = (2 * hertz + carried + binHz) / (2 * binHz);
        carried = edge[size_t(narrow + i)] * binHz - hertz;
    }
    for (int i = 0; i < bands; ++i) {
        edge[size_t(i)] = std::max(edge[size_t(i)], kMinBins * i);
    }
    edge[size_t(bands)] = std::min((kCriticalEdge[critical] + binHz / 2) / binHz, frameSize);
    edge[size_t(bands) + 1] = frameSize;
    // A band narrower than the one below it takes half the difference from that one.
    for (int i = 1; i < bands - 1; ++i) {
        const int below = edge[size_t(i)] - edge[size_t(i) - 1];
        const int above = edge[size_t(i) + 1] - edge[size_t(i)];
        if (above < below) {
            edge[size_t(i)] -= (below - above + 1) / 2;
        }
    }
    // The walk over the critical bands: it moves to the next band whenever the band's upper
    // edge lies below the critical band's upper edge. Reaching `bands` is the write past the end.
    int band = 0;
    for (int j = 0; j < critical; ++j) {
        if (edge[size_t(band) + 1] * binHz < kCriticalEdge[j + 1]) {
            if (++band == bands) {
                return false;
            }
        }
    }
    return true;
}

bool PitchFitsMode(const CELTMode* mode) {
    celt_int32 frame = 0;
    celt_int32 overlap = 0;
    if (mode == nullptr || celt_mode_info(mode, CELT_GET_FRAME_SIZE, &frame) != CELT_OK ||
        celt_mode_info(mode, CELT_GET_LOOKAHEAD, &overlap) != CELT_OK) {
        return false;
    }
    return frame + overlap < kPitchHistory;
}

namespace {

// The start of CELT 0.7's range decoder: 8-bit symbols into a 32-bit window whose top bit is a
// carry guard, seven bits of the first byte taken at once. It keeps `top minus value` (dif)
// instead of the value itself. Past the end of the frame it reads zero bytes.
class RangeReader {
public:
    RangeReader(const uint8_t* data, size_t length) : data_(data), length_(length) {
        rem_ = Next();
        range_ = 1u << kExtraBits;
        dif_ = range_ - (rem_ >> (8 - kExtraBits));
        Normalise();
    }

    // One symbol of `total` equally likely values (total <= 256).
    unsigned Uniform(unsigned total) {
        const uint32_t step = range_ / total;
        const uint32_t s = (dif_ - 1) / step;
        const unsigned symbol = total - (s + 1 < total ? s + 1 : total);
        const uint32_t above = step * (total - (symbol + 1));
        dif_ -= above;
        range_ = symbol > 0 ? step : range_ - above;
        Normalise();
        return symbol;
    }

private:
    static constexpr int kExtraBits = 7;
    static constexpr uint32_t kBottom = 1u << 23;
    static constexpr uint32_t kTop = 1u << 31;

    uint32_t Next() { return at_ < length_ ? data_[at_++] : 0; }

    void Normalise() {
        while (range_ <= kBottom) {
            range_ <<= 8;
            uint32_t symbol = (rem_ << kExtraBits) & 0xFF;
            rem_ = Next();
            symbol |= rem_ >> (8 - kExtraBits);
            dif_ = ((dif_ << 8) - symbol) & (kTop - 1);
            dif_ ^= dif_ & (dif_ - 1) & kTop;
        }
    }

    const uint8_t* data_;
    size_t length_;
    size_t at_ = 0;
    uint32_t rem_ = 0;
    uint32_t range_ = 0;
    uint32_t dif_ = 0;
};

}  // namespace

bool FrameUsesPitch(const uint8_t* data, size_t length) {
    // The flags: a first symbol of 4; 1 is "pitch and folding"; 2 is followed by a second
    // symbol of 4, of which 2 is "pitch without folding"; 0 and 3 never carry the pitch.
    RangeReader reader(data, data == nullptr ? 0 : length);
    const unsigned first = reader.Uniform(4);
    if (first == 1) {
        return true;
    }
    return first == 2 && reader.Uniform(4) == 2;
}

}  // namespace cvr::celt
