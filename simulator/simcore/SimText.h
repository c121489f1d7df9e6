// Small text helpers of the simulated keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvsim
{

class SimText
{
public:
    // UTF-8 to UTF-16 code units, at most maxUnits units; a surrogate pair is
    // never split, malformed input becomes U+FFFD.
    static std::vector<uint16_t> utf8ToUtf16(const std::string& text, size_t maxUnits);

    // Copies text into a fixed field of `size` bytes, filled up with `pad`
    // (no terminator when the text fills the field).
    static void copyPadded(void* field, size_t size, const std::string& text, uint8_t pad);

    // Copies text with a terminator into dst (cut to size - 1 bytes).
    static void copyTerminated(char* dst, size_t size, const std::string& text);

    // Overwrites a secret so that it does not linger in freed memory.
    static void wipe(std::string& secret);
    static void wipe(void* data, size_t size);

    static std::string toHex(const uint8_t* data, size_t size);
    static bool fromHex(const std::string& hex, std::vector<uint8_t>& out);

    // Unsigned number in decimal or 0x hexadecimal; the whole text must be one.
    static bool parseU64(const std::string& text, uint64_t& out);
};

// Wipes a string when it leaves scope.
class SecretString
{
public:
    SecretString() = default;
    explicit SecretString(std::string value) : m_value(std::move(value)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { SimText::wipe(m_value); }
    std::string& str() { return m_value; }
    const std::string& str() const { return m_value; }

private:
    std::string m_value;
};

} // namespace zvsim
