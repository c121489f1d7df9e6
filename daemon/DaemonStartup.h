// The daemon's program entry: single-instance check, signal handlers, the
// maker's libraries, the slot table, the few settings it reads, and the start
// of the hot-plug thread and of the first enumeration pass.
#pragma once

#include <cstdint>
#include <memory>

// ShowUKeyManagerToolWhenInsertDev is non-zero: a key manager started for a new
// key shows its window.
extern bool g_canAutoShowUkeyManagerTool;
// The token kernel's CCID device records (780 bytes each), fetched once at
// start-up and kept, unread, for the life of the process.
extern uint64_t g_dwEnumInfoCount;
extern std::unique_ptr<unsigned char[]> g_pEnumInfo;

// Result codes of the daemon's own checks.
constexpr uint64_t ZV_DAEMON_ERR_INTERNAL = 0x10000002;
constexpr uint64_t ZV_DAEMON_ERR_LIBRARY = 0x10000006;

constexpr uint64_t CCID_DEVICE_INFO_SIZE = 780;
// More CCID records than any configuration file lists: a larger count is taken
// as a broken answer rather than allocated.
constexpr uint64_t CCID_DEVICE_INFO_MAX_COUNT = 4096;

// The whole program: start-up, then the idle event loop. Returns main's result.
int ZVUKeyDaemon_main(int argc, char* argv[]);

// Handler of SIGINT, SIGQUIT, SIGABRT and SIGSYS: sets the exit flag.
void receSignal(int signum);
// Binds the libraries, creates the slot table, reads the settings, counts the
// keys present and starts the hot-plug thread and the first pass; 0 on success.
uint64_t InitResource();
// Steps of InitResource on their own: the CCID device records.
uint64_t getSystemSupportDeviceInfo();
