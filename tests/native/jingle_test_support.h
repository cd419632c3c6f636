// Shared pieces of the native tests of the internet layer: a thread starter made of plain
// threads, installed once.
#pragma once

#include <thread>

#include "compat/jingle/portable/thread.h"

inline bool PlainThreadStarter(void (*entry)(void*), void* arg) {
    std::thread(entry, arg).detach();
    return true;
}

inline void InstallPlainThreadStarter() {
    talk_base::SetThreadStarter(&PlainThreadStarter);
}
