/*
 * Converts text between UTF-16 and the ANSI code page through the system, and between UTF-16 and
 * UTF-8 through the project's own codec. The system conversions share two helpers that measure
 * first, then convert. A GUID formatter and a connection query complete the set.
 */
#include "core/str_ext.h"

#include <objbase.h>
#include <wininet.h>

#include <cstdio>
#include <vector>

#include "compat/utf8/portable/utf8.h"

namespace StrExt {

namespace {

std::u16string ToUtf16(UINT code_page, const std::string& text) {
    const char* input = text.c_str();  // up to the first terminator
    // The length -1 makes the system count the terminator too: "abc" needs 4 units, and the result
    // keeps 3. Empty text needs 1 and gives an empty string, the same result as a failure.
    int needed = MultiByteToWideChar(code_page, 0, input, -1, nullptr, 0);
    if (needed <= 0) {
        return std::u16string();
    }
    std::vector<WCHAR> out(static_cast<size_t>(needed));
    if (MultiByteToWideChar(code_page, 0, input, -1, out.data(), needed) != needed) {
        return std::u16string();
    }
    return std::u16string(reinterpret_cast<const char16_t*>(out.data()), size_t(needed - 1));
}

std::string FromUtf16(UINT code_page, const std::u16string& text) {
    const WCHAR* input = AsWide(text);
    // Measures, then converts, as ToUtf16 does. With no flags and no default character given, a
    // character the code page lacks is replaced by the system's default one.
    int needed = WideCharToMultiByte(code_page, 0, input, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::vector<char> out(static_cast<size_t>(needed));
    if (WideCharToMultiByte(code_page, 0, input, -1, out.data(), needed, nullptr, nullptr) !=
        needed) {
        return std::string();
    }
    return std::string(out.data(), size_t(needed - 1));
}

}  // namespace

std::u16string AnsiToWide(const std::string& text) {
    return ToUtf16(CP_ACP, text);
}

std::string WideToAnsi(const std::u16string& text) {
    return FromUtf16(CP_ACP, text);
}

// UTF-8 goes through the one codec, never the system's: an ill-formed byte or a lone surrogate
// becomes U+FFFD by the codec's rule. Both read up to the first terminator, as the code-page
// conversions do.
std::u16string Utf8ToWide(const std::string& text) {
    return utf8::ToUtf16(text.c_str(), std::char_traits<char>::length(text.c_str()));
}

std::string WideToUtf8(const std::u16string& text) {
    return utf8::FromUtf16(text.c_str(), std::char_traits<char16_t>::length(text.c_str()));
}

std::u16string GuidString() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) {
        return std::u16string();
    }
    // The text takes 38 characters plus the terminator, so 64 bytes hold it.
    char text[64];
    snprintf(text, sizeof(text), "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0],
             guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
             guid.Data4[6], guid.Data4[7]);
    std::u16string out;
    for (const char* p = text; *p; ++p) {
        // The text is pure ASCII, so widening each char gives the right UTF-16 unit.
        out += char16_t(*p);
    }
    return out;
}

}  // namespace StrExt

bool IsInternetConnected() {
    // The call needs somewhere to put the connection details; only its yes or no is used.
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) != FALSE;
}
