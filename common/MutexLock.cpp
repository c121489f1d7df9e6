#include "MutexLock.h"
#include "ScopedHandles.h"
#include "ZVLog.h"

#include <chrono>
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

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC, as sem_clockwait below

// A waiter looks this often whether the semaphore has been replaced, so that
// it meets the new one soon after a replacement.
const long kSliceMs = 100;

bool semNameEquals(const char* entry, const char* name)
{
    return strncmp(entry, name, ZV_SEM_NAME_SIZE) == 0;
}

long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

struct timespec monotonicIn(long ms)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L)
    {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// The semaphores this thread holds, so that each release posts the semaphore
// that was taken, even after the object has moved on to a replacement.
// Holds nest at most a few deep; beyond that a release posts the current one.
struct HeldSem
{
    const CZVMutex* owner;
    sem_t* sem;
};
const int kMaxNestedHolds = 8;
thread_local HeldSem t_held[kMaxNestedHolds];
thread_local int t_heldCount = 0;

void rememberHeld(const CZVMutex* owner, sem_t* sem)
{
    if (t_heldCount < kMaxNestedHolds)
        t_held[t_heldCount] = HeldSem{owner, sem};
    ++t_heldCount;
}

// The semaphore this thread took last through `owner`, forgotten; null when
// there is no record of it.
sem_t* forgetHeld(const CZVMutex* owner)
{
    const int known = t_heldCount < kMaxNestedHolds ? t_heldCount : kMaxNestedHolds;
    for (int i = known - 1; i >= 0; --i)
    {
        if (t_held[i].owner != owner)
            continue;
        sem_t* sem = t_held[i].sem;
        for (int j = i; j + 1 < known; ++j)
            t_held[j] = t_held[j + 1];
        --t_heldCount;
        return sem;
    }
    if (t_heldCount > kMaxNestedHolds)
        --t_heldCount;
    return nullptr;
}

} // namespace

CZVMutex::CZVMutex(const char* name, bool bReplace) : m_bOwner(bReplace)
{
    memset(m_szName, 0, sizeof(m_szName));
    m_bNamed = 1;
    // A name that does not fit the field would open a different semaphore from
    // the one other processes derive, so it opens nothing.
    if (name == nullptr || name[0] == '\0' || strnlen(name, sizeof(m_szName)) >= sizeof(m_szName))
        return;
    snprintf(m_szName, sizeof(m_szName), "%s", name);

    if (!bReplace)
    {
        // The semaphore that is there, as the other processes have it; created
        // only when there is none.
        m_hSem = openExisting(&m_id);
        if (m_hSem == nullptr)
        {
            sem_t* sem = sem_open(m_szName, O_RDWR | O_CREAT, 0777, 1);
            m_hSem = (sem == SEM_FAILED) ? nullptr : sem;
            if (m_hSem != nullptr && !fileId(&m_id))
                m_id = FileId();
        }
    }
    else
    {
        int oflag = O_RDWR | O_CREAT;
        if (firstUseSemName(m_szName))
        {
            // A semaphore left by an earlier run may be held by a process that
            // died; start from a fresh one. O_EXCL also refuses anything planted
            // at the name between the removal and the creation.
            sem_unlink(m_szName);
            oflag |= O_EXCL;
        }
        // Without O_EXCL this opens the existing semaphore (the C library opens
        // it with O_NOFOLLOW) or creates it when there is none.
        sem_t* sem = sem_open(m_szName, oflag, 0777, 1);
        m_hSem = (sem == SEM_FAILED) ? nullptr : sem;
        // Only this process removes the name, so the file is the one opened.
        if (m_hSem != nullptr && !fileId(&m_id))
            m_id = FileId();
    }
    if (m_hSem != nullptr)
        makeWorldAccessible();
}

CZVMutex::~CZVMutex()
{
    if (m_hSem != nullptr)
        sem_close(m_hSem);
    for (sem_t* sem : m_retired)
        sem_close(sem);
}

bool CZVMutex::IsOpen() const
{
    std::lock_guard<std::mutex> guard(m_guard);
    return m_hSem != nullptr;
}

bool CZVMutex::fileId(FileId* id) const
{
    char path[sizeof("/dev/shm/sem.") + ZV_SEM_NAME_SIZE];
    snprintf(path, sizeof(path), "/dev/shm/sem.%s", m_szName);
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

// Opens the semaphore at the name without creating one, with the identity of
// its file: the file is looked at before and after the opening, and only an
// opening between two equal looks is known to have opened that file.
sem_t* CZVMutex::openExisting(FileId* id) const
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        FileId before;
        if (!fileId(&before))
            return nullptr;
        sem_t* sem = sem_open(m_szName, O_RDWR);
        if (sem == SEM_FAILED)
            return nullptr;
        FileId after;
        if (fileId(&after) && after == before)
        {
            *id = after;
            return sem;
        }
        sem_close(sem);
    }
    return nullptr;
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

sem_t* CZVMutex::current()
{
    std::lock_guard<std::mutex> guard(m_guard);
    if (m_hSem == nullptr)
        return nullptr;
    // No file at the name (a replacement under way, or removed by hand): keep
    // the semaphore we have; never create one here, that is the creator's.
    FileId now;
    if (!fileId(&now) || now == m_id)
        return m_hSem;
    FileId opened;
    sem_t* fresh = openExisting(&opened);
    if (fresh == nullptr)
        return m_hSem;
    retire(m_hSem);
    m_hSem = fresh;
    m_id = opened;
    return m_hSem;
}

void CZVMutex::retire(sem_t* sem)
{
    m_retired.push_back(sem);
}

bool CZVMutex::take(long waitMs)
{
    const Clock::time_point start = Clock::now();
    for (;;)
    {
        sem_t* sem = current();
        if (sem == nullptr)
            return false;
        const long left = waitMs - msSince(start);
        const struct timespec until =
            monotonicIn(left < kSliceMs ? (left > 0 ? left : 0) : kSliceMs);
        if (sem_clockwait(sem, CLOCK_MONOTONIC, &until) == 0)
        {
            rememberHeld(this, sem);
            ++m_holds;
            return true;
        }
        if (errno != EINTR && errno != ETIMEDOUT)
            return false;
        if (msSince(start) >= waitMs)
            return false;
    }
}

bool CZVMutex::Lock()
{
    // A bounded wait rather than a few immediate tries: a holder may keep the
    // semaphore for a millisecond per notice it posts, and a caller that gives
    // up too early loses its update.
    return take(kLockWaitMs);
}

bool CZVMutex::Lock(unsigned long tries)
{
    for (unsigned long i = 0; i < tries; ++i)
    {
        if (TryLock())
            return true;
        sleep(1);
    }
    return false;
}

bool CZVMutex::TryLock()
{
    sem_t* sem = current();
    if (sem == nullptr || sem_trywait(sem) != 0)
        return false;
    rememberHeld(this, sem);
    ++m_holds;
    return true;
}

bool CZVMutex::LockOrRecover()
{
    if (!m_bOwner)
        return take(kLockWaitMs);
    const Clock::time_point start = Clock::now();
    sem_t* waitedOn = current();
    if (take(kRecoverAfterMs))
        return true;
    // The stretch counts only while one and the same semaphore stayed taken:
    // one that another thread of this process replaced meanwhile is waited for
    // afresh.
    if (current() != waitedOn)
        return take(kLockWaitMs);
    if (!replace(waitedOn, msSince(start)))
        return false;
    return take(kLockWaitMs);
}

bool CZVMutex::replace(sem_t* stale, long heldMs)
{
    std::lock_guard<std::mutex> guard(m_guard);
    if (!m_bOwner || stale == nullptr)
        return false;
    if (m_hSem != stale)
        return true; // another thread of this process has replaced it already
    // A thread of this process holds it: the holder is alive.
    if (m_holds > 0)
        return false;

    // The name is removed although this process has replaced it before: the
    // semaphore under it is the one this process made, and its holder is gone.
    // A key manager that starts in the moment between removal and creation
    // creates a fresh semaphore at the name itself; that one goes as well.
    sem_t* sem = SEM_FAILED;
    for (int attempt = 0; attempt < 3 && sem == SEM_FAILED; ++attempt)
    {
        sem_unlink(m_szName);
        sem = sem_open(m_szName, O_RDWR | O_CREAT | O_EXCL, 0777, 1);
        if (sem == SEM_FAILED && errno != EEXIST)
            break;
    }
    if (sem == SEM_FAILED)
    {
        ZVLog::WriteLog(0x4000, "MutexLock", __LINE__,
                        "semaphore %s not free for %ld ms; creating its replacement failed, "
                        "errno %d",
                        m_szName, heldMs, errno);
        return false;
    }
    FileId id;
    if (!fileId(&id))
        id = FileId();
    retire(m_hSem);
    m_hSem = sem;
    m_id = id;
    makeWorldAccessible();
    ZVLog::WriteLog(0x4000, "MutexLock", __LINE__,
                    "semaphore %s not free for %ld ms, its holder taken for dead: replaced",
                    m_szName, heldMs);
    return true;
}

bool CZVMutex::IsTaken() const
{
    std::lock_guard<std::mutex> guard(m_guard);
    int value = 1;
    return m_hSem != nullptr && sem_getvalue(m_hSem, &value) == 0 && value <= 0;
}

bool CZVMutex::isOpenHandle(sem_t* sem) const
{
    if (sem == m_hSem)
        return true;
    for (sem_t* retired : m_retired)
    {
        if (retired == sem)
            return true;
    }
    return false;
}

void CZVMutex::Unlock()
{
    sem_t* taken = forgetHeld(this);
    int holds = m_holds.load();
    while (holds > 0 && !m_holds.compare_exchange_weak(holds, holds - 1))
    {
    }
    std::lock_guard<std::mutex> guard(m_guard);
    // Without a record of the take (taken on another thread, or through an
    // object that is gone) the current semaphore is released.
    sem_t* sem = (taken != nullptr && isOpenHandle(taken)) ? taken : m_hSem;
    if (sem != nullptr)
        sem_post(sem);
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
