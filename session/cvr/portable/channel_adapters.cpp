/*
 * Passes the bytes of a call's channels on to receive functions and installs these receivers in
 * the media engine. A delivery reaches an adapter as OnData, with the bytes in data_ and len_ of
 * the base class. Most channels pass it straight through, while video collects bytes until whole
 * frames can be cut out. All video adapters share one broken flag, so a framing failure in one
 * stops the others too. The bridge functions reach the engine through the binding's call client,
 * and the cipher functions work on one process-wide cipher object.
 */
#include "session/cvr/portable/channel_adapters.h"

#include <cstdio>
#include <cstring>

#include "core/portable/byte_order.h"
#include "session/cvr/media/portable/control_cipher.h"

// Passes even a null or empty delivery on unchanged; the receive function's result is ignored.
void RecvAdapt::OnData() {
    if (receive_) {
        receive_(user_, type_, data_, len_);
    }
}

std::atomic<bool> VideoRecvAdapt::stream_broken_{false};

// The buffer starts uninitialised: only its first buffered_ bytes hold data.
VideoRecvAdapt::VideoRecvAdapt(void* user, nt_receive_function receive)
    : user_(user), receive_(receive), buffer_(new uint8_t[kBufferSize]) {}

std::string VideoRecvAdapt::DumpText(const std::string& title, const uint8_t* bytes, int count) {
    std::string text = title;
    // Two digits, a space and the terminating zero fill the four bytes.
    char hex[4];
    for (int i = 0; i < count; ++i) {
        if (i % 32 == 0) {
            text += "\n";
        }
        snprintf(hex, sizeof(hex), "%02x ", bytes[i]);
        text += hex;
    }
    return text + ".\n";
}

void VideoRecvAdapt::Break(const std::string& title) {
    // The dump must be built before buffered_ is reset, or it would show no bytes.
    const std::string text = DumpText(title, buffer_.get(), buffered_);
    fputs(text.c_str(), stdout);
    fflush(stdout);
    stream_broken_ = true;
    buffered_ = 0;
}

void VideoRecvAdapt::OnData() {
    const int len = len_ > 0 && data_ ? len_ : 0;
    // Limits the copy to the room left, so it cannot run past the buffer.
    const int n = len < kBufferSize - buffered_ ? len : kBufferSize - buffered_;
    if (n > 0) {
        memcpy(buffer_.get() + buffered_, data_, size_t(n));
        buffered_ += n;
    }
    // Counted before the broken check, so dropped deliveries are included.
    bytes_received_ += len;
    if (stream_broken_) {
        char title[64];
        snprintf(title, sizeof(title), ">>Video buffer: m_datapos(%d).", buffered_);
        Break(title);
        return;
    }
    while (buffered_ >= kHeaderSize) {
        const uint8_t* p = buffer_.get();
        const int32_t sequence = int32_t(cvr::LoadLE32(p));
        const int32_t body = int32_t(cvr::LoadLE32(p + 4));
        // A length with its top bit set reads as negative. The largest body is 1048576 - 16 =
        // 1048560 bytes, which keeps the sum for frame within the buffer size.
        if (body < 0 || body > kBufferSize - kHeaderSize) {
            // No buffer completes this frame: the stream has lost its framing.
            char title[96];
            snprintf(title, sizeof(title), ">>Video buffer: m_datapos(%d), seq(%d)[%x].", buffered_,
                     int(sequence), unsigned(sequence));
            Break(title);
            return;
        }
        const int frame = body + kHeaderSize;
        if (buffered_ < frame) {
            return;  // the rest of the frame comes with later deliveries
        }
        bytes_delivered_ += frame;
        frames_delivered_ += 1;
        if (receive_) {
            // The body pointer leads into buffer_, whose bytes move after the call, so the
            // receiver must copy what it wants to keep.
            receive_(user_, type_, p + kHeaderSize, body);
        }
        // The next sequence number is compared only when more than its header is buffered: a
        // 100-byte body makes a 116-byte frame, so over 132 bytes are needed.
        if (buffered_ > frame + kHeaderSize) {
            const int32_t next = int32_t(cvr::LoadLE32(p + frame));
            // The unsigned addition lets 0x7fffffff be followed by 0x80000000 without signed
            // overflow.
            if (next != int32_t(uint32_t(sequence) + 1)) {
                char title[96];
                snprintf(title, sizeof(title), ">>Video buffer: m_datapos(%d), seq(%d)[%x].",
                         buffered_, int(sequence), unsigned(sequence));
                Break(title);
                return;
            }
        }
        // The remainder may overlap its new place, hence memmove; the next header then starts at
        // offset 0.
        memmove(buffer_.get(), p + frame, size_t(buffered_ - frame));
        buffered_ -= frame;
    }
}

void AudioChannelState_CallBack::OnData() {
    if (len_ == 4 && data_ && callback_) {
        int32_t state;
        // Copying avoids reading an int through a pointer that may be unaligned.
        memcpy(&state, data_, sizeof(state));
        callback_(1, state);
    }
}

namespace {
// The media engine of the binding's call client, for the span of one use of the binding.
cricket::SessionMediaEngine* EngineOf(nt_call_binding* binding, const nt_binding_use& use) {
    CVR_CallClient* client = binding ? binding->call_client.load() : nullptr;
    // A client other than the one this use holds counts as none.
    if (!client || client != use.client()) {
        client = nullptr;
    }
    return client ? client->MediaEngine() : nullptr;
}
}  // namespace

cricket::CVR_CallBackAdapt* nt_create_channel_adapter(nt_call_binding* binding,
                                                      nt_receive_function receive, int type,
                                                      cricket::CVR_CallBackAdapt* adapter) {
    switch (type) {
        case CHANNEL_CONTROL:
        case CHANNEL_SOUND:
        case CHANNEL_DATA:
        case 4:  // the data channel's second stream
            // Replaces the adapter passed in; the binding becomes the user value its receive
            // function gets.
            adapter = new RecvAdapt(binding, type, receive);
            break;
        case CHANNEL_VIDEO:
            adapter = new VideoRecvAdapt(binding, receive);
            break;
        default:
            break;
    }
    if (adapter) {
        // Stays in scope until the engine call is done.
        nt_binding_use use;
        if (cricket::SessionMediaEngine* engine = EngineOf(binding, use)) {
            engine->SetChannelCallback(type, adapter);
        }
    }
    return adapter;
}

int nt_set_channel_adapter(nt_call_binding* binding, int type,
                           cricket::CVR_CallBackAdapt* adapter) {
    nt_binding_use use;
    if (!binding || !binding->call_client.load()) {
        return 1;
    }
    if (cricket::SessionMediaEngine* engine = EngineOf(binding, use)) {
        // A null adapter is passed on here, unlike in nt_create_channel_adapter.
        engine->SetChannelCallback(type, adapter);
    }
    return 0;
}

int nt_encrypt(const void* input, int input_length, void* output, int* output_length) {
    ControlCipher& cipher = TheControlCipher();
    return cipher.Encrypt(input, input_length, cipher.channel_key(), ControlCipher::kKeyLength,
                          output, output_length);
}

int nt_decrypt(const void* input, int input_length, void* output, int* output_length) {
    ControlCipher& cipher = TheControlCipher();
    return cipher.Decrypt(input, input_length, cipher.channel_key(), ControlCipher::kKeyLength,
                          output, output_length);
}

void nt_get_channel_flags(int* a, int* b, int* c) {
    const ControlCipher& cipher = TheControlCipher();
    if (a) {
        *a = cipher.IsEnabled() ? 1 : 0;
    }
    if (b) {
        *b = cipher.flag3() ? 1 : 0;
    }
    if (c) {
        *c = cipher.flag2() ? 1 : 0;
    }
}
