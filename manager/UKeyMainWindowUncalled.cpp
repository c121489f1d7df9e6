// Entry points of the main window offered for callers outside it, which the
// rest of the system does not call: the emitting wrappers beside the two the
// update passes use, the mutex set-up, the configuration read and the
// watcher's starter (both also used by initDialog), and the online upgrade.
#include "UKeyMainWindow.h"

#include "DeviceNames.h"
#include "KeyListUpdate.h"
#include "ManagerConfig.h"
#include "ManagerLog.h"

#include <system_error>

void UKeyMainWindow::sendSignal_addCertNodeToUI(int role, const char* szDeviceName)
{
    emit signal_addCertNodeToUI(role, internDeviceName(szDeviceName));
}

void UKeyMainWindow::sendSignal_displayButton(bool bShow, ulong dwButtonFlag)
{
    emit signal_displayButton(bShow, dwButtonFlag);
}

void UKeyMainWindow::sendSignal_openWebBank()
{
    emit signal_openWebBank();
}

void UKeyMainWindow::sendSignal_verifyPinForSign()
{
    emit signal_verifyPinForSign();
}

void UKeyMainWindow::sendSignal_setPinBySlotID(int slotID)
{
    emit signal_setPinBySlotID(slotID);
}

void UKeyMainWindow::sendSignal_showSetPinDialog(const char* szDeviceName)
{
    emit signal_showSetPinDialog(internDeviceName(szDeviceName));
}

void UKeyMainWindow::sendSignal_selectSpecifiedNode(int index)
{
    emit signal_selectSpecifiedNode(index);
}

// g_mutexEnumDeviceNew and g_mutexDeviceEventNew are std::mutex objects with
// the process's lifetime: ready before any thread starts and never torn down,
// so a pass still holding one at exit does not meet a destroyed mutex.
int UKeyMainWindow::initThreadMutex()
{
    return 0;
}

int UKeyMainWindow::destroyThreadMutex()
{
    return 0;
}

uint64_t UKeyMainWindow::initConfigFileParameter()
{
    g_dwIniForceModifyPin = configUInt("ZVTokenInfo", "ForcedModifyPIN", 0);
    return 0;
}

int UKeyMainWindow::runThreadWaitForSlotChanged()
{
    // One watcher per window: the destructor joins it before the slot table
    // is released, and a std::thread that still runs must not be replaced.
    if (m_watcher.joinable())
        return 0;
    try
    {
        m_watcher = std::thread(threadWaitForSlotChangedNew, nullptr);
    }
    catch (const std::system_error& e)
    {
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    return 0;
}

void UKeyMainWindow::slot_upgradeOnline()
{
    DLG_LOG(0x1000, "upgradeOnline unrealized---");
}
