// The ini files of the simulated keys: key.ini and the state files.
// Sections and keys are matched without regard to letter case; values are
// taken verbatim after trimming the surrounding blanks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zvsim
{

class SimIni
{
public:
    bool load(const std::string& path);
    void parse(const std::string& text);
    std::string text() const;

    bool has(const std::string& section, const std::string& key) const;
    std::string value(const std::string& section, const std::string& key,
                      const std::string& def = std::string()) const;
    // A number in decimal or 0x hexadecimal; def when absent, *ok false when
    // present but not a number.
    uint64_t number(const std::string& section, const std::string& key, uint64_t def,
                    bool* ok = nullptr) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    std::vector<std::string> sections() const;

    // Whole-file helpers. writeFileAtomic replaces the file by a rename, so a
    // reader sees either the old or the new content, never a half-written one.
    static bool readFile(const std::string& path, std::string& out, size_t maxSize);
    static bool writeFileAtomic(const std::string& path, const std::string& data);

private:
    struct Section
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* find(const std::string& section) const;
    std::vector<Section> m_sections;
};

} // namespace zvsim
