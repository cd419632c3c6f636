/*
 * Stores an application's settings either in an INI file or in the registry, under the user's
 * "software" key. SetProfileApp chooses the place for the whole process and has to run before the
 * functions that take no ProfileApp. Each registry access opens the key anew, as the console user
 * where possible, and closes it when done. Writes of values first pass the optional write filter.
 * The saved password takes its own path, as encoded text in the INI file and as REG_BINARY in the
 * registry.
 */
#include "core/profile.h"

#include <wtsapi32.h>

#include "core/portable/profile_binary.h"
#include "core/portable/setting_flags.h"

namespace {

constexpr WCHAR kSection[] = L"";
constexpr WCHAR kSavedPasswordName[] = L"CPW";
constexpr int kIniStringChars = 4096;

ProfileApp& App() {
    static ProfileApp app;
    return app;
}

// The pointer is good only while the string lives unchanged, so the result must not be kept from a
// temporary.
const WCHAR* W(const std::u16string& text) {
    return reinterpret_cast<const WCHAR*>(text.c_str());
}

// Without a registry key, profileName is the INI file's name; with one, it names the subkey below
// it.
bool UsesIniFile(const ProfileApp& app) {
    return app.registryKey.empty();
}

// Null lets every write through.
ProfileWriteFilter g_writeFilter = nullptr;

// False (with ERROR_ACCESS_DENIED) when the write filter refuses the write.
bool WriteAllowed(const WCHAR* valueName) {
    const ProfileWriteFilter filter = g_writeFilter;
    if (filter && !filter(valueName)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Impersonates the user of the active console session for the lifetime of the object, when the
// process may take that user's token (a service); otherwise the process's own user stays, and
// error() tells why.
class ConsoleUserImpersonation {
public:
    ConsoleUserImpersonation() {
        // 0xFFFFFFFF means that no session is attached to the console at the moment.
        const DWORD session = WTSGetActiveConsoleSessionId();
        if (session == 0xFFFFFFFF) {
            error_ = ERROR_NO_SUCH_LOGON_SESSION;
            token_ = nullptr;
        } else if (WTSQueryUserToken(session, &token_)) {
            impersonating_ = ImpersonateLoggedOnUser(token_) != FALSE;
            if (!impersonating_) {
                error_ = GetLastError();
            }
        } else {
            error_ = GetLastError();
            token_ = nullptr;
        }
    }
    // 0 while impersonating, else the error of the step that failed.
    DWORD error() const {
        // The fallback covers a failed impersonation that left no error code, so 0 is returned
        // only while impersonating.
        return error_ ? error_ : (impersonating_ ? 0 : ERROR_CANNOT_IMPERSONATE);
    }
    // Impersonation belongs to the thread, so the object must be destroyed on the thread that made
    // it.
    ~ConsoleUserImpersonation() {
        if (impersonating_) {
            RevertToSelf();
        }
        if (token_) {
            CloseHandle(token_);
        }
    }
    ConsoleUserImpersonation(const ConsoleUserImpersonation&) = delete;
    ConsoleUserImpersonation& operator=(const ConsoleUserImpersonation&) = delete;

private:
    HANDLE token_ = nullptr;
    bool impersonating_ = false;
    DWORD error_ = 0;
};

// Owns one registry key handle. Null is accepted, so the result of a failed open can go straight
// in and be tested with get().
class ScopedKey {
public:
    explicit ScopedKey(HKEY key) : key_(key) {}
    ~ScopedKey() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

std::u16string IniString(const ProfileApp& app, const WCHAR* name, const WCHAR* defaultValue) {
    std::u16string text(kIniStringChars, u'\0');
    // The count returned leaves out the terminator; a value longer than 4095 characters is cut
    // there.
    const DWORD n = GetPrivateProfileStringW(kSection, name, defaultValue ? defaultValue : L"",
                                             reinterpret_cast<WCHAR*>(&text[0]), kIniStringChars,
                                             W(app.profileName));
    text.resize(n);
    return text;
}

// A value of any length from the INI file (the saved password can be longer than a setting).
std::u16string IniLongString(const ProfileApp& app, const WCHAR* name) {
    for (DWORD chars = kIniStringChars;; chars *= 2) {
        std::u16string text(chars, u'\0');
        const DWORD n = GetPrivateProfileStringW(
            kSection, name, L"", reinterpret_cast<WCHAR*>(&text[0]), chars, W(app.profileName));
        // A cut value returns chars - 1, so 4095 from a buffer of 4096 is tried again with 8192,
        // even if the value fitted exactly. Growth ends at 1 << 24 characters, where a cut value
        // is accepted.
        if (n + 1 < chars || chars >= (1u << 24)) {
            text.resize(n);
            return text;
        }
    }
}

}  // namespace

void SetProfileWriteFilter(ProfileWriteFilter filter) {
    g_writeFilter = filter;
}

void SetProfileApp(const ProfileApp& app) {
    App() = app;
}

const ProfileApp& GetProfileApp() {
    return App();
}

// Opens software\registryKey\profileName and returns a handle that the caller must close, or null.
// "software" has to exist, while the two levels below it are created when missing, so even a read
// can create them.
HKEY OpenAppKeyAsConsoleUser(const ProfileApp& app, DWORD* consoleUserError) {
    if (UsesIniFile(app) || app.profileName.empty()) {
        return nullptr;
    }
    const REGSAM access = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
    // Must come before RegOpenCurrentUser, which opens the hive of the user the thread is
    // impersonating. Being declared first, it is also undone last, after the ScopedKeys have
    // closed their handles.
    ConsoleUserImpersonation impersonation;
    // A failed impersonation is only reported: the open goes on with the user the thread already
    // has.
    if (consoleUserError) {
        *consoleUserError = impersonation.error();
    }
    HKEY user = nullptr;
    if (RegOpenCurrentUser(KEY_READ | KEY_WRITE, &user) != ERROR_SUCCESS) {
        return nullptr;
    }
    ScopedKey userKey(user);
    HKEY software = nullptr;
    if (RegOpenKeyExW(user, L"software", 0, KEY_READ | KEY_WRITE, &software) != ERROR_SUCCESS) {
        return nullptr;
    }
    ScopedKey softwareKey(software);
    HKEY company = nullptr;
    if (RegCreateKeyExW(software, W(app.registryKey), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                        nullptr, &company, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    ScopedKey companyKey(company);
    HKEY profile = nullptr;
    if (RegCreateKeyExW(company, W(app.profileName), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                        nullptr, &profile, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    // Not wrapped in a ScopedKey, because ownership passes to the caller.
    return profile;
}

HKEY OpenProfileSectionKey(const ProfileApp& app) {
    return OpenAppKeyAsConsoleUser(app);
}

UINT ReadProfileInt(UINT defaultValue, const ProfileApp& app, const WCHAR* valueName) {
    if (UsesIniFile(app)) {
        return GetPrivateProfileIntW(kSection, valueName, INT(defaultValue), W(app.profileName));
    }
    ScopedKey key(OpenProfileSectionKey(app));
    if (!key.get()) {
        return defaultValue;
    }
    // The value's type is not checked. Data shorter than four bytes leaves the upper ones zero,
    // and longer data fails the query and gives the default. Bytes 01 02 00 00 read as 0x201, or
    // 513.
    BYTE bytes[4] = {0, 0, 0, 0};
    DWORD size = sizeof(bytes);
    if (RegQueryValueExW(key.get(), valueName, nullptr, nullptr, bytes, &size) != ERROR_SUCCESS) {
        return defaultValue;
    }
    return UINT(bytes[0]) | (UINT(bytes[1]) << 8) | (UINT(bytes[2]) << 16) | (UINT(bytes[3]) << 24);
}

bool WriteProfileInt(const WCHAR* valueName, int value) {
    const ProfileApp& app = GetProfileApp();
    if (!valueName || !WriteAllowed(valueName)) {
        return false;
    }
    if (UsesIniFile(app)) {
        WCHAR text[16];
        wsprintfW(text, L"%d", value);
        return WritePrivateProfileStringW(kSection, valueName, text, W(app.profileName)) != FALSE;
    }
    ScopedKey key(OpenProfileSectionKey(app));
    const DWORD number = DWORD(value);
    return key.get() &&
           RegSetValueExW(key.get(), valueName, 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof(number)) == ERROR_SUCCESS;
}

std::u16string ReadProfileString(const WCHAR* valueName, const WCHAR* defaultValue) {
    const ProfileApp& app = GetProfileApp();
    const std::u16string fallback =
        defaultValue ? std::u16string(reinterpret_cast<const char16_t*>(defaultValue))
                     : std::u16string();
    if (UsesIniFile(app)) {
        return IniString(app, valueName, defaultValue);
    }
    ScopedKey key(OpenProfileSectionKey(app));
    if (!key.get()) {
        return fallback;
    }
    // The first query only asks for the size in bytes; the second fetches the data.
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), valueName, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return fallback;
    }
    // One unit more than the data needs. "ab" stored with its terminator is 6 bytes: the buffer
    // gets 4 units, the second query sets size back to 6, and the cut at the first null leaves 2.
    std::u16string text(size / sizeof(char16_t) + 1, u'\0');
    size = DWORD(text.size() * sizeof(char16_t));
    if (RegQueryValueExW(key.get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&text[0]),
                         &size) != ERROR_SUCCESS) {
        return fallback;
    }
    text.resize(size / sizeof(char16_t));
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) {
        text.resize(end);
    }
    return text;
}

bool WriteProfileString(const WCHAR* text, const WCHAR* valueName) {
    const ProfileApp& app = GetProfileApp();
    if (!valueName || !WriteAllowed(valueName)) {
        return false;
    }
    if (UsesIniFile(app)) {
        return WritePrivateProfileStringW(kSection, valueName, text, W(app.profileName)) != FALSE;
    }
    ScopedKey key(OpenProfileSectionKey(app));
    if (!key.get()) {
        return false;
    }
    // Null text deletes the value, as WritePrivateProfileStringW does for the INI file. A value
    // that was not there counts as deleted.
    if (!text) {
        const LONG status = RegDeleteValueW(key.get(), valueName);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    // REG_SZ data is counted in bytes and includes the terminator.
    const DWORD bytes = DWORD((lstrlenW(text) + 1) * sizeof(WCHAR));
    return RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          bytes) == ERROR_SUCCESS;
}

bool ReadSavedPassword(std::vector<uint8_t>* bytes) {
    bytes->clear();
    const ProfileApp& app = GetProfileApp();
    if (UsesIniFile(app)) {
        const std::u16string letters = IniLongString(app, kSavedPasswordName);
        std::string narrow;
        narrow.reserve(letters.size());
        for (char16_t c : letters) {
            // One character per UTF-16 unit; anything outside ASCII becomes '?' instead of being
            // cut to a misleading low byte.
            narrow += c < 0x80 ? char(c) : '?';
        }
        return DecodeProfileBinary(narrow, bytes) && !bytes->empty();
    }
    ScopedKey key(OpenProfileSectionKey(app));
    DWORD size = 0;
    DWORD type = 0;
    // A value of another type or without data counts as no saved password.
    if (!key.get() ||
        RegQueryValueExW(key.get(), kSavedPasswordName, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_BINARY || size == 0) {
        return false;
    }
    bytes->resize(size);
    if (RegQueryValueExW(key.get(), kSavedPasswordName, nullptr, nullptr, bytes->data(), &size) !=
        ERROR_SUCCESS) {
        bytes->clear();
        return false;
    }
    bytes->resize(size);
    return !bytes->empty();
}

bool WriteSavedPassword(const uint8_t* bytes, size_t length) {
    const ProfileApp& app = GetProfileApp();
    if ((length > 0 && !bytes) || !WriteAllowed(kSavedPasswordName)) {
        return false;
    }
    if (UsesIniFile(app)) {
        const std::string letters = EncodeProfileBinary(bytes, length);
        const std::u16string wide(letters.begin(), letters.end());
        return WritePrivateProfileStringW(kSection, kSavedPasswordName, W(wide),
                                          W(app.profileName)) != FALSE;
    }
    ScopedKey key(OpenProfileSectionKey(app));
    // The length is checked before the cast to DWORD could cut it. Length 0 stores an empty value,
    // which ReadSavedPassword reports as none.
    return key.get() && length <= 0xFFFFFFFFu &&
           RegSetValueExW(key.get(), kSavedPasswordName, 0, REG_BINARY, bytes, DWORD(length)) ==
               ERROR_SUCCESS;
}

// Also refreshes the global flag, reduced to 0 or 1; a setting that cannot be read counts as off.
bool ReadShowServerCursorSetting() {
    g_bAllowShowServerCursor = ReadProfileInt(0, GetProfileApp(), L"AllowShowServerCursor") ? 1 : 0;
    return g_bAllowShowServerCursor != 0;
}

void WriteShowServerCursorSetting(bool on) {
    WriteProfileInt(L"AllowShowServerCursor", on ? 1 : 0);
    // Set whatever the write returned, so the running process follows the choice even when it was
    // not stored.
    g_bAllowShowServerCursor = on ? 1 : 0;
}
