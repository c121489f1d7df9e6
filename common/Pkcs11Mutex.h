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
// The same for a write that must not be lost (a slot record, a notice). In the
// process that created the table the wait is long enough for any live holder
// (about 10 s) and ends by replacing a semaphore whose holder died; in every
// other process it is WinProcLock.
unsigned int WinProcLockForWrite();
// One try without any wait, for a look that may as well be made later:
// 0 = held; 0x10000007 = taken by someone else (or no lock object).
unsigned int WinProcTryLock();
// 0; 0x10000007 with no lock object.
unsigned int WinProcUnLock();
// One look at the lock while this process has nothing to write: a free lock
// is left alone; a taken one is waited for as a write waits
// (WinProcLockForWrite), so that in the table's creator a semaphore left
// taken by a dead process is replaced even when no key moves. 0 when the lock
// was free or could be had (and is released again); 0x10000007 otherwise.
unsigned int WinProcLockCheckIdle();
void DestroyWinProcLock();

enum class LockPurpose
{
    Read,
    Write,  // see WinProcLockForWrite
    IfFree, // see WinProcTryLock
};

// Holds the slot-table lock for one scope: taken by the constructor, released
// by the destructor only when it was obtained.
class CWinProcLockHold
{
public:
    explicit CWinProcLockHold(LockPurpose purpose = LockPurpose::Read) : m_bHeld(take(purpose) == 0)
    {
    }
    ~CWinProcLockHold()
    {
        if (m_bHeld)
            WinProcUnLock();
    }
    CWinProcLockHold(const CWinProcLockHold&) = delete;
    CWinProcLockHold& operator=(const CWinProcLockHold&) = delete;

    bool held() const { return m_bHeld; }

private:
    static unsigned int take(LockPurpose purpose)
    {
        switch (purpose)
        {
        case LockPurpose::Write:
            return WinProcLockForWrite();
        case LockPurpose::IfFree:
            return WinProcTryLock();
        case LockPurpose::Read:
            break;
        }
        return WinProcLock();
    }

    bool m_bHeld;
};
