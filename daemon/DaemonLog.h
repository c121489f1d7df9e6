// The daemon's log lines go to zvdaemon_log.log: the program entry logs under
// the source name "main", everything else under "ZVUKeyDaemon".
#pragma once

#include "ZVLog.h"

#define MAIN_LOG(level, ...) ZVLog::DaemonWriteLog(level, "main", __LINE__, __VA_ARGS__)
#define DAEMON_LOG(level, ...) ZVLog::DaemonWriteLog(level, "ZVUKeyDaemon", __LINE__, __VA_ARGS__)
