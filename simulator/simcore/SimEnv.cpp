/*
 * Reads the simulator's environment switches afresh on each call and gives the wall-clock time.
 * simDir uses ZVSIM_DIR when it is set and otherwise finds a SimKeys folder from the path of the
 * loaded library. injectedFailure scans the ZVSIM_FAIL entries and keeps a call count per entry in
 * a process-wide map guarded by a mutex. enumLag turns ZVSIM_ENUM_LAG into either a call count or
 * a millisecond window.
 */
#include "SimEnv.h"

#include "SimText.h"

#include <dlfcn.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace zvsim
{

std::string SimEnv::simDir()
{
    const char* env = getenv("ZVSIM_DIR");
    if (env && *env)
        return env;
    // The staged or installed tree: <root>/Librarys/<stand-in>.so next to
    // <root>/SimKeys/, so that the stand-ins work without any variable set.
    Dl_info info;
    // dladdr on one of this library's own functions gives the path of the shared object that holds
    // it, whatever the working directory is.
    if (dladdr(reinterpret_cast<void*>(&SimEnv::simDir), &info) && info.dli_fname)
    {
        std::string path = info.dli_fname;
        const size_t libSlash = path.rfind('/');
        if (libSlash != std::string::npos)
        {
            path.erase(libSlash); // .../Librarys
            const size_t rootSlash = path.rfind('/');
            // Example: /opt/sim/Librarys/lib.so becomes /opt/sim/Librarys after the first erase,
            // then /opt/sim, which gives /opt/sim/SimKeys; /Librarys/lib.so leaves an empty path
            // and so gives ./SimKeys.
            path.erase(rootSlash == std::string::npos ? 0 : rootSlash);
            return (path.empty() ? std::string(".") : path) + "/SimKeys";
        }
    }
    // This path is relative to the working directory and is used when dladdr gives no usable file
    // name.
    return "SimKeys";
}

bool SimEnv::injectedFailure(const char* exportName, uint64_t& code)
{
    const char* env = getenv("ZVSIM_FAIL");
    if (!env || !*env)
        return false;
    const std::string spec = env;
    const size_t nameLen = strlen(exportName);
    size_t pos = 0;
    while (pos < spec.size())
    {
        // Entries are separated by ';' or ','; an empty entry has no '=' and is skipped.
        size_t end = spec.find_first_of(";,", pos);
        if (end == std::string::npos)
            end = spec.size();
        const std::string item = spec.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = item.find('=');
        // The name must equal the whole text before '=', so an export whose name is only a prefix
        // of another's never matches; an item without '=' never matches either.
        if (eq != nameLen || item.compare(0, eq, exportName) != 0)
            continue;
        std::string value = item.substr(eq + 1);
        uint64_t limit = 0; // 0: every call
        const size_t star = value.find('*');
        if (star != std::string::npos)
        {
            // A malformed number ends the whole scan with false; later entries for the same name
            // are not tried.
            if (!SimText::parseU64(value.substr(star + 1), limit))
                return false;
            value.erase(star);
        }
        uint64_t parsed = 0;
        if (!SimText::parseU64(value, parsed))
            return false;
        if (limit != 0)
        {
            // Calls counted per process and per entry of the variable.
            static std::mutex mutex;
            static std::map<std::string, uint64_t> calls;
            std::lock_guard<std::mutex> lock(mutex);
            // Calls are counted by the whole entry text. With Foo=5*2, the first two calls answer
            // 5 and the third call gets false. The count keeps growing past the limit.
            if (++calls[item] > limit)
                return false;
        }
        code = parsed;
        return true;
    }
    return false;
}

SimEnv::EnumLag SimEnv::enumLag()
{
    EnumLag lag;
    const char* env = getenv("ZVSIM_ENUM_LAG");
    if (!env || !*env)
        return lag;
    std::string value = env;
    // The suffix needs at least one digit before it. '250ms' sets ms=250 and '3' sets calls=3; a
    // bare 'ms' fails to parse and leaves both fields at zero.
    const bool ms = value.size() > 2 && value.compare(value.size() - 2, 2, "ms") == 0;
    if (ms)
        value.erase(value.size() - 2);
    uint64_t n = 0;
    if (SimText::parseU64(value, n))
        (ms ? lag.ms : lag.calls) = n;
    return lag;
}

int64_t SimEnv::nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec is below one billion, so dividing it by a million adds 0 to 999 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace zvsim
