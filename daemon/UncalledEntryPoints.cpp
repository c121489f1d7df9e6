/*
 * Opens the single attached key and runs the UI extension library's PIN verify or change dialog on
 * it, keeping the handle in g_szHandles. The other entry points return 0 or do nothing.
 */
#include "UncalledEntryPoints.h"

#include "DaemonLog.h"
#include "DetachedThread.h"
#include "EnumerationPass.h"
#include "ZVTokenExp_fundef.h"
#include "ZVUIExtend_fundef.h"

#include <QCoreApplication>

uint64_t g_szHandles = 0;

namespace
{

uint64_t openAndRunPinDialog(uint64_t pinType, bool change)
{
    g_szHandles = 0;
    ZVHANDLE keyList[KEY_LIST_CAPACITY] = {};
    uint64_t count = KEY_LIST_CAPACITY;
    ZV_RV ret = ZVToken_EnumDevice(&count, keyList);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_EnumDevice() failed dwRet=%x",
                   static_cast<unsigned>(ret));
        return ret;
    }
    // Zero or several keys are refused with 0x10000001 before any key is opened.
    if (count != 1)
        return 0x10000001;
    ret = ZVToken_OpenDeviceByHandle(keyList[0]);
    if (ret != 0)
    {
        DAEMON_LOG(0x1000, "threadEnumDevice()->ZVToken_OpenDeviceByHandle failed ,dwRet=%x",
                   static_cast<unsigned>(ret));
        return ret;
    }
    // Keeps the handle as an integer after the device is closed; it is cleared only at the start
    // of the next call.
    g_szHandles = reinterpret_cast<uint64_t>(keyList[0]);
    ret = change ? fn_ZVUIEx_ChangePin(keyList[0], pinType)
                 : fn_ZVUIEx_VerifyPin(keyList[0], pinType);
    ZVToken_CloseDevice(keyList[0]);
    return ret;
}

} // namespace

// Qt runs an application's event loop on the main thread only: started
// elsewhere, exec() refuses and returns at once.
int threadApplicaqtionExec()
{
    return QCoreApplication::exec();
}

int runThreadApplicaqtionExec()
{
    // Returns 0 whether or not the thread could be started.
    startDetached(threadApplicaqtionExec);
    return 0;
}

int receSignal_ShowDialog(int signum)
{
    (void)signum;
    MAIN_LOG(0xF000, " main receSignal_ShowDialog().");
    return runThreadShowDialog();
}

int runThreadShowDialog()
{
    return 0;
}

void sendSignalBack(uint64_t code, int value)
{
    (void)code;
    (void)value;
}

uint64_t call_ZVUIEx_VerifyPin(uint64_t pinType)
{
    return openAndRunPinDialog(pinType, false);
}

uint64_t call_ZVUIEx_ChangePin(uint64_t pinType)
{
    return openAndRunPinDialog(pinType, true);
}
