/*
 * Takes received sound from package bytes to device samples: packages are split into CELT frames,
 * tested for lateness, decoded, limited to full scale and converted to the output layout. The
 * steps are independent functions that the caller chains together. State is held in two places:
 * AudioArrivalClock keeps its offset base between packages, and AudioFrameDecoder keeps the
 * library's mode and decoder, which Open must have created before a frame can be decoded.
 */
#include "remote/portable/audio_package.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/celt/celt.h"
#include "compat/celt/celt_guard.h"
#include "core/portable/byte_order.h"

namespace cvr::remote {

AudioPackageHeader DecodeAudioPackageHeader(const uint8_t in[kAudioHeaderSize]) {
    AudioPackageHeader header;
    header.length = LoadLE32(in);
    header.timestamp = LoadLE32(in + 4);
    return header;
}

void EncodeAudioPackageHeader(const AudioPackageHeader& header, uint8_t out[kAudioHeaderSize]) {
    StoreLE32(out, header.length);
    StoreLE32(out + 4, header.timestamp);
}

namespace {

// The frame behind a u32 length at `at`; false when the length or the frame runs past `size`.
bool LengthPrefixed(const uint8_t* data, size_t size, size_t at, AudioFrameSpan* span) {
    // Testing `at` first keeps the unsigned subtraction from wrapping. The length is likewise
    // compared with the bytes left, because adding it to the offset could overflow.
    if (at > size || size - at < 4) {
        return false;
    }
    const uint32_t length = LoadLE32(data + at);
    if (length > size - at - 4) {
        return false;
    }
    span->offset = at + 4;
    span->length = length;
    return true;
}

}  // namespace

// With two frames of 5 and 7 bytes the package has 20 bytes: the spans are {4, 5} and {13, 7}, the
// second length standing at offset 9. Bytes behind the last frame are ignored. After a failure
// frames[0] may already be filled, so callers must go by the result and `count`.
bool SplitP2PAudioPackage(const uint8_t* data, size_t size, int framesPerPackage,
                          AudioFrameSpan frames[2], int* count) {
    *count = 0;
    // Tested before the null check, so a null pointer with size 0 counts as an empty package.
    if (size == 0) {
        return true;
    }
    if (data == nullptr) {
        return false;
    }
    if (framesPerPackage == 1) {
        frames[0] = {0, size};
        *count = 1;
        return true;
    }
    if (!LengthPrefixed(data, size, 0, &frames[0])) {
        return false;
    }
    if (framesPerPackage != 2) {
        *count = 1;
        return true;
    }
    if (!LengthPrefixed(data, size, frames[0].offset + frames[0].length, &frames[1])) {
        return false;
    }
    *count = 2;
    return true;
}

bool AudioInTimeWithVideo(uint32_t timestamp, uint32_t presentationTime) {
    // The signed view of the unsigned difference survives a clock wrap: timestamp 0xFFFFFFF0 and
    // presentation time 0x50 differ by 96 ms, which is in time. Audio ahead of the picture gives a
    // negative value and passes.
    return static_cast<int32_t>(presentationTime - timestamp) <= kAudioLateLimitMs;
}

bool AudioArrivalClock::InTime(uint32_t now, uint32_t timestamp) {
    if (!started_) {
        base_ = now;
        started_ = true;
    }
    // With a first package at now 1000 and timestamp 400, d is -400, so the base drops to 600 and
    // d becomes 0. A package at 1050 stamped 430 then has d = 20 and passes; one at 1300 stamped
    // 440 has d = 260 and is late.
    int32_t d = static_cast<int32_t>(now - timestamp - base_);
    if (d < 0) {
        // Widened before negating, because the negative of the smallest int32_t does not fit in 32
        // bits.
        base_ -= static_cast<uint32_t>(-static_cast<int64_t>(d));
        d = 0;
    }
    return d < kAudioLateLimitMs;
}

void ClampToFullScale(float* samples, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    // Four at a time, without a branch on the samples (noise would defeat a branch predictor).
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 low = _mm_set1_ps(-1.0f);
    // Unaligned loads and stores accept any float buffer. With 10 samples this loop handles 0 to 7
    // and the scalar loop below the last two.
    for (; i + 4 <= count; i += 4) {
        __m128 v = _mm_loadu_ps(samples + i);
        // Must come before the limits: _mm_max_ps returns its second operand for NaN, which would
        // turn silence into -1.
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN (unordered with itself) to 0
        v = _mm_min_ps(_mm_max_ps(v, low), high);
        _mm_storeu_ps(samples + i, v);
    }
#endif
    for (; i < count; ++i) {
        float sample = samples[i];
        sample = sample == sample ? sample : 0.0f;  // NaN is unequal to itself
        sample = sample > 1.0f ? 1.0f : sample;
        sample = sample < -1.0f ? -1.0f : sample;
        samples[i] = sample;
    }
}

// validBits is not consulted: integer samples fill the container from the top bit down, so the
// scale is right whatever number of bits the device uses.
bool SampleLayoutSupported(const SampleLayout& layout) {
    if (layout.channels < 1 || layout.channels > 16) {
        return false;
    }
    if (layout.isFloat) {
        return layout.containerBits == 32;
    }
    return layout.containerBits == 16 || layout.containerBits == 24 || layout.containerBits == 32;
}

size_t SampleLayoutFrameBytes(const SampleLayout& layout) {
    return static_cast<size_t>(layout.channels) * static_cast<size_t>(layout.containerBits / 8);
}

namespace {

// The sample limited to [-1, 1]; NaN (no comparison holds for it) is silence.
float ClampSample(float sample) {
    if (sample >= -1.0f && sample <= 1.0f) {
        return sample;
    }
    if (sample > 1.0f) {
        return 1.0f;
    }
    return sample < -1.0f ? -1.0f : 0.0f;
}

// A sample in [-1, 1] as a signed integer of `bits` bits, placed in the top of a 32-bit word.
int32_t ToInt32(float sample) {
    // Computed in double because float cannot hold 2147483647. A sample of 1.0 scales to
    // 2147483648 and is cut to that maximum; 0.5 gives 1073741824.
    const double clamped = static_cast<double>(ClampSample(sample));
    return static_cast<int32_t>(
        std::lround(std::clamp(clamped * 2147483648.0, -2147483648.0, 2147483647.0)));
}

void PutSample(float sample, const SampleLayout& layout, uint8_t* out) {
    if (layout.isFloat) {
        const float clamped = ClampSample(sample);
        memcpy(out, &clamped, sizeof clamped);
        return;
    }
    // Narrower formats take the top bytes of the word and drop the rest. For 0.5 the word is
    // 0x40000000: 16 bits store 0x4000, 24 bits the bytes 00 00 40.
    const uint32_t word = static_cast<uint32_t>(ToInt32(sample));
    switch (layout.containerBits) {
        case 16:
            StoreLE16(out, static_cast<uint16_t>(word >> 16));
            break;
        case 24:
            out[0] = static_cast<uint8_t>(word >> 8);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 24);
            break;
        default:
            StoreLE32(out, word);
            break;
    }
}

}  // namespace

// The layout must have passed SampleLayoutSupported, since PutSample treats other integer widths
// as 32 bits and would write past the step taken here.
void ConvertStereoFloat(const float* in, size_t frames, const SampleLayout& layout, uint8_t* out) {
    const size_t sampleBytes = static_cast<size_t>(layout.containerBits / 8);
    for (size_t i = 0; i < frames; ++i) {
        const float left = in[i * 2];
        const float right = in[i * 2 + 1];
        for (int c = 0; c < layout.channels; ++c) {
            float sample = 0.0f;
            if (layout.channels == 1) {
                sample = (left + right) * 0.5f;
            } else if (c < 2) {
                sample = c == 0 ? left : right;
            }
            PutSample(sample, layout, out);
            out += sampleBytes;
        }
    }
}

int AudioFrameDecoder::Open(int sampleRate, int frameSize, int* stage) {
    // Reopening releases the previous session first, and a failure further down leaves the object
    // closed.
    Close();
    int error = CELT_OK;
    *stage = 1;
    // The library refuses rates outside 32 to 96 kHz and odd frame sizes or those outside 64 to
    // 1024 (CELT_BAD_ARG); the modes it would build past the end of a table are refused here.
    if (!cvr::celt::ModeCanBeCreated(sampleRate, frameSize)) {
        return CELT_INVALID_MODE;
    }
    mode_ = celt_mode_create(sampleRate, frameSize, &error);
    if (mode_ == nullptr || error != CELT_OK) {
        Close();
        // A null mode reported together with CELT_OK becomes an internal error, so 0 is returned
        // only when Open succeeded.
        return error != CELT_OK ? error : CELT_INTERNAL_ERROR;
    }
    *stage = 2;
    decoder_ = celt_decoder_create(mode_, 2, &error);
    if (decoder_ == nullptr || error != CELT_OK) {
        Close();
        return error != CELT_OK ? error : CELT_INTERNAL_ERROR;
    }
    frameSize_ = frameSize;
    guardPitch_ = !cvr::celt::PitchFitsMode(mode_);
    // Two channels: a frame size of 256 needs 512 floats, the amount the library writes per frame.
    scratch_.assign(static_cast<size_t>(frameSize) * 2, 0.0f);
    return CELT_OK;
}

void AudioFrameDecoder::Close() {
    // The decoder refers to the mode, so it goes first. Clearing both pointers makes repeated
    // calls harmless, including the one from the destructor.
    if (decoder_ != nullptr) {
        celt_decoder_destroy(decoder_);
        decoder_ = nullptr;
    }
    if (mode_ != nullptr) {
        celt_mode_destroy(mode_);
        mode_ = nullptr;
    }
    frameSize_ = 0;
    guardPitch_ = false;
}

int AudioFrameDecoder::Check(const uint8_t* data, size_t length) const {
    if (decoder_ == nullptr) {
        return CELT_INVALID_STATE;
    }
    // The upper bound also makes the later casts of the length to int lossless.
    if (data == nullptr || length == 0 || length > kAudioReceiveBuffer) {
        return CELT_BAD_ARG;
    }
    if (length < cvr::celt::kMinFrameBytes ||
        (guardPitch_ && cvr::celt::FrameUsesPitch(data, length))) {
        return CELT_CORRUPTED_DATA;
    }
    return CELT_OK;
}

int AudioFrameDecoder::DecodeFloat(const uint8_t* data, size_t length) {
    const int checked = Check(data, length);
    // A refused frame leaves the previous frame's samples in the scratch buffer, so the result
    // must be checked before scratch() is played.
    if (checked != CELT_OK) {
        return checked;
    }
    const int result = celt_decode_float(decoder_, data, static_cast<int>(length), scratch_.data());
    if (result == CELT_OK) {
        ClampToFullScale(scratch_.data(), scratch_.size());
    }
    return result;
}

int AudioFrameDecoder::Decode16(const uint8_t* data, size_t length, int16_t* pcm) {
    if (pcm == nullptr) {
        // A closed decoder takes precedence over the bad pointer, the same order Check uses.
        return decoder_ == nullptr ? CELT_INVALID_STATE : CELT_BAD_ARG;
    }
    const int checked = Check(data, length);
    if (checked != CELT_OK) {
        return checked;
    }
    return celt_decode(decoder_, data, static_cast<int>(length), pcm);
}

}  // namespace cvr::remote
