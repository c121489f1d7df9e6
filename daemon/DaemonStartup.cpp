/*
 * Starts the daemon. It exits at once when another instance runs, installs a handler that only
 * sets the exit flag and resolves the paths. InitResource then loads the three libraries, builds
 * the slot table, fetches the CCID records, reads the settings and starts the threads. After that,
 * main hands control to the Qt event loop. Any failure before the event loop ends the program with
 * a code.
 */
#include "DaemonStartup.h"

#include "DaemonLog.h"
#include "EnumerationPass.h"
#include "IdleLockCheck.h"
#include "Language.h"
#include "Pkcs11SlotManager.h"
#include "UsbHotplug.h"
#include "UsbKeyCount.h"
#include "ZVBrand.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUtil_fundef.h"
#include "common_function.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

bool g_canAutoShowUkeyManagerTool = false;
uint64_t g_dwEnumInfoCount = 0;
std::unique_ptr<unsigned char[]> g_pEnumInfo;

namespace
{

// Writes the signal line with nothing but async-signal-safe calls.
void writeSignalLine(int signum)
{
    // The prefix is 36 characters; with up to 10 digits, a sign and the newline, the finished line
    // needs at most 48 of the 64 bytes.
    char line[64] = "+DEBUG: main receSignal(). signum = ";
    size_t len = std::strlen(line);
    char digits[12];
    size_t n = 0;
    // Negating in unsigned arithmetic keeps INT_MIN in range. Digits come out least significant
    // first, e.g. 15 gives '5' then '1', and the loop below writes them back as "15".
    unsigned value =
        signum < 0 ? 0u - static_cast<unsigned>(signum) : static_cast<unsigned>(signum);
    do
    {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof(digits));
    if (signum < 0)
        line[len++] = '-';
    while (n > 0)
        line[len++] = digits[--n];
    line[len++] = '\n';
    ssize_t ignored = write(STDOUT_FILENO, line, len);
    (void)ignored;
}

} // namespace

void receSignal(int signum)
{
    writeSignalLine(signum);
    g_nThreadExit = 1;
}

uint64_t getSystemSupportDeviceInfo()
{
    // The first call, with no buffer, only asks for the record count. The second call below fills
    // a buffer sized from that count, e.g. 3 records take 3 * 780 = 2340 zero-filled bytes.
    ZV_RV ret = ZVToken_GetCCIDDeviceInfoFromConfigFile(nullptr, &g_dwEnumInfoCount);
    if (ret != 0)
        return ret;
    // Drops any earlier records, so with a count of 0 the second call gets a null buffer.
    g_pEnumInfo.reset();
    if (g_dwEnumInfoCount != 0)
    {
        // The count comes from the kernel's configuration file: refuse one
        // whose size would overflow or is beyond any real configuration.
        if (g_dwEnumInfoCount > CCID_DEVICE_INFO_MAX_COUNT)
        {
            DAEMON_LOG(0x4000, "CCID device count %llu out of range",
                       static_cast<unsigned long long>(g_dwEnumInfoCount));
            return ZV_DAEMON_ERR_INTERNAL;
        }
        g_pEnumInfo.reset(
            new (std::nothrow) unsigned char[g_dwEnumInfoCount * CCID_DEVICE_INFO_SIZE]());
        if (!g_pEnumInfo)
            return ZV_DAEMON_ERR_INTERNAL;
    }
    return ZVToken_GetCCIDDeviceInfoFromConfigFile(g_pEnumInfo.get(), &g_dwEnumInfoCount);
}

uint64_t InitResource()
{
    if (!LoadZVUtilLib())
    {
        DAEMON_LOG(0xF000, "LoadZVUtilLib() failed!");
        return ZV_DAEMON_ERR_LIBRARY;
    }
    if (!LoadZVTokenLib(1))
    {
        DAEMON_LOG(0x4000, "LoadZVTokenLib() Failed!");
        return ZV_DAEMON_ERR_LIBRARY;
    }
    // The daemon never shows a dialog, but does not run without the library.
    if (!LoadZVUIExtendLib())
    {
        DAEMON_LOG(0x4000, "LoadZVUIExtendLib() Failed!");
        return ZV_DAEMON_ERR_LIBRARY;
    }
    const uint64_t tableResult = SlotManagerInitialize();
    if (tableResult != 0)
        return tableResult;
    const uint64_t ccidResult = getSystemSupportDeviceInfo();
    if (ccidResult != 0)
        return ccidResult;

    getLanguageFileName(g_szLanguageQmFileName);
    // Stored before any thread is started, so every enumeration pass that reads it sees the final
    // value.
    g_canAutoShowUkeyManagerTool =
        ZVUtil_GetIniUIntA("UkeyManage", "ShowUKeyManagerToolWhenInsertDev", 0,
                           g_szConfigFilePath) != 0;
    runEnumDevice();
    runThreadLinuxKernelEvent();
    runThreadIdleLockCheck();
    runThreadEnumDevice(static_cast<int>(g_nPostions_init));
    return 0;
}

int ZVUKeyDaemon_main(int argc, char* argv[])
{
    parse_commandline(argc, argv);

    // Only one daemon per installation; nothing has been created yet.
    int otherPid = 0;
    if (findpid_selfProcess(&otherPid, ZV_DAEMON_PATH) == 1)
    {
        std::printf("+DEBUG: main proess_id(%d) already exist\n", otherPid);
        return 0;
    }

    QCoreApplication app(argc, argv);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = receSignal;
    sigemptyset(&action.sa_mask);
    // All four signals get the same handler with an empty mask and no flags, so SIGINT and SIGQUIT
    // no longer end the process by themselves; they only set g_nThreadExit.
    for (int signum : {SIGINT, SIGQUIT, SIGABRT, SIGSYS})
        sigaction(signum, &action, nullptr);

    if (initSystemPath(g_szLanguageDirPath, g_szConfigFilePath) != 0)
    {
        MAIN_LOG(0xF000, "Can't Init SystemPath!");
        return 0;
    }
    const uint64_t result = InitResource();
    if (result != 0)
    {
        MAIN_LOG(0xF000, "InitLibrary() failed!");
        // Daemon codes such as 0x10000006 fit in an int, so main returns them unchanged.
        return static_cast<int>(result);
    }
    MAIN_LOG(0xF000, "g_nThreadExit %d", g_nThreadExit.load());
    return app.exec();
}
