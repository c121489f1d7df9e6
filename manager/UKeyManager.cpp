/*
 * Runs the UI extension's PIN dialogs on the key of the selected tree node and turns their results
 * into messages. openSelectedKeyForPin opens the key through the main window and checks its PIN
 * record. Each slot then runs one dialog and passes the result code to showPinResult, which maps
 * it through pinResultMessage to a language key and a box type. The record's reportedCount is
 * carried from the read to the success message.
 */
#include "UKeyManager.h"
#include "ui_UKeyMainWindow.h"

#include "KeyAccess.h"
#include "Language.h"
#include "ManagerCodes.h"
#include "ManagerLog.h"
#include "MessageFormat.h"
#include "UKeyMainWindow.h"
#include "ZVUIExtend_fundef.h"
#include "ZVUKeyManagerToolsUtils.h"
#include "common_function.h"

namespace
{

using namespace mgrcode;

// The PIN type passed to each UI-extension PIN dialog here.
constexpr uint32_t kUserPin = 1;
const QString kTitle = QStringLiteral("MessageBox_Title_Notice");

void notice(const char* key, uint32_t type)
{
    DisplayMsg(QString::fromUtf8(key), kTitle, type, 0);
}

// Opens the selected node's key and reads its PIN record. False, with nothing
// shown, when nothing is selected, the key does not open or the record cannot
// be read; false after the message when the key must be formatted first or its
// PIN is locked.
bool openSelectedKeyForPin(OpenedKey& key, PinInfo& info)
{
    auto* window = qobject_cast<UKeyMainWindow*>(g_hWndNew);
    if (!window)
        return false;
    window->getDeviceHandleBySelectedNode(key.out());
    if (!key || key.readPinInfo(info) != 0)
        return false;
    // This is checked before the retry count, so a key that is not formatted reports
    // InitToken_Needed even when its count is also 0.
    if (info.isInitialized == 0)
    {
        notice("InitToken_Needed", 0x10);
        return false;
    }
    if (info.currentRetryCount == 0)
    {
        notice("Pin_Locked", 0x10);
        return false;
    }
    return true;
}

} // namespace

PinResultMessage pinResultMessage(PinDialogKind kind, uint64_t result)
{
    switch (kind)
    {
    case PinDialogKind::Change:
        if (result == 0)
            return {"ChangePin_Success", 0x40};
        // The cancel codes of both the change and the set dialog are silent here, because
        // slot_changePin reports either dialog as Change.
        if (result == kFailure || result == kChangeCancelled || result == kSetCancelled)
            return {nullptr, 0};
        if (result == kPinLocked)
            return {"Pin_Locked", 0x10};
        return {"ChangePin_Failed", 0x10};
    case PinDialogKind::Verify:
        if (result == 0)
            return {"SignatureTest_Success", 0x40};
        if (result == kFailure || result == kVerifyCancelled)
            return {nullptr, 0};
        if (result == kPinLocked)
            return {"Pin_Locked", 0x10};
        return {"VerifyPin_Failed", 0x10};
    case PinDialogKind::SetRequest:
        if (result == 0)
            return {"ChangePin_Success", 0x40};
        if (result == kSetCancelled)
            return {nullptr, 0};
        // Every other code, kPinLocked included, reports SetPin_Failed.
        return {"SetPin_Failed", 0x10};
    }
    return {nullptr, 0};
}

void showPinResult(PinDialogKind kind, uint64_t result, uint8_t reportedCount)
{
    const PinResultMessage m = pinResultMessage(kind, result);
    if (!m.key)
        return;
    // Only the success text has a count to fill, so it is translated here. Every other key goes
    // untranslated to the box, which translates keys itself.
    if (qstrcmp(m.key, "ChangePin_Success") == 0)
    {
        const QString format =
            Language_LoadString(QString::fromUtf8(m.key), g_szLanguageQmFileName);
        DisplayMsg(formatTranslated(format, int(reportedCount)), kTitle, m.type, 0);
        return;
    }
    notice(m.key, m.type);
}

CUKeyManager::CUKeyManager(Ui::UKeyMainWindow* form, QObject* parent) : QObject(parent)
{
    connect(form->pushButton_ChangePin, &QPushButton::clicked, this, &CUKeyManager::slot_changePin);
}

void CUKeyManagerDeleter::operator()(CUKeyManager* manager) const
{
    delete manager;
}

void CUKeyManager::slot_changePin()
{
    OpenedKey key;
    PinInfo info;
    if (!openSelectedKeyForPin(key, info))
        return;
    UKM_LOG(0x1000, "pin_Info.isChanged %d", int(info.isChanged));
    uint64_t r;
    // isChanged picks the dialog: the change dialog once the PIN has been changed, otherwise the
    // set dialog.
    if (info.isChanged)
        r = fn_ZVUIEx_ChangePin(key.get(), kUserPin);
    else
    {
        r = fn_ZVUIEx_SetPin(key.get(), kUserPin);
        UKM_LOG(0x1000, "call fn_ZVUIEx_SetPin %lx", r);
    }
    showPinResult(PinDialogKind::Change, r, info.reportedCount);
}

void CUKeyManager::slot_verifyPinForSign()
{
    OpenedKey key;
    PinInfo info;
    if (!openSelectedKeyForPin(key, info))
        return;
    UKM_LOG(0xF000, "slot_verifyPin()");
    const uint64_t r = fn_ZVUIEx_VerifyPin(key.get(), kUserPin);
    showPinResult(PinDialogKind::Verify, r, info.reportedCount);
}
