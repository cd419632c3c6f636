// Secrets at rest: data enciphered for the current user with the Windows data-protection API
// (CryptProtectData), so that another user or another machine cannot read it back.
#pragma once

#include <cstdint>
#include <vector>

bool ProtectForCurrentUser(const std::vector<uint8_t>& plain, std::vector<uint8_t>* blob);
// False when the blob was not made for this user (or is damaged); `plain` is left empty then.
bool UnprotectForCurrentUser(const std::vector<uint8_t>& blob, std::vector<uint8_t>* plain);
