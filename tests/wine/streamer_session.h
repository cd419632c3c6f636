// The Wine tests that talk to test streamers started by their wrapper script
// (tests/wine/streamers.sh): the streamers' ports, a session aimed at one, and the fixture that
// sets the session state up and down around each test.
#pragma once

#include "wine_gtest.h"

#include <winsock2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "remote/session.h"

// Each streamer listens on three ports: its hello port, then the channel and audio ports above
// it. The wrapper starts the n-th streamer of a test at BASE + StreamerSlot(n).
constexpr int kChannelPortOffset = 1;
constexpr int kAudioPortOffset = 2;
constexpr int kPortsPerStreamer = 3;
constexpr int StreamerSlot(int n) {
    return n * kPortsPerStreamer;
}

// A session with the streamer on 127.0.0.1 whose hello port is `port`, asking for a `width` x
// `height` screen.
inline void AimSessionAtStreamer(int port, const char* password, int width = 800,
                                 int height = 600) {
    g_session = SessionParameters();
    strcpy(g_session.address, "127.0.0.1");
    g_session.password = password;
    g_session.helloPort = port;
    g_session.channelPort = port + kChannelPortOffset;
    g_session.audioPort = port + kAudioPortOffset;
    g_session.requestedWidth = width;
    g_session.requestedHeight = height;
}

// Skips the test when it is not run through its wrapper (no CVR_STREAMER_PORT_BASE); otherwise
// starts Winsock and the session locks and clears the session state, and at the end asks any
// session thread to stop and clears the exit code again. A subclass's SetUp calls this one
// first and returns when IsSkipped().
class StreamerTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = getenv("CVR_STREAMER_PORT_BASE");
        if (base == nullptr) {
            GTEST_SKIP() << "run through the test's wrapper script, which starts the streamers";
        }
        const char* dir = getenv("CVR_STREAMER_DIR");
        dir_ = dir ? dir : "";
        base_ = atoi(base);
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        ASSERT_TRUE(InitSessionLocks());
        ResetSessionState();
        SetExitCode(0);
    }
    void TearDown() override {
        if (base_ != 0) {
            SetExitCode(cvr::kExitApplication);
            SetExitCode(0);
            WSACleanup();
        }
    }
    // The hello port of the streamer at `offset` from the base.
    int Port(int offset) const { return base_ + offset; }

    int base_ = 0;
    std::string dir_;  // the streamers' logs (a Unix folder)
    WSADATA wsa_ = {};
};
