#include "compat/jingle/win32_thread.h"

#include <windows.h>

#include "compat/jingle/portable/thread.h"

namespace talk_base {

namespace {

struct StartRecord {
    void (*entry)(void*);
    void* arg;
};

DWORD WINAPI StartedThread(LPVOID param) {
    StartRecord record = *static_cast<StartRecord*>(param);
    delete static_cast<StartRecord*>(param);
    record.entry(record.arg);
    return 0;
}

}  // namespace

bool StartWithCreateThread(void (*entry)(void* arg), void* arg) {
    StartRecord* record = new StartRecord{entry, arg};
    HANDLE thread = CreateThread(nullptr, 0, &StartedThread, record, 0, nullptr);
    if (!thread) {
        delete record;
        return false;
    }
    CloseHandle(thread);  // the thread runs on; its end is signalled through its own objects
    return true;
}

void InstallWin32ThreadStarter() {
    SetThreadStarter(&StartWithCreateThread);
}

}  // namespace talk_base
