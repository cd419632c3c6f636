// The usage upload's HTTP side over WinINet: the form to send (HttpFormData) and one session
// with its connection and requests (WinInetSession).
#pragma once

#include <windows.h>
#include <wininet.h>

#include <map>
#include <string>

#include "tracking/portable/usage_records.h"

// Query parameters, form fields and file parts (field name to file path), each ordered by the
// names' UTF-16 code units; a name added twice keeps its first value.
class HttpFormData {
public:
    void AddQuery(const std::u16string& name, const std::u16string& value);
    void AddField(const std::u16string& name, const std::u16string& value);
    void AddFile(const std::u16string& field, const std::u16string& path);
    bool HasFields() const { return !m_fields.empty(); }
    bool HasFiles() const { return !m_files.empty(); }

    // name=value pairs joined by "&", in map order.
    std::u16string BuildQuery() const;
    // The form fields joined the same way, in the ANSI code page.
    void BuildUrlEncoded(std::string* body) const;
    // The multipart body with a fresh boundary; false (outputs untouched) when no boundary can be
    // made or a file part cannot be read whole. A file part's file name is its base name.
    bool BuildMultipart(std::string* boundary, std::string* body) const;
    // Multipart when there are file parts, otherwise url-encoded with an empty boundary.
    bool BuildBody(std::string* boundary, std::string* body) const;

    // File parts larger than this are not sent.
    static constexpr DWORD kMaxFileBytes = 16u << 20;

private:
    std::map<std::u16string, std::u16string> m_query;
    std::map<std::u16string, std::u16string> m_fields;
    std::map<std::u16string, std::u16string> m_files;
};

// Lets another thread end the network work of a session: the root handle is registered here
// while it is open, and Cancel closes it (which ends the connection and its requests).
class InternetCancel {
public:
    InternetCancel();
    ~InternetCancel();
    InternetCancel(const InternetCancel&) = delete;
    InternetCancel& operator=(const InternetCancel&) = delete;

    // False (the handle closed at once) after Cancel.
    bool Adopt(HINTERNET session);
    // Closes the handle unless Cancel closed it already.
    void Close(HINTERNET session);
    void Cancel();
    // Allows sessions again.
    void Reset();
    bool cancelled() const;

private:
    mutable CRITICAL_SECTION m_lock;
    HINTERNET m_session = nullptr;
    bool m_cancelled = false;
};

class WinInetSession {
public:
    static constexpr DWORD kTimeoutMs = 10000;

    WinInetSession(const tracking::UploadTarget& target, InternetCancel* cancel);
    ~WinInetSession();
    WinInetSession(const WinInetSession&) = delete;
    WinInetSession& operator=(const WinInetSession&) = delete;

    // True when a connection to the server on the port exists afterwards.
    bool Connect(int port);
    // The HTTP status code, or 0 when there is none. A form whose body cannot be built is not
    // sent (0). The reply, when asked for, is read up to kMaxReplyBytes + 1 bytes.
    int Send(std::string* reply, const HttpFormData* form, DWORD flags);
    // The reply body, bounded; true at its end (or at the bound), false when a read fails.
    bool ReadBody(std::string* reply, HINTERNET request);
    bool GetResponseHeaders(HINTERNET request, std::u16string* text);
    void Disconnect();
    void Close();

private:
    tracking::UploadTarget m_target;
    InternetCancel* m_cancel;
    std::u16string m_agent = u"Corvane Remote Client";
    HINTERNET m_session = nullptr;
    HINTERNET m_connection = nullptr;
};
