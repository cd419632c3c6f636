// nt_send through the call binding to the media layer's engine: the caller learns what the
// engine did with the bytes, a refused send included.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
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

}  // namespace
