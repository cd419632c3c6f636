// The code-page conversions of StrExt (the thread's ANSI code page or UTF-8, through the system),
// a new GUID as text, and the system's view of the Internet connection. The portable helpers
// are in core/portable/string_helpers.h.
#pragma once

#include <windows.h>

#include <string>

#include "core/portable/string_helpers.h"

namespace StrExt {

// Each converts up to the first terminator and returns the empty string when the system cannot.
std::u16string AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

inline std::u16string ToWide(const std::string& text) {
    return AnsiToWide(text);
}
inline std::string ToAnsi(const std::u16string& text) {
    return WideToAnsi(text);
}
inline std::u16string FromUtf8(const std::string& text) {
    return Utf8ToWide(text);
}
inline std::string ToUtf8(const std::u16string& text) {
    return WideToUtf8(text);
}

// For the Windows API: the text of a std::u16string as WCHARs.
inline const WCHAR* AsWide(const std::u16string& text) {
    return reinterpret_cast<const WCHAR*>(text.c_str());
}
inline std::u16string FromWide(const WCHAR* text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

// "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}" (the third group in lower case), or empty.
std::u16string GuidString();

}  // namespace StrExt

// What the system reports about the Internet connection (InternetGetConnectedState).
bool IsInternetConnected();
