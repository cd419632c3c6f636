/*
 * Checks by table which of two exit codes is held when a new one is requested, and which reaction
 * a code leads to.
 */
#include "remote/portable/exit_code.h"

#include <gtest/gtest.h>

namespace {

using namespace cvr;

TEST(ExitCode, PrecedenceRule) {
    struct Case {
        // A held 4 stays when 12 is requested but gives way to 21; among 21, 22 and 23 the higher
        // stays, whichever came first. A held 0, 1 or 99 is replaced by an ordinary code.
        int current, requested, held;
    } cases[] = {
        {0, 4, 4},    {4, 12, 4},   {4, 21, 21},  {21, 22, 22}, {22, 23, 23},
        {22, 21, 22}, {23, 21, 23}, {23, 22, 23}, {21, 21, 21}, {3, 20, 3},
        {1, 5, 5},    {99, 7, 7},   {23, 99, 23}, {21, 99, 21}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyExitCodeRule(c.current, c.requested), c.held)
            << c.current << " <- " << c.requested;
    }
}

TEST(ExitCode, LoopReactions) {
    struct Case {
        // Unusual values such as 77 and -5 are treated as a lost connection.
        int code;
        ExitReaction reaction;
    } cases[] = {
        {0, ExitReaction::kWaitForSession},  {3, ExitReaction::kConnectFailure},
        {7, ExitReaction::kConnectFailure},  {12, ExitReaction::kConnectionLost},
        {18, ExitReaction::kConnectionLost}, {16, ExitReaction::kConnectionLost},
        {21, ExitReaction::kConnectionLost}, {22, ExitReaction::kWindowClosed},
        {23, ExitReaction::kShutdown},       {1, ExitReaction::kConnectionLost},
        {77, ExitReaction::kConnectionLost}, {-5, ExitReaction::kConnectionLost},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyExitCode(c.code), c.reaction) << c.code;
    }
}

}  // namespace
