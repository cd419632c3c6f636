// An in-memory peer-to-peer call for the Wine tests of the session's peer-to-peer road: a media
// engine whose channels are byte queues, with the streamer's side played by the engine itself
// (tests/peers/call_streamer.h: hello reply, AuthAndConn, frames for frame requests, command
// replies), a call client over it, and a signalling layer that places the call and brings the
// channels up from a thread of its own, as the signalling thread would. Every receive of the
// engine gives up after a few seconds, so nothing here can hang.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/portable/byte_order.h"
#include "remote/session.h"
#include "remote/session_loop.h"
#include "session/cvr/media/portable/channel_info.h"
#include "session/cvr/nt_bridge.h"
#include "tests/peers/call_streamer.h"

namespace call_double {

constexpr DWORD kReceiveWaitMs = 5000;

// One direction of one channel.
class ByteQueue {
public:
    ByteQueue() {
        InitializeCriticalSection(&lock_);
        ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~ByteQueue() {
        CloseHandle(ready_);
        DeleteCriticalSection(&lock_);
    }
    void Push(const void* data, size_t size) {
        EnterCriticalSection(&lock_);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        LeaveCriticalSection(&lock_);
        SetEvent(ready_);
    }
    void Close() {
        EnterCriticalSection(&lock_);
        closed_ = true;
        LeaveCriticalSection(&lock_);
        SetEvent(ready_);
    }
    // Exactly `length` bytes, or -1 when closed or nothing came in time.
    int PopExact(void* buffer, int length) {
        const DWORD start = GetTickCount();
        for (;;) {
            EnterCriticalSection(&lock_);
            if (bytes_.size() >= size_t(length)) {
                std::copy(bytes_.begin(), bytes_.begin() + length, static_cast<uint8_t*>(buffer));
                bytes_.erase(bytes_.begin(), bytes_.begin() + length);
                LeaveCriticalSection(&lock_);
                return length;
            }
            const bool closed = closed_;
            LeaveCriticalSection(&lock_);
            const DWORD waited = GetTickCount() - start;
            if (closed || waited >= kReceiveWaitMs ||
                WaitForSingleObject(ready_, kReceiveWaitMs - waited) != WAIT_OBJECT_0) {
                return -1;
            }
        }
    }

private:
    CRITICAL_SECTION lock_;
    HANDLE ready_;
    std::deque<uint8_t> bytes_;
    bool closed_ = false;
};

// How the streamer side answers.
struct Script {
    uint8_t status = 0;
    uint8_t channelFlags = 0;
    uint32_t caps = 0x2;
    uint16_t replyType = 0;
    uint16_t replyLength = 40;  // bytes after the head
    uint32_t nativeSize = 0;    // width << 16 | height
    int peerFlags = 3;
    bool bringChannelsUp = true;
    bool channelBounce = false;  // the video channel goes away once before all are up
    int emptyFrame = -1;         // the number of a frame sent with a body of length 0
};

// The streamer's side of the call (tests/peers/call_streamer.h), answering inside SendData.
class FakeEngine : public cricket::SessionMediaEngine {
public:
    explicit FakeEngine(const Script& script)
        : streamer_(
              StreamerScript(script),
              [this](int channel, const uint8_t* bytes, size_t size) {
                  toClient_[channel].Push(bytes, size);
              },
              [script](uint32_t number) {
                  return int(number) == script.emptyFrame
                             ? std::vector<uint8_t>()
                             : cvr::peers::CallStreamer::FixtureFrame(number);
              }) {
        InitializeCriticalSection(&lock_);
    }
    ~FakeEngine() override { DeleteCriticalSection(&lock_); }

    int ReceiveData(int type, void* buffer, int length) override {
        if (type < 0 || type > 3) {
            return -1;
        }
        return toClient_[type].PopExact(buffer, length);
    }
    // Every channel's best connection: a local candidate here, a STUN candidate there.
    bool GetChannelInfo(int type, cricket::ChannelInfo* out) override {
        if (type < 0 || type > 2) {
            return false;
        }
        *out = cricket::ChannelInfo{};
        strcpy(out->connection_text, "rtp:local:10.0.0.2:4000 -> rtp:stun:203.0.113.7:5000");
        return true;
    }
    int SendData(int type, void* block, int length) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(block);
        EnterCriticalSection(&lock_);
        if (type == CHANNEL_CONTROL && length == 200) {
            hellos_.emplace_back(bytes, bytes + length);
            streamer_.OnHello(bytes, size_t(length));
        } else if (type == CHANNEL_CONTROL && length == 12) {
            const uint32_t kind = cvr::LoadLE32(bytes);
            if (kind == cvr::peers::kCallFrameRequest) {
                if (tokens_.empty()) {
                    playersAtFirstToken_ = g_players.video != nullptr && g_players.audio != nullptr;
                }
                tokens_.push_back(cvr::LoadLE32(bytes + 4));
            } else {
                controls_.push_back(kind);
            }
            streamer_.OnControl(bytes);
        } else if (type == CHANNEL_DATA && length == 64) {
            commands_.push_back(cvr::LoadLE16(bytes + 2));
            streamer_.OnCommand(bytes);
        }
        LeaveCriticalSection(&lock_);
        free(block);
        return length;
    }
    void CloseAll() {
        for (ByteQueue& q : toClient_) {
            q.Close();
        }
    }

    std::vector<std::vector<uint8_t>> hellos_;
    std::vector<uint32_t> tokens_;
    bool playersAtFirstToken_ = false;  // the set-up made both players before the first token
    std::vector<uint32_t> controls_;
    std::vector<uint16_t> commands_;

private:
    static cvr::peers::CallStreamerScript StreamerScript(const Script& script) {
        cvr::peers::CallStreamerScript s;
        s.status = script.status;
        s.channel_flags = script.channelFlags;
        s.caps = script.caps;
        s.reply_type = script.replyType;
        s.reply_length = script.replyLength;
        s.native_size = script.nativeSize;
        return s;
    }

    CRITICAL_SECTION lock_;
    ByteQueue toClient_[4];
    cvr::peers::CallStreamer streamer_;
};

class FakeCallClient : public CVR_CallClient {
public:
    explicit FakeCallClient(FakeEngine* engine) : engine_(engine) {}
    int IsCallUp() const override { return 1; }
    cricket::SessionMediaEngine* MediaEngine() const override { return engine_; }

private:
    FakeEngine* engine_;
};

// The signalling layer: a call brings the channels up from a thread of its own, as the
// signalling thread would.
class FakeSignalling : public nt_signalling {
public:
    FakeSignalling(const Script& script, FakeEngine* engine, FakeCallClient* client)
        : script_(script), engine_(engine), client_(client) {}
    ~FakeSignalling() override { JoinChannelThread(); }

    int Connect(const char* address) override {
        connects_.push_back(address);
        InterlockedIncrement(&placed_);
        if (connectGate_) {
            // A call that takes long to place: the caller stays here until the test opens the
            // gate (bounded, so a test that never opens it still ends). As in the internet
            // layer, the binding points at the call only once the call is placed.
            SetEvent(connectEntered_);
            WaitForSingleObject(connectGate_, 60000);
        }
        binding_.call_client = client_;
        binding_.channel_state = nullptr;
        nt_binding_pointer() = &binding_;
        JoinChannelThread();
        if (script_.bringChannelsUp) {
            channelThread_ = CreateThread(nullptr, 0, &FakeSignalling::Channels, this, 0, nullptr);
        }
        return 0;
    }
    // From now on each Connect waits for `gate` before it places the call, and sets `entered`
    // as it begins to wait.
    void HoldConnects(HANDLE gate, HANDLE entered) {
        connectGate_ = gate;
        connectEntered_ = entered;
    }
    // Calls placed so far (any thread may ask while a session runs).
    LONG placed() const { return InterlockedCompareExchange(&placed_, 0, 0); }
    int QueryPeerFlags(const char*) override {
        nt_context_pointer()->peer_flags = script_.peerFlags;
        return 0;
    }
    void SetChannelFlags(int a, int b, int c) override { channelFlags_ = a | b << 1 | c << 2; }
    void HangUp() override {
        InterlockedIncrement(&hangUps_);
        engine_->CloseAll();
    }

    std::vector<std::string> connects_;
    int channelFlags_ = -1;
    LONG hangUps_ = 0;

private:
    static DWORD WINAPI Channels(void* self) {
        FakeSignalling* s = static_cast<FakeSignalling*>(self);
        // The session installs its callback right after the call is placed.
        for (int i = 0; i < 100 && !s->binding_.channel_state; ++i) {
            Sleep(10);
        }
        nt_channel_state_callback report = s->binding_.channel_state;
        if (!report) {
            return 1;
        }
        report(s->client_, CHANNEL_CONTROL, NT_CHANNEL_UP, 0);
        report(s->client_, CHANNEL_VIDEO, NT_CHANNEL_UP, 0);
        if (s->script_.channelBounce) {
            report(s->client_, CHANNEL_VIDEO, NT_CHANNEL_GONE, 0);
            report(s->client_, CHANNEL_SOUND, NT_CHANNEL_UP, 0);
            Sleep(400);
            report(s->client_, CHANNEL_VIDEO, NT_CHANNEL_UP, 0);
        } else {
            report(s->client_, CHANNEL_DATA, NT_CHANNEL_UP, 0);
            report(s->client_, CHANNEL_SOUND, NT_CHANNEL_UP, 0);
        }
        return 0;
    }
    void JoinChannelThread() {
        if (channelThread_) {
            WaitForSingleObject(channelThread_, 5000);
            CloseHandle(channelThread_);
            channelThread_ = nullptr;
        }
    }

    Script script_;
    FakeEngine* engine_;
    FakeCallClient* client_;
    nt_call_binding binding_ = {};
    HANDLE channelThread_ = nullptr;
    HANDLE connectGate_ = nullptr;
    HANDLE connectEntered_ = nullptr;
    mutable LONG placed_ = 0;
};

}  // namespace call_double
