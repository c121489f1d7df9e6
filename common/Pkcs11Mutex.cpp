/*
 * Holds the slot-table lock as one process-wide CZVMutex behind functions that return 0 or
 * ZV_SLOT_RV_INVALID. CreateWinProcLock must run first; until it has succeeded, and after
 * DestroyWinProcLock, every other function returns ZV_SLOT_RV_INVALID.
 */
#include "Pkcs11Mutex.h"

#include "Pkcs11SharedMemory.h"
#include "Pkcs11Types.h"

#include <new>

CZVMutex* g_pSharedMemoryLock = nullptr;

unsigned int CreateWinProcLock()
{
    char szLockName[ZV_OBJECT_NAME_SIZE] = {0};
    // The name is fetched before the existing-object check, so a failing name code is returned
    // even when the lock already exists.
    unsigned int rv = GetP11ShmLockName(szLockName);
    if (rv != 0)
        return rv;
    if (g_pSharedMemoryLock != nullptr)
        return 0;

    // g_bSharedMemoryCreator grants the replace right: the constructor removes a semaphore left at
    // the name, and LockOrRecover may replace one whose holder died.
    CZVMutex* lock = new (std::nothrow) CZVMutex(szLockName, g_bSharedMemoryCreator);
    if (lock == nullptr)
        return ZV_SLOT_RV_INVALID;
    // An unopened object is discarded, so the global stays null and later calls report
    // ZV_SLOT_RV_INVALID instead of waiting on nothing.
    if (!lock->IsOpen())
    {
        delete lock;
        return ZV_SLOT_RV_INVALID;
    }
    g_pSharedMemoryLock = lock;
    return 0;
}

unsigned int WinProcLock()
{
    if (g_pSharedMemoryLock == nullptr)
        return ZV_SLOT_RV_INVALID;
    return g_pSharedMemoryLock->Lock() ? 0 : ZV_SLOT_RV_INVALID;
}

unsigned int WinProcLockForWrite()
{
    if (g_pSharedMemoryLock == nullptr)
        return ZV_SLOT_RV_INVALID;
    // Only the table's creator may replace the semaphore; CreateWinProcLock
    // gave its object that right.
    return g_pSharedMemoryLock->LockOrRecover() ? 0 : ZV_SLOT_RV_INVALID;
}

unsigned int WinProcTryLock()
{
    if (g_pSharedMemoryLock == nullptr)
        return ZV_SLOT_RV_INVALID;
    return g_pSharedMemoryLock->TryLock() ? 0 : ZV_SLOT_RV_INVALID;
}

unsigned int WinProcLockCheckIdle()
{
    if (g_pSharedMemoryLock == nullptr)
        return ZV_SLOT_RV_INVALID;
    // Free, the usual case: nothing to take, not even a system call.
    if (!g_pSharedMemoryLock->IsTaken())
        return 0;
    // Once obtained, the lock is released at once, so nothing stays held after this returns.
    if (unsigned int rv = WinProcLockForWrite())
        return rv;
    return WinProcUnLock();
}

unsigned int WinProcUnLock()
{
    if (g_pSharedMemoryLock == nullptr)
        return ZV_SLOT_RV_INVALID;
    g_pSharedMemoryLock->Unlock();
    return 0;
}

void DestroyWinProcLock()
{
    delete g_pSharedMemoryLock;
    // Resetting to null lets a later CreateWinProcLock build a fresh object.
    g_pSharedMemoryLock = nullptr;
}
