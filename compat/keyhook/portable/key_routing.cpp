#include "compat/keyhook/portable/key_routing.h"

namespace cvr::keyhook {

namespace {

bool IsAlt(uint32_t vk) {
    return vk == kVkMenu || vk == kVkLMenu || vk == kVkRMenu;
}

// The keys the local system would act on by themselves.
bool SystemKey(uint32_t vk) {
    return vk == kVkLWin || vk == kVkRWin || vk == kVkSnapshot || IsAlt(vk);
}

}  // namespace

bool KeyRouter::AltTaken() const {
    return taken_[kVkMenu] || taken_[kVkLMenu] || taken_[kVkRMenu];
}

KeyRoute KeyRouter::Route(uint32_t vk, bool up) {
    const size_t key = vk & 0xFF;
    // Keys typed while a taken Alt is held are system keys (the local system never saw that
    // Alt, so it would not call them so itself).
    const bool altHeld = AltTaken();
    KeyRoute route;
    if (up) {
        if (!taken_[key]) {
            local_[key] = false;
            return route;
        }
        taken_[key] = false;
        route.taken = true;
        route.message = altHeld || IsAlt(vk) ? kSysKeyUp : kKeyUp;
        return route;
    }
    if (local_[key]) {
        // A repeat of a key the local system has, also of one pressed before the hook was
        // installed: taken now, its key-up would be withheld and the local system would keep it
        // down.
        return route;
    }
    if (!taken_[key] && !SystemKey(vk) && !altHeld) {
        local_[key] = true;
        return route;
    }
    taken_[key] = true;
    route.taken = true;
    route.message = altHeld || IsAlt(vk) ? kSysKeyDown : kKeyDown;
    return route;
}

void KeyRouter::Reset() {
    taken_.reset();
    local_.reset();
}

void KeyRouter::HeldLocally(uint32_t vk) {
    const size_t key = vk & 0xFF;
    if (!taken_[key]) {
        local_[key] = true;
    }
}

}  // namespace cvr::keyhook
