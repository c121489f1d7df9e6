// The device daemon: start-up and resources, USB hot-plug watching, key
// enumeration into the shared slot table, desktop notifications and the start
// of the key manager.
//
// The daemon's main thread only runs an idle Qt event loop. One thread blocks
// in libusb for hot-plug events; every event (and the start-up) runs one
// enumeration pass on a thread of its own; passes may overlap and share only
// g_dwDevCount.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

// Positions an enumeration pass is started with (EnumPosition).
extern const uint64_t g_nPostions_init; // 1: start-up
extern const uint64_t g_nPostions_add;  // 2: a key arrived
extern const uint64_t g_nPostions_del;  // 3: a key left

// The daemon's count of attached keys; never below 0.
extern std::atomic<uint64_t> g_dwDevCount;
// ShowUKeyManagerToolWhenInsertDev is non-zero: a key manager started for a new
// key shows its window.
extern bool g_canAutoShowUkeyManagerTool;
// The token kernel's CCID device records (780 bytes each), fetched once at
// start-up and kept, unread, for the life of the process.
extern uint64_t g_dwEnumInfoCount;
extern std::unique_ptr<unsigned char[]> g_pEnumInfo;
// The device handle of the last key opened for a PIN dialog.
extern uint64_t g_szHandles;

// The daemon's start request for the key manager; each starter thread owns
// its copy.
struct ManagerToolRequest
{
    uint64_t operation; // 2: start the key manager unless it runs; else only look
    bool show;          // true: with its window shown; false: hidden ("-sys")
};

// Result codes of the daemon's own checks.
constexpr uint64_t ZV_DAEMON_ERR_INTERNAL = 0x10000002;
constexpr uint64_t ZV_DAEMON_ERR_LIBRARY = 0x10000006;
constexpr uint64_t ZV_DAEMON_ERR_BAD_SLOT = 0x10000007;

constexpr uint64_t CCID_DEVICE_INFO_SIZE = 780;
// More CCID records than any configuration file lists: a larger count is taken
// as a broken answer rather than allocated.
constexpr uint64_t CCID_DEVICE_INFO_MAX_COUNT = 4096;
// How often the key manager starter looks for a running key manager before it
// gives up.
constexpr int MANAGER_TOOL_MAX_CHECKS = 10;

// The whole program: start-up, then the idle event loop. Returns main's result.
int ZVUKeyDaemon_main(int argc, char* argv[]);

// Handler of SIGINT, SIGQUIT, SIGABRT and SIGSYS: sets the exit flag.
void receSignal(int signum);
// Binds the libraries, creates the slot table, reads the settings, counts the
// keys present and starts the hot-plug thread and the first pass; 0 on success.
uint64_t InitResource();
// Adds the supported keys present now to g_dwDevCount.
void runEnumDevice();
// Steps of InitResource on their own: the CCID device records.
uint64_t getSystemSupportDeviceInfo();

// Thread starters; 0 when the thread runs.
int runThreadLinuxKernelEvent();
int runThreadEnumDevice(int position);

// Thread bodies.
int threadLinuxKernelDeviceHotplugEvent();
int threadEnumDevice(const uint64_t* pPosition);
int startOrStopUkeyManagerTool(const ManagerToolRequest* request);

// Posts one desktop notification whose body is the translation of `key`.
void sendSystemNotification(const QString& key);

// Unused by both programs; kept for the callers that expect them.
int receSignal_ShowDialog(int signum);
int runThreadShowDialog();
void sendSignalBack(uint64_t code, int value);
uint64_t call_ZVUIEx_VerifyPin(uint64_t pinType);
uint64_t call_ZVUIEx_ChangePin(uint64_t pinType);

// Pieces of the above, exposed for tests.

// Running key managers in `pgrep` output: the non-blank pieces between
// carriage returns and line feeds, up to the first NUL byte.
int countRunningProcesses(const QByteArray& pgrepOutput);
// The slot number the token kernel gave, checked as the 64-bit value it is:
// 0 with *slot set for 0 to 3, else ZV_DAEMON_ERR_BAD_SLOT.
uint64_t checkedSlotNumber(uint64_t kernelSlot, int* slot);
// g_dwDevCount - 1 unless it is 0 already; the new value.
uint64_t decrementDevCountIfAboveZero();
// The launch script beside the key manager's installed path.
QString managerToolScriptPath();
