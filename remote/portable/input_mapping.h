// Keyboard and mouse of the session window as control records for the streamer: which record a
// window message makes, the packed position scaled to the remote screen, the keys that arrive
// through the keyboard hook, the local full-screen shortcut and the keys still held down.
#pragma once

#include <cstdint>
#include <vector>

#include "remote/portable/session_wire.h"

namespace cvr {

// The window messages and key codes the mapping reads (their Windows values).
namespace input {
constexpr uint32_t kKeyDown = 0x100, kKeyUp = 0x101, kSysKeyDown = 0x104, kSysKeyUp = 0x105;
constexpr uint32_t kMouseMove = 0x200, kLButtonDown = 0x201, kLButtonUp = 0x202,
                   kLButtonDblClk = 0x203, kRButtonDown = 0x204, kRButtonUp = 0x205,
                   kRButtonDblClk = 0x206, kMouseWheel = 0x20A;
constexpr uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkSnapshot = 0x2C,
                   kVkApps = 0x5D, kVkLShift = 0xA0, kVkLControl = 0xA2, kVkF = 'F', kVkZ = 'Z';
}  // namespace input

// A size that scales positions: the remote screen and the local area the position lies in.
struct InputScale {
    int remoteWidth = 0, remoteHeight = 0;
    int localWidth = 0, localHeight = 0;
};

// b = y * 65536 + x, with x and y scaled from the local area to the remote screen (truncating).
// The local position is first clamped into the area (0 .. size - 1), so a captured pointer
// outside the picture packs as its nearest edge. An empty area or screen packs 0 for that axis.
uint32_t PackPosition(int localX, int localY, const InputScale& scale);

// The record a key message of the video surface makes: type 1 or 2, the key (Shift and Control
// as their left-hand codes for a streamer that is not Windows), the key data. False for every
// other message (system keys and characters make nothing).
bool MapSurfaceKey(uint32_t message, uint32_t vk, uint32_t keyData, int platform, ControlMsg* out);

// The records a mouse message of the video surface makes, in sending order (none for messages
// the table has no row for). `keyState` is the message's wParam (for the wheel the whole wParam),
// `position` the packed position.
std::vector<ControlMsg> MapSurfaceMouse(uint32_t message, uint32_t wparam, uint32_t position,
                                        int platform);

// A key the keyboard hook posted (wParam, lParam). Print Screen makes no record: `printScreen`
// tells its key-down (1) and key-up (2) apart; 0 for every other key.
bool MapHookKey(uint32_t message, uint32_t vk, ControlMsg* out, int* printScreen);

// The local full-screen shortcut: Ctrl, the menu key, Shift and F held, Z not. Returns true
// (and clears the mask) when this key message completes it.
bool TrackLocalShortcut(uint32_t message, uint32_t vk, uint32_t* mask);

// The keys whose key-down went to the streamer and whose key-up did not yet.
class HeldKeys {
public:
    // Follows one sent record (key-down adds its key, key-up removes it; others are ignored).
    void Sent(const ControlMsg& msg);
    // Key-up records for every key still held, in the order they went down; forgets them.
    std::vector<ControlMsg> ReleaseAll();
    bool empty() const { return keys_.empty(); }

private:
    std::vector<uint32_t> keys_;
};

}  // namespace cvr
