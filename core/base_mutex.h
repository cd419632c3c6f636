// A critical section with an initialised flag. Every operation on an object that was never
// initialised returns 1 and touches nothing.
#pragma once

#include <windows.h>

class CBaseMutex {
public:
    CBaseMutex() = default;
    virtual ~CBaseMutex();
    CBaseMutex(const CBaseMutex&) = delete;
    CBaseMutex& operator=(const CBaseMutex&) = delete;

    int Init();     // 0, or 2 when the critical section cannot be made; 0 again when made already
    int Lock();     // 0, or 1 when not initialised
    int Unlock();   // 0, or 1 when not initialised
    int TryLock();  // 0 acquired, 5 held by another thread, 1 not initialised
    int Delete();   // 0, or 1 when not initialised
    bool IsInitialised() const { return m_initialised; }

private:
    CRITICAL_SECTION m_section;
    bool m_initialised = false;
};

// Serialises the XMPP login and logout.
extern CBaseMutex g_loginMutex;
