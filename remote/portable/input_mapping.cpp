/*
 * Turns window and hook messages into control records and follows which keys are down. The mapping
 * functions keep no state: they fill or return records, and a false result or an empty list means
 * there is nothing to send. State lives in two places, the shortcut mask that the caller keeps
 * between calls and the key list of HeldKeys, which is right only if it is told of each key record
 * sent.
 */
#include "remote/portable/input_mapping.h"

#include <algorithm>

namespace cvr {

namespace {

int64_t ScaleAxis(int local, int localSize, int remoteSize) {
    if (localSize <= 0 || remoteSize <= 0) {
        return 0;
    }
    const int clamped = std::min(std::max(local, 0), localSize - 1);
    // The product is 64-bit so that it cannot overflow. With 960 local and 1920 remote pixels,
    // 1000 is clamped to 959 and gives 1918, so the result stays below remoteSize.
    return int64_t(remoteSize) * clamped / localSize;
}

}  // namespace

uint32_t PackPosition(int localX, int localY, const InputScale& scale) {
    const auto x = static_cast<uint32_t>(ScaleAxis(localX, scale.localWidth, scale.remoteWidth));
    const auto y = static_cast<uint32_t>(ScaleAxis(localY, scale.localHeight, scale.remoteHeight));
    // Position (1918, 1078) packs as 1078 * 65536 + 1918 = 70649726. The halves stay apart only
    // while x is below 65536.
    return y * 65536u + x;
}

bool MapSurfaceKey(uint32_t message, uint32_t vk, uint32_t keyData, int platform, ControlMsg* out) {
    if (message != input::kKeyDown && message != input::kKeyUp) {
        return false;
    }
    if (platform != kPlatformWindows) {
        if (vk == input::kVkShift) {
            vk = input::kVkLShift;
        } else if (vk == input::kVkControl) {
            vk = input::kVkLControl;
        }
    }
    out->type = message == input::kKeyDown ? kCtlKeyDown : kCtlKeyUp;
    out->value1 = vk;
    out->value2 = keyData;
    return true;
}

std::vector<ControlMsg> MapSurfaceMouse(uint32_t message, uint32_t wparam, uint32_t position,
                                        int platform) {
    uint32_t type = 0;
    switch (message) {
        case input::kLButtonDown:
        case input::kLButtonDblClk:
            type = kCtlLeftDown;
            break;
        case input::kLButtonUp:
            type = kCtlLeftUp;
            break;
        case input::kRButtonDown:
        case input::kRButtonDblClk:
            type = kCtlRightDown;
            break;
        case input::kRButtonUp:
            type = kCtlRightUp;
            break;
        case input::kMouseMove:
            type = kCtlMouseMove;
            break;
        // A delta of 120 with an empty low half is 0x00780000 and becomes 0xFF880000, whose high
        // half reads as -120.
        case input::kMouseWheel:
            // The two's complement of the whole wParam: the negated delta in the high half.
            return {ControlMsg{kCtlWheel, 0u - wparam, position}};
        default:
            return {};
    }
    const ControlMsg msg{type, wparam, position};
    // The double-click message stands for the second press; these platforms get two left-down
    // records for it, Windows one.
    if (message == input::kLButtonDblClk && platform != kPlatformWindows) {
        return {msg, msg};
    }
    return {msg};
}

bool MapHookKey(uint32_t message, uint32_t vk, ControlMsg* out, int* printScreen) {
    *printScreen = 0;
    bool down = false;
    switch (message) {
        case input::kKeyDown:
        case input::kSysKeyDown:
            down = true;
            break;
        case input::kKeyUp:
        case input::kSysKeyUp:
            break;
        default:
            return false;
    }
    // Only the plain key messages are caught here; with a system key message this key becomes an
    // ordinary record.
    if (vk == input::kVkSnapshot && (message == input::kKeyDown || message == input::kKeyUp)) {
        *printScreen = down ? 1 : 2;
        return false;
    }
    out->type = down ? kCtlKeyDown : kCtlKeyUp;
    out->value1 = vk;
    out->value2 = 0;
    return true;
}

bool TrackLocalShortcut(uint32_t message, uint32_t vk, uint32_t* mask) {
    uint32_t bit = 0;
    switch (vk) {
        case input::kVkControl:
            bit = 1;
            break;
        case input::kVkApps:
            bit = 2;
            break;
        case input::kVkShift:
            bit = 4;
            break;
        case input::kVkF:
            bit = 8;
            break;
        case input::kVkZ:
            bit = 16;
            break;
        default:
            return false;
    }
    if (message == input::kKeyDown) {
        *mask |= bit;
    } else if (message == input::kKeyUp) {
        *mask &= ~bit;
    } else {
        return false;
    }
    // 15 is 1 + 2 + 4 + 8, the four wanted keys; a held Z adds 16 and prevents the match. After
    // the reset, a repeating F sets only 8, so the shortcut does not fire again until the other
    // keys send key-downs too.
    if (*mask == 15) {
        *mask = 0;
        return true;
    }
    return false;
}

void HeldKeys::Sent(const ControlMsg& msg) {
    auto at = std::find(keys_.begin(), keys_.end(), msg.value1);
    if (msg.type == kCtlKeyDown) {
        // Auto-repeat sends more key-downs for a held key; listing it once gives one key-up in
        // ReleaseAll.
        if (at == keys_.end()) {
            keys_.push_back(msg.value1);
        }
    } else if (msg.type == kCtlKeyUp && at != keys_.end()) {
        keys_.erase(at);
    }
}

std::vector<ControlMsg> HeldKeys::ReleaseAll() {
    std::vector<ControlMsg> out;
    for (uint32_t vk : keys_) {
        out.push_back(ControlMsg{kCtlKeyUp, vk, 0});
    }
    keys_.clear();
    return out;
}

}  // namespace cvr
