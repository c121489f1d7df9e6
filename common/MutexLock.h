// CZVMutex: a lock over a named POSIX semaphore (initial value 1), shared by
// every process that opens the same name. The slot table uses one of these.
#pragma once

#include <semaphore.h>

#define ZV_SEM_NAME_SIZE 260
#define ZV_SEM_NAME_SLOTS 20

// Semaphore names this process has already replaced: a second replacement in
// the same process must not remove the semaphore the first one created.
extern char g_semNameArray[ZV_SEM_NAME_SLOTS][ZV_SEM_NAME_SIZE];

class CZVMutex
{
public:
    // Opens the semaphore `name` (no leading slash). With bReplace, a semaphore
    // of that name left by an earlier run is removed and a fresh one created.
    // The semaphore file is made mode 0777 so that other users' processes can
    // open it too.
    CZVMutex(const char* name, bool bReplace);
    ~CZVMutex();

    CZVMutex(const CZVMutex&) = delete;
    CZVMutex& operator=(const CZVMutex&) = delete;

    // True when the semaphore could be opened.
    bool IsOpen() const { return m_hSem != nullptr; }

    // Takes the semaphore, waiting at most about a second. False: nothing is
    // held and the caller must not Unlock.
    bool Lock();
    // Tries without waiting up to `tries` times, pausing one second after each
    // failed try.
    bool Lock(unsigned long tries);
    void Unlock();

    static bool firstUseSemName(const char* name);
    static void deleteSemNameFromGlobalVar(const char* name);

    // How long Lock() waits for another holder, in milliseconds.
    static const long kLockWaitMs = 1000;

private:
    void makeWorldAccessible() const;

    sem_t* m_hSem = nullptr;
    int m_bNamed = 1;
    char m_szName[ZV_SEM_NAME_SIZE];
};
