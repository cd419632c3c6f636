// String helpers of the client (StrExt and a few free functions). Wide text is UTF-16 in
// std::u16string; 8-bit text is ANSI or UTF-8 bytes in std::string. Every function leaves its
// arguments alone and keeps no state. The code-page conversions are in core/str_ext.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace StrExt {

// The MD5 digest as 32 lower-case hexadecimal digits; empty when libcrypto refused the digest.
std::u16string Md5Hex(const unsigned char* bytes, unsigned count);
// MD5 over the UTF-16LE bytes of the text (two per character, no terminator), on every platform.
std::u16string Md5HexOfString(const std::u16string& text);
std::u16string Md5HexOfAnsi(const std::string& text);

// folder + one backslash + name, whatever backslashes either brought along at the joint.
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// Every occurrence of `find`, left to right without overlap. An empty `find` is a caller's error:
// reported, and the text comes back unchanged.
std::u16string Replace(const std::u16string& text, const std::u16string& find,
                       const std::u16string& replacement);
// The pieces between the separators, the one after the last included. An empty separator is a
// caller's error: reported, and the result is empty.
std::vector<std::u16string> Split(const std::u16string& text, const std::u16string& separator);
// Quotation marks doubled; the field quoted when it holds a space, line feed, quote or comma.
std::u16string CsvQuote(const std::u16string& field);
// UTF-8 bytes; A-Z a-z 0-9 - _ . kept, space as '+', every other byte as %XX.
std::u16string UrlEncode(const std::u16string& text);
// '+' to space, %XX to its byte (an escape cut short by the end of the text takes the digits that
// are there), characters from '-' upward as their low byte, others dropped; the bytes up to the
// first zero byte are read as UTF-8.
std::u16string UrlDecode(const std::u16string& text);

bool IsAllDigits(const std::u16string& text);
// Optional '-', then decimal digits up to the first other character; wraps on overflow.
int StringToInt(const std::u16string& text);
// Hexadecimal digits up to the first other character; wraps on overflow.
int HexToInt(const std::u16string& text);
std::u16string IntToString(int value);
// The low byte as two upper-case hexadecimal digits.
std::u16string ByteToHex(int value);
// Four dot-separated pieces, each all digits with a value of at most 255.
bool IsIPv4Address(const std::u16string& text);

// UTF-16 and UTF-8 without the system: unpaired surrogates and bytes that are not UTF-8 become
// U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace StrExt

// 1 letter, 2 digit, 3 one of / ( ) $ & @ " . , ! ' [ ] { } # % ^ * _ \ | ~ < >, else 0.
int ClassifyPasswordChar(char16_t c);
// -1 null text; -2 length (counted up to max_count) below 8 or above 20, or no terminator within
// max_count characters; -3 a character of class 0, or no letter, or no digit; 0 otherwise. No
// character past max_count is read.
int CheckPasswordFormat(const char16_t* text, int max_count);

// The program's reversible scrambling of text under a 16-bit key: two capital letters per
// character; only characters below 256 survive the round trip.
std::u16string ScrambleText(const std::u16string& text, unsigned key);
std::u16string UnscrambleText(const std::u16string& text, unsigned key);

// Reports a caller's error (condition text, source, line) on standard error and to the hook, if
// one is set; the caller then goes on as documented.
using AssertionHook = void (*)(const char* condition, const char* file, int line);
void SetAssertionHook(AssertionHook hook);
void ReportAssertion(const char* condition, const char* file, int line);
