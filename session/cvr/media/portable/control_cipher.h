// The cipher of the control channel: AES-256 in the program's enciphered form (a random IV and
// the ciphertext, see core/portable/aes.h) over the 12-byte control messages. It hides the
// messages from a casual reader only: there is no integrity check, and the key is a fixed
// setting combined with the sender's JID. One process-wide object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "compat/jingle/portable/criticalsection.h"

class ControlCipher {
public:
    static constexpr int kKeyLength = 32;

    // `channel_key`: the 32 bytes of the channel key setting (both sides hold the same value).
    explicit ControlCipher(const char* channel_key);
    ~ControlCipher();
    ControlCipher(const ControlCipher&) = delete;
    ControlCipher& operator=(const ControlCipher&) = delete;

    bool IsEnabled() const { return enabled_.load(); }
    // Bits 0, 1 and 2 of the streamer's hello-reply flags.
    void SetFlags(bool enabled, bool flag2, bool flag3);

    // AesEncrypt / AesDecrypt of the data into the caller's `out` (room in *out_len on entry,
    // the length written on return), with the session key when one is set, else `key`. 1 when
    // done, 0 on failure.
    int Encrypt(const void* data, int len, const void* key, int key_len, void* out, int* out_len);
    int Decrypt(const void* data, int len, const void* key, int key_len, void* out, int* out_len);

    // Derives the session key from the login's full JID: its first 32 bytes (zero-padded), each
    // combined by XOR with the channel key read from its last byte back.
    void SetKey(const char* value, int len);

    // Replaces the channel key (32 bytes); messages after it use the new key.
    void SetChannelKey(const char* channel_key);
    // The channel key, as the engine passes it to Encrypt and Decrypt.
    const char* channel_key() const { return channel_key_; }
    bool flag2() const { return flag2_.load(); }
    bool flag3() const { return flag3_.load(); }

private:
    typedef int (*AesFunction)(const unsigned char*, int, const unsigned char*, int, unsigned char*,
                               int*);
    int Apply(AesFunction function, const void* data, int len, const void* key, int key_len,
              void* out, int* out_len);

    char channel_key_[kKeyLength];
    talk_base::CriticalSection lock_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> flag2_{false}, flag3_{false};
    std::unique_ptr<uint8_t[]> session_key_;
};

// The process-wide cipher, keyed with the channel key setting (core/portable/channel_key.h) as
// it stands at the first call; the bridge applies a later setting with SetChannelKey.
ControlCipher& TheControlCipher();
