// Log lines of the video and audio players. The session points the sink at the program log
// (level 1); without a sink the lines are dropped. Lines are formatted printf-style.
#pragma once

#include <string>

namespace cvr::remote {

using PlayerLogSink = void (*)(const char* line);

void SetPlayerLogSink(PlayerLogSink sink);
void PlayerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cvr::remote
