/*
 * Builds the argument list for the port-mapping tool and joins a program and its arguments into
 * one Windows command line. Quoting is applied per argument, so the blanks between arguments
 * remain the only separators.
 */
#include "session/cvr/upnp/portable/mapping_command.h"

#include "core/portable/system_facts_text.h"

const char kMappingToolName[] = "cvupnp.exe";

std::vector<std::string> MappingToolArguments(const std::string& localIp, uint16_t base,
                                              const uint16_t outside[3]) {
    std::vector<std::string> arguments;
    if (!localIp.empty()) {
        arguments = {"-c", "-m", localIp};
    }
    arguments.push_back("-a");
    // With base 7000 and outside ports 40000, 40001 and 40002 this appends 7000 40000 7001 40001
    // 7002 40002.
    for (int i = 0; i < 3; ++i) {
        arguments.push_back(std::to_string(base + i));
        arguments.push_back(std::to_string(outside[i]));
    }
    return arguments;
}

std::u16string QuoteCommandLineArgument(const std::u16string& argument) {
    // An empty argument needs quotes too, or it would vanish from the command line and shift those
    // after it.
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        return argument;
    }
    return cvr::QuoteArgument(argument);
}

std::u16string BuildCommandLine(const std::u16string& program,
                                const std::vector<std::u16string>& arguments) {
    // The program name is read up to the next quote, without escapes: a path holds no quote.
    std::u16string line = u"\"" + program + u"\"";
    for (const std::u16string& argument : arguments) {
        line += u" ";
        line += QuoteCommandLineArgument(argument);
    }
    return line;
}

std::u16string FolderOfPath(const std::u16string& path) {
    // The backslash is kept so that a file name can be appended directly.
    const size_t slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}
