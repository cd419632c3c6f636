// The text of config.ini: an INI file read the way the system's private-profile functions read
// it, written as UTF-16LE with a byte-order mark, and the saved-computer list it holds (one
// section "Server-<position>" per computer, eight values taken by their position).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/portable/server_info.h"

struct IniLine {
    std::u16string key;    // text before the first "=", trimmed
    std::u16string value;  // text after it, trimmed; the whole line when there is no "="
    bool hasEquals = true;
    bool operator==(const IniLine& o) const {
        return key == o.key && value == o.value && hasEquals == o.hasEquals;
    }
};

struct IniSection {
    std::u16string name;
    std::vector<IniLine> lines;
    bool operator==(const IniSection& o) const { return name == o.name && lines == o.lines; }
};

struct IniDocument {
    std::vector<IniLine> preamble;  // lines before the first section
    std::vector<IniSection> sections;
    bool operator==(const IniDocument& o) const {
        return preamble == o.preamble && sections == o.sections;
    }
};

// Key names of a computer's section, in the order they are written and read.
extern const char16_t* const kConfigKeys[8];
enum ConfigKey {
    kKeyComputerName,
    kKeyAddress,
    kKeyPassword,
    kKeyPort,
    kKeyResolution,
    kKeyIsWan,
    kKeyUuid,
    kKeyServerType,
};

// Reads file bytes: UTF-16LE or UTF-16BE with their byte-order marks, otherwise UTF-8 (an
// invalid byte reads as U+FFFD). Lines end at CR, LF or NUL; blank lines and comments (lines
// beginning with ";") are dropped.
IniDocument ParseIni(const uint8_t* bytes, size_t size);
// UTF-16LE with FF FE, CRLF line ends, a blank line between sections.
std::vector<uint8_t> SerializeIni(const IniDocument& document);

// "Server-<position>".
std::u16string ConfigSectionName(int position);
// Every section of exactly eight lines, in file order, values taken by position.
std::vector<ServerInfo> ComputersFromIni(const IniDocument& document);
IniDocument IniFromComputers(const std::vector<ServerInfo>& computers);

// A decimal number as the C library's string-to-integer conversion reads it: leading blanks,
// an optional sign, digits; 0 when there is none; clamped to the int range.
int ParseIniInt(const std::u16string& text);
std::u16string FormatIniInt(int value);
// A value that can be written on one line: line breaks and NULs become spaces, so that a value
// can never start a key or a section of its own.
std::u16string SanitizeIniValue(const std::u16string& text);

// Section lookups compare names without regard to ASCII case, as the system does.
IniSection* FindIniSection(IniDocument* document, const std::u16string& name);
// Replaces the first line with `key` (any case), or appends one.
void SetIniValue(IniSection* section, const std::u16string& key, const std::u16string& value);
bool RemoveIniSection(IniDocument* document, const std::u16string& name);
// After the section of `position` was removed: the sections from `position` on (file order)
// that hold eight lines take the names of their new positions; others keep their names.
void RenumberConfigSections(IniDocument* document, int position);
