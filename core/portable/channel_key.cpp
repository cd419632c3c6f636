/*
 * Keeps one channel key for the process, starting from the built-in value; a mutex guards it, and
 * only valid text replaces it.
 */
#include "core/portable/channel_key.h"

#include <cstdlib>
#include <mutex>

#include "core/portable/product_settings.h"

namespace cvr {

namespace {

std::mutex g_mutex;
// Callers hold g_mutex while they use the returned reference.
std::string& Current() {
    static std::string key(kChannelKey, kChannelKeyLength);
    return key;
}

}  // namespace

bool IsValidChannelKey(const char* text, size_t len) {
    if (!text || len != size_t(kChannelKeyLength)) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        // Where char is signed, bytes above 0x7f are negative and fail the first test.
        if (text[i] < 0x20 || text[i] > 0x7e) {  // the space is printable
            return false;
        }
    }
    return true;
}

bool SetChannelKey(const std::string& text) {
    if (!IsValidChannelKey(text)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    Current() = text;
    return true;
}

std::string ChannelKey() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Current();
}

bool LoadChannelKeyFromEnvironment() {
    const char* value = std::getenv(kChannelKeyVariable);
    return !value || SetChannelKey(value);
}

}  // namespace cvr
