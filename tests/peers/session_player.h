// The client's end of a session carried by a call's channels, for the test peers: it speaks
// with the client's own record code (remote/portable/session_wire.h) on a media engine: the hello
// with the password "abc", the reply and AuthAndConn (the cipher switched as the reply says), a
// key message, a PING and the cursor capability with their replies, then `frames` frame
// requests, each frame decoded with the client's decoder and its test-pattern number checked;
// with `sound`, three sound packages are read within 20 s. Native test peers only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/media_engine.h"

namespace cvr::peers {

// Waits up to `seconds` for `count` sound packages on the engine's sound channel.
bool ReceiveSoundPackages(cricket::CVR_MediaEngine* engine, int count, int seconds);

// The hello alone, through `send` and `receive` (whole records on a channel type; false when they
// did not go or arrive), as PlayClientSession says it; the line "hello accepted, cipher C, sound
// R/F". False with the reason when a step failed.
bool SayClientHello(const std::function<bool(int, const void*, size_t)>& send,
                    const std::function<bool(int, void*, size_t)>& receive, ControlCipher* cipher,
                    const std::function<void(const std::string&)>& log, std::string* failure);

// Logs one line per step. False with the reason when a step failed.
bool PlayClientSession(cricket::CVR_MediaEngine* engine, ControlCipher* cipher, uint32_t frames,
                       int width, int height, bool sound,
                       const std::function<void(const std::string&)>& log, std::string* failure);

}  // namespace cvr::peers
