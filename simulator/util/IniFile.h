// A small ini file: sections in brackets, key=value lines, ';' or '#' comment
// lines. Section and key names compare without regard to ASCII case. A change
// rewrites only the line it concerns, so comments, order and unknown entries
// survive; the file is replaced atomically (temporary file and rename), so a
// reader in another process sees either the old or the new file, never half.
#pragma once

#include <string>
#include <vector>

class IniFile
{
public:
    explicit IniFile(std::string path);

    // Reads the file. A missing file reads as empty and still gives true;
    // false only when the file exists but cannot be read.
    bool load();
    // Writes the lines back through a temporary file in the same directory.
    bool save() const;

    // The first value of key in section; false when absent.
    bool value(const std::string& section, const std::string& key, std::string& out) const;
    // The key names of section in file order.
    std::vector<std::string> keyNames(const std::string& section) const;
    // Replaces the key's line, or adds the key at the end of its section, or
    // adds the section at the end of the file.
    void setValue(const std::string& section, const std::string& key, const std::string& value);

    // Names and values that cannot be written without changing the file's
    // structure (line breaks, a '=' in a key, brackets in a section name).
    static bool isValidName(const std::string& name, bool isSection);
    static bool isValidValue(const std::string& value);

private:
    struct Parsed
    {
        enum Kind
        {
            Other,
            Section,
            Entry
        } kind = Other;
        std::string name;
        std::string value;
    };
    Parsed parse(size_t index) const;

    std::string m_path;
    std::vector<std::string> m_lines;
};
