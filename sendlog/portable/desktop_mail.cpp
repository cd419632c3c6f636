/*
 * Works out which desktop mail programs to try and which of them exists. A mailer setting, or the
 * built-in list when the setting has no strings, becomes a list of bare program names. FindProgram
 * then walks that list against a Unix search path, using the executable test its caller passes in.
 * The text helpers join names for display and cut a program's file name out of a path or command
 * line. No state is kept between calls.
 */
#include "sendlog/portable/desktop_mail.h"

#include <sys/stat.h>
#include <unistd.h>

#include "compat/utf8/portable/utf8.h"

namespace sendlog {

namespace {

std::string FirstWord(const std::string& entry) {
    const size_t start = entry.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = entry.find_first_of(" \t", start);
    return entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Blank entries end here, so the list holds no empty name, which FindProgram would turn into a
// bare folder path such as "/usr/bin/".
void AddEntry(const std::string& entry, std::vector<std::string>* out) {
    const std::string program = FirstWord(entry);
    if (!program.empty()) {
        out->push_back(program);
    }
}

}  // namespace

std::vector<std::string> DefaultDesktopMailers() {
    return {"xdg-email", "mozilla-thunderbird", "thunderbird", "evolution"};
}

std::vector<std::string> DesktopMailers(const std::vector<std::u16string>& setting,
                                        bool multiString) {
    std::vector<std::string> out;
    for (const std::u16string& value : setting) {
        const std::string text = utf8::FromUtf16(value);
        if (multiString) {
            AddEntry(text, &out);
            continue;
        }
        // "a -x,,b" gives "a" and "b": the piece between the two commas is empty and AddEntry
        // drops it.
        size_t start = 0;
        while (start <= text.size()) {
            const size_t comma = text.find(',', start);
            AddEntry(
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                &out);
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    // The defaults stand in only for a setting without strings; one that holds nothing but blanks
    // or commas gives an empty list.
    return setting.empty() ? DefaultDesktopMailers() : out;
}

std::string FindProgram(const std::vector<std::string>& programs, const std::string& searchPath,
                        const std::function<bool(const std::string&)>& executable) {
    for (const std::string& program : programs) {
        if (program.find('/') != std::string::npos) {
            if (executable(program)) {
                return program;
            }
            continue;
        }
        // Program order outranks folder order: a program is sought in the whole path before the
        // next one is tried.
        size_t start = 0;
        while (start <= searchPath.size()) {
            const size_t colon = searchPath.find(':', start);
            std::string folder = searchPath.substr(
                start, colon == std::string::npos ? std::string::npos : colon - start);
            if (folder.empty()) {
                folder = ".";  // an empty entry is the current folder
            }
            const std::string candidate = folder + "/" + program;
            if (executable(candidate)) {
                return candidate;
            }
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    return std::string();
}

bool IsExecutableFile(const std::string& path) {
    // access alone would accept a folder, whose execute bit means it may be entered, so stat must
    // show a regular file first.
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string JoinNames(const std::vector<std::string>& programs) {
    std::string out;
    for (const std::string& program : programs) {
        out += (out.empty() ? "" : ", ") + program;
    }
    return out;
}

std::u16string LowerFileName(const std::u16string& path) {
    const size_t slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    for (char16_t& c : name) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return name;
}

std::u16string CommandProgramName(const std::u16string& command) {
    size_t start = command.find_first_not_of(u" \t");
    if (start == std::u16string::npos) {
        return std::u16string();
    }
    size_t end;
    if (command[start] == u'"') {
        // Stepping past the opening quote lets the search find the closing one, and blanks inside
        // the quotes stay in the name. Without a closing quote the rest of the text is taken.
        ++start;
        end = command.find(u'"', start);
    } else {
        end = command.find_first_of(u" \t", start);
    }
    return LowerFileName(
        command.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
}

}  // namespace sendlog
