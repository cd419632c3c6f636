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
               const std::u16string& body, const std::u16string& logPath) {
    HMODULE library = LoadLibraryW(L"MAPI32.DLL");
    if (!library) {
        return -1;
    }
    auto sendMail = reinterpret_cast<LPMAPISENDMAIL>(
        reinterpret_cast<void*>(GetProcAddress(library, "MAPISendMail")));
    if (!sendMail) {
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
    return sendlog::MapiResultToStatus(result);
}

int SendByMailto(const std::u16string& url) {
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", StrExt::AsWide(url), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) <= 32 ? -1 : 0;
}
