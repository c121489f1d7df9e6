// Log lines of the key manager, with the source names its modules have always
// written: "main" for the start-up, "NEWUKeyManagerToolsDlg" for the main
// window and its threads, "UKeyManager" for the PIN operations.
#pragma once

#include "ZVLog.h"

#define MAIN_LOG(level, ...) ZVLog::WriteLog(level, "main", __LINE__, __VA_ARGS__)
#define DLG_LOG(level, ...) ZVLog::WriteLog(level, "NEWUKeyManagerToolsDlg", __LINE__, __VA_ARGS__)
#define UKM_LOG(level, ...) ZVLog::WriteLog(level, "UKeyManager", __LINE__, __VA_ARGS__)
