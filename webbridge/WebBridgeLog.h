// Every line of the web bridge goes to the daemon log file under one source
// name. No line ever carries a PIN or the text of a request.
#pragma once

#include "ZVLog.h"

#define WEBBRIDGE_LOG(...) ZVLog::DaemonWriteLog(0xF000, "ZVWebSocketServer", __LINE__, __VA_ARGS__)
