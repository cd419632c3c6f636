#include "core/stored_secret.h"

#include <windows.h>

#include <cstring>

#include "core/data_protection.h"

namespace {

// Every data-protection blob starts with its version, 1 as a little-endian 32-bit number, and a
// 16-byte provider identifier. The older form starts with random IV bytes, which begin this way
// once in 2^32 values.
bool LooksProtected(const std::vector<uint8_t>& stored) {
    static const uint8_t kVersion[4] = {0x01, 0x00, 0x00, 0x00};
    return stored.size() >= 20 && memcmp(stored.data(), kVersion, sizeof(kVersion)) == 0;
}

}  // namespace

bool ProtectAccountPassword(const std::string& password, std::vector<uint8_t>* stored) {
    if (!stored) {
        return false;
    }
    std::vector<uint8_t> plain(password.begin(), password.end());
    bool ok = ProtectForCurrentUser(plain, stored);
    SecureZeroMemory(plain.data(), plain.size());
    return ok;
}

bool RevealAccountPassword(const std::vector<uint8_t>& stored, std::string* password,
                           bool* was_old_form) {
    if (!password) {
        return false;
    }
    password->clear();
    if (was_old_form) {
        *was_old_form = false;
    }
    std::vector<uint8_t> plain;
    if (UnprotectForCurrentUser(stored, &plain)) {
        password->assign(plain.begin(), plain.end());
        SecureZeroMemory(plain.data(), plain.size());
        return true;
    }
    if (LooksProtected(stored)) {
        return false;  // protected, but not for this user (or damaged)
    }
    // The older form: the enciphered text in a cleared 256-byte buffer, read up to its first NUL.
    unsigned char buffer[kOldFormMaxPassword + 16] = {};
    int length = int(sizeof(buffer)) - 1;
    if (stored.size() > sizeof(buffer) ||
        !DecryptStoredSecret(stored.data(), int(stored.size()), buffer, &length)) {
        return false;
    }
    password->assign(reinterpret_cast<const char*>(buffer),
                     strnlen(reinterpret_cast<const char*>(buffer), size_t(length)));
    SecureZeroMemory(buffer, sizeof(buffer));
    if (was_old_form) {
        *was_old_form = true;
    }
    return true;
}
