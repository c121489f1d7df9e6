// Stand-in for the maker's UI extension: PIN dialogs, the format of a key and
// a message box, acting on the simulated keys (see simulator/README.md).
#include "KernelLink.h"
#include "PinPrompter.h"
#include "SimCodes.h"
#include "SimGuard.h"
#include "SimSession.h"
#include "UIScript.h"
#include "ZVExportStubs.h"
#include "maker/ZVUIExtendApi.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace zvsim;

namespace
{

std::string hex(uint64_t v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Journal line of a finished call, and the call's result.
ZV_RV finish(const std::string& call, ZV_RV rv)
{
    UIScript::journal(call + " result=" + hex(rv));
    return rv;
}

// Every call, failed or not, leaves its journal line.
template <typename F> ZV_RV guarded(const char* name, const std::string& call, F&& body)
{
    return guardedExport<ZV_RV>(name, TK_ERR_INTERNAL, std::forward<F>(body),
                                [&](ZV_RV rv, bool injected)
                                { return finish(injected ? call + " injected" : call, rv); });
}

std::string describe(const char* op, ZVHANDLE hDev, uint64_t pinType)
{
    std::string keyId;
    if (KernelLink::keyIdOf(hDev, keyId) != 0)
        keyId = "?";
    return std::string(op) + " key=" + keyId + " pintype=" + std::to_string(pinType);
}

// The attachment a PIN dialog acts on: the key behind the caller's handle as
// it was attached when the dialog started.
struct Attachment
{
    std::string keyId;
    uint64_t serial = 0;
    bool known = false; // serial is set once the first look has found the key
};

// The key behind the handle and its current PIN state, read in a short
// session: no lock is held while a dialog waits for a person. Every look
// after the first also checks that the key is still the attachment that the
// dialog started on: a key pulled out (and perhaps put back) while its dialog
// was open has lost its session, as a real key does.
ZV_RV currentKey(ZVHANDLE hDev, Attachment& at, SimKey& key, PinStatus& status)
{
    if (at.keyId.empty())
    {
        if (ZV_RV rv = KernelLink::keyIdOf(hDev, at.keyId))
            return rv;
    }
    SimSession s;
    const AttachedKey* k = nullptr;
    if (ZV_RV rv = attachedKey(s, at.keyId, k))
        return rv;
    if (!at.known)
    {
        at.serial = k->attachSerial;
        at.known = true;
    }
    else if (k->attachSerial != at.serial)
        return TK_ERR_DEVICE_REMOVED;
    key = k->key;
    status = s.pinStatus(key);
    return TK_OK;
}

// Inside the session that writes the PIN: the same attachment, or what a
// removed device answers.
ZV_RV sameAttachment(SimSession& s, const Attachment& at)
{
    const AttachedKey* k = nullptr;
    if (ZV_RV rv = attachedKey(s, at.keyId, k))
        return rv;
    return k->attachSerial == at.serial ? TK_OK : TK_ERR_DEVICE_REMOVED;
}

// Why a new PIN is refused, or empty when it is acceptable. Lengths are in
// bytes of UTF-8, as the key's PIN buffers hold them.
std::string newPinRefusal(const SecretString& fresh, const SecretString& confirm,
                          const std::string& call)
{
    if (fresh.str() != confirm.str())
    {
        UIScript::journal(call + " refused=confirmation-differs");
        return "The new PIN and its confirmation differ.";
    }
    if (fresh.str().size() < kMinPinLen || fresh.str().size() > kMaxPinLen)
    {
        UIScript::journal(call + " refused=length");
        return "The new PIN must have " + std::to_string(kMinPinLen) + " to " +
               std::to_string(kMaxPinLen) + " bytes (a Chinese character takes 3).";
    }
    return std::string();
}

void reportWrongPin(const std::string& call, uint64_t retriesLeft)
{
    UIScript::journal(call + " wrong-pin retries=" + std::to_string(retriesLeft));
    PinPrompter::notify("Wrong PIN. Tries left: " + std::to_string(retriesLeft));
}

enum class Op
{
    Verify,
    Change,
    Set
};

// One PIN dialog, repeated after a wrong or refused entry until the PIN is
// accepted, the dialog is cancelled or the PIN is locked.
ZV_RV runPinDialog(Op op, ZVHANDLE hDev, uint64_t pinType, const std::string& call)
{
    if (pinType != 1)
        return TK_ERR_NOT_SUPPORTED; // only the user PIN is simulated
    const ZV_RV cancelled = op == Op::Verify   ? UI_CANCEL_VERIFY
                            : op == Op::Change ? UI_CANCEL_CHANGE
                                               : UI_CANCEL_SET;
    const PinPrompter::Kind kind = op == Op::Verify   ? PinPrompter::Kind::Verify
                                   : op == Op::Change ? PinPrompter::Kind::Change
                                                      : PinPrompter::Kind::Set;
    Attachment at;
    for (;;)
    {
        SimKey key;
        PinStatus status;
        if (ZV_RV rv = currentKey(hDev, at, key, status))
            return rv;
        if (status.retries == 0)
            return TK_ERR_PIN_LOCKED;
        if (op == Op::Set && status.changed)
            return TK_ERR_PIN_STATE; // only an initial PIN is set this way

        SecretString current, fresh, confirm;
        switch (PinPrompter::ask(kind, key.deviceName, status.retries, current, fresh, confirm))
        {
        case PinPrompter::Result::Cancelled:
            return cancelled;
        case PinPrompter::Result::Unavailable:
            return TK_ERR_FAIL;
        case PinPrompter::Result::Answered:
            break;
        }

        std::string refusal;
        uint64_t left = 0;
        PinOutcome outcome = PinOutcome::Failed;
        {
            SimSession s;
            if (!s.ok())
                return TK_ERR_STATE;
            // The key may have left while the dialog was open: nothing is
            // verified or written then.
            if (ZV_RV rv = sameAttachment(s, at))
            {
                UIScript::journal(call + " key-removed");
                return rv;
            }
            if (op != Op::Verify)
                refusal = newPinRefusal(fresh, confirm, call);
            if (!refusal.empty())
                outcome = PinOutcome::Invalid;
            else if (op == Op::Verify)
                outcome = s.verifyPin(key, current.str(), left);
            else if (op == Op::Change)
                outcome = s.changePin(key, current.str(), fresh.str(), left);
            else
                outcome = s.setPin(key, fresh.str());
        }
        switch (outcome)
        {
        case PinOutcome::Ok:
            return TK_OK;
        case PinOutcome::Locked:
            UIScript::journal(call + " wrong-pin retries=0");
            return TK_ERR_PIN_LOCKED;
        case PinOutcome::Incorrect:
            reportWrongPin(call, left);
            continue;
        case PinOutcome::Invalid:
            // Told without the state lock held: the box waits for a person.
            if (!refusal.empty())
                PinPrompter::notify(refusal);
            continue;
        case PinOutcome::NotAllowed:
            return TK_ERR_PIN_STATE;
        case PinOutcome::Failed:
            return TK_ERR_STATE;
        }
    }
}

// The PIN dialog exports differ only in the dialog they run.
ZV_RV pinDialogExport(const char* exportName, const char* callName, Op op, ZVHANDLE hDev,
                      uint64_t pinType)
{
    const std::string call = describe(callName, hDev, pinType);
    return guarded(exportName, call, [&] { return runPinDialog(op, hDev, pinType, call); });
}

} // namespace

#define ZVSIM_CHECK_SIGNATURE(fn) static_assert(std::is_same_v<decltype(&fn), ZVFN_##fn>, #fn)

// Needs no display: the daemon initialises this library too.
ZV_EXPORT uint16_t ZVUIEx_InitCtx(void)
{
    UIScript::journal("InitCtx");
    return 1;
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_InitCtx);

ZV_EXPORT ZV_RV ZVUIEx_FreeCtx(void)
{
    return ZV_OK;
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_FreeCtx);

ZV_EXPORT ZV_RV ZVUIEx_SetParentHwnd(void* hParent)
{
    return guarded("ZVUIEx_SetParentHwnd", "SetParentHwnd",
                   [&]() -> ZV_RV
                   {
                       PinPrompter::setParent(hParent);
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_SetParentHwnd);

ZV_EXPORT ZV_RV ZVUIEx_VerifyPin(ZVHANDLE hDev, uint64_t ulPinType)
{
    return pinDialogExport("ZVUIEx_VerifyPin", "VerifyPin", Op::Verify, hDev, ulPinType);
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_VerifyPin);

ZV_EXPORT ZV_RV ZVUIEx_ChangePin(ZVHANDLE hDev, uint64_t ulPinType)
{
    return pinDialogExport("ZVUIEx_ChangePin", "ChangePin", Op::Change, hDev, ulPinType);
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_ChangePin);

ZV_EXPORT ZV_RV ZVUIEx_SetPin(ZVHANDLE hDev, uint64_t ulPinType)
{
    return pinDialogExport("ZVUIEx_SetPin", "SetPin", Op::Set, hDev, ulPinType);
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_SetPin);

// The format, as a key's own: initialised, the factory user PIN of key.ini
// with all its tries and not yet changed, containers and certificates (and
// the memory store's copies) gone. key.ini stays the factory description, so
// `zvsim restore` gives the key its containers back.
ZV_EXPORT ZV_RV ZVUIEx_InitTokenWithDefConfig(ZVHANDLE hDev, uint64_t ulFlag)
{
    const std::string call =
        describe("InitTokenWithDefConfig", hDev, 1) + " flag=" + std::to_string(ulFlag);
    return guarded("ZVUIEx_InitTokenWithDefConfig", call,
                   [&]() -> ZV_RV
                   {
                       std::string keyId;
                       if (ZV_RV rv = KernelLink::keyIdOf(hDev, keyId))
                           return rv;
                       std::vector<std::string> fields;
                       if (UIScript::active() && UIScript::next("InitTokenWithDefConfig", fields) ==
                                                     UIScript::Answer::Cancel)
                           return TK_ERR_FAIL;
                       uint64_t scripted = 0;
                       if (fields.size() == 1 && fields[0] != "ok" &&
                           SimText::parseU64(fields[0], scripted))
                           return scripted;
                       SimSession s;
                       const AttachedKey* k = nullptr;
                       if (ZV_RV rv = attachedKey(s, keyId, k))
                           return rv;
                       return s.formatKey(*k) ? TK_OK : TK_ERR_STATE;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_InitTokenWithDefConfig);

// Type word: icon in 0xF0 (0x10 error, 0x20 question, 0x30 warning, 0x40
// information), buttons in 0x0F (0 OK, 1 OK and Cancel). Answers 1 for OK,
// 2 for Cancel. The text is a language key or a text; a key is shown in the
// caller's current translation when one is installed.
ZV_EXPORT ZV_RV ZVUIEx_MessageBox(const char* szText, const char* szTitle, uint64_t ulType,
                                  int64_t lFlag)
{
    (void)lFlag;
    const std::string text = szText ? szText : "";
    const std::string title = szTitle ? szTitle : "";
    const std::string call = "MessageBox type=" + hex(ulType) + " title=" + title + " text=" + text;
    return guarded("ZVUIEx_MessageBox", call,
                   [&]() -> ZV_RV
                   {
                       if (UIScript::active())
                       {
                           std::vector<std::string> fields;
                           uint64_t answer = 1;
                           const UIScript::Answer a = UIScript::next("MessageBox", fields);
                           if (a == UIScript::Answer::Cancel)
                               answer = 2;
                           else if (a == UIScript::Answer::Given && !fields.empty())
                               SimText::parseU64(fields[0], answer);
                           return answer;
                       }
                       if (!PinPrompter::guiAvailable())
                           return 1;
                       QMessageBox box(PinPrompter::parentWidget());
                       box.setWindowTitle(QCoreApplication::translate("QObject", title.c_str()));
                       box.setText(QCoreApplication::translate("QObject", text.c_str()));
                       switch (ulType & 0xF0)
                       {
                       case 0x10:
                           box.setIcon(QMessageBox::Critical);
                           break;
                       case 0x20:
                           box.setIcon(QMessageBox::Question);
                           break;
                       case 0x30:
                           box.setIcon(QMessageBox::Warning);
                           break;
                       case 0x40:
                           box.setIcon(QMessageBox::Information);
                           break;
                       default:
                           break;
                       }
                       box.setStandardButtons((ulType & 0x0F) == 1
                                                  ? QMessageBox::Ok | QMessageBox::Cancel
                                                  : QMessageBox::Ok);
                       return box.exec() == QMessageBox::Ok ? 1 : 2;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVUIEx_MessageBox);
