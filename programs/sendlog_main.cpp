// CvrSendLog: hands the client's log to the mail client as a problem report.
//
//   CvrSendLog.exe -u <identity> -t <YYYY-MM-DD_hh-mm-ss>
//
// Prints what it does; exit code 1 for a bad option or a time stamp that is not a date and time
// (the stamp names the log copy's file), 0 otherwise. Without a time stamp there is no log copy
// to attach: the report goes without one and says so.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log_by_mail.h"
#include "core/portable/product_settings.h"
#include "core/str_ext.h"
#include "core/system_info.h"
#include "sendlog/info_collection.h"
#include "sendlog/mail_send.h"
#include "sendlog/portable/report.h"

namespace {

// Wide text on the console, UTF-8 when the output goes elsewhere.
void Print(const std::u16string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || !out) {
        return;
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, StrExt::AsWide(text), DWORD(text.size()), &written, nullptr);
        return;
    }
    std::string bytes = StrExt::Utf16ToUtf8(text);
    WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

std::u16string GetReportRecipient() {
    return StrExt::Utf8ToUtf16(cvr::kReportRecipient);
}

std::optional<std::u16string> LoadText(UINT id) {
    const WCHAR* text = nullptr;
    int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<WCHAR*>(&text), 0);
    if (length <= 0 || !text) {
        return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(text), size_t(length));
}

// The log file handed to the mail client as the attachment, or why there is none.
std::u16string AttachmentText(const std::u16string& logPath) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(StrExt::AsWide(logPath), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return u"nothing: there is no file at the log path above";
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return u"the log file above (" + StrExt::Utf8ToUtf16(std::to_string(size)) + u" bytes)";
}

}  // namespace

extern "C" int wmain(int argc, WCHAR** argv) {
    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(StrExt::FromWide(argv[i]));
    }
    sendlog::Options options = sendlog::ParseOptions(args);
    if (options.usage) {
        Print(sendlog::UsageLine(args.empty() ? u"CvrSendLog.exe" : args[0]));
        return 1;
    }
    if (!options.refusal.empty()) {
        Print(sendlog::RefusalLine(options.timestamp, options.refusal));
        return 1;
    }
    const bool withLog = !options.timestamp.empty();

    CInfoCollection info;
    info.Collect();

    std::u16string version = GetProgramVersion();
    std::u16string recipient = GetReportRecipient();
    std::u16string subject = sendlog::MakeMailSubject(options.timestamp);
    std::u16string logPath =
        withLog ? sendlog::LogFilePath(GetClientAppDataFolder(), options.timestamp) : u"";
    Print(u"Email:   " + recipient + u"\n");
    Print(u"Subject: " + subject + u"\n");
    Print(u"Log:     " + (withLog ? logPath : u"none: no time stamp was given") + u"\n");

    sendlog::ReportTexts texts;
    texts.describe = LoadText(101);
    texts.note = LoadText(102);
    texts.support = LoadText(103);
    std::u16string body = sendlog::MakeMailBody(info.Facts(), texts, options.identity, version,
                                                sendlog::BodyForm::kText, withLog);
    Print(u"Body:    " + body + u"\n");
    // What goes with the mail: the client copied its log to the log path before it started this
    // program; when that copy is not there, the mail has nothing attached.
    Print(u"Attach:  " + (withLog ? AttachmentText(logPath) : u"nothing: there is no log path") +
          u"\n");

    std::u16string outcome;
    const int mapi = SendByMapi(recipient, subject, body, logPath, &outcome);
    Print(u"Mail:    " + outcome + u"\n");
    if (mapi != 0) {
        Print(u"MAPI fail, use mailto\n");
        std::u16string mailtoBody = sendlog::MakeMailBody(
            info.Facts(), texts, options.identity, version, sendlog::BodyForm::kMailto, withLog);
        SendByMailto(sendlog::MakeMailtoUrl(recipient, subject, mailtoBody), &outcome);
        Print(u"Mail:    " + outcome + u"\n");
    }
    return 0;
}
