// The saved account password (profile value CPW). New values are protected for the current user
// with the Windows data-protection API; values in the older AES form (EncryptStoredSecret) are
// still read, and the caller stores them anew in the protected form on its next save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/portable/stored_secret_aes.h"

// The bytes to store for a password (ANSI or UTF-8 text, without terminator).
bool ProtectAccountPassword(const std::string& password, std::vector<uint8_t>* stored);

// The password from stored bytes: the protected form first, then the older AES form
// (*was_old_form set, so that the caller can store it anew). False for bytes in neither form,
// including a protected value that belongs to another user.
bool RevealAccountPassword(const std::vector<uint8_t>& stored, std::string* password,
                           bool* was_old_form);

// The longest password the older form held (a 256-byte buffer, text and terminator).
constexpr int kOldFormMaxPassword = 240;
