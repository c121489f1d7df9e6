// CZVMutex: a lock over a named POSIX semaphore (initial value 1), shared by
// every process that opens the same name. The slot table uses one of these.
//
// A process that dies while holding the semaphore leaves it taken for good.
// The process that created the semaphore (the daemon) therefore replaces it
// under the same name when it cannot take it for kRecoverAfterMs at a
// stretch, and every process looks, before each take, whether the semaphore at
// the name is still the one it has open, and opens the new one when it is not.
#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <vector>

#define ZV_SEM_NAME_SIZE 260
#define ZV_SEM_NAME_SLOTS 20

// Semaphore names this process has already replaced at construction: a second
// construction in the same process must not remove the semaphore the first one
// created. (Recovery from a dead holder is the one deliberate exception.)
extern char g_semNameArray[ZV_SEM_NAME_SLOTS][ZV_SEM_NAME_SIZE];

class CZVMutex
{
public:
    // Opens the semaphore `name` (no leading slash). With bReplace, a semaphore
    // of that name left by an earlier run is removed and a fresh one created,
    // and this object may later replace a semaphore whose holder died. The
    // semaphore file is made mode 0777 so that other users' processes can
    // open it too.
    CZVMutex(const char* name, bool bReplace);
    ~CZVMutex();

    CZVMutex(const CZVMutex&) = delete;
    CZVMutex& operator=(const CZVMutex&) = delete;

    // True when the semaphore could be opened.
    bool IsOpen() const;

    // Takes the semaphore, waiting at most kLockWaitMs. False: nothing is held
    // and the caller must not Unlock.
    bool Lock();
    // Tries without waiting up to `tries` times, pausing one second after each
    // failed try.
    bool Lock(unsigned long tries);
    // One try without any wait: true when the semaphore was free and is now
    // held.
    bool TryLock();
    // Takes the semaphore for a write that must not be lost: waits up to
    // kRecoverAfterMs for the holder. When the semaphore stays taken that long
    // and this object created it, the holder is taken for dead: the semaphore
    // is replaced under the same name and taken, waiting at most kLockWaitMs
    // more. Without that right it is Lock(). False: nothing is held.
    bool LockOrRecover();
    // True when the semaphore this object has at hand reads as taken. A look
    // at its value in shared memory, without a system call: cheap enough for
    // a periodic look while nothing happens.
    bool IsTaken() const;
    // Releases the semaphore this thread took last through this object, which
    // stays the one it took even when it has been replaced meanwhile.
    void Unlock();

    static bool firstUseSemName(const char* name);
    static void deleteSemNameFromGlobalVar(const char* name);

    // How long Lock() waits for another holder, in milliseconds.
    static const long kLockWaitMs = 1000;
    // A holder keeps the semaphore for milliseconds (one slot-table operation);
    // one that keeps it this long is taken for dead.
    static const long kRecoverAfterMs = 10000;

private:
    // Identity of the semaphore's file, to notice a replacement.
    struct FileId
    {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
    };

    bool fileId(FileId* id) const;
    sem_t* openExisting(FileId* id) const;
    void makeWorldAccessible() const;
    // The semaphore to take now: the one at the name, opened again when it has
    // been replaced since this object last looked.
    sem_t* current();
    // Waits on the current semaphore until it is taken or `waitMs` have passed.
    bool take(long waitMs);
    // Replaces `stale` by a fresh semaphore at the name; false when it must not
    // or could not.
    bool replace(sem_t* stale, long heldMs);
    void retire(sem_t* sem);
    // True for a handle this object has open (current or retired).
    bool isOpenHandle(sem_t* sem) const;

    mutable std::mutex m_guard; // m_hSem, m_id, m_retired
    sem_t* m_hSem = nullptr;
    FileId m_id;
    // Replaced semaphores: other threads may still wait on them, so they stay
    // open until the object goes.
    std::vector<sem_t*> m_retired;
    int m_bNamed = 1;
    bool m_bOwner = false;
    // Holds of this process: a semaphore that a thread of this very process
    // holds has no dead holder.
    std::atomic<int> m_holds{0};
    char m_szName[ZV_SEM_NAME_SIZE];
};
