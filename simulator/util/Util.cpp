// Stand-in for the maker's util library: ini files and time conversion.
//
// Every read goes to the file; nothing is cached. One lock serialises the
// calls of a process so that two threads changing the same file cannot lose
// each other's change; across processes the atomic replacement keeps readers
// from ever seeing a half-written file.
#include "IniFile.h"
#include "ZVExportStubs.h"
#include "maker/ZVUtilApi.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

namespace
{

constexpr ZV_RV kErrFailure = 0x10000001ULL;
constexpr ZV_RV kErrInvalid = 0x10000007ULL; // bad argument or buffer too small

std::mutex& iniLock()
{
    // One mutex shared by every ini call of the process. It is created on first use.
    static std::mutex lock;
    return lock;
}

// "0x" introduces hexadecimal; anything that is not a whole number in range
// falls back to the default.
bool parseUInt(const std::string& text, uint32_t& out)
{
    // The check on the first digit rejects leading blanks and signs that strtoull would accept, so
    // "-1" cannot wrap to a large value. "0x" on its own is read in base 10 and fails at 'x'. For
    // example, "0x1F" gives 31 and "4294967296" fails the range check.
    if (text.empty())
        return false;
    int base = 10;
    const char* digits = text.c_str();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        digits += 2;
    }
    if (!isxdigit(static_cast<unsigned char>(digits[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFULL)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

ZV_RV writeValue(const char* section, const char* key, const std::string& value, const char* file)
{
    // Arguments are checked before the lock is taken. The load, change and save all run under the
    // lock, so one thread's save cannot overwrite a change another thread has just saved.
    if (section == nullptr || key == nullptr || file == nullptr ||
        !IniFile::isValidName(section, true) || !IniFile::isValidName(key, false) ||
        !IniFile::isValidValue(value))
        return kErrInvalid;
    std::lock_guard<std::mutex> guard(iniLock());
    IniFile ini(file);
    if (!ini.load())
        return kErrFailure;
    ini.setValue(section, key, value);
    return ini.save() ? ZV_OK : kErrFailure;
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so a leap day falls at the end of the year. For 1970-01-01: y
    // becomes 1969, era is 4, yoe is 369, doy is 306 and doe is 135080. Then 4*146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

ZV_EXPORT ZV_RV ZVUtil_GetIniStringA(const char* szSection, const char* szKey,
                                     const char* szDefault, char* szValue, uint64_t* pulLen,
                                     const char* szFile)
{
    // Requiring *pulLen > 0 makes sure szValue[0] can be written, even in the too-small case.
    if (szSection == nullptr || szKey == nullptr || szValue == nullptr || pulLen == nullptr ||
        *pulLen == 0 || szFile == nullptr)
        return kErrInvalid;
    std::string value;
    {
        std::lock_guard<std::mutex> guard(iniLock());
        IniFile ini(szFile);
        // A missing file, an unreadable file or a missing key all give the default. A null default
        // gives an empty string.
        if (!ini.load() || !ini.value(szSection, szKey, value))
            value = szDefault ? szDefault : "";
    }
    // On failure *pulLen counts the terminator. On success it does not. For example, "abc" with
    // *pulLen 3 fails and sets it to 4; with *pulLen 4 it succeeds and sets it to 3.
    if (value.size() + 1 > *pulLen)
    {
        szValue[0] = '\0';
        *pulLen = value.size() + 1; // what it takes
        return kErrInvalid;
    }
    memcpy(szValue, value.c_str(), value.size() + 1);
    *pulLen = value.size();
    return ZV_OK;
}

ZV_EXPORT ZV_RV ZVUtil_WriteIniStringA(const char* szSection, const char* szKey,
                                       const char* szValue, const char* szFile)
{
    if (szValue == nullptr)
        return kErrInvalid;
    return writeValue(szSection, szKey, szValue, szFile);
}

ZV_EXPORT uint32_t ZVUtil_GetIniUIntA(const char* szSection, const char* szKey, uint32_t uDefault,
                                      const char* szFile)
{
    if (szSection == nullptr || szKey == nullptr || szFile == nullptr)
        return uDefault;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(iniLock());
        IniFile ini(szFile);
        if (!ini.load() || !ini.value(szSection, szKey, text))
            return uDefault;
    }
    uint32_t value = 0;
    return parseUInt(text, value) ? value : uDefault;
}

ZV_EXPORT ZV_RV ZVUtil_WriteIniUIntA(const char* szSection, const char* szKey, uint32_t uValue,
                                     const char* szFile)
{
    // The longest 32-bit value has 10 digits, which leaves room for the terminator.
    char text[16];
    snprintf(text, sizeof text, "%u", uValue);
    return writeValue(szSection, szKey, text, szFile);
}

ZV_EXPORT ZV_RV ZVUtil_GetIniKeyNamesA(const char* szSection, char* szNames, uint64_t ulSize,
                                       const char* szFile)
{
    if (szSection == nullptr || szNames == nullptr || ulSize == 0 || szFile == nullptr)
        return kErrInvalid;
    std::string joined;
    {
        std::lock_guard<std::mutex> guard(iniLock());
        IniFile ini(szFile);
        // An unreadable file gives an empty list and ZV_OK, not an error.
        if (ini.load())
        {
            for (const std::string& name : ini.keyNames(szSection))
            {
                // Names are joined with ';' and there is none after the last. For example, keys a
                // and b give "a;b".
                if (!joined.empty())
                    joined += ';';
                joined += name;
            }
        }
    }
    // Unlike ZVUtil_GetIniStringA, this call does not report the size it would need.
    if (joined.size() + 1 > ulSize)
    {
        szNames[0] = '\0';
        return kErrInvalid;
    }
    memcpy(szNames, joined.c_str(), joined.size() + 1);
    return ZV_OK;
}

ZV_EXPORT int64_t ZVUtil_CovGreenwich2UnixTime(const GreenwichTime* pTime)
{
    if (pTime == nullptr)
        return 0;
    // Months outside 1..12 carry into the year, as the C library's timegm does.
    int64_t year = pTime->wYear;
    int64_t month0 = static_cast<int64_t>(pTime->bMonth) - 1;
    // For example, bMonth 13 gives month0 12, so the year goes up by 1 and the month becomes
    // January. bMonth 0 gives month0 -1, so the year goes down by 1 and the month becomes
    // December.
    year += month0 >= 0 ? month0 / 12 : (month0 - 11) / 12;
    month0 = ((month0 % 12) + 12) % 12;
    // bDay - 1 is added to the first of the month, so day 0 lands on the last day of the month
    // before.
    int64_t days = daysFromCivil(year, static_cast<unsigned>(month0 + 1), 1) +
                   static_cast<int64_t>(pTime->bDay) - 1;
    return days * 86400 + pTime->bHour * 3600 + pTime->bMinute * 60 + pTime->bSecond;
}

// The definitions above must keep the loader's signatures.
static_assert(std::is_same<decltype(&ZVUtil_GetIniStringA), ZVFN_ZVUtil_GetIniStringA>::value,
              "ZVUtil_GetIniStringA");
static_assert(std::is_same<decltype(&ZVUtil_WriteIniStringA), ZVFN_ZVUtil_WriteIniStringA>::value,
              "ZVUtil_WriteIniStringA");
static_assert(std::is_same<decltype(&ZVUtil_GetIniUIntA), ZVFN_ZVUtil_GetIniUIntA>::value,
              "ZVUtil_GetIniUIntA");
static_assert(std::is_same<decltype(&ZVUtil_WriteIniUIntA), ZVFN_ZVUtil_WriteIniUIntA>::value,
              "ZVUtil_WriteIniUIntA");
static_assert(std::is_same<decltype(&ZVUtil_GetIniKeyNamesA), ZVFN_ZVUtil_GetIniKeyNamesA>::value,
              "ZVUtil_GetIniKeyNamesA");
static_assert(
    std::is_same<decltype(&ZVUtil_CovGreenwich2UnixTime), ZVFN_ZVUtil_CovGreenwich2UnixTime>::value,
    "ZVUtil_CovGreenwich2UnixTime");
