/*
 * Plays the client's side of a session and stops at the first step that goes wrong. A failing step
 * throws Failed through Fail; SayClientHello and PlayClientSession catch it and turn it into false
 * plus a reason. Hello takes its transport as two callbacks, so the same exchange runs over a
 * media engine or over whatever the caller supplies. The order matters: the hello sets the cipher
 * first, then come the key message and the commands, then the frames one at a time, and sound
 * last.
 */
#include "tests/peers/session_player.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/portable/sha1.h"
#include "remote/portable/h264_decoder.h"
#include "remote/portable/session_wire.h"
#include "tests/peers/test_pattern.h"

namespace cvr::peers {

namespace {

// Carries the reason from a failing step up to the entry point that catches it. The type is local
// to this file, so an entry point that calls Fail has to catch it itself.
struct Failed {
    std::string why;
};
// Being noreturn, it lets the steps below go straight on after a failed check without a return of
// their own.
[[noreturn]] void Fail(const std::string& why) {
    throw Failed{why};
}

}  // namespace

// A second thread does the reads while this one watches the clock, because a read can block past
// the time allowed. The result rests on the package count alone, so a channel that ends after
// `count` packages still gives true.
bool ReceiveSoundPackages(cricket::CVR_MediaEngine* engine, int count, int seconds) {
    // Read as the session code's audio thread reads: a read with nothing due gives 0 and the
    // next read waits again; only a missing channel (-1) ends the reads early.
    struct State {
        std::atomic<int> packages{0};
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
    };
    // Shared ownership, because the reader may be detached below and then outlive this call; the
    // lambda's copy of the pointer keeps the counters alive for it.
    auto state = std::make_shared<State>();
    std::thread reader([engine, state, count] {
        uint8_t package[2048];
        while (!state->stop && state->packages < count) {
            const int got =
                engine->ReceiveData(cricket::CHANNEL_SOUND, package, int(sizeof(package)));
            if (got < 0) {
                break;
            }
            if (got > 0) {
                ++state->packages;
            }
        }
        // Set as the reader's last act, so the join below has next to nothing left to wait for.
        state->ended = true;
    });
    // Twenty rounds of 50 ms make a second, so 20 seconds is 400 rounds. Enough packages or an
    // ended reader stops the wait early.
    for (int i = 0; i < seconds * 20 && state->packages < count && !state->ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The reader looks at this between reads; it does not interrupt a read already under way.
    state->stop = true;
    // A read returns within the receive session's next due time; a reader still inside one
    // after 5 s is left to end with the hang-up rather than waited for.
    for (int i = 0; i < 100 && !state->ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A std::thread destroyed while still joinable ends the process, so one of the two branches
    // has to run.
    if (state->ended) {
        reader.join();
    } else {
        reader.detach();
    }
    return state->packages >= count;
}

namespace {

// The hello's steps through `send` and `receive`, failing (Fail) at the first that does not go.
void Hello(const std::function<void(int, const void*, size_t)>& send,
           const std::function<void(int, void*, size_t, const char*)>& receive,
           ControlCipher* cipher, const std::function<void(const std::string&)>& log) {
    cvr::ServerHeader fields;
    if (!SHA1Digest(reinterpret_cast<const unsigned char*>("abc"), 3, fields.digest))
        Fail("the password's digest cannot be made");
    fields.width = 1024;
    fields.height = 768;
    fields.peerToPeer = true;
    fields.useCommandChannel = true;
    uint8_t hello[cvr::kServerHeaderSize];
    cvr::BuildServerHeader(fields, hello);
    send(cricket::CHANNEL_CONTROL, hello, sizeof(hello));
    uint8_t reply[cvr::kServerHeaderSize] = {};
    receive(cricket::CHANNEL_CONTROL, reply, 4, "hello reply");
    cvr::ResponseHead head;
    // The length comes from the peer and sizes the next read, so it is checked first: at most 196
    // bytes after the 4 of the head, 200 in all.
    if (!cvr::ParseResponseHead(reply, 4, &head) || head.type != 0 || head.length > 196)
        Fail("the hello reply's head does not read");
    receive(cricket::CHANNEL_CONTROL, reply + 4, head.length, "hello reply body");
    cvr::ServerResponse response;
    const int status = cvr::ParseServerResponse(reply, 4 + head.length, &response);
    // The test streamer, for one, answers 1 when the password's digest differs and 2 when it plays
    // busy.
    if (status != 0)
        Fail("the hello was answered with out-status " + std::to_string(status));
    // Bit 0 of the flags alone decides here: flags of 3 give 1, flags of 2 give 0. It is set as
    // soon as the reply is read, ahead of the AuthAndConn record.
    cipher->SetFlags(response.channelFlags & 1, false, false);
    uint8_t auth[cvr::kAuthAndConnSize];
    receive(cricket::CHANNEL_CONTROL, auth, sizeof(auth), "AuthAndConn");
    const cvr::AudioFormat format = cvr::DecodeAuthAndConn(auth);
    char line[128];
    snprintf(line, sizeof(line), "hello accepted, cipher %d, sound %u/%u",
             response.channelFlags & 1, format.sampleRate, unsigned(format.frameSize));
    log(line);
}

}  // namespace

// Wraps the caller's bool callbacks in ones that throw, which is the form Hello expects. `failure`
// is written when a step fails and left alone otherwise.
bool SayClientHello(const std::function<bool(int, const void*, size_t)>& send,
                    const std::function<bool(int, void*, size_t)>& receive, ControlCipher* cipher,
                    const std::function<void(const std::string&)>& log, std::string* failure) {
    try {
        Hello(
            [&send](int type, const void* bytes, size_t size) {
                if (!send(type, bytes, size))
                    Fail("channel " + std::to_string(type) + " refused " + std::to_string(size) +
                         " bytes");
            },
            [&receive](int type, void* out, size_t size, const char* what) {
                if (!receive(type, out, size))
                    Fail(std::string("no ") + what + " arrived");
            },
            cipher, log);
    } catch (const Failed& f) {
        *failure = f.why;
        return false;
    }
    return true;
}

// Runs on the calling thread and blocks in the engine's reads; the frame loop has no time limit of
// its own.
bool PlayClientSession(cricket::CVR_MediaEngine* engine, ControlCipher* cipher, uint32_t frames,
                       int width, int height, bool sound,
                       const std::function<void(const std::string&)>& log, std::string* failure) {
    auto say = [&log](const char* format, auto... values) {
        char line[256];
        snprintf(line, sizeof(line), format, values...);
        log(line);
    };
    try {
        auto send = [engine](int type, const void* bytes, size_t size) {
            void* block = std::malloc(size);
            std::memcpy(block, bytes, size);
            if (engine->SendData(type, block, int(size)) <= 0)
                Fail("channel " + std::to_string(type) + " refused " + std::to_string(size) +
                     " bytes");
        };
        auto receive = [engine](int type, void* out, size_t size, const char* what) {
            // A short read counts as a failure just as an error does: records are taken whole or
            // not at all.
            if (engine->ReceiveData(type, out, int(size)) != int(size))
                Fail(std::string("no ") + what + " arrived");
        };
        Hello(send, receive, cipher, log);

        // A key first: the frame requests behind it on the same channel show it was taken.
        uint8_t key[cvr::kControlMsgSize];
        cvr::EncodeControlMsg({cvr::kCtlKeyDown, 0x41, 0}, key);
        send(cricket::CHANNEL_CONTROL, key, sizeof(key));
        // Each command is paired with the value its reply must hold in params[0]: the PING has to
        // bring back its 424242, the cursor capability a 1.
        struct Command {
            cvr::CommandMsg msg;
            uint32_t answer;
        } commands[] = {{cvr::MakePingCommand(424242, 7), 424242},
                        {cvr::MakeCommand(cvr::kCmdBlendCursorCap), 1}};
        for (const Command& c : commands) {
            uint8_t bytes[cvr::kCommandMsgSize];
            cvr::EncodeCommandMsg(c.msg, bytes);
            send(cricket::CHANNEL_DATA, bytes, sizeof(bytes));
            // The reply overwrites the request in the same buffer; the check below compares with
            // c.msg, which still holds what was sent. Reading each reply before the next command
            // goes out ties a wrong answer to its command.
            receive(cricket::CHANNEL_DATA, bytes, sizeof(bytes), "command reply");
            const cvr::CommandMsg r = cvr::DecodeCommandMsg(bytes);
            if (r.id != c.msg.id || r.params[0] != c.answer)
                Fail("command " + std::to_string(c.msg.id) + " was answered with " +
                     std::to_string(r.id) + "/" + std::to_string(r.params[0]));
        }
        say("command replies ok");

        // One decoder serves the whole run, since H.264 frames may be coded against earlier ones.
        cvr::remote::H264Decoder decoder;
        if (decoder.Open() != cvr::remote::DecodeOpenResult::kOk)
            Fail("no H.264 decoder");
        cvr::peers::TestPattern pattern(width, height);
        // Four bytes a pixel, reused for each frame; 1024x768 takes 3,145,728 bytes. The cast
        // comes first so that the product is worked out in size_t, not int.
        std::vector<uint8_t> surface(size_t(width) * 4 * height);
        for (uint32_t n = 0; n < frames; ++n) {
            uint8_t message[cvr::kControlMsgSize];
            // The first request carries a token of its own and later ones the next-frame token.
            // One request is out at a time, so the header read below belongs to frame n.
            cvr::EncodeControlMsg(
                {cvr::kCtlFrameRequest, n == 0 ? cvr::kFirstFrameToken : cvr::kNextFrameToken, 0},
                message);
            send(cricket::CHANNEL_CONTROL, message, sizeof(message));
            uint8_t bytes[cvr::kP2PVideoHeaderSize];
            receive(cricket::CHANNEL_VIDEO, bytes, sizeof(bytes), "frame header");
            const cvr::P2PVideoHeader header = cvr::DecodeP2PVideoHeader(bytes);
            // Sequences must run 0, 1, 2 without a gap. The length is checked here because it
            // sizes the buffer and the read that follow.
            if (header.sequence != n || !cvr::P2PBodyLengthFits(header.length) ||
                header.length == 0)
                Fail("frame " + std::to_string(n) + " came with sequence " +
                     std::to_string(header.sequence) + " and length " +
                     std::to_string(header.length));
            // The zeroed padding lies behind the body and is left out of the length given to the
            // decoder.
            std::vector<uint8_t> body(size_t(header.length) + cvr::remote::kDecoderPadding, 0);
            receive(cricket::CHANNEL_VIDEO, body.data(), size_t(header.length), "frame body");
            size_t consumed = 0;
            bool got = false;
            uint32_t shown = 0;
            // The order counts: the picture is converted once the decoder has given one, and its
            // number is read from the converted pixels. The decoder must deliver within the same
            // call; a frame held back until the next one fails here.
            if (!decoder.Decode(body.data(), size_t(header.length), &consumed, &got) || !got ||
                !cvr::remote::ConvertPicture(decoder.picture(), width, height, surface.data(),
                                             width * 4) ||
                !pattern.ReadFromBgra(surface.data(), width * 4, &shown))
                Fail("frame " + std::to_string(n) + " does not decode to a test picture");
            // The header's sequence can be right while the picture is an old one, so the number
            // drawn in the picture is compared as well.
            if (shown != n)
                Fail("frame " + std::to_string(n) + " shows number " + std::to_string(shown));
        }
        say("frames %llu decoded in order", static_cast<unsigned long long>(frames));

        if (sound && !ReceiveSoundPackages(engine, 3, 20)) {
            Fail("fewer than 3 sound packages arrived in 20 s");
        }
        if (sound) {
            say("sound packages arrived");
        }
        say("session ok");
    } catch (const Failed& f) {
        *failure = f.why;
        return false;
    }
    return true;
}

}  // namespace cvr::peers
