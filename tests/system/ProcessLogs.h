// The programs' log files as a whole-program test reads them: the lines one
// process wrote, and the brand's log directory, which a test run owns.
#pragma once

#include <QString>

namespace ProcessLogs
{

// The path of a log file in the brand's log directory.
QString path(const char* file);

// The lines process `pid` wrote into `file`, each with its newline.
QString linesOf(const char* file, qint64 pid);

// Creates the log directory for this run. False, with the reason in *why,
// when it exists already: a system of this brand logs there, and its logs are
// not the test's to read or remove.
bool claimDirectory(QString* why);
void removeDirectory();

// After a case: shows the files when it failed, then removes them.
void showIfFailedAndRemove(bool failed);

} // namespace ProcessLogs
