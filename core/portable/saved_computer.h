// One saved computer as the store keeps it in config.ini. The session records convert to and
// from it; the store touches no other field of a computer.
#pragma once

#include <string>

struct SavedComputer {
    int index = 0;  // position in the saved list (names the entry an update changes)
    std::u16string name;
    std::u16string address;
    std::u16string uuid;
    // Plain when handed to an add or update; in stored form (see core/saved_computer_store.h)
    // inside the store's list.
    std::u16string password;
    bool rememberPassword = false;  // an update writes the password only when set
    std::u16string port;
    std::u16string resolution;
    int internet = 0;
    int serverType = 0;
};

// The fields that the file holds (everything but the index and the remember flag).
bool SameStoredFields(const SavedComputer& a, const SavedComputer& b);
