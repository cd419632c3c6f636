// H.264 frames as the streamer sends them: the access-unit splitter stays inside the frame and
// always moves forward, the decoder takes what the splitter gives and never more, and every
// picture that comes out converts into a target of exactly its size (and into a smaller area).
// One decoder serves many inputs in a row, as one serves a whole session.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "remote/portable/h264_decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Opened anew every few hundred inputs: a session sees one picture size, the fuzzer thousands,
// and the decoder's picture pools for all of them would add up.
cvr::remote::H264Decoder* SharedDecoder() {
    static cvr::remote::H264Decoder decoder;
    static unsigned inputs = 0;
    if (inputs++ % 256 == 0) {
        FUZZ_CHECK(decoder.Open() == cvr::remote::DecodeOpenResult::kOk);
    }
    return &decoder;
}

void CheckConversion(const AVFrame* picture) {
    FUZZ_CHECK(picture->width > 0 && picture->height > 0);
    const bool planar420 =
        picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P;
    const int areas[2][2] = {{picture->width, picture->height},
                             {(picture->width + 1) / 2, (picture->height + 1) / 2}};
    for (const auto& area : areas) {
        const int width = area[0], height = area[1];
        std::vector<uint8_t> bits(size_t(width) * size_t(height) * 4);  // exactly the size
        FUZZ_CHECK(cvr::remote::ConvertPicture(picture, width, height, bits.data(), width * 4) ==
                   planar420);
        // Too narrow a pitch is refused.
        FUZZ_CHECK(
            !cvr::remote::ConvertPicture(picture, width, height, bits.data(), width * 4 - 1));
    }
    // Larger than the picture: refused.
    uint8_t dummy[4];
    FUZZ_CHECK(!cvr::remote::ConvertPicture(picture, picture->width + 1, 1, dummy, 1 << 20));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The frame in a buffer of exactly its size plus the padding the player keeps behind it.
    std::vector<uint8_t> frame(data, data + size);
    frame.resize(size + cvr::remote::kDecoderPadding, 0);

    cvr::remote::H264Decoder* decoder = SharedDecoder();
    size_t position = 0;
    while (position < size) {
        const size_t left = size - position;
        const size_t unit = cvr::remote::FirstAccessUnitLength(frame.data() + position, left);
        FUZZ_CHECK(unit > 0 && unit <= left);
        size_t consumed = 0;
        bool got_picture = false;
        if (!decoder->Decode(frame.data() + position, left, &consumed, &got_picture)) {
            break;  // the player drops the rest of a frame the decoder refuses
        }
        FUZZ_CHECK(consumed == unit);
        FUZZ_CHECK((decoder->picture() != nullptr) == got_picture);
        if (got_picture) {
            CheckConversion(decoder->picture());
        }
        position += consumed;
    }
    return 0;
}
