/*
 * Builds a request body from a form and carries it to the upload target over WinINet. A caller
 * fills HttpFormData, calls Connect, then Send, which opens one request on the connection, sends
 * it and returns the status. Connect keeps the session handle for later calls and replaces just
 * the connection. When an InternetCancel is given, the session handle is registered with it:
 * whichever of Close and Cancel comes first takes the handle out under the lock and closes it, so
 * it is closed once.
 */
#include "tracking/http_upload.h"

#include <objbase.h>

#include <vector>

#include "core/scoped_win.h"
#include "core/str_ext.h"

namespace {

std::u16string BaseName(const std::u16string& path) {
    // C:\logs\a.txt gives a.txt; a path without a slash is returned whole.
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The whole file, when it can be read and is not larger than the bound.
bool ReadWholeFile(const std::u16string& path, std::string* bytes) {
    ScopedHandle file(CreateFileW(StrExt::AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return false;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > HttpFormData::kMaxFileBytes) {
        return false;
    }
    std::string content;
    char block[1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), block, sizeof(block), &got, nullptr)) {
            return false;
        }
        content.append(block, got);
        // Checked again while reading, so the bound does not rest on the size reported before the
        // first read.
        if (content.size() > HttpFormData::kMaxFileBytes) {
            return false;
        }
        // A short block marks the end: a file of 2048 bytes takes two full reads and a third that
        // gets 0.
        if (got < sizeof(block)) {
            break;
        }
    }
    *bytes = std::move(content);
    return true;
}

}  // namespace

void HttpFormData::AddQuery(const std::u16string& name, const std::u16string& value) {
    m_query.emplace(name, value);
}

void HttpFormData::AddField(const std::u16string& name, const std::u16string& value) {
    m_fields.emplace(name, value);
}

void HttpFormData::AddFile(const std::u16string& field, const std::u16string& path) {
    m_files.emplace(field, path);
}

std::u16string HttpFormData::BuildQuery() const {
    std::u16string query;
    for (const auto& pair : m_query) {
        // Each pair adds at least "=", so an empty string here means the first pair, even when
        // names or values are empty.
        if (!query.empty()) {
            query += u"&";
        }
        query += pair.first + u"=" + pair.second;
    }
    return query;
}

void HttpFormData::BuildUrlEncoded(std::string* body) const {
    std::u16string text;
    for (const auto& pair : m_fields) {
        if (!text.empty()) {
            text += u"&";
        }
        text += pair.first + u"=" + pair.second;
    }
    *body = StrExt::ToAnsi(text);
}

bool HttpFormData::BuildMultipart(std::string* boundary, std::string* body) const {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) {
        return false;
    }
    const std::string made =
        tracking::BoundaryFromGuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& pair : m_fields) {
        fields.emplace_back(StrExt::ToAnsi(pair.first), StrExt::ToAnsi(pair.second));
    }
    std::vector<tracking::FilePart> files;
    for (const auto& pair : m_files) {
        tracking::FilePart part;
        part.field = StrExt::ToAnsi(pair.first);
        part.fileName = StrExt::ToAnsi(BaseName(pair.second));
        if (!ReadWholeFile(pair.second, &part.bytes)) {
            return false;
        }
        files.push_back(std::move(part));
    }
    std::string built = tracking::MultipartBody(made, fields, files);
    if (built.empty()) {
        return false;
    }
    *boundary = made;
    // The body is appended to here, while BuildUrlEncoded replaces it, so a caller should pass an
    // empty string, as Send does.
    body->append(built);
    return true;
}

bool HttpFormData::BuildBody(std::string* boundary, std::string* body) const {
    if (!m_files.empty()) {
        return BuildMultipart(boundary, body);
    }
    boundary->clear();
    BuildUrlEncoded(body);
    return true;
}

InternetCancel::InternetCancel() {
    InitializeCriticalSection(&m_lock);
}

InternetCancel::~InternetCancel() {
    DeleteCriticalSection(&m_lock);
}

// The flag is read and the handle stored under one lock, so a Cancel on another thread either
// finds the handle stored or has its flag seen here. One handle is kept at a time: a second Adopt
// replaces the first without closing it.
bool InternetCancel::Adopt(HINTERNET session) {
    EnterCriticalSection(&m_lock);
    const bool cancelled = m_cancelled;
    if (!cancelled) {
        m_session = session;
    }
    LeaveCriticalSection(&m_lock);
    if (cancelled) {
        InternetCloseHandle(session);
    }
    return !cancelled;
}

void InternetCancel::Close(HINTERNET session) {
    EnterCriticalSection(&m_lock);
    // No match means this handle is no longer registered, as after Cancel has taken and closed it;
    // a second close could hit a reused handle value.
    const bool mine = m_session == session;
    if (mine) {
        m_session = nullptr;
    }
    LeaveCriticalSection(&m_lock);
    if (mine) {
        InternetCloseHandle(session);
    }
}

void InternetCancel::Cancel() {
    EnterCriticalSection(&m_lock);
    m_cancelled = true;
    HINTERNET session = m_session;
    // Clearing the member makes this call the one that closes the handle. The close runs outside
    // the lock, so it does not hold up other callers.
    m_session = nullptr;
    LeaveCriticalSection(&m_lock);
    if (session) {
        InternetCloseHandle(session);
    }
}

void InternetCancel::Reset() {
    EnterCriticalSection(&m_lock);
    m_cancelled = false;
    LeaveCriticalSection(&m_lock);
}

bool InternetCancel::cancelled() const {
    EnterCriticalSection(&m_lock);
    const bool cancelled = m_cancelled;
    LeaveCriticalSection(&m_lock);
    return cancelled;
}

// cancel may be null; otherwise it must outlive this object, whose destructor can still call it.
WinInetSession::WinInetSession(const tracking::UploadTarget& target, InternetCancel* cancel)
    : m_target(target), m_cancel(cancel) {}

WinInetSession::~WinInetSession() {
    Close();
}

bool WinInetSession::Connect(int port) {
    // Overwriting the member would leak an earlier connection; dropping it first lets Connect be
    // called again with another port on the same session.
    Disconnect();
    if (!m_session) {
        HINTERNET session =
            InternetOpenW(StrExt::AsWide(m_agent), INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY,
                          nullptr, nullptr, 0);
        if (!session) {
            return false;
        }
        // Adopt has already closed a handle it refuses; storing it would leave later calls with a
        // dead one.
        if (m_cancel && !m_cancel->Adopt(session)) {
            return false;
        }
        m_session = session;
    }
    // For HTTP this only sets up a handle; the server is contacted by Send, so true here does not
    // show that the host can be reached.
    m_connection =
        InternetConnectW(m_session, StrExt::AsWide(m_target.host), static_cast<INTERNET_PORT>(port),
                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    return m_connection != nullptr;
}

int WinInetSession::Send(std::string* reply, const HttpFormData* form, DWORD flags) {
    if (!m_connection) {
        return 0;
    }
    std::u16string verb = u"GET";
    std::u16string headers;
    std::string body;
    std::u16string query;
    if (form) {
        std::string boundary;
        if (!form->BuildBody(&boundary, &body)) {
            return 0;  // a body that could not be built is not sent
        }
        query = form->BuildQuery();
        // A form with only query parameters stays a GET without a content type.
        if (form->HasFields() || form->HasFiles()) {
            verb = u"POST";
            headers = form->HasFiles() ? u"Content-Type: multipart/form-data; boundary=" +
                                             StrExt::ToWide(boundary)
                                       : u"Content-Type: application/x-www-form-urlencoded";
        }
    }
    std::u16string object = m_target.object;
    if (!query.empty()) {
        object += u"?" + query;
    }
    LPCWSTR accept[] = {L"*/*", nullptr};
    HINTERNET request = HttpOpenRequestW(m_connection, StrExt::AsWide(verb), StrExt::AsWide(object),
                                         nullptr, nullptr, accept, flags, 0);
    if (!request) {
        return 0;
    }
    if (flags & INTERNET_FLAG_SECURE) {
        DWORD security = flags;
        if (!InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security,
                                sizeof(security))) {
            InternetCloseHandle(request);
            return 0;
        }
    }
    for (DWORD option :
         {DWORD(INTERNET_OPTION_CONNECT_TIMEOUT), DWORD(INTERNET_OPTION_SEND_TIMEOUT),
          DWORD(INTERNET_OPTION_RECEIVE_TIMEOUT)}) {
        // Connecting, sending and receiving each get their own 10000 ms, so one Send can take
        // longer than that in all.
        DWORD timeout = kTimeoutMs;
        if (!InternetSetOptionW(request, option, &timeout, sizeof(timeout))) {
            InternetCloseHandle(request);
            return 0;
        }
    }
    if (!HttpSendRequestW(request, headers.empty() ? nullptr : StrExt::AsWide(headers),
                          static_cast<DWORD>(headers.size()), body.empty() ? nullptr : &body[0],
                          static_cast<DWORD>(body.size()))) {
        InternetCloseHandle(request);
        return 0;
    }
    WCHAR statusText[16] = {};
    // The size is in bytes: 32 - 2 = 30, which leaves the last character of the zeroed array as a
    // terminator.
    DWORD size = sizeof(statusText) - sizeof(WCHAR);
    int status = 0;
    if (HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE, statusText, &size, nullptr)) {
        // From here on the status is returned even when reading the body fails; on earlier
        // failures reply keeps its old content.
        status = StrExt::StringToInt(StrExt::FromWide(statusText));
        if (reply) {
            ReadBody(reply, request);
        }
    }
    InternetCloseHandle(request);
    return status;
}

bool WinInetSession::ReadBody(std::string* reply, HINTERNET request) {
    reply->clear();
    char block[1024];
    // The size is tested before each read, so an overlong reply ends up larger than
    // kMaxReplyBytes, by at most one block, and can be told from one that just fits.
    while (reply->size() <= tracking::kMaxReplyBytes) {
        DWORD got = 0;
        if (!InternetReadFile(request, block, sizeof(block), &got)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        reply->append(block, got);
    }
    return true;
}

bool WinInetSession::GetResponseHeaders(HINTERNET request, std::u16string* text) {
    DWORD size = 0;
    HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    // The call without a buffer is expected to fail with this error and give the size in bytes;
    // the error must be read before another call changes it.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
        return false;
    }
    // A size of 200 bytes gives 101 characters, the extra one a zero that ends the text.
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1);
    if (!HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &size, nullptr)) {
        return false;
    }
    *text = StrExt::FromWide(buffer.data());
    return true;
}

void WinInetSession::Disconnect() {
    if (m_connection) {
        InternetCloseHandle(m_connection);
        m_connection = nullptr;
    }
}

void WinInetSession::Close() {
    Disconnect();
    if (m_session) {
        if (m_cancel) {
            // Cancel may have closed the session from another thread, so the close goes through
            // the object that knows.
            m_cancel->Close(m_session);
        } else {
            InternetCloseHandle(m_session);
        }
        m_session = nullptr;
    }
}
