// Under Wine the mail client at the end of the road is the desktop's own mail program: Wine's
// Simple MAPI mail client and winebrowser, the program Wine registers for mailto: links, hand a
// mail to the first program of their list that the system finds. These find that program the
// same way, so the log sender can say whether a mail program is there at all.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sendlog {

// The mail programs winebrowser tries, in its order: its "Mailers" setting when there is one
// (`multiString`: one program a string, else one text with the programs separated by commas),
// else Wine's own list. Each entry's first word is the program (the rest are its arguments).
std::vector<std::string> DesktopMailers(const std::vector<std::u16string>& setting,
                                        bool multiString);
std::vector<std::string> DefaultDesktopMailers();

// The first of `programs` that is an executable file: a name with a '/' as it stands, any other
// name in the folders of `searchPath` (a Unix PATH). Empty when there is none.
std::string FindProgram(const std::vector<std::string>& programs, const std::string& searchPath,
                        const std::function<bool(const std::string&)>& executable);

// Whether the local file is an executable regular file (POSIX access and stat).
bool IsExecutableFile(const std::string& path);

// "a, b, c" of the programs.
std::string JoinNames(const std::vector<std::string>& programs);

// A path's file name (after its last '\' or '/') in lower case.
std::u16string LowerFileName(const std::u16string& path);

// The file name of a command line's program: its first argument (quoted or not) as LowerFileName
// gives it. "\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"" gives "winebrowser.exe".
std::u16string CommandProgramName(const std::u16string& command);

}  // namespace sendlog
