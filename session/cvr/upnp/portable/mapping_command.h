// The port-mapping tool's command line: the argument vector, and the one command-line text a
// Windows program is started with, quoted so that the program's argument parser gets the vector
// back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tool's file name, looked for in the program's own folder.
extern const char kMappingToolName[];

// "-c -m <local address> -a" (or "-a" alone without a local address) followed by the pairs of
// local service port (base, base + 1, base + 2) and the outside port that is to lead to it.
std::vector<std::string> MappingToolArguments(const std::string& localIp, uint16_t base,
                                              const uint16_t outside[3]);

// One argument as the Windows command-line rules read it back: unquoted when it has no blank,
// tab, newline or quote and is not empty; otherwise in quotes, with the backslashes that end up
// before a quote doubled and the quote escaped.
std::u16string QuoteCommandLineArgument(const std::u16string& argument);

// The program (always quoted) followed by each argument, separated by single blanks.
std::u16string BuildCommandLine(const std::u16string& program,
                                const std::vector<std::u16string>& arguments);

// The folder of a program's own path: everything up to and including its last backslash; empty
// when there is none.
std::u16string FolderOfPath(const std::u16string& path);
