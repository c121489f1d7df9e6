/*
 * Holds the shared start-up state and helpers. Install paths come from compiled-in constants; the
 * language file comes from the code in Language.ini, and CachePIN from Config.ini. Both are read
 * through the util library's ini exports, which must be bound first: an unbound export leaves the
 * default, and setDefaultLanguage then returns -1. getLanguageFileName fills g_szLanguageDirPath,
 * from which setDefaultLanguage builds its ini path. parse_commandline marks entries of g_options,
 * and findpid_selfProcess scans ps output for another instance. The other functions convert,
 * compare and pad text in caller buffers of stated capacity.
 */
#include "common_function.h"
#include "ScopedHandles.h"

#include "ZVBrand.h"
#include "ZVUtil_fundef.h"

#include <QString>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

char g_szLanguageDirPath[ZV_MAX_PATH] = {0};
char g_szConfigFilePath[ZV_MAX_PATH] = {0};
char g_szLanguageQmFileName[ZV_MAX_PATH] = {0};
uint32_t g_dwCachePin_P11 = 0;

// The entry with a null option ends the table, and parse_commandline walks only up to it; a flag
// once set is never cleared.
CommandLineOption g_options[] = {{"-d", 0}, {"-sys", 0}, {nullptr, 0}};

namespace
{

// Used both as the ini default and when the stored code fails isLanguageCode.
constexpr const char* kDefaultLanguage = "2052";
// Language codes are Windows locale ids: a handful of decimal digits.
constexpr size_t kMaxLanguageCodeLen = 10;

// strnlen stops after 11 bytes, so a long or unterminated value is never read further; for example
// "2052" passes, while "../1" and an 11-digit code fail.
bool isLanguageCode(const char* code)
{
    size_t len = strnlen(code, kMaxLanguageCodeLen + 1);
    if (len == 0 || len > kMaxLanguageCodeLen)
        return false;
    for (size_t i = 0; i < len; ++i)
    {
        if (!isdigit(static_cast<unsigned char>(code[i])))
            return false;
    }
    return true;
}

// Language.ini in the given directory; false when the path would not fit (a
// cut path would name another file).
bool languageIniPath(const char* dir, char (&out)[ZV_MAX_PATH])
{
    int n = snprintf(out, sizeof out, "%s%s", dir, "Language.ini");
    return n > 0 && static_cast<size_t>(n) < sizeof out;
}

// Single quotes keep the shell from reading anything in the path.
std::string shellQuote(const char* text)
{
    // Each quote becomes '\'' (close, escaped quote, reopen), so a'b turns into 'a'\''b'.
    std::string quoted = "'";
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\'')
            quoted += "'\\''";
        else
            quoted += *p;
    }
    quoted += '\'';
    return quoted;
}

// Each word buffer is kMaxWordLen + 1 bytes, so a cut word still has room for its terminator.
constexpr int kMaxWords = 5;
constexpr size_t kMaxWordLen = 259;
constexpr int kMaxProcessLines = 20;

// The first five whitespace-separated words of line, each cut to kMaxWordLen.
int splitWords(const char* line, char words[kMaxWords][kMaxWordLen + 1])
{
    int count = 0;
    const char* p = line;
    while (count < kMaxWords)
    {
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (!*p)
            break;
        size_t len = 0;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
        {
            // Characters past kMaxWordLen are dropped, not carried into a further word.
            if (len < kMaxWordLen)
                words[count][len++] = *p;
            ++p;
        }
        words[count][len] = '\0';
        ++count;
    }
    return count;
}

} // namespace

// snprintf cuts an overlong constant to 259 bytes plus terminator; a null buffer is skipped.
int initSystemPath(char* szLanguageDirPath, char* szConfigFilePath)
{
    if (szLanguageDirPath)
        snprintf(szLanguageDirPath, ZV_MAX_PATH, "%s", ZV_LANGUAGE_DIR);
    if (szConfigFilePath)
        snprintf(szConfigFilePath, ZV_MAX_PATH, "%s", ZV_CONFIG_FILE);
    return 0;
}

int getLanguageDirPath(char* szLanguageDirPath)
{
    if (szLanguageDirPath)
        snprintf(szLanguageDirPath, ZV_MAX_PATH, "%s", ZV_LANGUAGE_DIR);
    return 0;
}

int getConfigFilePath(char* szConfigFilePath)
{
    if (szConfigFilePath)
        snprintf(szConfigFilePath, ZV_MAX_PATH, "%s", ZV_CONFIG_FILE);
    return 0;
}

int getLanguageFileName(char* szQmFileName)
{
    if (szQmFileName == nullptr)
        return -1;
    // Refreshes the global directory as a side effect; setDefaultLanguage builds its ini path from
    // it.
    snprintf(g_szLanguageDirPath, sizeof g_szLanguageDirPath, "%s", ZV_LANGUAGE_DIR);
    return getLanguageFileNameIn(g_szLanguageDirPath, szQmFileName, ZV_MAX_PATH);
}

int getLanguageFileNameIn(const char* szLanguageDir, char* szQmFileName, size_t capacity)
{
    if (szQmFileName == nullptr || szLanguageDir == nullptr || capacity == 0)
        return -1;
    char iniPath[ZV_MAX_PATH];
    char code[ZV_MAX_PATH] = {0};
    uint64_t len = sizeof code;
    // An unbound util library, a path that does not fit or a failed read all leave the code empty,
    // so it falls to the default below; len tells the library the buffer holds 260 bytes.
    if (!languageIniPath(szLanguageDir, iniPath) || ZVUtil_GetIniStringA == nullptr ||
        ZVUtil_GetIniStringA("LanguageDefaultSetting", "language", kDefaultLanguage, code, &len,
                             iniPath) != 0)
        code[0] = '\0';
    // Forces a terminator whatever the library wrote into the buffer.
    code[sizeof code - 1] = '\0';
    // The code becomes part of a path: anything but a short run of digits
    // (a "../" or an overlong value) falls back to the default language.
    if (!isLanguageCode(code))
        snprintf(code, sizeof code, "%s", kDefaultLanguage);

    // For example, the directory "/opt/app/Languages/" and the code "1033" give
    // "/opt/app/Languages/1033.qm"; a result that would be cut returns -1.
    int n = snprintf(szQmFileName, capacity, "%s%s.qm", szLanguageDir, code);
    return (n > 0 && static_cast<size_t>(n) < capacity) ? 0 : -1;
}

int64_t setDefaultLanguage(const char* szLanguageCode)
{
    if (szLanguageCode == nullptr || ZVUtil_WriteIniStringA == nullptr)
        return -1;
    char iniPath[ZV_MAX_PATH];
    if (!languageIniPath(g_szLanguageDirPath, iniPath))
        return -1;
    return static_cast<int64_t>(
        ZVUtil_WriteIniStringA("LanguageDefaultSetting", "language", szLanguageCode, iniPath));
}

int readConfigFile()
{
    // Yields 0 when the util library's export is not bound, the same as the default passed to it.
    g_dwCachePin_P11 =
        ZVUtil_GetIniUIntA ? ZVUtil_GetIniUIntA("PIN", "CachePIN", 0, ZV_CONFIG_FILE) : 0;
    return 0;
}

int QtUTF16toUTF8(const uint16_t* text, uint64_t /*ignoredLength*/, char* out, uint64_t* pulOutLen)
{
    if (text == nullptr || out == nullptr || pulOutLen == nullptr)
        return 1;
    // fromUtf16 reads up to the terminator, so the length argument is not needed; a single CJK
    // unit becomes 3 UTF-8 bytes, so *pulOutLen must then be at least 3.
    QByteArray utf8 = QString::fromUtf16(text).toUtf8();
    // A buffer exactly as large as the text is enough, since no terminator is written.
    if (static_cast<uint64_t>(utf8.size()) > *pulOutLen)
        return 1;
    memcpy(out, utf8.constData(), static_cast<size_t>(utf8.size()));
    *pulOutLen = static_cast<uint64_t>(utf8.size());
    return 0;
}

int ccidShortName(const char* szName, char* out14)
{
    if (szName == nullptr || out14 == nullptr)
        return 1;
    size_t len = strlen(szName);
    if (len < 6)
        return 1;
    // A name shorter than 10 bytes: copy what it has instead of reading past it.
    memset(out14, 0, 10);
    // A 6-byte name ABCDEF gives ABCDEF, four zeros, then BC and EF: the tail parts may overlap
    // the head.
    memcpy(out14, szName, len < 10 ? len : 10);
    // For example, the 16-byte name ABCDEFGHIJKLMNOP gives ABCDEFGHIJ, then LM from offset 11,
    // then OP: ABCDEFGHIJLMOP, with no terminator.
    memcpy(out14 + 10, szName + len - 5, 2);
    memcpy(out14 + 12, szName + len - 2, 2);
    return 0;
}

uint16_t unicodeStringCompare(const uint16_t* a, const uint16_t* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    // Stops at the first difference or at the end of a; the texts are equal only when both stop on
    // the same unit, so "ab" against "abc" gives 0.
    while (*a && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b ? 1 : 0;
}

char* charToUnicode(char* buffer, size_t capacity)
{
    if (buffer == nullptr)
        return buffer;
    // Decodes at most capacity bytes into the QString's own storage first, so the buffer can then
    // be overwritten.
    QString text = QString::fromUtf8(buffer, static_cast<int>(strnlen(buffer, capacity)));
    // For example, "abc" with capacity 8 needs 6 bytes and fits, while "abcde" needs 10 and is
    // left as UTF-8.
    size_t bytes = static_cast<size_t>(text.size()) * sizeof(uint16_t);
    if (bytes > capacity)
        return buffer;
    memcpy(buffer, text.utf16(), bytes);
    return buffer;
}

uint16_t* unicodeStringCat(uint16_t* dest, size_t capacity, const uint16_t* src)
{
    if (dest == nullptr || src == nullptr)
        return nullptr;
    size_t used = 0;
    // Counting stops at capacity, so an unterminated dest counts as full.
    while (used < capacity && dest[used])
        ++used;
    size_t add = 0;
    while (src[add])
        ++add;
    // For example, dest "ab" with capacity 4 and src "cd" make 4 units, which fits but leaves no
    // room for a terminator.
    if (used + add > capacity)
        return nullptr;
    memcpy(dest + used, src, add * sizeof(uint16_t));
    return dest;
}

uint8_t* formatLabelName(uint8_t* label, size_t width)
{
    if (label == nullptr || width == 0)
        return label;
    // Turns trailing 0x20 bytes back into zeros first, so a label padded by an earlier call comes
    // out the same when padded again.
    for (size_t i = width; i > 0 && label[i - 1] == 0x20; --i)
        label[i - 1] = 0;
    // A label whose last byte is text has no room to pad.
    if (label[width - 1] != 0)
        return label;
    size_t zeros = 0;
    while (zeros < width && label[width - 1 - zeros] == 0)
        ++zeros;
    // An even count keeps the zero high byte of the text's last character.
    zeros &= ~static_cast<size_t>(1);
    // For example, width 8 with bytes A,0,B,0,0,0,0,0 has five trailing zeros, which round to
    // four, so bytes 4 to 7 become 0x20 and byte 3 stays zero.
    memset(label + width - zeros, 0x20, zeros);
    return label;
}

uint16_t GetPinDegree(const char* szPin)
{
    // Only a PIN of exactly 8 bytes is graded; any other length is weak.
    if (szPin == nullptr || strlen(szPin) != 8)
        return 0xFF00;
    bool upper = false, lower = false, digit = false;
    for (const char* p = szPin; *p; ++p)
    {
        if (*p >= 'A' && *p <= 'Z')
            upper = true;
        else if (*p >= 'a' && *p <= 'z')
            lower = true;
        else if (*p >= '0' && *p <= '9')
            digit = true;
    }
    if (upper && lower && digit)
        return 0xFF02;
    // upper != lower means exactly one letter case, so "abcd1234" is medium, "Abcd1234" strong,
    // and "12345678" or "abcdefgh" weak; characters other than letters and digits count for
    // nothing.
    if (digit && (upper != lower))
        return 0xFF01;
    return 0xFF00;
}

void parse_commandline(int argc, char** argv)
{
    // argv[0] is skipped; matching is exact, so "-D" or "-d1" marks nothing, and a repeated option
    // just sets its flag again.
    if (argc < 2 || argv == nullptr)
        return;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i] == nullptr)
            continue;
        for (CommandLineOption* opt = g_options; opt->option != nullptr; ++opt)
        {
            if (strcmp(argv[i], opt->option) == 0)
                opt->set = 1;
        }
    }
}

int findpid_selfProcess(int* pid, const char* path)
{
    if (pid == nullptr || path == nullptr || path[0] == '\0')
        return 0;
    char command[520];
    int n = snprintf(command, sizeof command, "ps -eo pid,pcpu,vsz,rss,args|grep %s",
                     shellQuote(path).c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof command)
        return 0; // a cut command would search for another path

    ScopedPipe pipe(popen(command, "r"));
    if (!pipe)
        return 0;

    static_assert(kMaxWords == 5, "pid, pcpu, vsz, rss, program");
    char lines[kMaxProcessLines][kMaxWords][kMaxWordLen + 1];
    char words[kMaxWords][kMaxWordLen + 1];
    const size_t pathLen = strlen(path);
    int counted = 0;
    long firstPid = 0;
    long smallestPid = 0;
    char line[4096];
    bool continuation = false;
    while (fgets(line, sizeof line, pipe.get()) != nullptr)
    {
        // The rest of an overlong line is not a line of its own.
        bool partOfPrevious = continuation;
        // fgets reads at most 4095 bytes; a chunk without a newline marks the next chunk as part
        // of the same line.
        continuation = strchr(line, '\n') == nullptr;
        if (partOfPrevious)
            continue;
        // A line with fewer than five words has no program column to compare.
        if (splitWords(line, words) < kMaxWords)
            continue;
        // Only a prefix is compared, so a program whose path starts with path also counts.
        if (strncmp(words[4], path, pathLen) != 0)
            continue;
        long id = strtol(words[0], nullptr, 10);
        if (counted < kMaxProcessLines)
            memcpy(lines[counted], words, sizeof words);
        // For example, matches 1200 and 1350 with this process at 1350 give *pid 1200 and a result
        // of 1; if this process is 1200, the result is 0.
        if (counted == 0 || id < smallestPid)
            smallestPid = id;
        if (counted == 0)
            firstPid = id;
        ++counted;
    }
    pipe.reset();

    // With one match at most there is no second instance to report.
    if (counted < 2)
        return 0;
    // ps lists by process id: this process first means it is the oldest.
    if (firstPid == static_cast<long>(getpid()))
        return 0;
    *pid = static_cast<int>(smallestPid);
    return 1;
}

int min(int a, int b)
{
    return a < b ? a : b;
}
