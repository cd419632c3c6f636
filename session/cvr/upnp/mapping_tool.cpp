/*
 * Runs the port-mapping tool as a child process and turns its end into one exit code.
 * InstallMappingToolProcess registers RunMappingToolProcess as the runner, which locates the tool,
 * builds its command line, starts it and waits in short slices. A tool that has not ended by
 * itself when the waiting stops is terminated.
 */
#include "session/cvr/upnp/mapping_tool.h"

#include <windows.h>

#include <cstdio>

#include "compat/utf8/portable/utf8.h"
#include "session/cvr/base/portable/library_log.h"
#include "session/cvr/upnp/portable/mapping_command.h"
#include "session/cvr/upnp/portable/upnp_adapter.h"

namespace {

const char kTag[] = "UpnpAdapter";

LPCWSTR Wide(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

// The tool beside the program: the program's path cut after its last backslash.
std::u16string ToolPath() {
    WCHAR module[MAX_PATH * 2] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, module, MAX_PATH * 2);
    // A path that does not fit is cut and reported with the full buffer size, so a length of
    // MAX_PATH * 2 counts as failure just as 0 does.
    if (length == 0 || length >= MAX_PATH * 2) {
        return std::u16string();
    }
    const std::u16string folder =
        FolderOfPath(std::u16string(reinterpret_cast<const char16_t*>(module), length));
    std::u16string tool = folder + utf8::ToUtf16(kMappingToolName);
    // A Winelib build ships each program as <name>.exe.so beside a launcher script of the
    // plain name: start the program file itself.
    const std::u16string program_file = tool + u".so";
    if (::GetFileAttributesW(Wide(program_file)) != INVALID_FILE_ATTRIBUTES) {
        tool = program_file;
    }
    return tool;
}

}  // namespace

void InstallMappingToolProcess() {
    SetMappingToolRunner(&RunMappingToolProcess);
}

int RunMappingToolProcess(const std::vector<std::string>& arguments, int timeout_ms,
                          const std::atomic<bool>* stop) {
    const std::u16string tool = ToolPath();
    std::vector<std::u16string> wide;
    for (const std::string& argument : arguments) {
        wide.push_back(utf8::ToUtf16(argument));
    }
    std::u16string line = BuildCommandLine(tool, wide);
    std::vector<WCHAR> buffer(line.begin(), line.end());
    buffer.push_back(0);  // the system may write into the command line

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // The tool's path is passed apart from the command line, so the system need not work out the
    // program from the text. Without a path nothing is started and no system error exists, hence
    // the fixed error code below.
    if (tool.empty() || !::CreateProcessW(Wide(tool), buffer.data(), nullptr, nullptr, FALSE, 0,
                                          nullptr, nullptr, &startup, &process)) {
        const DWORD error = tool.empty() ? ERROR_FILENAME_EXCED_RANGE : ::GetLastError();
        talk_base::TaggedLogCode(
            kTag, UPNP_ERR_PROCESS,
            (":Create UPNP Process failed, Error code: " + std::to_string(error)).c_str());
        return 1;
    }
    ::CloseHandle(process.hThread);

    // Waits in slices so that a stop is seen; the tool is ended after the time-out.
    DWORD waited = 0;
    // Starting as a time-out lets the loop begin. Each slice counts as 50 ms, so a timeout_ms of
    // 120 allows three waits. If the stop flag is already set, no wait takes place and the tool is
    // ended at once.
    DWORD result = WAIT_TIMEOUT;
    while (result == WAIT_TIMEOUT && waited < static_cast<DWORD>(timeout_ms) &&
           !(stop && stop->load())) {
        result = ::WaitForSingleObject(process.hProcess, 50);
        waited += 50;
    }
    // This value stands for a time-out, a stop and a failed wait alike; only a process that ended
    // by itself replaces it with its own exit code.
    int code = kMappingToolTimedOut;
    if (result == WAIT_OBJECT_0) {
        DWORD exit_code = 1;
        ::GetExitCodeProcess(process.hProcess, &exit_code);
        code = static_cast<int>(exit_code);
    } else {
        ::TerminateProcess(process.hProcess, kMappingToolTimedOut);
        ::WaitForSingleObject(process.hProcess, 5000);
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kTag,
                                    "the port-mapping tool did not end in time and was ended");
    }
    ::CloseHandle(process.hProcess);
    return code;
}
