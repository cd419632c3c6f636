// The saved-computer store's file as the Wine tests check it: its bytes, the UTF-16 file a text
// makes, one [Server-n] section as the store writes it, and a computer as the user types it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/portable/server_info.h"
#include "test_files.h"

namespace saved_bytes {

inline std::vector<uint8_t> FileBytes(const std::u16string& path) {
    const std::string bytes = ReadWholeFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> Utf16File(const std::u16string& text) {
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    for (char16_t c : text) {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

inline std::u16string Section(int n, const std::u16string& name, const std::u16string& address,
                              const std::u16string& resolution, int serverType) {
    return u"[Server-" + std::u16string(1, char16_t(u'0' + n)) + u"]\r\nComputer Name=" + name +
           u"\r\nAddress=" + address + u"\r\nPassword=\r\nPort=6783\r\nResolution=" + resolution +
           u"\r\nIS_WAN=0\r\nUUID=\r\nServerType=" +
           std::u16string(1, char16_t(u'0' + serverType)) + u"\r\n";
}

inline ServerInfo Typed(const std::u16string& name, const std::u16string& address,
                        const std::u16string& resolution) {
    ServerInfo s;
    s.name = name;
    s.address = address;
    s.port = u"6783";
    s.resolution = resolution;
    return s;
}

}  // namespace saved_bytes
