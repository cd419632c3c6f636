// The control channel's cipher against OpenSSL's raw AES: the session key, the enciphered form
// of a 12-byte control message, and concurrent callers each getting their own output.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <cstdlib>

#include "core/portable/channel_key.h"
#include "core/portable/product_settings.h"
#include "session/cvr/media/portable/control_cipher.h"
#include "session/cvr/media/portable/data_channel.h"
#include "session/cvr/media/portable/media_engine.h"

namespace {

typedef std::array<uint8_t, 32> Key;

Key ChannelKey() {
    Key k;
    std::memcpy(k.data(), cvr::kChannelKey, 32);
    return k;
}

// The session key as the streamer computes it: the JID's first 32 bytes, zero-padded, XOR the
// channel key read backwards.
Key SessionKey(const std::string& jid) {
    Key k{};
    std::memcpy(k.data(), jid.data(), std::min<size_t>(jid.size(), 32));
    Key channel = ChannelKey();
    for (int i = 0; i < 32; ++i) {
        k[i] ^= channel[31 - i];
    }
    return k;
}

// Deciphers the 28-byte form of a 12-byte message with OpenSSL's AES-256 block decryption:
// 12 IV bytes in the clear, then one block holding the other 4 IV bytes and the message XOR the
// first 12 IV bytes.
std::vector<uint8_t> OpenSslDecipher(const std::vector<uint8_t>& wire, const Key& key) {
    uint8_t block[16];
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, block, &n, wire.data() + 12, 16);
    EVP_CIPHER_CTX_free(ctx);
    std::vector<uint8_t> plain(12);
    for (int i = 0; i < 12; ++i) {
        plain[i] = block[4 + i] ^ wire[i];
    }
    return plain;
}

std::vector<uint8_t> Encipher(ControlCipher& cipher, const std::vector<uint8_t>& msg) {
    std::vector<uint8_t> out(16384);
    int room = int(out.size());
    EXPECT_EQ(1,
              cipher.Encrypt(msg.data(), int(msg.size()), cvr::kChannelKey, 32, out.data(), &room));
    out.resize(size_t(room));
    return out;
}

const std::vector<uint8_t> kMessage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(ChannelCipher, MatchesOpenSslWithTheChannelKeyAndThenTheSessionKey) {
    const std::string jids[] = {
        "alice@example.net/desk",                                   // shorter than 32: zero padding
        "a-very-long-user-name@example.net/resource-of-the-login",  // first 32 bytes count
        "",
    };
    for (const std::string& jid : jids) {
        ControlCipher cipher(cvr::kChannelKey);
        std::vector<uint8_t> wire = Encipher(cipher, kMessage);
        ASSERT_EQ(28u, wire.size());
        EXPECT_EQ(kMessage, OpenSslDecipher(wire, ChannelKey())) << "before SetKey";
        cipher.SetKey(jid.data(), int(jid.size()));
        wire = Encipher(cipher, kMessage);
        ASSERT_EQ(28u, wire.size());
        EXPECT_EQ(kMessage, OpenSslDecipher(wire, SessionKey(jid))) << jid;
        EXPECT_NE(kMessage, OpenSslDecipher(wire, ChannelKey())) << jid;
        // A fresh IV each time.
        EXPECT_NE(wire, Encipher(cipher, kMessage));
        // Our own decipherment inverts it.
        std::vector<uint8_t> back(64);
        int room = int(back.size());
        ASSERT_EQ(1, cipher.Decrypt(wire.data(), int(wire.size()), cvr::kChannelKey, 32,
                                    back.data(), &room));
        back.resize(size_t(room));
        EXPECT_EQ(kMessage, back);
    }
}

TEST(ChannelCipher, ConcurrentCallersEachGetTheirOwnOutput) {
    ControlCipher cipher(cvr::kChannelKey);
    cipher.SetKey("bob@example.net/x", 17);
    Key key = SessionKey("bob@example.net/x");
    std::vector<std::future<bool>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::async(std::launch::async, [&cipher, &key, t] {
            for (int i = 0; i < 2000; ++i) {
                std::vector<uint8_t> msg(12, uint8_t(t * 16 + i % 16));
                std::vector<uint8_t> out(28);
                int room = 28;
                if (cipher.Encrypt(msg.data(), 12, cvr::kChannelKey, 32, out.data(), &room) != 1 ||
                    OpenSslDecipher(out, key) != msg) {
                    return false;
                }
            }
            return true;
        }));
    }
    for (auto& w : workers) {
        EXPECT_TRUE(w.get());
    }
}

TEST(ChannelCipher, FlagsAndTooSmallRoom) {
    ControlCipher cipher(cvr::kChannelKey);
    EXPECT_FALSE(cipher.IsEnabled());
    cipher.SetFlags(true, false, true);
    EXPECT_TRUE(cipher.IsEnabled());
    uint8_t out[20];
    int room = sizeof(out);
    EXPECT_EQ(0, cipher.Encrypt(kMessage.data(), 12, cvr::kChannelKey, 32, out, &room));
    EXPECT_EQ(28, room) << "the room it needs";
    EXPECT_EQ(0, std::memcmp(TheControlCipher().channel_key(), cvr::kChannelKey, 32));
}

// The channel key is a run-time setting: only exactly 32 printable ASCII characters replace it,
// from the program's own call or from the environment the test peers read.
TEST(ChannelKeySetting, OnlyThirtyTwoPrintableCharactersReplaceTheKey) {
    const std::string original = cvr::ChannelKey();
    ASSERT_EQ(std::string(cvr::kChannelKey), original) << "the build's value is the default";
    const std::string other = "Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La";
    struct Case {
        const char* name;
        std::string value;
        bool taken;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"31 characters", other.substr(0, 31), false},
        {"33 characters", other + "x", false},
        {"a tab inside", other.substr(0, 10) + "\t" + other.substr(11), false},
        {"a control character", other.substr(0, 31) + "\x7f", false},
        {"a non-ASCII byte", other.substr(0, 31) + "\xe9", false},
        {"a space inside (printable)", other.substr(0, 10) + " " + other.substr(11), true},
        {"spaces at both ends", " " + other.substr(1, 30) + " ", true},
        {"32 printable characters", other, true},  // last: the key the checks below expect
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cvr::SetChannelKey(original));
        EXPECT_EQ(c.taken, cvr::SetChannelKey(c.value));
        EXPECT_EQ(c.taken ? c.value : original, cvr::ChannelKey());
        ASSERT_TRUE(cvr::SetChannelKey(original));
        ASSERT_EQ(0, setenv(cvr::kChannelKeyVariable, c.value.c_str(), 1));
        EXPECT_EQ(c.taken, cvr::LoadChannelKeyFromEnvironment());
        EXPECT_EQ(c.taken ? c.value : original, cvr::ChannelKey());
    }
    ASSERT_EQ(0, unsetenv(cvr::kChannelKeyVariable));
    EXPECT_TRUE(cvr::LoadChannelKeyFromEnvironment()) << "no setting: the key stays";
    EXPECT_EQ(other, cvr::ChannelKey());
    ASSERT_TRUE(cvr::SetChannelKey(original));
}

// The engine enciphers control messages with its cipher's channel key as set at run time, not
// with the build's value.
TEST(ChannelKeySetting, TheEngineEnciphersWithTheKeyItsCipherHolds) {
    const std::string other = "Zq8Wv3Ny6Rb1Tc4Xm7Kd0Hf5Gj2Ps9La";
    ControlCipher cipher(cvr::kChannelKey);
    cipher.SetChannelKey(other.data());
    cipher.SetFlags(true, false, false);
    cricket::CVR_MediaEngine engine(false, &cipher);
    auto* channel = static_cast<cricket::CVR_DataChannel*>(engine.CreateDataChannel("control"));
    void* block = std::malloc(12);
    std::memcpy(block, kMessage.data(), 12);
    ASSERT_EQ(28, engine.SendData(cricket::CHANNEL_CONTROL, block, 12));
    void* frame = nullptr;
    ASSERT_EQ(36, channel->GetNextFrame(&frame));
    std::vector<uint8_t> wire(static_cast<uint8_t*>(frame) + 8, static_cast<uint8_t*>(frame) + 36);
    std::free(frame);
    Key key;
    std::memcpy(key.data(), other.data(), 32);
    EXPECT_EQ(kMessage, OpenSslDecipher(wire, key));
    EXPECT_NE(kMessage, OpenSslDecipher(wire, ChannelKey())) << "the build's key was used";
    engine.DestroyChannel(channel);
}

}  // namespace
