#include "SimJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace zvsim
{

void SimJournal::append(const char* envName, const std::string& line)
{
    const char* path = getenv(envName);
    if (!path || !*path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    // One write per line: O_APPEND keeps lines of concurrent writers whole.
    const ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

} // namespace zvsim
