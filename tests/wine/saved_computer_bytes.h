// The saved-computer store's file as the Wine tests check it: its bytes, the UTF-16 file a text
// makes, one [Server-n] section as the store writes it, and a computer as the user types it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/portable/server_info.h"

namespace saved_bytes {

inline std::vector<uint8_t> FileBytes(const std::u16string& path) {
    std::vector<uint8_t> bytes;
    HANDLE file = CreateFileW(reinterpret_cast<const WCHAR*>(path.c_str()), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    uint8_t chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return bytes;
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
