/*
 * Keeps an ini file as a list of raw text lines and parses each line again on every query, so
 * lookups, key listing and edits all go through parse() instead of a stored tree. load() splits
 * the file into lines and drops one trailing '\r' from each. setValue() rewrites or inserts a
 * single line, and save() joins the lines with '\n' and swaps the result in through a temporary
 * file and a rename. Callers are expected to call load(), then queries or setValue(), then save(),
 * because nothing reaches the disk before save().
 */
#include "IniFile.h"
#include "ScopedHandles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Strips spaces, tabs, CR and LF from both ends, so " a b \r" gives "a b". A string made only of
// blanks gives an empty string.
std::string trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// Both the lengths and strcasecmp must agree, so "Keys" matches "KEYS" but does not match "Keys ".
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Removes the temporary file unless the rename has taken it over.
class TempFile
{
public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    // Closes any descriptor still open. Unlinks the file only if mkostemp created it and commit()
    // was not called, so every early return in save() leaves no temporary file behind.
    ~TempFile()
    {
        if (m_fd >= 0)
            close(m_fd);
        if (!m_committed && m_created)
            unlink(m_path.c_str());
    }
    // A copy would close and unlink the same file twice.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool create()
    {
        // mkostemp replaces the trailing XXXXXX of m_path in place, so afterwards m_path names the
        // file it created. O_CLOEXEC keeps the descriptor out of programs started with exec.
        m_fd = mkostemp(&m_path[0], O_CLOEXEC);
        m_created = m_fd >= 0;
        return m_created;
    }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // m_fd is set to -1 before close, so the destructor never closes it a second time, even when
    // close fails. The result of close is reported because a write error can first show up at
    // close.
    bool closeFile()
    {
        int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }
    // Called only after the rename, when the temporary name no longer exists.
    void commit() { m_committed = true; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_committed = false;
};

// write may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR is
// retried and any other error gives false. Empty data gives true without a write.
bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size())
    {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

IniFile::IniFile(std::string path) : m_path(std::move(path)) {}

bool IniFile::load()
{
    // Cleared first so that a failed load leaves no lines from an earlier load.
    m_lines.clear();
    ScopedFile file(fopen(m_path.c_str(), "rbe"));
    // A missing file or a missing directory on its path reads as an empty file. Any other open
    // error, such as no permission, gives false.
    if (!file)
        return errno == ENOENT || errno == ENOTDIR;
    std::string content;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file.get())) > 0)
        content.append(chunk, n);
    if (ferror(file.get()))
        return false;
    // A final '\n' adds no empty line, because the loop ends when start reaches the size. For
    // example, "a\nb\n" gives ["a","b"] and "a\n\nb" gives ["a","","b"].
    size_t start = 0;
    while (start < content.size())
    {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
        start = end + 1;
    }
    return true;
}

bool IniFile::save() const
{
    // Replace the file a symlink points to, not the symlink.
    std::string target = m_path;
    // When realpath fails, for example because the file does not exist yet, m_path is used as it
    // stands.
    if (char* real = realpath(m_path.c_str(), nullptr))
    {
        target = real;
        free(real);
    }
    // A new file gets 0644. An existing file keeps all of its permission bits, because mkostemp
    // creates the temporary file with 0600.
    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    std::string content;
    for (const std::string& line : m_lines)
    {
        content += line;
        content += '\n';
    }

    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the name atomically.
    TempFile temp(target + ".XXXXXX");
    if (!temp.create())
        return false;
    // fsync runs before the rename so that the new content is on disk before it takes the old
    // name.
    if (!writeAll(temp.fd(), content) || fchmod(temp.fd(), mode) != 0 || fsync(temp.fd()) != 0 ||
        !temp.closeFile())
        return false;
    // When the rename fails, the destructor removes the temporary file and the target stays as it
    // was.
    if (rename(temp.path().c_str(), target.c_str()) != 0)
        return false;
    temp.commit();
    return true;
}

IniFile::Parsed IniFile::parse(size_t index) const
{
    Parsed parsed;
    std::string line = m_lines[index];
    if (index == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line.erase(0, 3); // UTF-8 byte-order mark written by some editors
    line = trim(line);
    // A comment is recognised only at the start of a line. "key=v ; x" keeps "v ; x" as its value.
    if (line.empty() || line[0] == ';' || line[0] == '#')
        return parsed;
    if (line[0] == '[')
    {
        // Text after the first ']' is ignored, so "[ Main ] x" names the section "Main". A '['
        // line with no ']' counts as Other.
        size_t close = line.find(']');
        if (close == std::string::npos)
            return parsed;
        parsed.kind = Parsed::Section;
        parsed.name = trim(line.substr(1, close - 1));
        return parsed;
    }
    // The line is split at the first '=', so "a=b=c" gives key "a" and value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return parsed;
    parsed.kind = Parsed::Entry;
    parsed.name = trim(line.substr(0, eq));
    parsed.value = trim(line.substr(eq + 1));
    return parsed;
}

bool IniFile::value(const std::string& section, const std::string& key, std::string& out) const
{
    bool inSection = false;
    for (size_t i = 0; i < m_lines.size(); ++i)
    {
        Parsed p = parse(i);
        if (p.kind == Parsed::Section)
            inSection = sameName(p.name, section);
        else if (p.kind == Parsed::Entry && inSection && sameName(p.name, key))
        {
            out = p.value;
            return true;
        }
    }
    return false;
}

std::vector<std::string> IniFile::keyNames(const std::string& section) const
{
    std::vector<std::string> names;
    bool inSection = false;
    for (size_t i = 0; i < m_lines.size(); ++i)
    {
        Parsed p = parse(i);
        if (p.kind == Parsed::Section)
            inSection = sameName(p.name, section);
        else if (p.kind == Parsed::Entry && inSection)
        {
            // Duplicate names are dropped without regard to case, and the first spelling is kept.
            bool seen = false;
            for (const std::string& n : names)
                seen = seen || sameName(n, p.name);
            if (!seen)
                names.push_back(p.name);
        }
    }
    return names;
}

void IniFile::setValue(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string entry = key + "=" + value;
    bool inSection = false;
    bool sectionFound = false;
    size_t lastContent = 0; // last non-blank line of the section, header included
    for (size_t i = 0; i < m_lines.size(); ++i)
    {
        Parsed p = parse(i);
        if (p.kind == Parsed::Section)
        {
            // The search stops at the first header after the matching block, so the edit or
            // insertion goes into the first block with that name.
            if (inSection)
                break; // the section ended without the key
            inSection = sameName(p.name, section);
            if (inSection)
            {
                sectionFound = true;
                lastContent = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (p.kind == Parsed::Entry && sameName(p.name, key))
        {
            m_lines[i] = entry;
            return;
        }
        // New entries go after the last non-blank line, in front of the blank lines that separate
        // sections. For example, ["[a]","x=1","","[b]"] with setValue("a","y","2") gives
        // lastContent 1 and inserts at 2, giving ["[a]","x=1","y=2","","[b]"].
        if (!trim(m_lines[i]).empty())
            lastContent = i;
    }
    if (sectionFound)
    {
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), entry);
        return;
    }
    // A new section is set off by one blank line, unless the file is empty or already ends in a
    // blank line.
    if (!m_lines.empty() && !trim(m_lines.back()).empty())
        m_lines.push_back(std::string());
    m_lines.push_back("[" + section + "]");
    m_lines.push_back(entry);
}

bool IniFile::isValidName(const std::string& name, bool isSection)
{
    // A name with surrounding blanks could never match, because parse trims names when it reads
    // them.
    if (trim(name).empty() || trim(name) != name)
        return false;
    const char* forbidden = isSection ? "[]\r\n" : "=[\r\n";
    if (name.find_first_of(forbidden) != std::string::npos)
        return false;
    // A key starting with ';' or '#' would turn its line into a comment. A section name may start
    // with these because its line starts with '['.
    return isSection || (name[0] != ';' && name[0] != '#');
}

bool IniFile::isValidValue(const std::string& value)
{
    // Any other character, '=' and ';' included, can be written. Blanks around a value are trimmed
    // away when it is read back.
    return value.find_first_of("\r\n") == std::string::npos;
}
