// The session globals aimed at a test streamer started by the test's wrapper script.
#pragma once

#include <cstring>

#include "remote/session.h"

// A session with the streamer on 127.0.0.1 whose hello port is `port` (its channel and audio
// ports follow it), asking for a `width` x `height` screen.
inline void AimSessionAtStreamer(int port, const char* password, int width = 800,
                                 int height = 600) {
    g_session = SessionParameters();
    strcpy(g_session.address, "127.0.0.1");
    g_session.password = password;
    g_session.helloPort = port;
    g_session.channelPort = port + 1;
    g_session.audioPort = port + 2;
    g_session.requestedWidth = width;
    g_session.requestedHeight = height;
}
