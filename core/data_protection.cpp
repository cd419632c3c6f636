/*
 * Both directions share one helper, which passes the bytes to the Windows data-protection API and
 * copies the result into the caller's vector.
 */
#include "core/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

namespace {

bool Transform(bool protect, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    // Cleared first so that a failed call leaves it empty; `in` and `out` must therefore be
    // different vectors.
    out->clear();
    DATA_BLOB input = {static_cast<DWORD>(in.size()), const_cast<BYTE*>(in.data())};
    DATA_BLOB output = {0, nullptr};
    BOOL ok = protect ? CryptProtectData(&input, L"", nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok) {
        return false;
    }
    out->assign(output.pbData, output.pbData + output.cbData);
    // The API allocated this buffer, so it is freed here, and wiped before that because it holds
    // the plain text when unprotecting.
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
    return true;
}

}  // namespace

bool ProtectForCurrentUser(const std::vector<uint8_t>& plain, std::vector<uint8_t>* blob) {
    return Transform(true, plain, blob);
}

bool UnprotectForCurrentUser(const std::vector<uint8_t>& blob, std::vector<uint8_t>* plain) {
    return !blob.empty() && Transform(false, blob, plain);
}
