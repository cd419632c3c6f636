// The data channel's reassembly, fed a stream cut into chunks where the input says, delivers
// exactly the frames that a plain reading of the whole stream finds, in order, and breaks the
// stream exactly where that reading meets a bad header (no marker, or a payload longer than the
// reassembly buffer); nothing is written out of bounds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/portable/byte_order.h"
#include "session/cvr/media/portable/multichannel.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Frame {
    int sub_id;
    std::vector<uint8_t> payload;
    bool operator==(const Frame& o) const { return sub_id == o.sub_id && payload == o.payload; }
};

struct Recorder : cricket::CVR_CallBackAdapt {
    Recorder(int id, std::vector<Frame>* out) : id(id), out(out) {}
    void OnData() override {
        const uint8_t* p = static_cast<const uint8_t*>(data_);
        out->push_back(Frame{id, std::vector<uint8_t>(p, p + len_)});
    }
    int id;
    std::vector<Frame>* out;
};

// The frames of sub-streams 3 and 4, read from the whole stream at once.
void Reference(const std::vector<uint8_t>& s, std::vector<Frame>* frames, bool* broken) {
    size_t pos = 0;
    *broken = false;
    while (s.size() - pos >= 8) {
        if (s[pos] != 0xAA || s[pos + 1] != 0x55) {
            *broken = true;
            return;
        }
        uint32_t len = cvr::LoadLE32(s.data() + pos + 4);
        if (len > uint32_t(cricket::DataChannelRemap::kMaxPayload)) {
            *broken = true;
            return;
        }
        if (s.size() - pos - 8 < len) {
            return;
        }
        int id = s[pos + 2];
        if (id == 3 || id == 4) {
            frames->push_back(Frame{id, std::vector<uint8_t>(s.begin() + long(pos) + 8,
                                                             s.begin() + long(pos + 8 + len))});
        }
        pos += 8 + len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<size_t> cuts(in.ConsumeIntegralInRange<size_t>(0, 8));
    for (size_t& cut : cuts) {
        cut = in.ConsumeIntegral<uint16_t>();
    }
    std::vector<uint8_t> stream = in.ConsumeRemainingBytes<uint8_t>();
    for (size_t& cut : cuts) {
        cut = stream.empty() ? 0 : cut % (stream.size() + 1);
    }
    std::sort(cuts.begin(), cuts.end());

    std::vector<Frame> got;
    int broken_calls = 0;
    Recorder r3(3, &got), r4(4, &got);
    cricket::DataChannelRemap remap([&] { ++broken_calls; });
    remap.RegisterCallback(3, &r3);
    remap.RegisterCallback(4, &r4);
    size_t from = 0;
    for (size_t cut : cuts) {
        remap.Feed(stream.data() + from, int(cut - from));
        from = cut;
    }
    remap.Feed(stream.data() + from, int(stream.size() - from));

    std::vector<Frame> expected;
    bool broken = false;
    Reference(stream, &expected, &broken);
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(remap.broken() == broken);
    FUZZ_CHECK(broken_calls == (broken ? 1 : 0));
    return 0;
}
