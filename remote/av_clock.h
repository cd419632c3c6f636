// The audio/video clock: where the picture converted last stands on the streamer's time line, so
// that the audio player can keep its sound beside it.
#pragma once

#include <windows.h>

// Written by the main thread as each picture is converted (the video player's conversion); read
// by the audio player's thread. Both in ms.
struct AvClock {
    // From the arrival of the picture's timestamp to the end of its conversion.
    volatile LONG localDelay = 0;
    // The streamer's timestamp of that picture plus localDelay.
    volatile LONG presentationTime = 0;
};
extern AvClock g_avClock;
