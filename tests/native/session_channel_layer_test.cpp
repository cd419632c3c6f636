// The channel layer: control channels tie a session to a data media channel and hand it back to
// the engine once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/cvr/media/portable/control_channel.h"
#include "tests/native/fake_media.h"

using namespace cricket;

TEST(ControlChannel, ConnectsOnTheSessionAndHandsItsChannelBackOnce) {
    fake_media::CountingEngine engine;
    fake_media::RecordingControlChannel media;
    talk_base::Thread signaling;
    fake_media::ScriptedSession session(&signaling);
    {
        ControlChannel channel(&signaling, &media, &session, "rvideo", &engine);
        EXPECT_EQ(channel.media_channel(), &media);
        // The enabled flag is only stored.
        EXPECT_FALSE(channel.IsEnabled());
        channel.Enable(true);
        EXPECT_TRUE(channel.IsEnabled());
        channel.Connect();
        EXPECT_EQ(media.connected_session, &session);
        EXPECT_EQ(media.connected_thread, &signaling);
        channel.Enable(false);
        EXPECT_FALSE(channel.IsEnabled());
        EXPECT_TRUE(engine.destroyed.empty());
        channel.Disconnect();
    }
    // It neither makes transports nor watches the session.
    EXPECT_TRUE(session.made.empty());
    EXPECT_EQ(media.calls, (std::vector<std::string>{"connect rvideo", "disconnect"}));
    ASSERT_EQ(engine.destroyed.size(), 1u);
    EXPECT_EQ(engine.destroyed[&media], 1);
}
