/*
 * Pure decisions on session exit codes: one function settles which of two codes is held, the other
 * turns a code into the session loop's reaction.
 */
#include "remote/portable/exit_code.h"

namespace cvr {

int ApplyExitCodeRule(int current, int requested) {
    if (current == 0 || current < 3 || current > 23) {
        return requested;
    }
    // With 4 held, 12 changes nothing but 21 replaces it; 22 then replaces 21, not the reverse.
    if (current <= 20) {
        return (requested >= 21 && requested <= 23) ? requested : current;
    }
    return requested > current && requested <= 23 ? requested : current;
}

ExitReaction ClassifyExitCode(int code) {
    if (code == kExitNone) {
        return ExitReaction::kWaitForSession;
    }
    if (code >= kExitCannotConnect && code <= kExitVideo) {
        return ExitReaction::kConnectFailure;
    }
    if (code == kExitWindowClosed) {
        return ExitReaction::kWindowClosed;
    }
    if (code == kExitApplication) {
        return ExitReaction::kShutdown;
    }
    return ExitReaction::kConnectionLost;
}

}  // namespace cvr
