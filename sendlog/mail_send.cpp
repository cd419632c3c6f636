#include "sendlog/mail_send.h"

#include <windows.h>
#include <mapi.h>
#include <shellapi.h>

#include <cstdlib>
#include <vector>

#include "core/str_ext.h"
#include "sendlog/portable/desktop_mail.h"
#include "sendlog/portable/report.h"

namespace {

// The text in the thread's ANSI code page; `lossless` tells whether it converts back.
std::string ToAnsi(const std::u16string& text, bool* lossless = nullptr) {
    if (text.empty()) {
        if (lossless) {
            *lossless = true;
        }
        return std::string();
    }
    BOOL defaulted = FALSE;
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, StrExt::AsWide(text), int(text.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_THREAD_ACP, 0, StrExt::AsWide(text), int(text.size()), &out[0], size,
                            nullptr, lossless ? &defaulted : nullptr);
    }
    if (lossless) {
        *lossless = size > 0 && !defaulted;
    }
    return out;
}

std::u16string NumberText(unsigned long value) {
    char text[24];
    wsprintfA(text, "%lu", value);
    return StrExt::Utf8ToUtf16(text);
}

std::u16string ModulePath(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return u"MAPI32.DLL";
    }
    return StrExt::FromWide(path);
}

// A registry text (REG_SZ, or REG_EXPAND_SZ expanded), empty when there is none.
std::u16string RegistryText(HKEY root, const WCHAR* key, const WCHAR* value) {
    WCHAR text[1024] = {};
    DWORD size = sizeof(text) - sizeof(WCHAR);
    if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
        return std::u16string();
    }
    return StrExt::FromWide(text);
}

// The command registered to open mailto: links, empty when there is none.
std::u16string MailtoCommand() {
    return RegistryText(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr);
}

// The mail client that the system's MAPI32.DLL hands a mail to: the one registered as the
// default mail client (its name, and the file of its Simple MAPI DLL).
struct MailClient {
    std::u16string name;
    std::u16string dll;
};

MailClient RegisteredMailClient() {
    MailClient client;
    client.name = RegistryText(HKEY_LOCAL_MACHINE, L"Software\\Clients\\Mail", nullptr);
    if (!client.name.empty()) {
        const std::u16string key = u"Software\\Clients\\Mail\\" + client.name;
        client.dll = RegistryText(HKEY_LOCAL_MACHINE, StrExt::AsWide(key), L"DLLPath");
    }
    return client;
}

// Whether `path` lies directly in the system folder (the MAPI32.DLL of the system, which only
// passes the mail on; one beside the program is a mail client of its own).
bool InSystemFolder(const std::u16string& path) {
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    const size_t slash = path.find_last_of(u'\\');
    return slash != std::u16string::npos &&
           CompareStringOrdinal(StrExt::AsWide(path), static_cast<int>(slash), folder,
                                static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// The desktop's mail program, as Wine's hand-off to the desktop finds it: the programs tried
// (winebrowser's "Mailers" setting or Wine's own list) and the one found (empty: none).
struct DesktopMail {
    std::vector<std::string> tried;
    std::string found;
};

DesktopMail FindDesktopMailProgram() {
    DesktopMail desktop;
    std::vector<std::u16string> setting;
    bool multiString = false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        WCHAR value[1024] = {};
        DWORD size = sizeof(value) - 2 * sizeof(WCHAR);
        DWORD type = 0;
        if (RegQueryValueExW(key, L"Mailers", nullptr, &type, reinterpret_cast<BYTE*>(value),
                             &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_MULTI_SZ)) {
            multiString = type == REG_MULTI_SZ;
            for (const WCHAR* entry = value; *entry; entry += lstrlenW(entry) + 1) {
                setting.push_back(StrExt::FromWide(entry));
                if (!multiString) {
                    break;
                }
            }
        }
        RegCloseKey(key);
    }
    desktop.tried = sendlog::DesktopMailers(setting, multiString);
    // A Winelib program sees the Unix environment through the C library: its PATH is the one
    // the desktop's programs are found in.
    const char* path = getenv("PATH");
    desktop.found = sendlog::FindProgram(desktop.tried, path ? path : "/usr/bin:/bin",
                                         sendlog::IsExecutableFile);
    return desktop;
}

std::u16string NoDesktopMailProgram(const DesktopMail& desktop) {
    return u"the desktop has none (" + StrExt::Utf8ToUtf16(sendlog::JoinNames(desktop.tried)) +
           u": not found); nothing was sent";
}

}  // namespace

std::string AnsiPath(const std::u16string& path) {
    bool lossless = false;
    std::string ansi = ToAnsi(path, &lossless);
    if (lossless) {
        return ansi;
    }
    DWORD size = GetShortPathNameW(StrExt::AsWide(path), nullptr, 0);
    if (size == 0) {
        return ansi;
    }
    std::vector<WCHAR> shortPath(size + 1);
    if (GetShortPathNameW(StrExt::AsWide(path), shortPath.data(), size + 1) == 0) {
        return ansi;
    }
    std::string converted = ToAnsi(StrExt::FromWide(shortPath.data()), &lossless);
    return lossless ? converted : ansi;
}

int SendByMapi(const std::u16string& recipient, const std::u16string& subject,
               const std::u16string& body, const std::u16string& logPath, std::u16string* outcome) {
    HMODULE library = LoadLibraryW(L"MAPI32.DLL");
    if (!library) {
        *outcome = u"no MAPI mail program (MAPI32.DLL was not found)";
        return -1;
    }
    const std::u16string libraryPath = ModulePath(library);
    auto sendMail = reinterpret_cast<LPMAPISENDMAIL>(
        reinterpret_cast<void*>(GetProcAddress(library, "MAPISendMail")));
    if (!sendMail) {
        *outcome = u"no MAPI mail program (" + libraryPath + u" has no MAPISendMail)";
        FreeLibrary(library);
        return -1;
    }
    // Who gets the mail: the system's MAPI32.DLL passes it to the registered mail client; under
    // Wine that is Wine's own, which passes it to the desktop's mail program.
    std::u16string program = u"the mail program behind " + libraryPath;
    if (InSystemFolder(libraryPath)) {
        const MailClient client = RegisteredMailClient();
        if (client.name.empty()) {
            program = libraryPath + u" (no mail program is registered with it)";
        } else {
            program = u"the mail program \"" + client.name + u"\" (" + client.dll + u") behind " +
                      libraryPath;
        }
        if (sendlog::LowerFileName(client.dll) == u"winemapi.dll") {
            const DesktopMail desktop = FindDesktopMailProgram();
            if (desktop.found.empty()) {
                *outcome = u"no mail program: " + program +
                           u" hands mail to the desktop's mail program, and " +
                           NoDesktopMailProgram(desktop);
                FreeLibrary(library);
                return -1;
            }
            program += u", which hands mail to the desktop's " + StrExt::Utf8ToUtf16(desktop.found);
        }
    }
    std::string path = AnsiPath(logPath);
    size_t slash = path.find_last_of('\\');
    std::string fileName = ToAnsi(
        slash == std::string::npos ? logPath : logPath.substr(logPath.find_last_of(u'\\') + 1));
    std::string to = ToAnsi(recipient);
    std::string subjectText = ToAnsi(subject);
    std::string note = ToAnsi(body);

    MapiFileDesc file = {};
    file.ulReserved = 0;
    file.flFlags = 0;
    file.nPosition = 0xFFFFFFFF;
    file.lpszPathName = &path[0];
    file.lpszFileName = &fileName[0];
    file.lpFileType = nullptr;

    MapiRecipDesc recipientDesc = {};
    recipientDesc.ulReserved = 0;
    recipientDesc.ulRecipClass = MAPI_TO;
    recipientDesc.lpszName = &to[0];
    recipientDesc.lpszAddress = &to[0];
    recipientDesc.ulEIDSize = 0;
    recipientDesc.lpEntryID = nullptr;

    MapiMessage message = {};
    message.lpszSubject = &subjectText[0];
    message.lpszNoteText = &note[0];
    message.nRecipCount = 1;
    message.lpRecips = &recipientDesc;
    // Without a log path (no time stamp was given) the mail goes without an attachment.
    message.nFileCount = logPath.empty() ? 0 : 1;
    message.lpFiles = logPath.empty() ? nullptr : &file;

    ULONG result = sendMail(0, 0, &message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
    FreeLibrary(library);
    const std::u16string asked = u"asked " + program + u": ";
    switch (result) {
        case SUCCESS_SUCCESS:
            *outcome = asked + u"it took the report";
            break;
        case MAPI_USER_ABORT:
            *outcome = asked + u"the report was cancelled there";
            break;
        case MAPI_E_LOGIN_FAILURE:
            *outcome = asked + u"it could not log on";
            break;
        default:
            *outcome = asked + u"it failed (MAPI error " + NumberText(result) + u")";
            break;
    }
    return sendlog::MapiResultToStatus(result);
}

int SendByMailto(const std::u16string& url, std::u16string* outcome) {
    const std::u16string command = MailtoCommand();
    std::u16string handedOn;
    if (sendlog::CommandProgramName(command) == u"winebrowser.exe") {
        // Wine's handler of the scheme passes the link to the desktop's mail program.
        const DesktopMail desktop = FindDesktopMailProgram();
        if (desktop.found.empty()) {
            *outcome = u"no mail program: " + command +
                       u", the handler of mailto: links, hands them to the desktop's mail "
                       u"program, and " +
                       NoDesktopMailProgram(desktop);
            return -1;
        }
        handedOn = u", which hands it to the desktop's " + StrExt::Utf8ToUtf16(desktop.found);
    }
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", StrExt::AsWide(url), nullptr, nullptr, SW_SHOWNORMAL);
    const INT_PTR code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32) {
        *outcome = u"no program opened the mailto: link (error " + NumberText(code) +
                   u"); nothing was sent";
        return -1;
    }
    *outcome = u"opened the mailto: link with " +
               (command.empty() ? std::u16string(u"the system's mail handler") : command) +
               handedOn + u" (a link carries no attachment)";
    return 0;
}
