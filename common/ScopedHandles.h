// Owners of plain POSIX handles, so that every path out of a scope closes them.
#pragma once

#include <cstdio>
#include <memory>

#include <unistd.h>

// A file descriptor, closed when the owner goes.
class ScopedFd
{
public:
    explicit ScopedFd(int fd) : m_fd(fd) {}
    ~ScopedFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct FileCloser
{
    void operator()(FILE* f) const
    {
        if (f)
            fclose(f);
    }
};

struct PipeCloser
{
    void operator()(FILE* f) const
    {
        if (f)
            pclose(f);
    }
};

// A stdio stream from fopen(), closed when the owner goes.
using ScopedFile = std::unique_ptr<FILE, FileCloser>;
// A stream from popen(), closed (and its command waited for) when the owner goes.
using ScopedPipe = std::unique_ptr<FILE, PipeCloser>;
