/*
 * Feeds scripted answers to the UI calls from the file named by ZVSIM_UI_SCRIPT, one operation per
 * line, and appends their results to a journal. next opens the script and holds an exclusive flock
 * from the read to the rewrite. It finds the first line that is neither blank nor a comment. When
 * that line's first word names the requested operation, next returns the remaining words and
 * writes the file back without that line. Because the lock spans the whole read-modify-write,
 * processes sharing one script each take a distinct line.
 */
#include "UIScript.h"

#include "SimJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace zvsim
{

bool UIScript::active()
{
    const char* path = getenv("ZVSIM_UI_SCRIPT");
    return path && *path;
}

namespace
{
// Holds an flock on an open file for the life of the object.
class LockedFile
{
public:
    LockedFile(const char* path, int flags)
    {
        m_fd = open(path, flags | O_CLOEXEC, 0600);
        // If the lock fails the descriptor is closed, and an fd of -1 makes next answer Exhausted;
        // O_RDWR without O_CREAT also fails on a missing script.
        if (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~LockedFile()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

bool readAll(int fd, std::string& out)
{
    out.clear();
    char buf[4096];
    for (;;)
    {
        // Each read starts at the length read so far, independent of the descriptor's position.
        const ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
        // A script over 1 MiB (1 << 20 bytes) is refused whole.
        if (out.size() > (1 << 20))
            return false;
    }
}

bool writeAll(int fd, const std::string& data)
{
    // Truncating first leaves exactly the remaining lines once the writes from offset 0 finish.
    if (ftruncate(fd, 0) != 0)
        return false;
    size_t done = 0;
    while (done < data.size())
    {
        const ssize_t n =
            pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

UIScript::Answer UIScript::next(const std::string& operation, std::vector<std::string>& fields)
{
    fields.clear();
    const char* path = getenv("ZVSIM_UI_SCRIPT");
    if (!path || !*path)
        return Answer::Exhausted;
    LockedFile file(path, O_RDWR);
    if (file.fd() < 0)
        return Answer::Exhausted;
    SecretString content;
    if (!readAll(file.fd(), content.str()))
        return Answer::Exhausted;

    // The first line that is neither empty nor a comment.
    size_t pos = 0;
    std::string line;
    size_t lineEnd = 0;
    while (pos < content.str().size())
    {
        lineEnd = content.str().find('\n', pos);
        if (lineEnd == std::string::npos)
            lineEnd = content.str().size();
        line = content.str().substr(pos, lineEnd - pos);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line[first] != '#')
            break;
        SimText::wipe(line);
        pos = lineEnd + 1;
    }
    if (line.empty())
        return Answer::Exhausted;

    std::istringstream words(line);
    std::string op, word;
    words >> op;
    // The line is left in the file, so the operation it names can still take it.
    if (op != operation)
    {
        SimText::wipe(line);
        return Answer::Mismatch;
    }
    while (words >> word)
    {
        fields.push_back(word);
        SimText::wipe(word);
    }
    SimText::wipe(line);
    // Consume the line.
    SecretString rest(lineEnd < content.str().size() ? content.str().substr(lineEnd + 1)
                                                     : std::string());
    writeAll(file.fd(), rest.str());
    // "VerifyPin cancel" gives Cancel; "VerifyPin cancel x" gives Given with both words.
    if (fields.size() == 1 && fields[0] == "cancel")
        return Answer::Cancel;
    return Answer::Given;
}

void UIScript::journal(const std::string& line)
{
    SimJournal::append("ZVSIM_UI_JOURNAL", line);
}

} // namespace zvsim
