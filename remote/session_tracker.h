// The tracker the session records each session into. The program registers its usage tracker at
// start-up; without one the calls go nowhere.
#pragma once

#include "core/session_tracker.h"

// The registered tracker (null: none).
session_tracker* SessionTracker();
void RegisterSessionTracker(session_tracker* tracker);
