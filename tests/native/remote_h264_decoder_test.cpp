/*
 * Checks the path from an H.264 byte stream to pixels: splitting off one picture's bytes, decoding
 * them, and converting the decoded picture into a caller's BGRA surface. Test pictures carry a
 * number that can be read back from the converted pixels, so a test can tell which picture came
 * out and not just that one did. A decoder has to be opened before it decodes, and a picture has
 * to be decoded before it converts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "compat/ipp/ippi.h"
#include "remote/portable/h264_decoder.h"
#include "tests/peers/h264_encoder.h"
#include "tests/peers/test_pattern.h"

using cvr::remote::ConvertPicture;
using cvr::remote::FirstAccessUnitLength;
using cvr::remote::H264Decoder;

namespace {

// Bodies of consecutive test pictures, numbered from first.
std::vector<std::vector<uint8_t>> EncodeBodies(int w, int h, uint32_t first, int count) {
    std::string error;
    auto bodies = cvr::peers::EncodePatternBodies(w, h, first, count, &error);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value; after an encoder failure the caller goes on with whatever bodies there are.
    EXPECT_EQ(error, "");
    return bodies;
}

}  // namespace

TEST(FirstAccessUnitLength, SplitsAtTheNextPicture) {
    // SPS, PPS, IDR slice (first_mb 0), a second slice of the same picture (first_mb != 0),
    // then the next picture's slice, behind three- and four-byte start codes.
    std::vector<uint8_t> s = {0,    0, 0, 1, 0x67, 1,    2,    0,    0, 1, 0x68,
                              3,    0, 0, 1, 0x65, 0x88, 9,    0,    0, 1, 0x65,
                              0x40, 9, 0, 0, 0,    1,    0x41, 0x9A, 7};
    // The units take 7, 5, 6 and 6 bytes, so the next picture starts at 24. The cut falls before
    // all four bytes of its start code, leaving the extra leading zero with the next picture. 0x88
    // begins with a 1 bit (first_mb 0) and 0x40 with 010 (first_mb 1), which is why the second
    // slice does not start a new picture.
    EXPECT_EQ(FirstAccessUnitLength(s.data(), s.size()), 24u);
    EXPECT_EQ(FirstAccessUnitLength(s.data() + 24, s.size() - 24), s.size() - 24);
    // Parameter sets of the next picture end the unit too.
    std::vector<uint8_t> t = {0, 0, 1, 0x41, 0x80, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x65, 0x80};
    // The slice ends at byte 5, where the 0x67 parameter set begins; that set belongs with the
    // 0x65 slice after it.
    EXPECT_EQ(FirstAccessUnitLength(t.data(), t.size()), 5u);
    std::vector<uint8_t> junk = {1, 2, 3};
    // Without a start code there is nowhere to cut, so the whole input counts as one unit.
    EXPECT_EQ(FirstAccessUnitLength(junk.data(), junk.size()), 3u);
    EXPECT_EQ(FirstAccessUnitLength(nullptr, 0), 0u);
}

TEST(H264Decoder, SeveralPicturesInOneBodyComeOutInOrder) {
    const int w = 256, h = 192;
    auto bodies = EncodeBodies(w, h, 40, 9);
    // Frames of 1, 3 and 5 pictures.
    std::vector<std::vector<uint8_t>> frames(3);
    // Picture 0 goes to frame 0, pictures 1 to 3 to frame 1, and 4 to 8 to frame 2.
    for (int i = 0; i < 9; ++i)
        frames[i == 0  ? 0
               : i < 4 ? 1
                       : 2]
            .insert(frames[i == 0  ? 0
                           : i < 4 ? 1
                                   : 2]
                        .end(),
                    bodies[i].begin(), bodies[i].end());
    H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    cvr::peers::TestPattern pattern(w, h);
    std::vector<uint32_t> seen;
    // Each row has 64 bytes of padding (1088 instead of 1024), so a conversion that ignored the
    // pitch would garble the number read back.
    const int pitch = w * 4 + 64;
    std::vector<uint8_t> surface(static_cast<size_t>(pitch) * h);
    for (const auto& frame : frames) {
        size_t offset = 0;
        // One call need not use up the frame: the caller steps on by what was consumed until
        // nothing is left.
        while (offset < frame.size()) {
            size_t consumed = 0;
            bool got = false;
            ASSERT_TRUE(
                decoder.Decode(frame.data() + offset, frame.size() - offset, &consumed, &got));
            // Without progress the loop would never end.
            ASSERT_GT(consumed, 0u);
            offset += consumed;
            if (!got)
                continue;
            ASSERT_TRUE(ConvertPicture(decoder.picture(), w, h, surface.data(), pitch));
            uint32_t n = 0;
            ASSERT_TRUE(pattern.ReadFromBgra(surface.data(), pitch, &n));
            seen.push_back(n);
            // The patch converts to its known colour (within the encoder's loss).
            auto p = pattern.Patch();
            // The pixel at the middle of the patch, away from its edges where the encoder's loss
            // could mix in neighbouring colours.
            const uint8_t* px =
                &surface[static_cast<size_t>(p.y + p.height / 2) * pitch + (p.x + p.width / 2) * 4];
            EXPECT_NEAR(px[0], cvr::peers::TestPattern::kPatchB, 4);
            EXPECT_NEAR(px[1], cvr::peers::TestPattern::kPatchG, 4);
            EXPECT_NEAR(px[2], cvr::peers::TestPattern::kPatchR, 4);
            EXPECT_EQ(px[3], 0);
        }
    }
    // Comparing the whole list catches a lost, repeated or reordered picture, across frame borders
    // too.
    EXPECT_EQ(seen, (std::vector<uint32_t>{40, 41, 42, 43, 44, 45, 46, 47, 48}));
}

TEST(H264Decoder, ConversionRefusesPicturesThatDoNotFit) {
    auto bodies = EncodeBodies(128, 96, 1, 1);
    H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    // Large enough for the biggest request below, so the refusals come from the picture's size or
    // the arguments and not from a short buffer.
    std::vector<uint8_t> surface(256 * 4 * 192);
    EXPECT_FALSE(ConvertPicture(decoder.picture(), 128, 96, surface.data(), 512));  // nothing yet
    size_t consumed = 0;
    bool got = false;
    ASSERT_TRUE(decoder.Decode(bodies[0].data(), bodies[0].size(), &consumed, &got));
    ASSERT_TRUE(got);
    EXPECT_TRUE(ConvertPicture(decoder.picture(), 128, 96, surface.data(), 512));
    EXPECT_TRUE(ConvertPicture(decoder.picture(), 64, 48, surface.data(), 512));     // a corner
    EXPECT_FALSE(ConvertPicture(decoder.picture(), 256, 96, surface.data(), 1024));  // too small
    EXPECT_FALSE(ConvertPicture(decoder.picture(), 128, 192, surface.data(), 512));
    EXPECT_FALSE(ConvertPicture(decoder.picture(), 128, 96, nullptr, 512));
    // 128 pixels of 4 bytes need 512 bytes a row; 511 is one short.
    EXPECT_FALSE(ConvertPicture(decoder.picture(), 128, 96, surface.data(), 511));  // pitch

    // The reason a conversion failed, for the log.
    struct Case {
        int width, height, pitch;
        bool target;
        int status;
    } cases[] = {
        {128, 96, 512, true, ippStsNoErr},   {256, 96, 1024, true, ippStsSizeErr},
        {0, 96, 512, true, ippStsSizeErr},   {128, 96, 512, false, ippStsNullPtrErr},
        {128, 96, 511, true, ippStsStepErr},
    };
    for (const Case& c : cases) {
        // A value no case expects, so a status left unwritten shows up as a failure.
        int status = 12345;
        ConvertPicture(decoder.picture(), c.width, c.height, c.target ? surface.data() : nullptr,
                       c.pitch, &status);
        EXPECT_EQ(status, c.status) << c.width << "x" << c.height << " pitch " << c.pitch;
    }
    int status = 12345;
    EXPECT_FALSE(ConvertPicture(nullptr, 128, 96, surface.data(), 512, &status));
    EXPECT_EQ(status, ippStsNullPtrErr);
}

TEST(H264Decoder, UndecodableInputFails) {
    H264Decoder decoder;
    ASSERT_EQ(decoder.Open(), cvr::remote::DecodeOpenResult::kOk);
    std::vector<uint8_t> junk(100, 0x5A);
    // Both outputs start with wrong values to prove that a failed call resets them to 0 and false.
    size_t consumed = 7;
    bool got = true;
    EXPECT_FALSE(decoder.Decode(junk.data(), junk.size(), &consumed, &got));
    EXPECT_EQ(consumed, 0u);
    EXPECT_FALSE(got);
    EXPECT_FALSE(decoder.Decode(junk.data(), 0, &consumed, &got));
    // Never opened, so it has to refuse input instead of using a codec that is not there.
    H264Decoder closed;
    EXPECT_FALSE(closed.Decode(junk.data(), junk.size(), &consumed, &got));
}
