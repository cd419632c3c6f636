/*
 * Guards a Windows critical section with a flag that Init sets and Delete clears. The flag itself
 * is read without a lock, so Init must finish before other threads use the object.
 */
#include "core/base_mutex.h"

CBaseMutex g_loginMutex;

CBaseMutex::~CBaseMutex() {
    Delete();
}

int CBaseMutex::Init() {
    if (m_initialised) {
        return 0;
    }
    if (!InitializeCriticalSectionAndSpinCount(&m_section, 0x80000400)) {
        return 2;
    }
    m_initialised = true;
    return 0;
}

int CBaseMutex::Lock() {
    if (!m_initialised) {
        return 1;
    }
    EnterCriticalSection(&m_section);
    return 0;
}

int CBaseMutex::Unlock() {
    if (!m_initialised) {
        return 1;
    }
    LeaveCriticalSection(&m_section);
    return 0;
}

int CBaseMutex::TryLock() {
    if (!m_initialised) {
        return 1;
    }
    // A critical section is recursive: the owning thread gets 0 again and owes another Unlock.
    return TryEnterCriticalSection(&m_section) ? 0 : 5;
}

int CBaseMutex::Delete() {
    if (!m_initialised) {
        return 1;
    }
    DeleteCriticalSection(&m_section);
    m_initialised = false;
    return 0;
}
