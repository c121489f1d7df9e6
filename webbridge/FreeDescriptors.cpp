/*
 * Counts the descriptors the process may still open: the soft RLIMIT_NOFILE less the entries of
 * /proc/self/fd, read through a directory handle that DirCloser closes on every return.
 */
#include "FreeDescriptors.h"

#include <climits>

#include <dirent.h>
#include <sys/resource.h>

namespace
{
struct DirCloser
{
    DIR* dir;
    ~DirCloser()
    {
        if (dir)
            closedir(dir);
    }
};
} // namespace

int freeDescriptors()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return INT_MAX;
    const DirCloser list{opendir("/proc/self/fd")};
    if (list.dir == nullptr)
        return 0;
    long open = 0;
    // The '.' and '..' entries are skipped; each other name is one open descriptor.
    while (const struct dirent* entry = readdir(list.dir))
        if (entry->d_name[0] != '.')
            ++open;
    // The list's own descriptor is given back when it closes.
    --open;
    const long free = static_cast<long>(limit.rlim_cur) - open;
    return free < 0 ? 0 : static_cast<int>(free);
}
