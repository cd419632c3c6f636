#include "core/saved_computer_store.h"

#include <shlobj.h>

#include <cstring>

#include "compat/utf8/portable/utf8.h"
#include "core/data_protection.h"
#include "core/portable/base64.h"
#include "core/portable/elf_hash.h"
#include "core/scoped_win.h"

HANDLE g_hConfigAckEvent = nullptr;
void (*g_beforeConfigReplace)() = nullptr;
bool (*g_protectStoredPassword)(const std::vector<uint8_t>&,
                                std::vector<uint8_t>*) = ProtectForCurrentUser;

namespace {

constexpr WCHAR kMutexName[] = L"__corvane_src_mutex__";
constexpr DWORD kAckWaitMs = 1000;
constexpr LONGLONG kLargestConfigFile = 64ll << 20;

// Every blob of the data-protection API begins with its version, 1, as a 32-bit little-endian
// number. An older stored password is the bytes of a C string and holds no NUL byte.
constexpr uint8_t kProtectedBlobVersion[4] = {1, 0, 0, 0};
constexpr size_t kSmallestProtectedBlob = 20;

const WCHAR* W(const std::u16string& text) {
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

std::u16string FromCodePage(UINT codePage, const char* bytes, int length) {
    if (length <= 0) {
        return std::u16string();
    }
    const int size = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
    if (size <= 0) {
        return std::u16string();
    }
    std::u16string out(size_t(size), u'\0');
    MultiByteToWideChar(codePage, 0, bytes, length, reinterpret_cast<WCHAR*>(&out[0]), size);
    return out;
}

bool DecodeStoredText(const std::u16string& stored, std::vector<uint8_t>* bytes) {
    std::string text;
    for (char16_t c : stored) {
        if (c >= 0x80) {
            return false;
        }
        text += char(c);
    }
    bytes->assign(text.size() + 1, 0);
    const int n = Base64Decode(text.data(), int(text.size()), bytes->data(), int(bytes->size()));
    if (n < 0) {
        bytes->clear();
        return false;
    }
    bytes->resize(size_t(n));
    return true;
}

bool LooksProtected(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kSmallestProtectedBlob &&
           memcmp(bytes.data(), kProtectedBlobVersion, sizeof(kProtectedBlobVersion)) == 0;
}

// A stored password of the older plain kind in its protected form; others unchanged.
std::u16string UpgradedStoredPassword(const std::u16string& stored) {
    std::vector<uint8_t> bytes;
    if (stored.empty() || !DecodeStoredText(stored, &bytes) || bytes.empty() ||
        LooksProtected(bytes)) {
        return stored;
    }
    std::u16string plain;
    if (!RevealStoredPassword(stored, &plain)) {
        return stored;
    }
    const std::u16string upgraded = MakeStoredPassword(plain);
    SecureZeroMemory(&plain[0], plain.size() * sizeof(char16_t));
    return upgraded.empty() ? stored : upgraded;
}

bool SameList(const std::vector<ServerInfo>& a, const std::vector<ServerInfo>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!SameStoredFields(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Holds the session-wide mutex for a scope. A mutex left behind by a process that ended while
// holding it is taken over: the file is whole either way, since rewrites replace it in one step.
class ServerListLock {
public:
    ServerListLock() : mutex_(g_serverListMutex) {
        if (mutex_) {
            const DWORD result = WaitForSingleObject(mutex_, INFINITE);
            held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        }
    }
    ~ServerListLock() {
        if (held_) {
            ReleaseMutex(mutex_);
        }
    }
    ServerListLock(const ServerListLock&) = delete;
    ServerListLock& operator=(const ServerListLock&) = delete;

private:
    HANDLE mutex_;
    bool held_ = false;
};

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

std::u16string DefaultConfigPath() {
    WCHAR folder[MAX_PATH] = {0};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) {
        return u"config.ini";
    }
    std::u16string path(reinterpret_cast<const char16_t*>(folder));
    path += u"\\Corvane Remote Client";
    CreateDirectoryW(W(path), nullptr);
    return path + u"\\config.ini";
}

}  // namespace

namespace {

// Closes the mutex at exit.
struct ServerListMutexCloser {
    ~ServerListMutexCloser() {
        if (g_serverListMutex) {
            CloseHandle(g_serverListMutex);
            g_serverListMutex = nullptr;
        }
    }
};

}  // namespace

HANDLE g_serverListMutex = CreateMutexW(nullptr, FALSE, kMutexName);
static ServerListMutexCloser g_serverListMutexCloser;

uint32_t HashWideString(const WCHAR* text) {
    if (text == nullptr) {
        return 0;
    }
    const int size = WideCharToMultiByte(CP_OEMCP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return 0;
    }
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_OEMCP, 0, text, -1, &bytes[0], size, nullptr, nullptr);
    return ElfHash(bytes.c_str());
}

std::u16string MakeStoredPassword(const std::u16string& plain) {
    if (plain.empty()) {
        return std::u16string();
    }
    // UTF-8 by the one codec: a lone surrogate is stored as U+FFFD by its rule.
    std::string encoded = utf8::FromUtf16(plain);
    std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
    SecureZeroMemory(&encoded[0], encoded.size());
    std::vector<uint8_t> blob;
    const bool ok = g_protectStoredPassword(bytes, &blob);
    SecureZeroMemory(bytes.data(), bytes.size());
    if (!ok || blob.size() > 0x10000000) {
        return std::u16string();
    }
    std::string text(size_t(Base64EncodedSize(int(blob.size()))), '\0');
    if (!Base64Encode(blob.data(), int(blob.size()), &text[0], int(text.size()))) {
        return std::u16string();
    }
    text.resize(strlen(text.c_str()));
    return std::u16string(text.begin(), text.end());
}

bool RevealStoredPassword(const std::u16string& stored, std::u16string* plain) {
    plain->clear();
    std::vector<uint8_t> bytes;
    if (!DecodeStoredText(stored, &bytes)) {
        return false;
    }
    if (LooksProtected(bytes)) {
        std::vector<uint8_t> clear;
        if (!UnprotectForCurrentUser(bytes, &clear)) {
            return false;
        }
        *plain = utf8::ToUtf16(reinterpret_cast<const char*>(clear.data()), clear.size());
        SecureZeroMemory(clear.data(), clear.size());
        return true;
    }
    // The older form: the password's bytes in the ANSI code page of the thread that wrote them.
    *plain =
        FromCodePage(CP_THREAD_ACP, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    SecureZeroMemory(bytes.data(), bytes.size());
    return true;
}

bool CIniFile::SetFileName(const std::u16string& path) {
    m_path = path;
    const DWORD attributes = GetFileAttributesW(W(path));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CIniFile::Read(IniDocument* document, bool* exists) const {
    *document = IniDocument();
    *exists = false;
    ScopedHandle file(CreateFileW(W(m_path), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    *exists = true;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kLargestConfigFile) {
        return false;
    }
    std::vector<uint8_t> bytes(size_t(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &read,
                      nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        done += read;
    }
    bytes.resize(done);
    *document = ParseIni(bytes.data(), bytes.size());
    return true;
}

bool CIniFile::Replace(const IniDocument& document) const {
    const std::u16string temporary = m_path + u".new";
    const std::vector<uint8_t> bytes = SerializeIni(document);
    {
        ScopedHandle file(CreateFileW(W(temporary), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return false;
        }
        const bool written = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
        file.Close();
        if (!written) {
            DeleteFileW(W(temporary));
            return false;
        }
    }
    if (g_beforeConfigReplace) {
        g_beforeConfigReplace();
    }
    if (!MoveFileExW(W(temporary), W(m_path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(W(temporary));
        return false;
    }
    // Folder watchers that follow last-write changes see a replace as a rename only; writing the
    // byte-order mark again in place (same bytes) reports the new content as a modification.
    ScopedHandle file(CreateFileW(W(m_path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
        WriteAll(file.get(), {bytes[0], bytes[1]});
    }
    return true;
}

CUIDataAdapter::CUIDataAdapter() : CUIDataAdapter(DefaultConfigPath()) {}

CUIDataAdapter::CUIDataAdapter(const std::u16string& path) {
    m_iniFile.SetFileName(path);
}

std::vector<ServerInfo>* CUIDataAdapter::LoadServers() {
    ServerListLock lock;
    ScopedHandle created(CreateFileW(W(Path()), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (created.valid()) {
        WriteAll(created.get(), {0xFF, 0xFE});
    }
    created.Close();
    IniDocument document;
    bool exists = false;
    if (!m_iniFile.Read(&document, &exists) || document.sections.empty()) {
        return nullptr;
    }
    m_servers = ComputersFromIni(document);
    return &m_servers;
}

ServerInfo CUIDataAdapter::GetServer(int n) const {
    if (n < 0 || size_t(n) >= m_servers.size()) {
        return ServerInfo();
    }
    return m_servers[size_t(n)];
}

void CUIDataAdapter::AddServer(ServerInfo& entry) {
    ServerListLock lock;
    if (!entry.password.empty()) {
        entry.password = MakeStoredPassword(entry.password);
    }
    // The file is the list of record: entries that another process added since this one last
    // loaded stay in it.
    IniDocument document;
    bool exists = false;
    std::vector<ServerInfo> list =
        m_iniFile.Read(&document, &exists) ? ComputersFromIni(document) : m_servers;
    const bool ownChange = SameList(list, m_servers);
    list.push_back(entry);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].index = int(i);
        list[i].password = UpgradedStoredPassword(list[i].password);
    }
    m_servers = list;
    WriteLocked(IniFromComputers(m_servers), ownChange);
}

namespace {

// The section of the file that holds list position `position` (the eight-line sections in file
// order, as the list is read), or null.
IniSection* ComputerSection(IniDocument* document, int position) {
    int seen = 0;
    for (IniSection& section : document->sections) {
        if (section.lines.size() != 8) {
            continue;
        }
        if (seen++ == position) {
            return &section;
        }
    }
    return nullptr;
}

// Where the file holds the computer that this store shows at `position`: that position when the
// file still has it there, else its first position in the file; -1 when the file no longer
// holds it (another process removed it).
int LocateInFile(const std::vector<ServerInfo>& file, const ServerInfo& known, int position) {
    if (size_t(position) < file.size() && SameStoredFields(file[size_t(position)], known)) {
        return position;
    }
    for (size_t i = 0; i < file.size(); ++i) {
        if (SameStoredFields(file[i], known)) {
            return int(i);
        }
    }
    return -1;
}

}  // namespace

int CUIDataAdapter::ResolveInFile(int n, IniDocument* document, std::vector<ServerInfo>* list) {
    if (n < 0 || size_t(n) >= m_servers.size()) {
        return -1;
    }
    bool exists = false;
    if (!m_iniFile.Read(document, &exists)) {
        return -1;
    }
    // Another process may have removed or moved computers since this store loaded.
    *list = ComputersFromIni(*document);
    const int at = LocateInFile(*list, m_servers[size_t(n)], n);
    if (at < 0) {
        m_servers = *list;  // it is gone: show the file's list and change nothing
    }
    return at;
}

void CUIDataAdapter::UpdateServer(ServerInfo& entry) {
    ServerListLock lock;
    IniDocument document;
    std::vector<ServerInfo> list;
    const int at = ResolveInFile(entry.index, &document, &list);
    if (at < 0) {
        return;
    }
    const bool ownChange = SameList(list, m_servers);
    ServerInfo& target = list[size_t(at)];
    target.name = entry.name;
    target.address = entry.address;
    target.uuid = entry.uuid;
    target.internet = entry.internet;
    target.port = entry.port;
    target.resolution = entry.resolution;
    bool writePassword = false;
    if (entry.rememberPassword) {
        const std::u16string stored = MakeStoredPassword(entry.password);
        // A password that cannot be protected is not stored; the one stored before stays.
        writePassword = stored.empty() == entry.password.empty();
        if (writePassword) {
            target.password = stored;
        }
    }
    m_servers = list;
    IniSection* section = ComputerSection(&document, at);
    if (!section) {
        return;
    }
    SetIniValue(section, kConfigKeys[kKeyComputerName], target.name);
    SetIniValue(section, kConfigKeys[kKeyAddress], target.address);
    SetIniValue(section, kConfigKeys[kKeyUuid], target.uuid);
    SetIniValue(section, kConfigKeys[kKeyIsWan], FormatIniInt(target.internet));
    if (writePassword) {
        SetIniValue(section, kConfigKeys[kKeyPassword], target.password);
    }
    SetIniValue(section, kConfigKeys[kKeyPort], target.port);
    SetIniValue(section, kConfigKeys[kKeyResolution], target.resolution);
    WriteLocked(document, ownChange);
}

void CUIDataAdapter::DeleteServer(int n) {
    ServerListLock lock;
    IniDocument document;
    std::vector<ServerInfo> list;
    const int at = ResolveInFile(n, &document, &list);
    if (at < 0) {
        return;
    }
    const bool ownChange = SameList(list, m_servers);
    list.erase(list.begin() + at);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].index = int(i);
    }
    m_servers = list;
    const IniDocument original = document;
    const IniSection* section = ComputerSection(&document, at);
    RemoveIniSection(&document, section->name);
    if (size_t(at) < m_servers.size()) {
        RenumberConfigSections(&document, at);
    }
    if (!(document == original)) {
        WriteLocked(document, ownChange);
    }
}

void CUIDataAdapter::SaveServers() {
    ServerListLock lock;
    WriteLocked(IniFromComputers(m_servers), true);
}

bool CUIDataAdapter::WriteLocked(const IniDocument& document, bool ownChange) {
    IniDocument upgraded = document;
    UpgradeStoredPasswords(&upgraded);
    // A write that carries changes of another process is left to the watcher as a foreign one,
    // so that the window reloads the whole list.
    if (ownChange) {
        InterlockedExchange(&m_bOwnWrite, 1);
    }
    if (!m_iniFile.Replace(upgraded)) {
        if (ownChange) {
            InterlockedExchange(&m_bOwnWrite, 0);
        }
        return false;
    }
    if (ownChange && g_hConfigAckEvent) {
        WaitForSingleObject(g_hConfigAckEvent, kAckWaitMs);
        ResetEvent(g_hConfigAckEvent);
    }
    return true;
}

void CUIDataAdapter::UpgradeStoredPasswords(IniDocument* document) {
    // One protected form per older password, so that the list and the file keep agreeing.
    std::vector<std::pair<std::u16string, std::u16string>> upgrades;
    auto upgrade = [&upgrades](std::u16string* stored) {
        for (const auto& known : upgrades) {
            if (known.first == *stored) {
                *stored = known.second;
                return;
            }
        }
        const std::u16string upgraded = UpgradedStoredPassword(*stored);
        if (upgraded != *stored) {
            upgrades.emplace_back(*stored, upgraded);
            *stored = upgraded;
        }
    };
    for (ServerInfo& computer : m_servers) {
        upgrade(&computer.password);
    }
    for (IniSection& section : document->sections) {
        if (section.lines.size() == 8) {
            upgrade(&section.lines[kKeyPassword].value);
        }
    }
}

CUIDataAdapter* GetUIDataAdapter() {
    static CUIDataAdapter store;
    return &store;
}
