// The clock of messages and tasks: milliseconds of a monotonic clock, 64 bits wide so that it
// never wraps during a session.
#pragma once

#include <cstdint>

namespace talk_base {

int64_t TimeMs();

// Replaces the clock (tests drive delayed messages and time-outs with it); null restores the
// monotonic clock. While a replaced clock is in use, a thread waiting for a delayed message
// looks at it every few milliseconds, so moving it on is seen at once.
typedef int64_t (*ClockFunction)();
void SetClockForTesting(ClockFunction clock);
bool ClockReplaced();

}  // namespace talk_base
