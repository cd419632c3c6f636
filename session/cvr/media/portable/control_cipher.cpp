/*
 * Encrypts and decrypts with the session key once SetKey has derived one, and until then with the
 * key the caller passes. Both directions run through Apply, which holds the lock for the whole
 * operation, so a key cannot be replaced or freed while in use. The flags are atomics outside that
 * lock.
 */
#include "session/cvr/media/portable/control_cipher.h"

#include <cstring>

#include "core/portable/aes.h"
#include "core/portable/channel_key.h"

ControlCipher::ControlCipher(const char* channel_key) {
    std::memcpy(channel_key_, channel_key, kKeyLength);
}

ControlCipher::~ControlCipher() {
    talk_base::CritScope cs(&lock_);
    if (session_key_) {
        std::memset(session_key_.get(), 0, kKeyLength);
    }
}

void ControlCipher::SetChannelKey(const char* channel_key) {
    talk_base::CritScope cs(&lock_);
    std::memcpy(channel_key_, channel_key, kKeyLength);
}

void ControlCipher::SetFlags(bool enabled, bool flag2, bool flag3) {
    enabled_ = enabled;
    flag2_ = flag2;
    flag3_ = flag3;
}

int ControlCipher::Apply(AesFunction function, const void* data, int len, const void* key,
                         int key_len, void* out, int* out_len) {
    talk_base::CritScope cs(&lock_);
    // key_len is passed on unchanged for either key, so with a session key, a 32-byte buffer, it
    // must not exceed 32.
    const void* use = session_key_ ? session_key_.get() : key;
    if (!use) {
        return 0;
    }
    return function(static_cast<const unsigned char*>(data), len,
                    static_cast<const unsigned char*>(use), key_len,
                    static_cast<unsigned char*>(out), out_len);
}

int ControlCipher::Encrypt(const void* data, int len, const void* key, int key_len, void* out,
                           int* out_len) {
    return Apply(&AesEncrypt, data, len, key, key_len, out, out_len);
}

int ControlCipher::Decrypt(const void* data, int len, const void* key, int key_len, void* out,
                           int* out_len) {
    return Apply(&AesDecrypt, data, len, key, key_len, out, out_len);
}

void ControlCipher::SetKey(const char* value, int len) {
    std::unique_ptr<uint8_t[]> key(new uint8_t[kKeyLength]());
    if (value && len > 0) {
        std::memcpy(key.get(), value, size_t(len < kKeyLength ? len : kKeyLength));
    }
    talk_base::CritScope cs(&lock_);
    // Byte 0 is combined with channel key byte 31, and byte 31 with byte 0. A null or empty value
    // leaves the channel key reversed.
    for (int i = 0; i < kKeyLength; ++i) {
        key[i] ^= uint8_t(channel_key_[kKeyLength - 1 - i]);
    }
    // The old key is wiped before the move below frees its memory.
    if (session_key_) {
        std::memset(session_key_.get(), 0, kKeyLength);
    }
    session_key_ = std::move(key);
}

// The constructor copies 32 bytes, so the setting's string must be at least that long but need not
// outlive the call.
ControlCipher& TheControlCipher() {
    static ControlCipher cipher(cvr::ChannelKey().c_str());
    return cipher;
}
