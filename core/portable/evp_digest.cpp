#include "core/portable/evp_digest.h"

#include <openssl/err.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/portable/hash_failure.h"

namespace cvr {

namespace {
std::atomic<HashFailureHook> g_hook{nullptr};
}  // namespace

HashFailureHook SetHashFailureHook(HashFailureHook hook) {
    return g_hook.exchange(hook);
}

void ReportDigestFailure(const char* digest, const char* step) {
    // libcrypto keeps its error queue per thread: this step's errors, behind any that another
    // call on this thread left there unread.
    std::string text = std::string(digest) + " failed at " + step + ":";
    int errors = 0;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof(line));
        text += (errors++ ? "; " : " ") + std::string(line);
    }
    if (errors == 0) {
        text += " libcrypto gave no reason";
    }
    if (HashFailureHook hook = g_hook.load()) {
        hook(text.c_str());
    } else {
        fprintf(stderr, "%s\n", text.c_str());
    }
}

}  // namespace cvr
