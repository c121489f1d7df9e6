// The process-wide slot-table lock: one CZVMutex over the named semaphore whose
// name derives from the configured CSP name, shared by every process that maps
// the table.
#pragma once

#include "MutexLock.h"

extern CZVMutex* g_pSharedMemoryLock;

// Creates this process's lock object once; later calls return 0 and keep it.
// A process that created the table in this run replaces any semaphore of the
// name; every other process opens the one that is there.
// 0; 0x10000007 when the semaphore cannot be opened; or the name's code.
unsigned int CreateWinProcLock();
// 0 = held; 0x10000007 = not held (no lock object, or the bounded wait ran out).
unsigned int WinProcLock();
// 0; 0x10000007 with no lock object.
unsigned int WinProcUnLock();
void DestroyWinProcLock();

// Holds the slot-table lock for one scope: taken by the constructor, released
// by the destructor only when it was obtained.
class CWinProcLockHold
{
public:
    CWinProcLockHold() : m_bHeld(WinProcLock() == 0) {}
    ~CWinProcLockHold()
    {
        if (m_bHeld)
            WinProcUnLock();
    }
    CWinProcLockHold(const CWinProcLockHold&) = delete;
    CWinProcLockHold& operator=(const CWinProcLockHold&) = delete;

    bool held() const { return m_bHeld; }

private:
    bool m_bHeld;
};
