// Journals of the stand-ins' calls, for tests: the file named by an
// environment variable (ZVSIM_UI_JOURNAL, ZVSIM_SKF_JOURNAL) gets one line
// per call. A journal line never holds a PIN.
#pragma once

#include <string>

namespace zvsim
{

class SimJournal
{
public:
    // Appends line and a newline to the file that envName names; nothing when
    // the variable is unset or empty.
    static void append(const char* envName, const std::string& line);
};

} // namespace zvsim
