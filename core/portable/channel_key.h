// The channel key: the 32-character key of the peer-to-peer control channel's cipher. It is a
// setting of the system and must equal the streamer's. The programs read it with their other
// settings (the profile value kChannelKeyValue); the test peers, which have no profile, read the
// environment variable kChannelKeyVariable. Without a valid value the build's CVR_CHANNEL_KEY
// stands.
#pragma once

#include <cstddef>
#include <string>

namespace cvr {

constexpr int kChannelKeyLength = 32;
constexpr char kChannelKeyValue[] = "ChannelKey";
constexpr char kChannelKeyVariable[] = "CVR_CHANNEL_KEY";

// Exactly 32 printable ASCII characters.
bool IsValidChannelKey(const char* text, size_t len);
inline bool IsValidChannelKey(const std::string& text) {
    return IsValidChannelKey(text.data(), text.size());
}
// Makes `text` the process's channel key; false, with the key unchanged, when it is not valid.
bool SetChannelKey(const std::string& text);
// The process's channel key (32 characters).
std::string ChannelKey();
// Applies the environment variable kChannelKeyVariable when set: true when it is unset or valid
// (and applied), false when it is set to something that is not a key.
bool LoadChannelKeyFromEnvironment();

}  // namespace cvr
