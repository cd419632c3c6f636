// Which keys the keyboard hook takes from the local system, and as which key message it hands
// them on. A key goes one way for its whole press: when the hook took its key-down, it takes its
// key-up and every repeat too, whatever Alt does meanwhile; when the local system got its
// key-down, the local system gets its key-up. So the receiver sees each press once down and
// once up under one code, and the local system is never left with a key it saw go down only.
#pragma once

#include <bitset>
#include <cstdint>

namespace cvr::keyhook {

// The key codes and messages the routing reads (their Windows values).
constexpr uint32_t kKeyDown = 0x100, kKeyUp = 0x101, kSysKeyDown = 0x104, kSysKeyUp = 0x105;
constexpr uint32_t kVkSnapshot = 0x2C, kVkLWin = 0x5B, kVkRWin = 0x5C, kVkMenu = 0x12,
                   kVkLMenu = 0xA4, kVkRMenu = 0xA5;

struct KeyRoute {
    bool taken = false;    // withheld from the local system and handed on
    uint32_t message = 0;  // when taken: kKeyDown, kKeyUp, kSysKeyDown or kSysKeyUp
};

class KeyRouter {
public:
    // One low-level key event (`vk` the event's own code, left- and right-hand keys apart).
    KeyRoute Route(uint32_t vk, bool up);
    // Forgets every key (a new installation of the hook).
    void Reset();
    // The local system holds `vk` down already (pressed before the hook was installed): its
    // repeats and its key-up stay with it.
    void HeldLocally(uint32_t vk);

private:
    bool AltTaken() const;
    std::bitset<256> taken_;  // key-down handed on, key-up not yet
    std::bitset<256> local_;  // key-down left to the local system, key-up not yet
};

}  // namespace cvr::keyhook
