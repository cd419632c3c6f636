// CString: a 16-bit text value with the class library's interface, over std::u16string and the
// routines of portable/afx_text.h (no C-library wide functions).
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>

#include "compat/afx/portable/afx_text.h"

// The class casts pointers between WCHAR and char16_t throughout, which only works while both have
// the same size.
static_assert(sizeof(WCHAR) == sizeof(char16_t), "Winelib builds use a 16-bit WCHAR");

// The text lives in `data_` alone, and most arguments pass through the private helpers: Wrap turns
// a null pointer into empty text, Start and Count bring indexes and lengths into range, and Pos
// turns "not found" into -1. New methods should use them too, since std::u16string throws on a
// start position past the end.
class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) = default;
    CString(LPCWSTR text) { Assign(text); }
    // Copies exactly `length` units without looking for a NUL, so the source need not be
    // terminated.
    CString(LPCWSTR text, int length) {
        if (text && length > 0) {
            data_.assign(reinterpret_cast<const char16_t*>(text), size_t(length));
        }
    }
    CString(WCHAR c, int repeat = 1) : data_(repeat > 0 ? size_t(repeat) : 0, char16_t(c)) {}
    // 8-bit text is taken as UTF-8.
    explicit CString(const char* text) : data_(afx_text::FromUtf8(text ? text : "")) {}
    explicit CString(const std::u16string& text) : data_(text) {}

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) = default;
    CString& operator=(LPCWSTR text) {
        Assign(text);
        return *this;
    }
    CString& operator=(WCHAR c) {
        data_.assign(1, char16_t(c));
        return *this;
    }

    // The pointer goes into `data_` and is valid only until the string changes or is destroyed.
    operator LPCWSTR() const { return GetString(); }
    LPCWSTR GetString() const { return reinterpret_cast<LPCWSTR>(data_.c_str()); }
    int GetLength() const { return int(data_.size()); }
    bool IsEmpty() const { return data_.empty(); }
    void Empty() { data_.clear(); }
    // An index outside the text gives 0 instead of failing.
    WCHAR GetAt(int i) const { return (i >= 0 && i < GetLength()) ? WCHAR(data_[size_t(i)]) : 0; }
    WCHAR operator[](int i) const { return GetAt(i); }
    void SetAt(int i, WCHAR c) {
        if (i >= 0 && i < GetLength()) {
            data_[size_t(i)] = char16_t(c);
        }
    }
    const std::u16string& str() const { return data_; }
    std::string ToUtf8() const { return afx_text::ToUtf8(data_); }

    CString& operator+=(const CString& other) {
        data_ += other.data_;
        return *this;
    }
    CString& operator+=(LPCWSTR text) {
        if (text) {
            data_ += reinterpret_cast<const char16_t*>(text);
        }
        return *this;
    }
    CString& operator+=(WCHAR c) {
        data_.push_back(char16_t(c));
        return *this;
    }
    void Append(LPCWSTR text) { *this += text; }
    void AppendChar(WCHAR c) { *this += c; }

    int Compare(LPCWSTR other) const { return afx_text::Compare(data_, Wrap(other)); }
    int CompareNoCase(LPCWSTR other) const { return afx_text::CompareNoCase(data_, Wrap(other)); }

    // A start past the end is cut to the length, so the search simply finds nothing and gives -1.
    // In "abcb", looking for 'b' from 2 gives 3.
    int Find(WCHAR c, int start = 0) const { return Pos(data_.find(char16_t(c), Start(start))); }
    int Find(LPCWSTR sub, int start = 0) const { return Pos(data_.find(Wrap(sub), Start(start))); }
    int ReverseFind(WCHAR c) const { return Pos(data_.rfind(char16_t(c))); }
    int FindOneOf(LPCWSTR set) const { return Pos(data_.find_first_of(Wrap(set))); }

    CString Left(int count) const { return CString(data_.substr(0, Count(count))); }
    CString Right(int count) const {
        size_t n = Count(count);
        // The count is limited to the length before the subtraction, which would otherwise wrap
        // around. For "abcde", Right(2) starts at 3 and gives "de"; Right(9) starts at 0 and gives
        // all of it.
        return CString(data_.substr(data_.size() - (n > data_.size() ? data_.size() : n)));
    }
    CString Mid(int first) const { return CString(data_.substr(Start(first))); }
    CString Mid(int first, int count) const {
        // Mid(1, 2) of "abcd" is "bc". A first index past the end gives empty text, and a count
        // that reaches too far stops at the end.
        return CString(data_.substr(Start(first), Count(count)));
    }

    int Replace(LPCWSTR from, LPCWSTR to) { return afx_text::Replace(data_, Wrap(from), Wrap(to)); }
    int Replace(WCHAR from, WCHAR to) {
        int n = 0;
        for (auto& c : data_) {
            if (c == char16_t(from)) {
                c = char16_t(to);
                ++n;
            }
        }
        return n;
    }
    int Delete(int index, int count = 1) {
        // A bad index or count leaves the text alone, and a count past the end removes the rest.
        // The return value is the new length in either case.
        if (index >= 0 && index < GetLength() && count > 0) {
            data_.erase(size_t(index), size_t(count));
        }
        return GetLength();
    }
    int Insert(int index, LPCWSTR text) {
        // Out-of-range positions move to the nearest end: in a text of 4 characters, -3 inserts at
        // 0 and 9 appends at 4.
        size_t at = index < 0 ? 0 : (size_t(index) > data_.size() ? data_.size() : size_t(index));
        data_.insert(at, Wrap(text));
        return GetLength();
    }
    CString& Trim() { return TrimLeft().TrimRight(); }
    CString& TrimLeft() {
        afx_text::TrimLeft(data_, afx_text::Blanks());
        return *this;
    }
    CString& TrimRight() {
        afx_text::TrimRight(data_, afx_text::Blanks());
        return *this;
    }
    CString& TrimLeft(LPCWSTR set) {
        afx_text::TrimLeft(data_, Wrap(set));
        return *this;
    }
    CString& TrimRight(LPCWSTR set) {
        afx_text::TrimRight(data_, Wrap(set));
        return *this;
    }
    // Case mapping through the system (all of Unicode, not only ASCII).
    CString& MakeLower() {
        if (!data_.empty()) {
            // Converts in place with an explicit length, so the length stays the same and
            // characters after an embedded NUL are converted too.
            CharLowerBuffW(reinterpret_cast<LPWSTR>(&data_[0]), DWORD(data_.size()));
        }
        return *this;
    }
    CString& MakeUpper() {
        if (!data_.empty()) {
            CharUpperBuffW(reinterpret_cast<LPWSTR>(&data_[0]), DWORD(data_.size()));
        }
        return *this;
    }

    // Arguments passed through `...` are not converted to LPCWSTR, so a CString argument needs
    // GetString().
    void Format(LPCWSTR format, ...) {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
    }
    void FormatV(LPCWSTR format, va_list args) {
        // The new text is complete before `data_` is replaced, so the arguments may point into
        // this same string.
        data_ = afx_text::FormatV(reinterpret_cast<const char16_t*>(format), args);
    }
    void AppendFormat(LPCWSTR format, ...) {
        va_list args;
        va_start(args, format);
        data_ += afx_text::FormatV(reinterpret_cast<const char16_t*>(format), args);
        va_end(args);
    }

    // A string resource of the current resource module; FALSE (and empty) when it is missing.
    BOOL LoadString(UINT id);

    // Writable buffer of at least `min_length` characters; ReleaseBuffer cuts at the first NUL
    // (or at `length` when given).
    LPWSTR GetBuffer(int min_length = 0) {
        // Only grows the text, and the added characters are NULs. After GetBuffer(10) on "ab" the
        // length is 10 until ReleaseBuffer is called; if "hello" and a NUL were written, that cuts
        // it to 5.
        if (min_length > GetLength()) {
            data_.resize(size_t(min_length));
        }
        return reinterpret_cast<LPWSTR>(&data_[0]);
    }
    // Unlike GetBuffer, this also shortens the text when `length` is smaller.
    LPWSTR GetBufferSetLength(int length) {
        data_.resize(length > 0 ? size_t(length) : 0);
        return reinterpret_cast<LPWSTR>(&data_[0]);
    }
    void ReleaseBuffer(int length = -1) {
        if (length < 0) {
            // The NUL that c_str() puts after the text bounds this search even when the buffer was
            // filled completely.
            data_.resize(afx_text::Length(data_.c_str()));
        } else if (size_t(length) <= data_.size()) {
            data_.resize(size_t(length));
        }
    }

    friend CString operator+(const CString& a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, LPCWSTR b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(LPCWSTR a, const CString& b) {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, WCHAR b) {
        CString r(a);
        r += b;
        return r;
    }
    friend bool operator==(const CString& a, const CString& b) { return a.data_ == b.data_; }
    // A null pointer compares equal to an empty string, because Wrap makes both the same.
    friend bool operator==(const CString& a, LPCWSTR b) { return a.data_ == Wrap(b); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
    // Orders by the value of the 16-bit units, so case counts: "Z" (90) comes before "a" (97).
    friend bool operator<(const CString& a, const CString& b) { return a.data_ < b.data_; }

private:
    // Returns a copy, so an argument that points into this string's own text stays usable while
    // `data_` changes.
    static std::u16string Wrap(LPCWSTR text) {
        return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
    }
    void Assign(LPCWSTR text) { data_ = Wrap(text); }
    size_t Start(int index) const {
        return index < 0 ? 0 : (size_t(index) > data_.size() ? data_.size() : size_t(index));
    }
    static size_t Count(int count) { return count < 0 ? 0 : size_t(count); }
    static int Pos(size_t pos) { return pos == afx_text::npos ? -1 : int(pos); }

    std::u16string data_;
};

typedef CString CStringW;
