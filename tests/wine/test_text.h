// Text and folders in the Wine tests: UTF-16 strings between the Windows API (16-bit WCHAR) and
// std::u16string, and the temporary folder.
#pragma once

#include <windows.h>

#include <string>

inline std::u16string U(const WCHAR* text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

inline const WCHAR* W(const std::u16string& text) {
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

// The temporary folder, ending in a backslash.
inline std::u16string TempFolder() {
    WCHAR folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    return U(folder);
}

// An environment variable's value, empty when it is not set (or longer than 2047 characters).
inline std::u16string Env(const WCHAR* name) {
    WCHAR value[2048];
    DWORD length = GetEnvironmentVariableW(name, value, 2048);
    return length > 0 && length < 2048 ? U(value) : std::u16string();
}
