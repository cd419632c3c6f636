#include "sendlog/mail_send.h"

#include <windows.h>
#include <mapi.h>
#include <shellapi.h>

#include <vector>

#include "core/str_ext.h"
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

// The command registered to open mailto: links, empty when there is none.
std::u16string MailtoCommand() {
    WCHAR command[1024] = {};
    DWORD size = sizeof(command) - sizeof(WCHAR);
    if (RegGetValueW(HKEY_CLASSES_ROOT, L"mailto\\shell\\open\\command", nullptr, RRF_RT_REG_SZ,
                     nullptr, command, &size) != ERROR_SUCCESS) {
        return std::u16string();
    }
    return StrExt::FromWide(command);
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
    message.nFileCount = 1;
    message.lpFiles = &file;

    ULONG result = sendMail(0, 0, &message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
    FreeLibrary(library);
    const std::u16string asked = u"asked the mail program behind " + libraryPath + u": ";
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
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", StrExt::AsWide(url), nullptr, nullptr, SW_SHOWNORMAL);
    const INT_PTR code = reinterpret_cast<INT_PTR>(result);
    if (code <= 32) {
        *outcome = u"no program opened the mailto: link (error " + NumberText(code) +
                   u"); nothing was sent";
        return -1;
    }
    const std::u16string command = MailtoCommand();
    *outcome = u"opened the mailto: link with " +
               (command.empty() ? std::u16string(u"the system's mail handler") : command);
    return 0;
}
