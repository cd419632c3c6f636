// Receivers the media engine can push a channel's bytes into instead of being polled with nt_recv
// (the session code polls, so it installs none), the bridge calls that make and install them,
// and the bridge's calls on the process-wide channel cipher.
//
// RecvAdapt hands every delivery to a receive function as it comes. VideoRecvAdapt cuts the video
// channel's stream back into frames (each behind a 16-byte header: sequence number, body length
// and two reserved words, little-endian) in a 1 MiB buffer and hands each body on once; a
// sequence gap, or a header no buffer could complete, breaks the video stream for the rest of
// the process: every later delivery to every video adapter is dumped and dropped.
// AudioChannelState_CallBack passes 4-byte audio-channel states to the context's callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "session/cvr/base/portable/callback_adapt.h"
#include "session/cvr/nt_bridge.h"

// The receive function of an adapter: (user value, channel type, data, length).
typedef int (*nt_receive_function)(void* user, int type, const void* data, int length);

class RecvAdapt : public cricket::CVR_CallBackAdapt {
public:
    RecvAdapt(void* user, int type, nt_receive_function receive)
        : user_(user), type_(type), receive_(receive) {}
    void OnData() override;

private:
    void* user_;
    int type_;
    nt_receive_function receive_;
};

class VideoRecvAdapt : public cricket::CVR_CallBackAdapt {
public:
    static constexpr int kBufferSize = 1048576;
    static constexpr int kHeaderSize = 16;

    VideoRecvAdapt(void* user, nt_receive_function receive);
    void OnData() override;

    // Process-wide: set by the first broken video stream, never cleared.
    static bool StreamBroken() { return stream_broken_.load(); }
    // The text dumped to standard output when the stream breaks or a delivery is dropped: the
    // title, then every buffered byte as "%02x " with a line break before each run of 32, ".\n".
    static std::string DumpText(const std::string& title, const uint8_t* bytes, int count);

    int64_t bytes_delivered() const { return bytes_delivered_; }
    int64_t frames_delivered() const { return frames_delivered_; }
    int64_t bytes_received() const { return bytes_received_; }
    int buffered() const { return buffered_; }

private:
    void Break(const std::string& title);

    static std::atomic<bool> stream_broken_;
    void* user_;
    int type_ = CHANNEL_VIDEO;
    nt_receive_function receive_;
    int64_t bytes_delivered_ = 0;
    int64_t frames_delivered_ = 0;
    int64_t bytes_received_ = 0;
    int buffered_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
};

class AudioChannelState_CallBack : public cricket::CVR_CallBackAdapt {
public:
    explicit AudioChannelState_CallBack(nt_audio_state_callback callback) : callback_(callback) {}
    // A delivery of exactly 4 bytes: callback (1, the 32-bit state); anything else: nothing.
    void OnData() override;

private:
    nt_audio_state_callback callback_;
};

// Types 0, 2, 3 and 4: a new RecvAdapt for the binding; type 1: a new VideoRecvAdapt; any other
// type: `adapter` as given. The adapter (when there is one) is installed as the receiver of the
// type when the binding has a call client with a media engine. Returns the adapter; adapters
// are never deleted.
cricket::CVR_CallBackAdapt* nt_create_channel_adapter(nt_call_binding* binding,
                                                      nt_receive_function receive, int type,
                                                      cricket::CVR_CallBackAdapt* adapter);
// 1 when the binding is null or has no call client; else installs the adapter as the receiver
// of the type (when there is a media engine) and returns 0.
int nt_set_channel_adapter(nt_call_binding* binding, int type, cricket::CVR_CallBackAdapt* adapter);

// The process-wide channel cipher with the channel key setting: *output_length holds the room on
// entry and the length written on return. 1 when done, 0 on failure.
int nt_encrypt(const void* input, int input_length, void* output, int* output_length);
int nt_decrypt(const void* input, int input_length, void* output, int* output_length);
// The three flags as nt_set_channel_flags (a, b, c) set them: the cipher's enabled flag, then
// its third and its second flag; 0 or 1 through each non-null pointer.
void nt_get_channel_flags(int* a, int* b, int* c);
