#include "ZVLog.h"
#include "ScopedHandles.h"

#include "ZVBrand.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Every caller, whatever happens inside the log, sees the errno it had before.
class ErrnoKeeper
{
public:
    ErrnoKeeper() : m_saved(errno) {}
    ~ErrnoKeeper() { errno = m_saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int m_saved;
};

std::string buildDirectory()
{
    // "/tmp/" + "qozv" + the key manager's name less its trailing "ukey":
    // the daemon of a brand shares its key manager's directory.
    std::string name = ZV_MANAGER_NAME;
    if (name.find("ukey") != std::string::npos && name.size() >= 4)
        name.resize(name.size() - 4);
    char dir[260];
    snprintf(dir, sizeof dir, "%sqozv%s", "/tmp/", name.c_str());
    return dir;
}

// Appends the printf-formatted text to out, growing as far as the text needs.
void appendFormatted(std::string& out, const char* format, va_list args)
{
    va_list probe;
    va_copy(probe, args);
    char small[512];
    int needed = vsnprintf(small, sizeof small, format, probe);
    va_end(probe);
    if (needed < 0)
        return;
    if (static_cast<size_t>(needed) < sizeof small)
    {
        out.append(small, static_cast<size_t>(needed));
        return;
    }
    size_t start = out.size();
    out.resize(start + static_cast<size_t>(needed) + 1);
    vsnprintf(&out[start], static_cast<size_t>(needed) + 1, format, args);
    out.resize(start + static_cast<size_t>(needed));
}

void writeLine(const char* fileName, const char* source, long line, const char* format,
               va_list args)
{
    ErrnoKeeper keepErrno;

    const char* dir = ZVLog::directory();
    // The directory is a predictable name in /tmp: another user may have made
    // it, or planted a symlink there. Write only into a real directory of ours,
    // and keep the descriptor so that nothing can swap it after the check.
    int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    ScopedFd dirGuard(dirFd);
    struct stat st;
    if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return;

    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        memset(&local, 0, sizeof local);
    char timeText[64];
    snprintf(timeText, sizeof timeText, "%d/%.2d/%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    // The whole line goes out in one write() so that lines of concurrent
    // threads and of both programs never tear into each other.
    std::string text;
    char head[512];
    int headLen = snprintf(head, sizeof head, "%s %s(%ld): Process(%ld)_Thread(%ld)-->", timeText,
                           source ? source : "", line, static_cast<long>(getpid()),
                           static_cast<long>(pthread_self()));
    if (headLen < 0)
        return;
    if (static_cast<size_t>(headLen) < sizeof head)
        text.assign(head, static_cast<size_t>(headLen));
    else
    {
        // A source name too long for the buffer: format it again without limit.
        text.resize(static_cast<size_t>(headLen) + 1);
        snprintf(&text[0], text.size(), "%s %s(%ld): Process(%ld)_Thread(%ld)-->", timeText, source,
                 line, static_cast<long>(getpid()), static_cast<long>(pthread_self()));
        text.resize(static_cast<size_t>(headLen));
    }
    if (format)
        appendFormatted(text, format, args);
    text.push_back('\n');

    int fd = openat(dirFd, fileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ScopedFd fileGuard(fd);
    ssize_t written;
    do
        written = write(fd, text.data(), text.size());
    while (written < 0 && errno == EINTR);
}

} // namespace

const char* ZVLog::directory()
{
    static const std::string dir = buildDirectory();
    return dir.c_str();
}

void ZVLog::WriteLog(unsigned long level, const char* file, long line, const char* format, ...)
{
    (void)level; // every level is written: the word only documents the caller's intent
    va_list args;
    va_start(args, format);
    writeLine("zv_log.log", file, line, format, args);
    va_end(args);
}

void ZVLog::DaemonWriteLog(unsigned long level, const char* file, long line, const char* format,
                           ...)
{
    (void)level;
    va_list args;
    va_start(args, format);
    writeLine("zvdaemon_log.log", file, line, format, args);
    va_end(args);
}
