// One computer: what the tile panel, the computer editor, the saved-computer store and the
// session window pass to each other by value. Strings are UTF-16; the session converts them to
// its parameters when it starts.
#pragma once

#include <string>

struct ServerInfo {
    int index = 0;  // position in the saved list (names the entry an update changes)
    std::u16string name;
    std::u16string address;  // host name or IPv4 text; the XMPP address of an internet computer
    std::u16string uuid;     // 32 lower-case hexadecimal digits
    // Plain when handed to an add or update; in stored form (see core/saved_computer_store.h)
    // inside the store's list.
    std::u16string password;
    bool rememberPassword = false;  // an update writes the password only when set
    std::u16string port;            // decimal hello port on the local network ("6783")
    std::u16string resolution;      // "800*600", "1024*768" or the native-size text
    int reserved = 0;               // copied with the record; neither stored nor read
    int internet = 0;
    int serverType = 0;
    // The tile panel's entry a session record was made from (its key; 0 for none): what a
    // password typed during the session is kept for. Neither stored nor read from the file.
    int entryKey = 0;
    // A UPnP port mapping of an internet computer (all empty when none).
    std::u16string mappedAddress;
    std::u16string mappedHelloPort;
    std::u16string mappedAudioPort;
    std::u16string mappedChannelPort;
};

// The fields that the file holds (everything but the index, the remember flag, the reserved
// number, the entry key and the mapping).
bool SameStoredFields(const ServerInfo& a, const ServerInfo& b);
