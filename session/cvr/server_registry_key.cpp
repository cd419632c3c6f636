/*
 * Opens the server key in the registry and wraps it in an object that reads and writes its text
 * and number values. OpenServerRegistryKey gets the handle, and Open passes it to a RegistryKey,
 * which owns it from then on. Names and texts are converted between the caller's narrow strings
 * and the registry's UTF-16 at each call.
 */
#include "session/cvr/server_registry_key.h"

#include <cstring>

#include "core/profile.h"
#include "core/str_ext.h"
#include "session/cvr/base/portable/library_log.h"

namespace {

const char kLogTag[] = "CVR_DeskShare";

std::u16string Name(const std::string& name) {
    return StrExt::AnsiToWide(name);
}

// Takes over the handle and closes it on destruction; copying is barred because two copies would
// close the same key twice.
class RegistryKey : public ServerRegistryKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() override { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    ReadResult ReadText(const std::string& name, std::string* text) override {
        const std::u16string wide = Name(name);
        // The first query asks only for the size in bytes, which sets the buffer for the second.
        DWORD size = 0;
        if (RegQueryValueExW(key_, StrExt::AsWide(wide), nullptr, nullptr, nullptr, &size) !=
            ERROR_SUCCESS) {
            return kSizeUnreadable;
        }
        // Room for a terminator the stored value may lack.
        std::u16string value(size / sizeof(char16_t) + 1, u'\0');
        // The spare terminator is not offered to the query. A value that grew since the first
        // query no longer fits, and the read ends as kTextUnreadable.
        DWORD read = size;
        if (RegQueryValueExW(key_, StrExt::AsWide(wide), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value[0]), &read) != ERROR_SUCCESS ||
            read > size) {
            return kTextUnreadable;
        }
        // The count is in bytes: 10 bytes read leave 5 UTF-16 units.
        value.resize(read / sizeof(char16_t));
        *text = StrExt::WideToAnsi(value);  // up to the first terminator
        return kRead;
    }
    bool ReadNumber(const std::string& name, uint32_t* value) override {
        DWORD type = 0, number = 0, size = sizeof(number);
        const std::u16string wide = Name(name);
        // A value of another type or size is refused, and the caller's number is then left as it
        // was.
        if (RegQueryValueExW(key_, StrExt::AsWide(wide), nullptr, &type,
                             reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof(number)) {
            return false;
        }
        *value = number;
        return true;
    }
    bool WriteText(const std::string& name, const std::string& text) override {
        // The stored size counts the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
        const std::u16string wide = Name(name), value = StrExt::AnsiToWide(text);
        return RegSetValueExW(key_, StrExt::AsWide(wide), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(value.c_str()),
                              DWORD((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    }
    bool WriteNumber(const std::string& name, uint32_t value) override {
        const std::u16string wide = Name(name);
        const DWORD number = value;
        return RegSetValueExW(key_, StrExt::AsWide(wide), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number),
                              sizeof(number)) == ERROR_SUCCESS;
    }

private:
    HKEY key_;
};

}  // namespace

HKEY OpenServerRegistryKey() {
    DWORD consoleUserError = 0;
    HKEY key = OpenAppKeyAsConsoleUser(ProfileApp{u"Corvane Inc.", u"Corvane Remote Server"},
                                       &consoleUserError);
    // This error is only logged, as the key may still have been opened in the other hive; whether
    // there is a key shows in the handle alone.
    if (consoleUserError) {
        talk_base::TaggedLogMessage(talk_base::LS_WARNING, kLogTag,
                                    "the console user's token is out of reach (error " +
                                        std::to_string(consoleUserError) +
                                        "): the server key of the process's own user is used");
    }
    return key;
}

std::unique_ptr<ServerRegistryKey> RegistryServerStore::Open() {
    HKEY key = OpenServerRegistryKey();
    return key ? std::unique_ptr<ServerRegistryKey>(new RegistryKey(key)) : nullptr;
}
