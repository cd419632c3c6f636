// The video channel's reassembly, fed any sequence of payloads (raw bytes, or fragments with
// trailers near the open frame), with the reader taking and giving back frames in between:
// every payload is either stored or dropped, nothing is written outside a slot, every frame handed
// over fits its slot, and every non-zero byte of a frame is a byte some fragment of that frame
// put there (no data of another frame and nothing stale leaks into it).
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "session/cvr/media/portable/rtp_reassembly.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr int kSlotBytes = 4096;

struct Piece {
    int64_t offset;
    std::vector<uint8_t> data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    cricket::VideoReassembler r(kSlotBytes);
    // Set: a writer that finds every slot taken drops the fragment instead of waiting.
    std::atomic<bool> stop{true};
    std::map<uint32_t, std::vector<Piece>> pieces;
    uint64_t payloads = 0;
    uint32_t frame = 1;
    int32_t seq = 0;
    int64_t now = 0;
    bool holding = false;

    while (in.remaining_bytes() > 0) {
        std::vector<uint8_t> payload;
        uint8_t op = in.ConsumeIntegral<uint8_t>();
        if (op & 1) {
            payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
        } else {
            frame += uint32_t(in.ConsumeIntegralInRange<int32_t>(-2, 3));
            if (op & 2) {
                frame = in.ConsumeIntegral<uint32_t>();
            }
            int32_t frame_size = in.ConsumeIntegralInRange<int32_t>(-2, kSlotBytes + 2);
            int32_t offset = in.ConsumeIntegralInRange<int32_t>(-2, kSlotBytes + 2);
            std::vector<uint8_t> bytes =
                in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
            cricket::VideoFragmentTrailer t{seq += in.ConsumeIntegralInRange<int32_t>(-1, 3), frame,
                                            frame_size, int32_t(op), offset};
            payload = bytes;
            uint8_t trailer[cricket::kVideoTrailerSize];
            cricket::WriteVideoTrailer(t, trailer);
            payload.insert(payload.end(), trailer, trailer + sizeof trailer);
        }
        cricket::VideoFragmentTrailer parsed{};
        bool has_trailer = cricket::ParseVideoTrailer(payload.data(), int(payload.size()), &parsed);
        uint64_t stored = r.fragments_stored();
        r.OnPayload(payload.data(), int(payload.size()), now += in.ConsumeIntegral<uint8_t>(),
                    nullptr, &stop);
        ++payloads;
        FUZZ_CHECK(r.fragments_stored() + r.fragments_dropped() == payloads);
        if (r.fragments_stored() > stored) {
            FUZZ_CHECK(has_trailer);
            size_t len = payload.size() - cricket::kVideoTrailerSize;
            pieces[parsed.frame_no].push_back(
                {parsed.fragment_offset,
                 std::vector<uint8_t>(payload.begin(), payload.begin() + long(len))});
        }

        if (op & 4) {
            cricket::VideoFrameSlot slot;
            holding = r.TakeFrame(&slot);
            if (holding) {
                FUZZ_CHECK(slot.size > 0 && slot.size <= kSlotBytes);
                const std::vector<Piece>& written = pieces[uint32_t(slot.frame_no)];
                for (int32_t i = 0; i < slot.size; ++i) {
                    if (slot.data[i] == 0) {
                        continue;
                    }
                    bool explained = false;
                    for (const Piece& p : written) {
                        if (i >= p.offset && i < p.offset + int64_t(p.data.size()) &&
                            p.data[size_t(i - p.offset)] == slot.data[i]) {
                            explained = true;
                            break;
                        }
                    }
                    FUZZ_CHECK(explained);
                }
            }
        }
        if ((op & 8) && holding) {
            r.ReleaseFrame();
            holding = false;
        }
    }
    return 0;
}
