/*
 * Converts INI bytes to an ordered document of sections and lines, and eight-line sections to
 * server records, in both directions. Loading runs ParseIni and then ComputersFromIni, which picks
 * values by their position in the section and not by key. Saving runs IniFromComputers and then
 * SerializeIni. Other sections stay in the document, so edits made on it directly keep them, while
 * comments and blank lines are lost in parsing.
 */
#include "core/portable/config_ini.h"

#include <climits>

#include "compat/utf8/portable/utf8.h"

// IniFromComputers pairs this list with its values by index, so both must keep the same order.
const char16_t* const kConfigKeys[8] = {u"Computer Name", u"Address", u"Password", u"Port",
                                        u"Resolution",    u"IS_WAN",  u"UUID",     u"ServerType"};

// The index is left out, so a record that has only moved in the list still compares equal.
bool SameStoredFields(const ServerInfo& a, const ServerInfo& b) {
    return a.name == b.name && a.address == b.address && a.uuid == b.uuid &&
           a.password == b.password && a.port == b.port && a.resolution == b.resolution &&
           a.internet == b.internet && a.serverType == b.serverType;
}

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

std::u16string Trim(const std::u16string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::u16string DecodeUtf16(const uint8_t* bytes, size_t size, bool bigEndian) {
    std::u16string text;
    text.reserve(size / 2);
    // An odd last byte is ignored. Surrogate pairs pass through as two units.
    for (size_t i = 0; i + 1 < size; i += 2) {
        text += bigEndian ? char16_t((bytes[i] << 8) | bytes[i + 1])
                          : char16_t(bytes[i] | (bytes[i + 1] << 8));
    }
    return text;
}

std::u16string DecodeUtf8(const uint8_t* bytes, size_t size) {
    return utf8::ToUtf16(reinterpret_cast<const char*>(bytes), size);
}

// Low byte first, to match the FF FE mark that SerializeIni writes.
void AppendUtf16(std::vector<uint8_t>* out, const std::u16string& text) {
    for (char16_t c : text) {
        out->push_back(uint8_t(c & 0xFF));
        out->push_back(uint8_t(c >> 8));
    }
}

// Folds only a to z; other letters, accented ones included, must match exactly.
bool SameNameIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') {
            x = char16_t(x - 32);
        }
        if (y >= u'a' && y <= u'z') {
            y = char16_t(y - 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

IniDocument ParseIni(const uint8_t* bytes, size_t size) {
    std::u16string text;
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        text = DecodeUtf16(bytes + 2, size - 2, false);
    } else if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        text = DecodeUtf16(bytes + 2, size - 2, true);
    } else if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        text = DecodeUtf8(bytes + 3, size - 3);
    } else {
        // Without a byte order mark the bytes are taken as UTF-8.
        text = DecodeUtf8(bytes, size);
    }

    IniDocument document;
    std::vector<IniLine>* lines = &document.preamble;
    size_t start = 0;
    while (start <= text.size()) {
        // The explicit length 3 keeps the NUL in the set of line ends; without it the string would
        // stop before the NUL. CR LF counts as two ends, and the empty line between them is
        // skipped below.
        size_t end = text.find_first_of(std::u16string(u"\r\n\0", 3), start);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        const std::u16string line = Trim(text.substr(start, end - start));
        start = end + 1;
        // Blank lines and comments are not part of a section, as the system's reader sees it.
        if (line.empty() || line[0] == u';') {
            continue;
        }
        if (line[0] == u'[') {
            // The last ']' closes the name, so "[a]b]" gives "a]b" and text behind it is dropped.
            // Without a ']' the rest of the line is the name.
            const size_t close = line.rfind(u']');
            IniSection section;
            section.name =
                Trim(close == std::u16string::npos || close == 0 ? line.substr(1)
                                                                 : line.substr(1, close - 1));
            document.sections.push_back(section);
            // Taken anew after each push_back, because growing the vector can move the sections
            // and leave the old pointer dangling.
            lines = &document.sections.back().lines;
            continue;
        }
        IniLine entry;
        // The first '=' splits the line, so "Password=a=b" keeps the value "a=b".
        const size_t equals = line.find(u'=');
        if (equals == std::u16string::npos) {
            // A line without '=' is kept whole as a value. It still counts towards the eight lines
            // that ComputersFromIni expects.
            entry.hasEquals = false;
            entry.value = line;
        } else {
            entry.key = Trim(line.substr(0, equals));
            entry.value = Trim(line.substr(equals + 1));
        }
        lines->push_back(entry);
    }
    return document;
}

// Writes UTF-16 with its byte order mark, which ParseIni recognises. Names, keys and values are
// sanitised here as well, so text set directly in the document cannot break a line.
std::vector<uint8_t> SerializeIni(const IniDocument& document) {
    std::vector<uint8_t> out = {0xFF, 0xFE};
    auto writeLines = [&out](const std::vector<IniLine>& lines) {
        for (const IniLine& line : lines) {
            if (line.hasEquals) {
                AppendUtf16(&out, SanitizeIniValue(line.key));
                AppendUtf16(&out, u"=");
            }
            AppendUtf16(&out, SanitizeIniValue(line.value));
            AppendUtf16(&out, u"\r\n");
        }
    };
    writeLines(document.preamble);
    for (size_t i = 0; i < document.sections.size(); ++i) {
        // A blank line separates sections, but the file does not begin with one.
        if (i > 0 || !document.preamble.empty()) {
            AppendUtf16(&out, u"\r\n");
        }
        AppendUtf16(&out, u"[" + SanitizeIniValue(document.sections[i].name) + u"]\r\n");
        writeLines(document.sections[i].lines);
    }
    return out;
}

std::u16string ConfigSectionName(int position) {
    return u"Server-" + FormatIniInt(position);
}

std::vector<ServerInfo> ComputersFromIni(const IniDocument& document) {
    std::vector<ServerInfo> computers;
    for (const IniSection& section : document.sections) {
        // The line count alone decides whether a section is a server record; its name and keys are
        // not looked at.
        if (section.lines.size() != 8) {
            continue;
        }
        const auto& v = section.lines;
        ServerInfo c;
        // Counts accepted records, not sections: when the second of three sections is skipped, the
        // third gets index 1.
        c.index = int(computers.size());
        c.name = v[kKeyComputerName].value;
        c.address = v[kKeyAddress].value;
        c.password = v[kKeyPassword].value;
        c.port = v[kKeyPort].value;
        c.resolution = v[kKeyResolution].value;
        c.internet = ParseIniInt(v[kKeyIsWan].value);
        c.uuid = v[kKeyUuid].value;
        c.serverType = ParseIniInt(v[kKeyServerType].value);
        computers.push_back(c);
    }
    return computers;
}

IniDocument IniFromComputers(const std::vector<ServerInfo>& computers) {
    IniDocument document;
    for (size_t i = 0; i < computers.size(); ++i) {
        const ServerInfo& c = computers[i];
        IniSection section;
        section.name = ConfigSectionName(int(i));
        const std::u16string values[8] = {c.name,       c.address,
                                          c.password,   c.port,
                                          c.resolution, FormatIniInt(c.internet),
                                          c.uuid,       FormatIniInt(c.serverType)};
        for (int k = 0; k < 8; ++k) {
            // Trimmed as ParseIni would trim it, so the stored value equals the one read back.
            section.lines.push_back({kConfigKeys[k], Trim(SanitizeIniValue(values[k])), true});
        }
        document.sections.push_back(section);
    }
    return document;
}

// Reads leading digits after optional blanks and a sign, and ignores what follows: "12x" gives 12
// and text without digits gives 0. Values out of range become INT_MAX or INT_MIN.
int ParseIniInt(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == u'\r' || text[i] == u'\n')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > (long long)INT_MAX + 1) {
            // Held at 2147483648 so that a long run of digits cannot overflow. That is one above
            // INT_MAX, which lets the negated value reach INT_MIN exactly.
            value = (long long)INT_MAX + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return int(value < INT_MIN ? INT_MIN : value);
}

std::u16string FormatIniInt(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Replaces the three characters at which ParseIni ends a line. Otherwise a value holding a line
// break would read back as two lines and change the section's line count.
std::u16string SanitizeIniValue(const std::u16string& text) {
    std::u16string out = text;
    for (char16_t& c : out) {
        if (c == u'\r' || c == u'\n' || c == u'\0') {
            c = u' ';
        }
    }
    return out;
}

// The first match wins, or null when there is none. The pointer refers into the document's vector,
// so adding or removing sections can invalidate it.
IniSection* FindIniSection(IniDocument* document, const std::u16string& name) {
    for (IniSection& section : document->sections) {
        if (SameNameIgnoringAsciiCase(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

// Changes the first line with this key, leaving its place and key spelling alone, or appends a new
// one. Appending to a section of eight lines makes nine, and ComputersFromIni then skips it.
void SetIniValue(IniSection* section, const std::u16string& key, const std::u16string& value) {
    const std::u16string clean = Trim(SanitizeIniValue(value));
    for (IniLine& line : section->lines) {
        if (line.hasEquals && SameNameIgnoringAsciiCase(line.key, key)) {
            line.value = clean;
            return;
        }
    }
    section->lines.push_back({key, clean, true});
}

// Removes the first match only. Later sections keep their old numbers until RenumberConfigSections
// runs.
bool RemoveIniSection(IniDocument* document, const std::u16string& name) {
    for (auto it = document->sections.begin(); it != document->sections.end(); ++it) {
        if (SameNameIgnoringAsciiCase(it->name, name)) {
            document->sections.erase(it);
            return true;
        }
    }
    return false;
}

// Renames from the given position on, with a negative one taken as 0. With Server-1 removed from
// three records, position 1 turns Server-2 into Server-1. Sections without eight lines keep their
// name but still use up a number, so numbers here can differ from the index that ComputersFromIni
// assigns.
void RenumberConfigSections(IniDocument* document, int position) {
    for (size_t j = size_t(position < 0 ? 0 : position); j < document->sections.size(); ++j) {
        IniSection& section = document->sections[j];
        if (section.lines.size() == 8) {
            section.name = ConfigSectionName(int(j));
        }
    }
}
