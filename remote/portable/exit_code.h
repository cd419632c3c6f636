// Session exit codes, the rule by which a new code replaces the current one, and the session
// loop's reaction to each code.
#pragma once

namespace cvr {

enum SessionExitCode : int {
    kExitNone = 0,
    kExitCannotConnect = 3,
    kExitWrongPassword = 4,
    kExitBusy = 5,
    kExitAudio = 6,
    kExitVideo = 7,
    kExitFrameRead = 12,
    kExitDecode = 14,
    kExitConvert = 15,
    kExitNextTokenSend = 18,
    kExitFirstTokenSend = 20,
    kExitConnectionLost = 21,
    kExitWindowClosed = 22,
    kExitApplication = 23,
};

// The code held after `requested` is applied to `current`: the first failure of a session is
// kept, except that 21, 22 and 23 override any earlier failure, each only by a higher one.
int ApplyExitCodeRule(int current, int requested);

enum class ExitReaction {
    kWaitForSession,  // 0: nothing to react to
    kConnectFailure,  // 3 to 7: the set-up failed; the window is told the code
    kConnectionLost,  // the stream broke: recorded and reported as 21
    kWindowClosed,    // 22
    kShutdown,        // 23: the application ends
};

// The session loop's reaction. Codes without a meaning of their own (including ones no part of
// the client sets) end the session as a lost connection; only 23 ends the program.
ExitReaction ClassifyExitCode(int code);

}  // namespace cvr
