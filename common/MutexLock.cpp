#include "MutexLock.h"
#include "ScopedHandles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

char g_semNameArray[ZV_SEM_NAME_SLOTS][ZV_SEM_NAME_SIZE];

namespace
{

bool semNameEquals(const char* entry, const char* name)
{
    return strncmp(entry, name, ZV_SEM_NAME_SIZE) == 0;
}

} // namespace

CZVMutex::CZVMutex(const char* name, bool bReplace)
{
    memset(m_szName, 0, sizeof(m_szName));
    m_bNamed = 1;
    // A name that does not fit the field would open a different semaphore from
    // the one other processes derive, so it opens nothing.
    if (name == nullptr || name[0] == '\0' || strnlen(name, sizeof(m_szName)) >= sizeof(m_szName))
        return;
    snprintf(m_szName, sizeof(m_szName), "%s", name);

    int oflag = O_RDWR | O_CREAT;
    if (bReplace && firstUseSemName(m_szName))
    {
        // A semaphore left by an earlier run may be held by a process that
        // died; start from a fresh one. O_EXCL also refuses anything planted at
        // the name between the removal and the creation.
        sem_unlink(m_szName);
        oflag |= O_EXCL;
    }
    // Without O_EXCL this opens the existing semaphore (the C library opens it
    // with O_NOFOLLOW) or creates it when there is none.
    sem_t* sem = sem_open(m_szName, oflag, 0777, 1);
    m_hSem = (sem == SEM_FAILED) ? nullptr : sem;
    if (m_hSem != nullptr)
        makeWorldAccessible();
}

CZVMutex::~CZVMutex()
{
    if (m_hSem != nullptr)
        sem_close(m_hSem);
}

// The creation mode is narrowed by the umask; widen it on an open descriptor
// of the file, never by path, so that a symlink planted at the name cannot
// redirect the mode change to another file.
void CZVMutex::makeWorldAccessible() const
{
    char path[sizeof("/dev/shm/sem.") + ZV_SEM_NAME_SIZE];
    snprintf(path, sizeof(path), "/dev/shm/sem.%s", m_szName);
    ScopedFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return;
    if ((st.st_mode & 07777) != 0777)
        fchmod(fd.get(), 0777);
}

bool CZVMutex::Lock()
{
    if (m_hSem == nullptr)
        return false;
    // A bounded wait rather than a few immediate tries: a holder may keep the
    // semaphore for a millisecond per notice it posts, and a caller that gives
    // up too early loses its update.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kLockWaitMs / 1000;
    deadline.tv_nsec += (kLockWaitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;)
    {
        if (sem_clockwait(m_hSem, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool CZVMutex::Lock(unsigned long tries)
{
    if (m_hSem == nullptr)
        return false;
    for (unsigned long i = 0; i < tries; ++i)
    {
        if (sem_trywait(m_hSem) == 0)
            return true;
        sleep(1);
    }
    return false;
}

void CZVMutex::Unlock()
{
    if (m_hSem != nullptr)
        sem_post(m_hSem);
}

bool CZVMutex::firstUseSemName(const char* name)
{
    if (name == nullptr)
        return false;
    int freeEntry = -1;
    for (int i = 0; i < ZV_SEM_NAME_SLOTS; ++i)
    {
        if (g_semNameArray[i][0] == '\0')
        {
            if (freeEntry < 0)
                freeEntry = i;
        }
        else if (semNameEquals(g_semNameArray[i], name))
        {
            return false;
        }
    }
    // With every entry in use the name cannot be remembered; it still counts
    // as a first use so that the caller gets the fresh semaphore it asked for.
    if (freeEntry >= 0)
        snprintf(g_semNameArray[freeEntry], ZV_SEM_NAME_SIZE, "%s", name);
    return true;
}

void CZVMutex::deleteSemNameFromGlobalVar(const char* name)
{
    if (name == nullptr)
        return;
    for (int i = 0; i < ZV_SEM_NAME_SLOTS; ++i)
    {
        if (semNameEquals(g_semNameArray[i], name))
            memset(g_semNameArray[i], 0, ZV_SEM_NAME_SIZE);
    }
}
