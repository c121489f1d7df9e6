// The environment switches of the stand-ins. They are read at every call, so
// a test may set them before or after loading a stand-in.
//
//   ZVSIM_DIR       folder of the simulated keys (keys/ and state/); default:
//                   SimKeys/ beside the folder that holds the stand-in
//   ZVSIM_FAIL      "Name=code[*count];..." makes the named export answer code
//                   (for its first count calls in the process when given)
//   ZVSIM_ENUM_LAG  "N" (the first N enumerations of a process see no key) or
//                   "Nms" (a key attached less than N ms ago is not seen)
#pragma once

#include <cstdint>
#include <string>

namespace zvsim
{

class SimEnv
{
public:
    static std::string simDir();

    // True when ZVSIM_FAIL names this export; code is the answer to give.
    static bool injectedFailure(const char* exportName, uint64_t& code);

    struct EnumLag
    {
        uint64_t calls = 0;
        uint64_t ms = 0;
    };
    static EnumLag enumLag();

    // Milliseconds of the wall clock (comparable across processes).
    static int64_t nowMs();
};

} // namespace zvsim
