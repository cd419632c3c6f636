#include "compat/celt/celt_guard.h"

#include "compat/celt/celt.h"

namespace cvr::celt {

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
