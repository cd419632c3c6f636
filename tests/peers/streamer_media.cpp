#include "tests/peers/streamer_media.h"

std::vector<uint8_t> MakeTestFrame(uint32_t number) {
    std::vector<uint8_t> body(64);
    body[0] = 'C';
    body[1] = 'V';
    body[2] = 'R';
    body[3] = 'F';
    for (int i = 0; i < 4; ++i) {
        body[4 + i] = uint8_t(number >> (8 * i));
    }
    for (size_t i = 8; i < body.size(); ++i) {
        body[i] = uint8_t(number + i);
    }
    return body;
}

std::vector<uint8_t> MakeTestAudioFrame() {
    std::vector<uint8_t> frame(60);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = uint8_t(0xA5 ^ i);
    }
    return frame;
}
