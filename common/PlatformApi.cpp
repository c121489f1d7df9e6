/*
 * Implements the Win32-style shims on top of POSIX: library loading through dlopen, dlsym and
 * dlclose, the install root taken from /proc/self/exe, the error number kept in errno, and bounded
 * string copies that cut their text through snprintf. Both token-info converters share one
 * template that copies the text fields byte for byte and casts each counter to the destination's
 * integer width. The last two functions read system text into caller buffers, and no function here
 * needs another to be called first.
 */
#include "PlatformApi.h"
#include "ScopedHandles.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

HMODULE LoadLibrary(const char* path)
{
    // Lazy binding resolves functions on their first call, so a missing symbol shows up then and
    // not here.
    void* handle = dlopen(path, RTLD_LAZY);
    if (handle == nullptr)
    {
        // dlerror may return null, and a null message is printed as empty text.
        const char* error = dlerror();
        printf("+Debug LoadLibrary(): %s\n", error ? error : "");
        fflush(stdout);
    }
    return handle;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    return dlsym(module, name);
}

BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr)
        return 1;
    return dlclose(module) == 0 ? 1 : 0;
}

DWORD GetModuleFileName(HMODULE /*module*/, char* buffer, DWORD size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    char path[PATH_MAX];
    // One byte is held back so that the terminator at path[len] always fits, since readlink writes
    // none.
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0)
        return 0;
    path[len] = '\0';
    const char* first = strchr(path, '/');
    // Two slashes are needed so that two components can be cut; a path such as '/prog' gives 0.
    if (first == nullptr || strrchr(path, '/') == first)
        return 0;
    // The whole path must fit, although the text finally written is shorter.
    if (static_cast<size_t>(len) >= size)
        return 0;
    // Drop the program name and then its directory: <root>/bin/prog -> <root>/.
    for (int cut = 0; cut < 2; ++cut)
    {
        // Trace for '/opt/app/bin/prog': the first pass cuts after the last '/' and leaves
        // '/opt/app/bin/'. The second drops that trailing '/' and cuts again, leaving '/opt/app/',
        // so 9 is returned.
        size_t end = strlen(path);
        if (end > 0 && path[end - 1] == '/')
            path[end - 1] = '\0';
        char* slash = strrchr(path, '/');
        if (slash == nullptr)
            break;
        slash[1] = '\0';
    }
    snprintf(buffer, size, "%s", path);
    return static_cast<DWORD>(strlen(buffer));
}

BOOL SetCurrentDirectory(const char* path)
{
    return (path != nullptr && chdir(path) == 0) ? 1 : 0;
}

int64_t GetCurrentProcessId()
{
    return static_cast<int64_t>(getpid());
}

long GetCurrentThreadId()
{
    return static_cast<long>(pthread_self());
}

void SetLastError(int code)
{
    errno = code;
}

int GetLastError()
{
    return errno;
}

void Sleep(DWORD milliseconds)
{
    // Computed in 64 bits: a 32-bit microsecond product would wrap after about
    // 71 minutes and sleep for a fraction of the time asked.
    struct timespec rest;
    rest.tv_sec = static_cast<time_t>(milliseconds / 1000);
    rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the unslept rest back into rest, so a sleep broken by a signal resumes for
    // only what is left; 2500 ms becomes 2 s and 500000000 ns.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR)
    {
    }
}

char* _strlwr(char* text)
{
    if (text == nullptr)
        return nullptr;
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}

char* _strupr(char* text)
{
    if (text == nullptr)
        return nullptr;
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return text;
}

int lstrcmp(const char* a, const char* b)
{
    return strcmp(a, b);
}

char* lstrcpy(char* dest, size_t capacity, const char* src)
{
    if (dest == nullptr || capacity == 0)
        return dest;
    snprintf(dest, capacity, "%s", src ? src : "");
    return dest;
}

char* lstrcat(char* dest, size_t capacity, const char* src)
{
    if (dest == nullptr || capacity == 0)
        return dest;
    // strnlen never reads past capacity, even when dest holds no terminator.
    size_t used = strnlen(dest, capacity);
    if (used >= capacity)
    {
        // No terminator within the capacity: terminate rather than run past it.
        dest[capacity - 1] = '\0';
        return dest;
    }
    // The appended text is cut to the room left: capacity 8, with 'abc' in dest and 'defgh' to
    // append, gives 'abcdefg'.
    snprintf(dest + used, capacity - used, "%s", src ? src : "");
    return dest;
}

size_t lstrlen(const char* text)
{
    return strlen(text);
}

namespace
{

template <typename From, typename To> void convertTokenInfo(const From* in, To* out)
{
    static_assert(sizeof in->label + sizeof in->manufacturerID + sizeof in->model +
                          sizeof in->serialNumber ==
                      96,
                  "the four text fields are 96 bytes");
    // Sizes come from the destination, and both layouts declare the same text sizes, so nothing is
    // cut. Fields that only the 64-bit layout has, such as its reserved bytes, keep whatever out
    // held.
    memcpy(out->label, in->label, sizeof out->label);
    memcpy(out->manufacturerID, in->manufacturerID, sizeof out->manufacturerID);
    memcpy(out->model, in->model, sizeof out->model);
    memcpy(out->serialNumber, in->serialNumber, sizeof out->serialNumber);
    using Num = decltype(out->flags);
    out->flags = static_cast<Num>(in->flags);
    out->ulMaxSessionCount = static_cast<Num>(in->ulMaxSessionCount);
    out->ulSessionCount = static_cast<Num>(in->ulSessionCount);
    out->ulMaxRwSessionCount = static_cast<Num>(in->ulMaxRwSessionCount);
    out->ulRwSessionCount = static_cast<Num>(in->ulRwSessionCount);
    out->ulMaxPinLen = static_cast<Num>(in->ulMaxPinLen);
    out->ulMinPinLen = static_cast<Num>(in->ulMinPinLen);
    out->ulTotalPublicMemory = static_cast<Num>(in->ulTotalPublicMemory);
    out->ulFreePublicMemory = static_cast<Num>(in->ulFreePublicMemory);
    out->ulTotalPrivateMemory = static_cast<Num>(in->ulTotalPrivateMemory);
    out->ulFreePrivateMemory = static_cast<Num>(in->ulFreePrivateMemory);
    out->hardwareVersion = in->hardwareVersion;
    out->firmwareVersion = in->firmwareVersion;
    memcpy(out->utcTime, in->utcTime, sizeof out->utcTime);
}

} // namespace

int tokenInfoConvert32to64(const TokenInfo32* in, TokenInfo64* out)
{
    if (in == nullptr || out == nullptr)
        return -1;
    convertTokenInfo(in, out);
    return 0;
}

int tokenInfoConvert64to32(const TokenInfo64* in, TokenInfo32* out)
{
    if (in == nullptr || out == nullptr)
        return -1;
    convertTokenInfo(in, out);
    return 0;
}

int getOSversion_Linux(char* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    ScopedFile issue(fopen("/etc/issue", "r"));
    if (issue)
    {
        char line[4096];
        while (fgets(line, sizeof line, issue.get()) != nullptr)
        {
            // Each line goes after what the buffer already holds, so the caller's text must be
            // NUL-terminated; reading stops once only the terminator's byte is left.
            size_t used = strnlen(buffer, capacity);
            if (used + 1 >= capacity)
                break;
            snprintf(buffer + used, capacity - used, "%s", line);
        }
    }
    size_t len = strnlen(buffer, capacity);
    // A buffer with no terminator within capacity gives up its last byte to one.
    if (len == capacity)
        buffer[--len] = '\0';
    // The text ends at its first backslash or newline: a line 'Name \l' followed by its newline
    // leaves 'Name '.
    for (size_t i = 0; i < len; ++i)
    {
        if (buffer[i] == '\\' || buffer[i] == '\n')
            buffer[i] = '\0';
    }
    return 1;
}

int GetOSLanguage(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    char last[4096] = {0};
    ScopedPipe pipe(popen("cat /tmp/.language", "r"));
    if (pipe)
    {
        char line[4096];
        // Each line read replaces the one before, so only the last line decides the name.
        while (fgets(line, sizeof line, pipe.get()) != nullptr)
        {
            printf("+DEBUG: PlatformApi GetOSLanguage() line = %s \n", line);
            snprintf(last, sizeof last, "%s", line);
        }
    }
    const char* name = "1033.qm";
    // Only five characters are compared, so 'zh_CN.UTF-8' matches; any other text, or an
    // unreadable file, keeps 1033.qm.
    if (strncmp(last, "en_US", 5) == 0)
        name = "1033.qm";
    else if (strncmp(last, "zh_CN", 5) == 0)
        name = "2052.qm";
    else if (strncmp(last, "zh_TW", 5) == 0)
        name = "1028.qm";
    // Every name is seven characters, so eight bytes hold it with its terminator, and the caller's
    // buffer needs at least that much room.
    snprintf(buffer, 8, "%s", name);
    printf("+DEBUG: PlatformApi GetOSLanguage() szLanguageQMFileName = %s \n", buffer);
    fflush(stdout);
    return 0;
}
