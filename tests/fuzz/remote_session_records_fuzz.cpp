// Fixed-size session records: control, command, peer-to-peer video header, audio format, the
// TCP audio package header and AuthAndConn decode and encode back to the bytes they came from;
// the version token check reads a received address as text without running past it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "remote/portable/audio_package.h"
#include "remote/portable/session_wire.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The record's bytes in a buffer of exactly its size, so a read past it is caught.
std::vector<uint8_t> Exact(const uint8_t* data, size_t size) {
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t out[cvr::kCommandMsgSize];
    if (size >= cvr::kControlMsgSize) {
        const std::vector<uint8_t> in = Exact(data, cvr::kControlMsgSize);
        cvr::EncodeControlMsg(cvr::DecodeControlMsg(in.data()), out);
        FUZZ_CHECK(memcmp(out, in.data(), in.size()) == 0);
    }
    if (size >= cvr::kCommandMsgSize) {
        const std::vector<uint8_t> in = Exact(data, cvr::kCommandMsgSize);
        cvr::EncodeCommandMsg(cvr::DecodeCommandMsg(in.data()), out);
        FUZZ_CHECK(memcmp(out, in.data(), in.size()) == 0);
    }
    if (size >= cvr::kP2PVideoHeaderSize) {
        const std::vector<uint8_t> in = Exact(data, cvr::kP2PVideoHeaderSize);
        const cvr::P2PVideoHeader header = cvr::DecodeP2PVideoHeader(in.data());
        cvr::EncodeP2PVideoHeader(header, out);
        FUZZ_CHECK(memcmp(out, in.data(), in.size()) == 0);
        FUZZ_CHECK(!cvr::P2PBodyLengthFits(header.length) ||
                   (header.length >= 0 && uint32_t(header.length) <= cvr::kMaxFrameBody));
    }
    if (size >= cvr::kAudioFormatPackageSize) {
        const std::vector<uint8_t> in = Exact(data, cvr::kAudioFormatPackageSize);
        cvr::EncodeAudioFormatPackage(cvr::DecodeAudioFormatPackage(in.data()), out);
        FUZZ_CHECK(memcmp(out, in.data(), in.size()) == 0);
    }
    if (size >= cvr::remote::kAudioHeaderSize) {
        const std::vector<uint8_t> in = Exact(data, cvr::remote::kAudioHeaderSize);
        cvr::remote::EncodeAudioPackageHeader(cvr::remote::DecodeAudioPackageHeader(in.data()),
                                              out);
        FUZZ_CHECK(memcmp(out, in.data(), in.size()) == 0);
    }
    if (size >= cvr::kAuthAndConnSize) {
        // AuthAndConn carries its audio fields in 32-bit words of which only the low 16 bits
        // of channels and frame size count, and a flag word of which only bit 0 counts. A
        // record in that canonical form comes back byte for byte; any record decodes to what
        // its encoding decodes to.
        const std::vector<uint8_t> in = Exact(data, cvr::kAuthAndConnSize);
        const cvr::AudioFormat format = cvr::DecodeAuthAndConn(in.data());
        const bool valid = (in[4] & 1) != 0;
        cvr::EncodeAuthAndConn(format, valid, out);
        const cvr::AudioFormat again = cvr::DecodeAuthAndConn(out);
        FUZZ_CHECK(again.sampleRate == format.sampleRate &&
                   again.channelsField == format.channelsField &&
                   again.frameSize == format.frameSize);
        const uint8_t zero[4] = {};
        const bool canonical = memcmp(in.data(), zero, 4) == 0 && (in[4] & 0xFE) == 0 &&
                               memcmp(in.data() + 5, zero, 3) == 0 &&
                               memcmp(in.data() + 14, zero, 2) == 0 &&
                               memcmp(in.data() + 18, zero, 2) == 0 &&
                               (valid || std::vector<uint8_t>(in.begin() + 8, in.end()) ==
                                             std::vector<uint8_t>(12, 0));
        if (canonical) {
            FUZZ_CHECK(memcmp(out, in.data(), in.size()) == 0);
        }
    }
    // An address as received: up to its first NUL, never beyond.
    std::vector<char> address(data, data + size);
    address.push_back('\0');
    cvr::CheckServerVersionToken(address.data());
    return 0;
}
