// A thread started as a library starts its own workers (a decoder's, a renderer's): through the
// C library, unknown to the system. What runs on it calls nothing of the Windows API.
#pragma once

// Starts `run(argument)` on such a thread, detached. False when the C library refused it.
bool StartLibraryThread(void* (*run)(void*), void* argument);
