// Text routines behind CString: 16-bit strings with our own algorithms, so that no C-library
// wide function is needed (those assume a 32-bit wchar_t on this platform).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace afx_text {

constexpr size_t npos = std::u16string::npos;

size_t Length(const char16_t* text);  // 0 for nullptr

// Ordinal comparison (<0, 0, >0); the NoCase form folds ASCII letters only.
int Compare(const std::u16string& a, const std::u16string& b);
int CompareNoCase(const std::u16string& a, const std::u16string& b);

char16_t ToLowerAscii(char16_t c);
char16_t ToUpperAscii(char16_t c);

// Number of replacements made.
int Replace(std::u16string& text, const std::u16string& from, const std::u16string& to);
// Removes every character listed in `set` from the left, the right or both ends.
void TrimLeft(std::u16string& text, const std::u16string& set);
void TrimRight(std::u16string& text, const std::u16string& set);
// The default set of Trim(): blank, tab, CR, LF, VT, FF.
const std::u16string& Blanks();

// printf-style formatting with the conventions of the Windows wide-string functions:
//   %s, %ls, %ws  a 16-bit string      %hs, %S  an 8-bit string (UTF-8)
//   %c            a 16-bit character   %hc, %C  an 8-bit character
//   %d %i %u %x %X %o with h, l (32-bit), ll / I64 (64-bit), z / I (size_t);  %e %f %g %p %%
// Flags, width and precision (also '*') as in printf; widths and precisions above 4096 count as
// 4096. Unknown conversions are copied as they stand. %hs text is read as UTF-8 (ill-formed bytes
// as U+FFFD).
std::u16string FormatV(const char16_t* format, va_list args);
std::u16string Format(const char16_t* format, ...);

std::u16string FromUtf8(const std::string& text);
std::string ToUtf8(const std::u16string& text);

}  // namespace afx_text
