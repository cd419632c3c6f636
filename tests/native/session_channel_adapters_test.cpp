// The receivers the media engine can push bytes into (each delivery handed on; video frames cut
// back out of the stream, a sequence gap breaking the video stream for good; 4-byte audio
// states), their installation through the call binding, and the bridge's calls on the
// process-wide channel cipher.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/portable/aes.h"
#include "core/portable/byte_order.h"
#include "core/portable/channel_key.h"
#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/portable/channel_adapters.h"
#include "session/cvr/portable/media_engine_view.h"

namespace {

struct Delivery {
    void* user;
    int type;
    std::vector<uint8_t> bytes;
};
std::vector<Delivery> g_deliveries;

int Receive(void* user, int type, const void* data, int length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    g_deliveries.push_back({user, type, std::vector<uint8_t>(p, p + length)});
    return 0;
}

std::vector<std::pair<int, int>> g_audio_states;
int OnAudioState(int kind, int state) {
    g_audio_states.emplace_back(kind, state);
    return 0;
}

void Deliver(cricket::CVR_CallBackAdapt* adapter, const std::vector<uint8_t>& bytes, size_t from,
             size_t to) {
    adapter->data_ = const_cast<uint8_t*>(bytes.data() + from);
    adapter->len_ = int(to - from);
    adapter->OnData();
}

// A video frame as the streamer sends it: sequence number, body length, two reserved words.
std::vector<uint8_t> Frame(uint32_t sequence, size_t body_length, uint8_t fill) {
    std::vector<uint8_t> frame(16 + body_length, fill);
    cvr::StoreLE32(frame.data(), sequence);
    cvr::StoreLE32(frame.data() + 4, uint32_t(body_length));
    cvr::StoreLE32(frame.data() + 8, 0);
    cvr::StoreLE32(frame.data() + 12, 0);
    return frame;
}

class Call : public CVR_CallClient {
public:
    int IsCallUp() const override { return 1; }
    cricket::SessionMediaEngine* MediaEngine() const override { return engine; }
    cricket::SessionMediaEngine* engine = nullptr;
};

}  // namespace

TEST(ChannelAdapters, RecvAdaptHandsEachDeliveryOnAndAudioStatesTakeFourBytes) {
    g_deliveries.clear();
    int user = 0;
    RecvAdapt adapter(&user, CHANNEL_DATA, &Receive);
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    Deliver(&adapter, bytes, 0, 2);
    Deliver(&adapter, bytes, 2, 5);
    ASSERT_EQ(g_deliveries.size(), 2u);
    EXPECT_EQ(g_deliveries[0].user, &user);
    EXPECT_EQ(g_deliveries[0].type, CHANNEL_DATA);
    EXPECT_EQ(g_deliveries[0].bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(g_deliveries[1].bytes, (std::vector<uint8_t>{3, 4, 5}));

    g_audio_states.clear();
    AudioChannelState_CallBack audio(&OnAudioState);
    std::vector<uint8_t> state(4);
    cvr::StoreLE32(state.data(), 7);
    Deliver(&audio, state, 0, 4);
    Deliver(&audio, state, 0, 3);  // not a state
    std::vector<uint8_t> five(5, 0);
    Deliver(&audio, five, 0, 5);
    EXPECT_EQ(g_audio_states, (std::vector<std::pair<int, int>>{{1, 7}}));
}

// The video stream: frames cut at every split are delivered once, in order; then a sequence gap
// breaks the stream for every video adapter of the process (last, since it is never undone).
TEST(ChannelAdapters, VideoFramesAreCutBackOutOfTheStreamUntilASequenceGap) {
    ASSERT_FALSE(VideoRecvAdapt::StreamBroken());
    std::vector<uint8_t> stream = Frame(10, 300, 0xA1);
    const std::vector<uint8_t> second = Frame(11, 0, 0);
    const std::vector<uint8_t> third = Frame(12, 5000, 0xA3);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());
    const std::vector<std::vector<size_t>> splits = {
        {}, {1}, {15}, {16}, {17}, {316}, {317}, {332}, {333, 340}, {100, 2000, 5000}};
    for (const auto& cuts : splits) {
        SCOPED_TRACE(::testing::PrintToString(cuts));
        g_deliveries.clear();
        VideoRecvAdapt adapter(nullptr, &Receive);
        size_t from = 0;
        for (size_t cut : cuts) {
            Deliver(&adapter, stream, from, cut);
            from = cut;
        }
        Deliver(&adapter, stream, from, stream.size());
        ASSERT_EQ(g_deliveries.size(), 3u);
        EXPECT_EQ(g_deliveries[0].type, CHANNEL_VIDEO);
        EXPECT_EQ(g_deliveries[0].bytes, std::vector<uint8_t>(300, 0xA1));
        EXPECT_TRUE(g_deliveries[1].bytes.empty());
        EXPECT_EQ(g_deliveries[2].bytes, std::vector<uint8_t>(5000, 0xA3));
        EXPECT_EQ(adapter.frames_delivered(), 3);
        EXPECT_EQ(adapter.bytes_delivered(), int64_t(stream.size()));
        EXPECT_EQ(adapter.bytes_received(), int64_t(stream.size()));
        EXPECT_EQ(adapter.buffered(), 0);
    }
    EXPECT_FALSE(VideoRecvAdapt::StreamBroken());

    // The dump: title, then the bytes 32 to a line.
    std::vector<uint8_t> dump(33, 0xAB);
    std::string line;
    for (int i = 0; i < 32; ++i) {
        line += "ab ";
    }
    EXPECT_EQ(VideoRecvAdapt::DumpText("T.", dump.data(), 33), "T.\n" + line + "\nab .\n");

    // Frame 10, then 12: the first is delivered, nothing after it.
    g_deliveries.clear();
    VideoRecvAdapt adapter(nullptr, &Receive);
    std::vector<uint8_t> gap = Frame(10, 8, 1);
    const std::vector<uint8_t> skipped = Frame(12, 8, 2);
    gap.insert(gap.end(), skipped.begin(), skipped.end());
    gap.insert(gap.end(), 4, 0);  // more than the next header is there
    Deliver(&adapter, gap, 0, gap.size());
    EXPECT_EQ(g_deliveries.size(), 1u);
    EXPECT_TRUE(VideoRecvAdapt::StreamBroken());
    EXPECT_EQ(adapter.buffered(), 0);
    // From now on every delivery to every video adapter is dropped.
    VideoRecvAdapt later(nullptr, &Receive);
    const std::vector<uint8_t> good = Frame(1, 8, 3);
    Deliver(&later, good, 0, good.size());
    EXPECT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(later.frames_delivered(), 0);
    EXPECT_EQ(later.bytes_received(), int64_t(good.size()));
}

TEST(ChannelAdapters, AdaptersAreMadeByTypeAndInstalledThroughTheBinding) {
    ControlCipher cipher(cvr::kChannelKey);
    cricket::CVR_MediaEngine engine(false, &cipher);
    CVR_MediaEngineView view(&engine);
    Call call;
    call.engine = &view;
    nt_call_binding binding;
    binding.call_client = &call;
    nt_binding_pointer().store(&binding);

    cricket::CVR_CallBackAdapt given;
    std::vector<std::unique_ptr<cricket::CVR_CallBackAdapt>> made;  // the program never frees them
    for (int type : {0, 1, 2, 3, 4}) {  // control, video, sound, data, second data stream
        SCOPED_TRACE(type);
        cricket::CVR_CallBackAdapt* adapter =
            nt_create_channel_adapter(&binding, &Receive, type, &given);
        ASSERT_NE(adapter, nullptr);
        EXPECT_NE(adapter, &given);
        made.emplace_back(adapter);
        EXPECT_EQ(dynamic_cast<VideoRecvAdapt*>(adapter) != nullptr, type == CHANNEL_VIDEO);
        EXPECT_EQ(dynamic_cast<RecvAdapt*>(adapter) != nullptr, type != CHANNEL_VIDEO);
        EXPECT_EQ(engine.channel_callback(type), adapter);
    }
    // Any other type: the adapter given, installed as it is (the engine has no such channel).
    EXPECT_EQ(nt_create_channel_adapter(&binding, &Receive, 9, &given), &given);

    EXPECT_EQ(nt_set_channel_adapter(&binding, CHANNEL_SOUND, &given), 0);
    EXPECT_EQ(engine.channel_callback(CHANNEL_SOUND), &given);
    EXPECT_EQ(nt_set_channel_adapter(nullptr, CHANNEL_SOUND, nullptr), 1);
    binding.call_client = nullptr;
    EXPECT_EQ(nt_set_channel_adapter(&binding, CHANNEL_SOUND, nullptr), 1);
    EXPECT_EQ(engine.channel_callback(CHANNEL_SOUND), &given);
    // Without a call client the adapter is made but installed nowhere.
    cricket::CVR_CallBackAdapt* orphan =
        nt_create_channel_adapter(&binding, &Receive, CHANNEL_DATA, nullptr);
    EXPECT_NE(orphan, nullptr);
    made.emplace_back(orphan);
    EXPECT_NE(engine.channel_callback(CHANNEL_DATA), orphan);
    nt_binding_pointer().store(nullptr);
}

TEST(ChannelAdapters, BridgeCipherCallsUseTheChannelKeyAndReportTheFlags) {
    const unsigned char message[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    unsigned char wire[64];
    int room = sizeof(wire);
    ASSERT_EQ(nt_encrypt(message, 12, wire, &room), 1);
    ASSERT_EQ(room, 28);
    unsigned char plain[64];
    int plain_len = sizeof(plain);
    const std::string key = cvr::ChannelKey();
    ASSERT_EQ(AesDecrypt(wire, room, reinterpret_cast<const unsigned char*>(key.data()), 32, plain,
                         &plain_len),
              1);
    ASSERT_EQ(plain_len, 12);
    EXPECT_EQ(0, memcmp(plain, message, 12));
    plain_len = sizeof(plain);
    ASSERT_EQ(nt_decrypt(wire, room, plain, &plain_len), 1);
    EXPECT_EQ(0, memcmp(plain, message, 12));
    room = 20;
    EXPECT_EQ(nt_encrypt(message, 12, wire, &room), 0) << "too little room";

    // nt_set_channel_flags (a, b, c) gives the cipher (a, c, b) as (enabled, flag 2, flag 3).
    struct Case {
        int a, b, c;
    } cases[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        TheControlCipher().SetFlags(c.a != 0, c.c != 0, c.b != 0);
        int a = -1, b = -1, cc = -1;
        nt_get_channel_flags(&a, &b, &cc);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(cc, c.c);
        nt_get_channel_flags(nullptr, nullptr, nullptr);
    }
}
