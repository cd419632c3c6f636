// The media engine's channels: creation by name, references and deletion, replacement under a
// type, the routing of sends (framing, the control cipher, the send lists) and reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/byte_order.h"
#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/composite_media_engine.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"

using namespace cricket;

namespace {

// At least one byte is allocated even for length 0, because malloc(0) may return null and the
// empty-frame case needs a real pointer. The tests pass the block on to SendData or Write and do
// not free it themselves.
void* Block(int len, uint8_t fill) {
    void* p = std::malloc(size_t(len > 0 ? len : 1));
    std::memset(p, fill, size_t(len > 0 ? len : 1));
    return p;
}

struct Frame {
    int len = 0;
    std::vector<uint8_t> bytes;
};

// Takes the next queued frame off the channel. GetNextFrame returns the length and hands over a
// heap buffer, so the bytes are copied before the buffer is freed here. Without a buffer, bytes
// stays empty and only len tells the result.
Frame Next(CVR_DataChannel* channel) {
    void* buf = nullptr;
    Frame f;
    f.len = channel->GetNextFrame(&buf);
    if (buf) {
        f.bytes.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + f.len);
        std::free(buf);
    }
    return f;
}

struct Engine {
    // Declared before the engine, which keeps working with its address: members are built in this
    // order and destroyed in reverse, so the cipher outlives the engine.
    ControlCipher cipher{cvr::kChannelKey};
    CVR_MediaEngine engine{false, &cipher};
};

TEST(MediaEngine, MakesChannelsByContentName) {
    Engine e;
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {
        {"control", CHANNEL_CONTROL}, {"rvideo", CHANNEL_VIDEO}, {"data", CHANNEL_DATA}};
    std::vector<ControlMediaChannel*> made;
    for (const Case& c : cases) {
        ControlMediaChannel* channel = e.engine.CreateDataChannel(c.name);
        ASSERT_NE(nullptr, channel) << c.name;
        made.push_back(channel);
        EXPECT_EQ(1, channel->refcount());
        // The type plus 10 is written through the channel pointer and read back through the engine
        // by type. Equal values show that the type leads to this very channel and not merely to
        // some channel.
        channel->info().rtt_ms = c.type + 10;
        ChannelInfo info;
        ASSERT_TRUE(e.engine.GetChannelInfo(c.type, &info)) << c.name;
        EXPECT_EQ(c.type + 10, info.rtt_ms) << c.name;
    }
    // Names must match exactly, including case. A refused name returns null and adds nothing to
    // the live count, which stays at 3.
    EXPECT_EQ(nullptr, e.engine.CreateDataChannel("Data"));
    EXPECT_EQ(nullptr, e.engine.CreateDataChannel("video"));
    EXPECT_EQ(3u, e.engine.live_channels());
    ChannelInfo info;
    // No channel was made for this type. The lookup finds the one made as "data", so it returns
    // that channel's mark, 3 + 10 = 13.
    ASSERT_TRUE(e.engine.GetChannelInfo(CHANNEL_DATA_AUX, &info)) << "types 3 and 4 share one";
    EXPECT_EQ(CHANNEL_DATA + 10, info.rtt_ms);
    EXPECT_FALSE(e.engine.GetChannelInfo(CHANNEL_SOUND, &info));
    for (ControlMediaChannel* channel : made) {
        e.engine.DestroyChannel(channel);
    }
    EXPECT_EQ(0u, e.engine.live_channels());
    EXPECT_FALSE(e.engine.GetChannelInfo(CHANNEL_CONTROL, &info));
    // The engine from Create() gives null even for a name that the engine above accepts.
    std::unique_ptr<MediaEngine> fallback(MediaEngine::Create());
    EXPECT_EQ(nullptr, fallback->CreateDataChannel("control"));
}

// The engine used when none is supplied: the composite of the null parts, which succeeds at
// everything and makes nothing.
TEST(MediaEngine, DefaultEngineIsTheCompositeOfNullParts) {
    std::unique_ptr<MediaEngine> engine(MediaEngine::Create());
    // The cast gives null for any other concrete type, so this checks which class Create() really
    // builds.
    ASSERT_NE(nullptr, dynamic_cast<DefaultMediaEngine*>(engine.get()));
    EXPECT_TRUE(engine->Init());
    EXPECT_EQ(0, engine->GetCapabilities());
    EXPECT_EQ(nullptr, engine->CreateSoundChannel());
    EXPECT_EQ(nullptr, engine->CreateVideoChannel(nullptr));
    for (const char* name : {"control", "rvideo", "data", "rtp"}) {
        EXPECT_EQ(nullptr, engine->CreateDataChannel(name)) << name;
    }
    EXPECT_TRUE(engine->SetHostMode(true));
    EXPECT_TRUE(engine->SetAudioOptions(1));
    EXPECT_TRUE(engine->SetVideoOptions(1));
    EXPECT_TRUE(engine->SetSoundOption(1));
    EXPECT_EQ(0, engine->GetInputLevel());
    EXPECT_TRUE(engine->SetLocalMonitor(true));
    EXPECT_TRUE(engine->SetLocalRenderer(nullptr));
    engine->SetVoiceLogging(1, "x");
    engine->SetVideoLogging(1, "x");
    engine->Terminate();
}

// Init fails when the video part fails, after terminating the voice part.
TEST(MediaEngine, CompositeInitUndoesTheVoicePartWhenVideoFails) {
    struct Log {
        std::vector<std::string> calls;
    };
    // Static because the member functions of a local class cannot use an automatic variable of the
    // enclosing function. Both parts write to this one log, which is what makes their relative
    // order visible.
    static Log log;
    struct Voice : NullVoiceEngine {
        bool Init() {
            log.calls.push_back("voice init");
            return true;
        }
        void Terminate() { log.calls.push_back("voice terminate"); }
    };
    struct FailingVideo : NullVideoEngine {
        bool Init() {
            log.calls.push_back("video init");
            return false;
        }
        void Terminate() { log.calls.push_back("video terminate"); }
    };
    CompositeMediaEngine<Voice, FailingVideo, NullControlEngine> engine;
    EXPECT_FALSE(engine.Init());
    // The video part's failed Init is not followed by its own Terminate; only the part that had
    // succeeded is undone.
    EXPECT_EQ((std::vector<std::string>{"voice init", "video init", "voice terminate"}), log.calls);
    log.calls.clear();
    // Terminate ends both parts in the reverse of the Init order, and does so here although Init
    // had failed.
    engine.Terminate();
    EXPECT_EQ((std::vector<std::string>{"video terminate", "voice terminate"}), log.calls);
}

TEST(MediaEngine, ReplacedChannelCanStillBeDestroyed) {
    Engine e;
    ControlMediaChannel* first = e.engine.CreateDataChannel("control");
    // A second channel of the same name takes over the type but does not destroy the first, so
    // both count as live until each is destroyed.
    ControlMediaChannel* second = e.engine.CreateDataChannel("control");
    ASSERT_NE(first, second);
    EXPECT_EQ(2u, e.engine.live_channels());
    e.engine.DestroyChannel(first);
    EXPECT_EQ(1u, e.engine.live_channels()) << "the replaced channel was not released";
    // The type still reaches the newer channel.
    EXPECT_EQ(5, e.engine.SendData(CHANNEL_CONTROL, Block(5, 1), 5));
    // The frame is found on the second channel's ordinary list, so destroying the first did not
    // remove the newer registration.
    EXPECT_EQ(1u, static_cast<CVR_DataChannel*>(second)->queued(false));
    e.engine.DestroyChannel(second);
    EXPECT_EQ(0u, e.engine.live_channels());
    EXPECT_EQ(0, e.engine.SendData(CHANNEL_CONTROL, Block(5, 1), 5));
    e.engine.DestroyChannel(second);  // not a channel any more: nothing happens
}

TEST(MediaEngine, ReleaseAfterABlockedReadKeepsANewerChannelOfTheType) {
    Engine e;
    auto* old_data = static_cast<CVR_MultiChannel*>(e.engine.CreateDataChannel("data"));
    // The buffer and the engine are declared before the future. The destructor of a std::async
    // future waits for its task, so both still exist for as long as the read may use them.
    std::vector<uint8_t> buf(10);
    auto reader = std::async(std::launch::async, [&] {
        return e.engine.ReceiveData(CHANNEL_DATA, buf.data(), int(buf.size()));
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Creation holds one reference and a running read adds another, so a count of 2 shows that the
    // read has reached the channel. Destroying it earlier would test an ordinary deletion instead.
    while (old_data->refcount() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(2, old_data->refcount()) << "the read did not start";
    // This gives up only the creator's reference. The read still holds one, which also keeps
    // old_data valid for the CloseAll call below.
    e.engine.DestroyChannel(old_data);
    EXPECT_EQ(1u, e.engine.live_channels()) << "the blocked read keeps the channel";
    auto* new_data = static_cast<CVR_MultiChannel*>(e.engine.CreateDataChannel("data"));
    // Closing the sub-streams wakes the blocked read. Its release then drops the last reference,
    // so old_data must not be used after this line.
    old_data->remap()->CloseAll();
    ASSERT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, reader.get()) << "a closed sub-stream reads 0";
    EXPECT_EQ(1u, e.engine.live_channels()) << "the old channel goes with the read's release";
    // If the old channel's late release had cleared the entry for the type, this send would find
    // no channel and return 0 instead of 3.
    EXPECT_EQ(3, e.engine.SendData(CHANNEL_DATA, Block(3, 1), 3));
    EXPECT_EQ(1u, new_data->queued(true)) << "the newer channel is still registered";
    e.engine.DestroyChannel(new_data);
}

TEST(MediaEngine, SendRoutesFramesCipherAndPlainData) {
    struct Case {
        const char* name;
        int type;
        int len;
        bool cipher_on;
        int result;
        bool priority;
        int frame_len;
        int header_id;  // -1: sent plain, no header
    };
    // The result counts the body after any encryption but not the 8-byte header. Twelve control
    // bytes become 28 encrypted ones, so the result is 28 and the frame 28 + 8 = 36. Thirteen
    // bytes go out plain even with the cipher on. An empty frame returns 0 and still queues its 8
    // header bytes.
    const Case cases[] = {
        {"sub-stream 3", CHANNEL_DATA, 64, false, 64, true, 72, 3},
        {"sub-stream 4", CHANNEL_DATA_AUX, 1000, false, 1000, false, 1008, 4},
        {"empty frame", CHANNEL_DATA, 0, false, 0, true, 8, 3},
        {"control, cipher on", CHANNEL_CONTROL, 12, true, 28, false, 36, 0},
        {"control, 13 bytes", CHANNEL_CONTROL, 13, true, 13, false, 13, -1},
        {"control, cipher off", CHANNEL_CONTROL, 12, false, 12, false, 12, -1},
    };
    for (const Case& c : cases) {
        // A new engine for each case keeps cipher flags and queued frames from carrying over into
        // the next one.
        Engine e;
        e.cipher.SetFlags(c.cipher_on, false, false);
        auto* channel = static_cast<CVR_DataChannel*>(
            e.engine.CreateDataChannel(c.type == CHANNEL_CONTROL ? "control" : "data"));
        EXPECT_EQ(c.result, e.engine.SendData(c.type, Block(c.len, 0x5A), c.len)) << c.name;
        EXPECT_EQ(c.priority ? 1u : 0u, channel->queued(true)) << c.name;
        Frame f = Next(channel);
        // Must stop the test on a mismatch, since the checks below index into the header bytes.
        ASSERT_EQ(c.frame_len, f.len) << c.name;
        if (c.header_id < 0) {
            EXPECT_EQ(std::vector<uint8_t>(size_t(c.len), 0x5A), f.bytes) << c.name;
            e.engine.DestroyChannel(channel);
            continue;
        }
        // The header is 0xAA, 0x55, the id, 1, then the body length as four little-endian bytes.
        // For the encrypted control frame that length is 36 - 8 = 28.
        EXPECT_EQ(0xAA, f.bytes[0]);
        EXPECT_EQ(0x55, f.bytes[1]);
        EXPECT_EQ(c.header_id, f.bytes[2]) << c.name;
        EXPECT_EQ(1, f.bytes[3]);
        EXPECT_EQ(uint32_t(c.frame_len - 8), cvr::LoadLE32(f.bytes.data() + 4)) << c.name;
        if (c.header_id == 0) {
            std::vector<uint8_t> plain(64);
            // Goes in as the capacity of the output buffer and comes back as the decrypted length:
            // 64 in, 12 out.
            int room = 64;
            ASSERT_EQ(1, e.cipher.Decrypt(f.bytes.data() + 8, 28, cvr::kChannelKey, 32,
                                          plain.data(), &room));
            EXPECT_EQ(12, room);
            EXPECT_EQ(std::vector<uint8_t>(12, 0x5A),
                      std::vector<uint8_t>(plain.begin(), plain.begin() + 12));
        }
        e.engine.DestroyChannel(channel);
    }
    // With no channel at all, a send returns 0 while a read returns -1, which sets it apart from
    // the 0 read from a closed sub-stream.
    Engine none;
    EXPECT_EQ(0, none.engine.SendData(CHANNEL_DATA_AUX, Block(4, 1), 4)) << "no data channel";
    std::vector<uint8_t> buf(4);
    EXPECT_EQ(-1, none.engine.ReceiveData(CHANNEL_CONTROL, buf.data(), 4));
}

TEST(MediaEngine, FullSendListIsReportedAsRefused) {
    Engine e;
    auto* channel = static_cast<CVR_DataChannel*>(e.engine.CreateDataChannel("data"));
    // Sub-stream 4 uses the ordinary list, so the loop fills that list to its limit and leaves the
    // priority list empty.
    for (size_t i = 0; i < CVR_DataChannel::kMaxListFrames; ++i) {
        ASSERT_EQ(10, e.engine.SendData(CHANNEL_DATA_AUX, Block(10, 1), 10)) << "frame " << i;
    }
    EXPECT_EQ(0, e.engine.SendData(CHANNEL_DATA_AUX, Block(10, 1), 10))
        << "the 102nd frame is refused and reported so";
    EXPECT_EQ(10, e.engine.SendData(CHANNEL_DATA, Block(10, 1), 10))
        << "the priority list counts apart";
    // Priority frames leave first.
    EXPECT_EQ(3, Next(channel).bytes[2]);
    // Byte 2 of the header is the sub-stream id. The frame for 3 was queued last but leaves first;
    // the oldest one for 4 follows.
    EXPECT_EQ(4, Next(channel).bytes[2]);
    e.engine.DestroyChannel(channel);
    EXPECT_EQ(0u, e.engine.live_channels());
}

TEST(DataChannel, MtuCallbackAndVideoChannelWrite) {
    struct Mtu : CVR_CallBackAdapt {
        int calls = 0;
        void OnData() override { ++calls; }
    } early, late;
    CVR_DataChannel channel("control", 100, nullptr);
    channel.SetMtuCallback(&early);
    channel.OnMtu(0);
    channel.OnMtu(-5);
    EXPECT_EQ(0, early.calls) << "MTUs of 0 or less are ignored";
    channel.OnMtu(1400);
    EXPECT_EQ(1, early.calls);
    EXPECT_EQ(1400, early.value_);
    // The channel remembers the last valid MTU, so a callback set after OnMtu(1400) still learns
    // the value without waiting for another change.
    channel.SetMtuCallback(&late);
    EXPECT_EQ(1, late.calls) << "a known MTU is delivered at once";
    EXPECT_EQ(1400, late.value_);
    channel.SetMtuCallback(&late);
    EXPECT_EQ(1, late.calls) << "the same callback again changes nothing";

    CVR_DataChannel_VideoRecv video("rvideo", 1, nullptr);
    // The video receiving channel accepts no outgoing data: Write reports 0 bytes and the ordinary
    // list stays empty.
    EXPECT_EQ(0, video.Write(Block(10, 1), 10));
    EXPECT_EQ(0u, video.queued(false));
    std::vector<uint8_t> buf(4);
    EXPECT_EQ(0, channel.Read(buf.data(), 4)) << "not connected";
}

}  // namespace
