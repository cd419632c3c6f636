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

// The whole of a file, read while others may still write (or delete) it; empty when it cannot
// be opened.
inline std::string ReadWholeFile(const std::u16string& path) {
    std::string bytes;
    HANDLE file = CreateFileW(StrExt::AsWide(path), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof(block), &got, nullptr) && got > 0) {
        bytes.append(block, got);
    }
    CloseHandle(file);
    return bytes;
}

// Makes (or replaces) the file with `size` bytes; false when it cannot be written whole.
inline bool WriteFileBytes(const std::u16string& path, const void* data, size_t size) {
    HANDLE file =
        CreateFileW(StrExt::AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, data, DWORD(size), &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}
