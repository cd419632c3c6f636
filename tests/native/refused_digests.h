// While a RefusedDigests lives, libcrypto refuses every digest, as on a host whose policy forbids
// them: the default implementations are asked to be the FIPS provider's, which is not loaded.
// The hash failures the code reports meanwhile are kept for the test to read. One at a time.
#pragma once

#include <openssl/evp.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/portable/hash_failure.h"

class RefusedDigests {
public:
    RefusedDigests() {
        {
            std::lock_guard<std::mutex> lock(Lock());
            Kept().clear();
        }
        previous_ = cvr::SetHashFailureHook(&Keep);
        EVP_set_default_properties(nullptr, "fips=yes");
    }
    ~RefusedDigests() {
        EVP_set_default_properties(nullptr, "");
        cvr::SetHashFailureHook(previous_);
    }
    RefusedDigests(const RefusedDigests&) = delete;
    RefusedDigests& operator=(const RefusedDigests&) = delete;

    static std::vector<std::string> Reports() {
        std::lock_guard<std::mutex> lock(Lock());
        return Kept();
    }

private:
    static void Keep(const char* text) {
        std::lock_guard<std::mutex> lock(Lock());
        Kept().push_back(text);
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Kept() {
        static std::vector<std::string> kept;
        return kept;
    }
    cvr::HashFailureHook previous_ = nullptr;
};
