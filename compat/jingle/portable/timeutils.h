// The clock of messages and tasks: milliseconds of a monotonic clock, 64 bits wide so that it
// never wraps during a session.
#pragma once

#include <cstdint>

namespace talk_base {

int64_t TimeMs();

}  // namespace talk_base
