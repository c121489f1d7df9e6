/*
 * Parses, queries, edits and writes back ini text held as an ordered list of sections, each an
 * ordered list of key/value pairs, and provides whole-file read and atomic-replace helpers. parse
 * rebuilds the list from text, with an unnamed first section for keys that come before any header.
 * Lookups walk the list in order and compare names without regard to case. text() writes the list
 * back in the same order, dropping comments and malformed lines. load reads at most 1 MiB through
 * readFile before parsing.
 */
#include "SimIni.h"

#include "SimText.h"

#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace zvsim
{

namespace
{
// Blanks are space, tab, CR and LF, so CRLF line endings are trimmed too; a line made only of
// blanks becomes empty.
std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// The sizes are compared first, so strcasecmp only decides between names of equal length.
bool same(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}
} // namespace

bool SimIni::load(const std::string& path)
{
    std::string text;
    // A file larger than 1 << 20 bytes fails the load instead of being cut short, and the sections
    // already held stay unchanged because parse is not reached.
    if (!readFile(path, text, 1 << 20))
        return false;
    parse(text);
    return true;
}

void SimIni::parse(const std::string& text)
{
    m_sections.clear();
    m_sections.push_back(Section{}); // keys before the first section header
    size_t pos = 0;
    // The <= lets a last line without a newline be read. A text that ends in '\n' yields one extra
    // empty line, which is then skipped.
    while (pos <= text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[')
        {
            // Text after ']' is ignored. A header without ']' is dropped, so the keys below it go
            // to the previous section.
            const size_t close = line.find(']');
            if (close == std::string::npos)
                continue;
            m_sections.push_back(Section{trim(line.substr(1, close - 1)), {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Duplicate keys are all kept, and value() and has() see only the first of them.
        m_sections.back().entries.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
}

std::string SimIni::text() const
{
    std::string out;
    for (const Section& s : m_sections)
    {
        // The leading unnamed section is written only when it has keys, and without a header, so
        // parsing the output puts those keys back before the first header.
        if (s.name.empty() && s.entries.empty())
            continue;
        if (!s.name.empty())
            out += "[" + s.name + "]\n";
        for (const auto& kv : s.entries)
            out += kv.first + "=" + kv.second + "\n";
    }
    return out;
}

// Returns the first section with that name. An empty name finds the unnamed leading section, which
// exists once parse has run.
const SimIni::Section* SimIni::find(const std::string& section) const
{
    for (const Section& s : m_sections)
        if (same(s.name, section))
            return &s;
    return nullptr;
}

bool SimIni::has(const std::string& section, const std::string& key) const
{
    const Section* s = find(section);
    if (!s)
        return false;
    for (const auto& kv : s->entries)
        if (same(kv.first, key))
            return true;
    return false;
}

std::string SimIni::value(const std::string& section, const std::string& key,
                          const std::string& def) const
{
    const Section* s = find(section);
    if (!s)
        return def;
    for (const auto& kv : s->entries)
        if (same(kv.first, key))
            return kv.second;
    return def;
}

uint64_t SimIni::number(const std::string& section, const std::string& key, uint64_t def,
                        bool* ok) const
{
    if (ok)
        *ok = true;
    // An absent key and a malformed value both give def; only *ok tells the two cases apart.
    if (!has(section, key))
        return def;
    uint64_t v = 0;
    if (!SimText::parseU64(value(section, key), v))
    {
        if (ok)
            *ok = false;
        return def;
    }
    return v;
}

void SimIni::set(const std::string& section, const std::string& key, const std::string& value)
{
    Section* target = nullptr;
    for (Section& s : m_sections)
        if (same(s.name, section))
            target = &s;
    // A section that is missing is appended after all others, and a key that is missing is
    // appended at the end of its section, so text() keeps the existing order.
    if (!target)
    {
        m_sections.push_back(Section{section, {}});
        target = &m_sections.back();
    }
    for (auto& kv : target->entries)
        if (same(kv.first, key))
        {
            kv.second = value;
            return;
        }
    target->entries.emplace_back(key, value);
}

std::vector<std::string> SimIni::sections() const
{
    std::vector<std::string> names;
    for (const Section& s : m_sections)
        if (!s.name.empty())
            names.push_back(s.name);
    return names;
}

bool SimIni::readFile(const std::string& path, std::string& out, size_t maxSize)
{
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    bool ok = true;
    for (;;)
    {
        // Reads in 4 KiB chunks until end of file and retries on EINTR. A file that would exceed
        // maxSize fails, and out then holds only what was read before that point.
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<size_t>(n) > maxSize)
        {
            ok = false;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool SimIni::writeFileAtomic(const std::string& path, const std::string& data)
{
    // Unique per process and call, so that two writers never share a temporary.
    static std::atomic<unsigned> counter{0};
    // The temporary file sits beside the target, so rename stays within one file system and
    // replaces the target in a single step.
    const std::string tmp =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    bool ok = true;
    while (done < data.size())
    {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero counts as a failure, so the loop cannot spin forever.
        if (n <= 0)
        {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close can report a delayed write error, so its result also decides whether the rename
    // happens.
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

} // namespace zvsim
