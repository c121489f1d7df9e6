// Helpers shared by the slot-table tests: the staged installation's object
// names, removal of everything a test created, raw reads of the objects and a
// forked second process driven over pipes.
#pragma once

#include "MutexLock.h"
#include "Pkcs11Mutex.h"
#include "Pkcs11SharedMemory.h"
#include "Pkcs11SlotManager.h"
#include "ZVUtil_fundef.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace slottest
{

// The names the installation's Config.ini gives (util library loaded first).
inline QByteArray shmName()
{
    char name[ZV_OBJECT_NAME_SIZE] = {0};
    return GetP11ShmName(name) == 0 ? QByteArray(name) : QByteArray();
}

inline QByteArray lockName()
{
    char name[ZV_OBJECT_NAME_SIZE] = {0};
    return GetP11ShmLockName(name) == 0 ? QByteArray(name) : QByteArray();
}

inline QString shmPath()
{
    return QStringLiteral("/dev/shm/") + QString::fromLatin1(shmName());
}

inline QString semPath()
{
    return QStringLiteral("/dev/shm/sem.") + QString::fromLatin1(lockName());
}

// Leaves neither object nor process-wide state behind.
inline void removeSlotTableObjects()
{
    SlotManagerUnRegisterProcess();
    DetachFromSharedMemory();
    DestroyWinProcLock();
    DestroySharedMemory();
    const QByteArray lock = lockName();
    if (!lock.isEmpty())
    {
        sem_unlink(lock.constData());
        CZVMutex::deleteSemNameFromGlobalVar(lock.constData());
    }
    g_bSharedMemoryCreator = false;
    g_nThreadExit = 0;
}

// The object's bytes as another process sees them, read through the file
// system rather than through our mapping.
inline QByteArray readShmFile()
{
    QFile f(shmPath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Resizes the table's object as any local user can: through its name.
inline bool resizeTable(off_t size)
{
    const int fd = shm_open(shmName().constData(), O_RDWR, 0);
    if (fd < 0)
        return false;
    const bool done = ftruncate(fd, size) == 0;
    close(fd);
    return done;
}

inline SharedSlotTable* mappedTable()
{
    return static_cast<SharedSlotTable*>(g_pSharedMemory);
}

// What a key manager does at start: forget the inherited mapping and lock and
// open the daemon's objects by name.
inline unsigned int reopenAsKeyManager()
{
    g_bMgrProcRegistered = false;
    DetachFromSharedMemory();
    DestroyWinProcLock();
    unsigned int rv = OpenSharedMemory();
    if (rv == 0)
        rv = AttachToSharedMemeory();
    if (rv == 0)
        rv = CreateWinProcLock();
    return rv;
}

// A forked copy of the test process, talking to its parent over two pipes.
// The child runs `body` and leaves with its result through _exit.
class ForkedChild
{
public:
    ForkedChild() = default;
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    ~ForkedChild()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        closeFd(m_rd);
        closeFd(m_wr);
    }

    template <typename Body> bool start(Body body)
    {
        int down[2], up[2];
        if (pipe2(down, O_CLOEXEC) != 0)
            return false;
        if (pipe2(up, O_CLOEXEC) != 0)
        {
            close(down[0]);
            close(down[1]);
            return false;
        }
        fflush(stdout);
        m_pid = fork();
        if (m_pid == 0)
        {
            close(down[1]);
            close(up[0]);
            m_rd = down[0];
            m_wr = up[1];
            m_pid = -1;
            _exit(body(*this));
        }
        close(down[0]);
        close(up[1]);
        m_rd = up[0];
        m_wr = down[1];
        return m_pid > 0;
    }

    bool send(const void* data, size_t size) const
    {
        return write(m_wr, data, size) == static_cast<ssize_t>(size);
    }
    bool sendByte(char c) const { return send(&c, 1); }

    // Reads exactly `size` bytes within `timeoutMs`.
    bool receive(void* data, size_t size, int timeoutMs = 5000) const
    {
        char* p = static_cast<char*>(data);
        QElapsedTimer timer;
        timer.start();
        while (size > 0)
        {
            int left = timeoutMs - static_cast<int>(timer.elapsed());
            struct pollfd pfd = {m_rd, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, left) <= 0)
                return false;
            ssize_t n = read(m_rd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    bool expectByte(char c, int timeoutMs = 5000) const
    {
        char got = 0;
        return receive(&got, 1, timeoutMs) && got == c;
    }

    // The child's exit status, -1 when it did not end normally within 10 s.
    int wait()
    {
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        while (m_pid > 0)
        {
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid)
            {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (r < 0 || timer.elapsed() > 10000)
                break;
            usleep(10000);
        }
        return -1;
    }

    // Ends the child with SIGKILL and reaps it, so that its process id is gone.
    void killAndReap()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t pid() const { return m_pid; }

private:
    static void closeFd(int fd)
    {
        if (fd >= 0)
            close(fd);
    }

    pid_t m_pid = -1;
    int m_rd = -1;
    int m_wr = -1;
};

} // namespace slottest
