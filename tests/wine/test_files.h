// Small file helpers shared by the Wine tests.
#pragma once

#include <windows.h>

#include <string>

#include "core/str_ext.h"

// The first 64 KiB of a file, read while others may still write it; empty when it is missing.
inline std::string ReadFileText(const std::u16string& path) {
    HANDLE file =
        CreateFileW(StrExt::AsWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    std::string text(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, &text[0], DWORD(text.size()), &got, nullptr);
    CloseHandle(file);
    text.resize(got);
    return text;
}
