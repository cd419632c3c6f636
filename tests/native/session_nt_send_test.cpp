// nt_send through the call binding to the media layer's engine: the caller learns what the
// engine did with the bytes, a refused send included. Unbinding a call client waits for the
// readers still inside it, and later calls find no call client. The statistics line's candidate
// names come from the channels' connection texts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/portable/candidate_names.h"
#include "session/cvr/portable/media_engine_view.h"

namespace {

class Call : public CVR_CallClient {
public:
    int IsCallUp() const override { return up; }
    cricket::SessionMediaEngine* MediaEngine() const override { return engine; }
    int up = 1;
    cricket::SessionMediaEngine* engine = nullptr;
};

class NtSend : public ::testing::Test {
protected:
    void SetUp() override {
        call_.engine = &view_;
        binding_.call_client = &call_;
        nt_binding_pointer().store(&binding_);
    }
    void TearDown() override { nt_binding_pointer().store(nullptr); }

    ControlCipher cipher_{cvr::kChannelKey};
    cricket::CVR_MediaEngine engine_{false, &cipher_};
    CVR_MediaEngineView view_{&engine_};
    Call call_;
    nt_call_binding binding_;
};

TEST_F(NtSend, ReportsTheBytesTheChannelTookAndZeroForARefusal) {
    const std::vector<uint8_t> command(64, 0x11);
    // No channel of the type: the engine refuses, and so does nt_send.
    EXPECT_EQ(nt_send(CHANNEL_DATA, command.data(), 64), 0);

    auto* channel = static_cast<cricket::CVR_DataChannel*>(engine_.CreateDataChannel("data"));
    ASSERT_NE(channel, nullptr);
    // Nobody drains the channel: its send list fills, then the next send is refused.
    for (size_t i = 0; i < cricket::CVR_DataChannel::kMaxListFrames; ++i) {
        ASSERT_EQ(nt_send(CHANNEL_DATA, command.data(), 64), 64) << "send " << i;
    }
    EXPECT_EQ(nt_send(CHANNEL_DATA, command.data(), 64), 0) << "a full send list";
    engine_.DestroyChannel(channel);
}

TEST_F(NtSend, NothingGoesOutWithoutAnUpCallAndAnEngine) {
    auto* channel = engine_.CreateDataChannel("control");
    ASSERT_NE(channel, nullptr);
    const char bytes[12] = {};
    ASSERT_EQ(nt_send(CHANNEL_CONTROL, bytes, 12), 12) << "the channel takes it";
    const struct {
        const char* name;
        int up;
        bool engine;
        bool binding;
        int length;
    } cases[] = {
        {"call not up", 0, true, true, 12},
        {"no engine", 1, false, true, 12},
        {"no binding", 1, true, false, 12},
        {"negative length", 1, true, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_.up = c.up;
        call_.engine = c.engine ? &view_ : nullptr;
        nt_binding_pointer().store(c.binding ? &binding_ : nullptr);
        EXPECT_EQ(nt_send(CHANNEL_CONTROL, bytes, c.length), 0);
    }
    engine_.DestroyChannel(channel);
}

// An engine whose receive waits until the test opens it, like a channel with nothing to read.
class GateEngine : public cricket::SessionMediaEngine {
public:
    int ReceiveData(int, void*, int) override {
        std::unique_lock<std::mutex> lock(lock_);
        inside_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return 0;
    }
    int SendData(int, void* block, int) override {
        free(block);
        return 0;
    }
    bool WaitUntilInside() {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return inside_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool inside_ = false, open_ = false;
};

TEST_F(NtSend, UnbindingWaitsForTheReaderInsideAndLeavesNoCallClient) {
    GateEngine gate;
    call_.engine = &gate;
    std::atomic<int> result{1};
    std::thread reader([&] {
        char buffer[8];
        result = nt_recv(CHANNEL_CONTROL, buffer, sizeof(buffer));
    });
    ASSERT_TRUE(gate.WaitUntilInside());

    // Another client is not taken out (the reader inside is still reported).
    Call other;
    EXPECT_FALSE(nt_unbind_call_client(&other, 0));
    EXPECT_EQ(binding_.call_client.load(), &call_);

    // The reader is still inside: the unbinding reports it after its bound, yet the binding
    // already hands out no call client.
    EXPECT_FALSE(nt_unbind_call_client(&call_, 50));
    EXPECT_EQ(binding_.call_client.load(), nullptr);
    char buffer[8];
    EXPECT_EQ(nt_recv(CHANNEL_CONTROL, buffer, sizeof(buffer)), -2);
    EXPECT_EQ(nt_send(CHANNEL_CONTROL, buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(nt_call_client_bound());

    // The wait's own work wakes the reader (as the signalling thread's hang-up does); the
    // reader leaves and the unbinding completes.
    EXPECT_TRUE(nt_unbind_call_client(&call_, 30000, [&] {
        gate.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(nt_binding_users().load(), 0);

    // Binding again hands the client out again.
    nt_bind_call_client(&call_);
    EXPECT_TRUE(nt_call_client_bound());
}

TEST(CandidateNames, SecondFieldOfEachSideUpperCased) {
    const char* both = "rtp:local:10.0.0.2:4000 -> rtp:stun:203.0.113.7:5000";
    const std::string longName(70, 'x');
    const std::string longText = "tcp:" + longName + ":1.2.3.4:5 -> tcp:Relay:6.7.8.9:10";
    const struct {
        const char* name;
        const char* texts[3];
        const char* expected;
        bool all;
    } cases[] = {
        {"all six",
         {both, both, both},
         "[C:LOCAL, V:LOCAL, A:LOCAL] -> [C:STUN, V:STUN, A:STUN]",
         true},
        {"no sound channel",
         {both, both, nullptr},
         "[C:LOCAL, V:LOCAL, A:----] -> [C:STUN, V:STUN, A:----]",
         false},
        {"empty text",
         {"", both, both},
         "[C:----, V:LOCAL, A:LOCAL] -> [C:----, V:STUN, A:STUN]",
         false},
        {"no remote side",
         {"tcp:relay:1.2.3.4:5", both, both},
         "[C:RELAY, V:LOCAL, A:LOCAL] -> [C:----, V:STUN, A:STUN]",
         false},
        {"no second field",
         {"garbage -> junk", both, both},
         "[C:----, V:LOCAL, A:LOCAL] -> [C:----, V:STUN, A:STUN]",
         false},
        {"a name over 63 characters is cut", {longText.c_str(), both, both}, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[256];
        EXPECT_EQ(cvr::DescribeCandidateNames(c.texts, out, sizeof(out)), c.all);
        if (c.expected) {
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(std::string(out), "[C:" + std::string(63, 'X') +
                                            ", V:LOCAL, A:LOCAL] -> [C:RELAY, V:STUN, A:STUN]");
        }
    }
    // The text is cut to the room given.
    char small[12];
    const char* texts[3] = {both, both, both};
    EXPECT_TRUE(cvr::DescribeCandidateNames(texts, small, sizeof(small)));
    EXPECT_STREQ(small, "[C:LOCAL, V");
}

TEST_F(NtSend, TheStatisticsLineNamesTheCandidatesOfTheCallsChannels) {
    auto* control = static_cast<cricket::CVR_DataChannel*>(engine_.CreateDataChannel("control"));
    auto* video = static_cast<cricket::CVR_DataChannel*>(engine_.CreateDataChannel("rvideo"));
    ASSERT_NE(control, nullptr);
    ASSERT_NE(video, nullptr);
    control->SetConnectionText("rtp:local:10.0.0.2:4000 -> rtp:stun:203.0.113.7:5000");
    video->SetConnectionText("tcp:relay:10.0.0.2:4001 -> tcp:local:10.0.0.9:5001");

    cricket::ChannelInfo info = {};
    nt_get_channel_info(&info, CHANNEL_VIDEO);
    EXPECT_STREQ(info.connection_text, "tcp:relay:10.0.0.2:4001 -> tcp:local:10.0.0.9:5001");
    info.rtt_ms = 77;
    nt_get_channel_info(&info, CHANNEL_SOUND);  // no sound channel: untouched
    EXPECT_EQ(info.rtt_ms, 77);

    char line[256];
    EXPECT_EQ(DescribeChannelCandidates(line), 0) << "no sound channel";
    EXPECT_STREQ(line, "[C:LOCAL, V:RELAY, A:----] -> [C:STUN, V:LOCAL, A:----]");

    // Without a binding nothing is written.
    nt_binding_pointer().store(nullptr);
    strcpy(line, "kept");
    EXPECT_EQ(DescribeChannelCandidates(line), 0);
    EXPECT_STREQ(line, "kept");
    nt_get_channel_info(&info, CHANNEL_CONTROL);
    EXPECT_EQ(info.rtt_ms, 77);
    engine_.DestroyChannel(control);
    engine_.DestroyChannel(video);
}

}  // namespace
