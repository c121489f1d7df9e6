/*
 * Converts and copies text for fixed-size fields, wipes secrets, and turns bytes to and from hex
 * and text into unsigned numbers; each helper stands alone and keeps no state.
 */
#include "SimText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zvsim
{

std::vector<uint16_t> SimText::utf8ToUtf16(const std::string& text, size_t maxUnits)
{
    std::vector<uint16_t> units;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        // Starting as U+FFFD with a length of one means a malformed sequence consumes only its
        // lead byte and the next byte is read afresh, so C0 80 gives two U+FFFD.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        const unsigned char c = p[i];
        if (c < 0x80)
        {
            cp = c;
        }
        else
        {
            size_t need = 0;
            uint32_t minCp = 0;
            if ((c & 0xE0) == 0xC0)
            {
                need = 1;
                cp = c & 0x1F;
                minCp = 0x80;
            }
            else if ((c & 0xF0) == 0xE0)
            {
                need = 2;
                cp = c & 0x0F;
                minCp = 0x800;
            }
            else if ((c & 0xF8) == 0xF0)
            {
                need = 3;
                cp = c & 0x07;
                minCp = 0x10000;
            }
            bool ok = need > 0 && i + need < n + 1;
            for (size_t k = 1; ok && k <= need; ++k)
            {
                if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // Overlong forms, values above U+10FFFF and surrogate halves are refused; C3 A9 gives
            // 0x03 << 6 | 0x29 = 0xE9 and passes.
            if (ok && cp >= minCp && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
                len = need + 1;
            else
                cp = 0xFFFD;
        }
        i += len;
        if (cp >= 0x10000)
        {
            // A pair that no longer fits ends the output rather than leaving a lone high
            // surrogate.
            if (units.size() + 2 > maxUnits)
                break;
            // U+1F600 becomes 0xF600, then D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
        {
            if (units.size() + 1 > maxUnits)
                break;
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    return units;
}

void SimText::copyPadded(void* field, size_t size, const std::string& text, uint8_t pad)
{
    // The whole field is padded first and the copy then overwrites its front, so text longer than
    // the field is cut to size.
    memset(field, pad, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

void SimText::copyTerminated(char* dst, size_t size, const std::string& text)
{
    if (size == 0)
        return;
    snprintf(dst, size, "%s", text.c_str());
}

void SimText::wipe(void* data, size_t size)
{
    // Writing through a volatile pointer keeps the compiler from dropping these stores to memory
    // about to be freed.
    volatile auto* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

void SimText::wipe(std::string& secret)
{
    if (!secret.empty())
        wipe(&secret[0], secret.size());
    secret.clear();
}

std::string SimText::toHex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

bool SimText::fromHex(const std::string& hex, std::vector<uint8_t>& out)
{
    if (hex.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // On a bad digit the call fails with the bytes decoded before it still in out.
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool SimText::parseU64(const std::string& text, uint64_t& out)
{
    // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value,
    // so those starts are refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    // Leading zeros stay decimal: a slot written as 010 is ten, not eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long v = strtoull(text.c_str(), &end, hex ? 16 : 10);
    // ERANGE marks overflow, end at the start means no digits, and any trailing character fails;
    // "0x" alone is read as decimal and stops at the x.
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    out = v;
    return true;
}

} // namespace zvsim
