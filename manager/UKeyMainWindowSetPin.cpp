// The set-PIN request: a question box that asks the user to replace a key's
// initial PIN, then the UI extension's set-PIN dialog.
#include "UKeyMainWindow.h"

#include "KeyAccess.h"
#include "ManagerCodes.h"
#include "ManagerLog.h"
#include "Pkcs11SlotManager.h"
#include "UKeyManager.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUKeyManagerToolsUtils.h"
#include "common_function.h"

using namespace mgrcode;

// Opens the key by name, and asks only while its PIN record says the PIN was never changed. The
// key is closed on every path once it has opened. A key whose PIN was already changed returns 0
// without any question.
uint64_t UKeyMainWindow::showSetPinDialog(const char* deviceName, const char* messageKey)
{
    OpenedKey key;
    getDeviceHandleByName(key.out(), deviceName);
    if (!key)
        return kFailure;
    PinInfo info;
    uint64_t result = 0;
    if (key.readPinInfo(info) != 0)
        result = kFailure;
    else if (info.isChanged == 0)
    {
        // Any answer other than 1 counts as declining.
        if (MessageBox(this, messageKey, "MessageBox_Title_Notice", 0x31, "Set_Pin_Btn") != 1)
            result = kSetCancelled;
        else
        {
            result = fn_ZVUIEx_SetPin(key.get(), 1);
            // Reports the dialog's result together with the count from the PIN record read before
            // the dialog.
            showPinResult(PinDialogKind::SetRequest, result, info.reportedCount);
        }
    }
    DLG_LOG(0xF000, "ZVToken_CloseDevice.");
    key.close();
    DLG_LOG(0xF000, "leave showSetPinDialog dwRet=%lx", result);
    return result;
}

// On failure the name is only logged and no request is made.
void UKeyMainWindow::slot_setPinBySlotID(int slotID)
{
    DLG_LOG(0xF000, "enter slot_setPinBySlotID:%d", slotID);
    char name[ZV_MAX_PATH] = {0};
    if (SlotManagerGetSlotName(slotID, name) != 0)
    {
        DLG_LOG(0x1000, "slot_setPinBySlotID->SlotManagerGetSlotName szDevName=%s", name);
        return;
    }
    // Terminated whatever SlotManagerGetSlotName wrote.
    name[sizeof name - 1] = '\0';
    showSetPinDialog(name, "Device_Not_Set_Password");
}

void UKeyMainWindow::slot_showSetPinDialog(const char* szDeviceName)
{
    DLG_LOG(0xF000, "enter slot_showSetPinDialog DeviceName=%s", szDeviceName ? szDeviceName : "");
    // A null name is passed on as it is; the log line alone substitutes "".
    showSetPinDialog(szDeviceName, "Device_Not_Set_Password");
    DLG_LOG(0xF000, "leave slot_showSetPinDialog.");
}
