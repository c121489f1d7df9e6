// Diagnostic log: one line per call, appended to a file in the brand's log
// directory under /tmp, and only when that directory already exists.
#pragma once

class ZVLog
{
public:
    ZVLog() {}

    // Appends to zv_log.log: the key manager's own code and the common runtime.
    static void WriteLog(unsigned long level, const char* file, long line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Appends to zvdaemon_log.log: the daemon's own code and the web bridge.
    static void DaemonWriteLog(unsigned long level, const char* file, long line, const char* format,
                               ...) __attribute__((format(printf, 4, 5)));

    // The brand's log directory, "/tmp/qozv<brand>", without trailing slash.
    static const char* directory();
};
