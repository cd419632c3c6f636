// A digest that libcrypto will not compute (a host whose policy refuses MD5, a state it cannot
// make) makes the hash function return false and an all-zero digest; the failure is told once,
// with libcrypto's own error, to the hook, or on standard error while none is set.
#pragma once

namespace cvr {

using HashFailureHook = void (*)(const char* text);

// Installs the hook (null: standard error again); returns the previous one.
HashFailureHook SetHashFailureHook(HashFailureHook hook);

}  // namespace cvr
