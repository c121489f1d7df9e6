// Stand-in for the SKF (GM/T 0016) library: the same simulated keys and the
// same PIN state as the token kernel (see simulator/README.md).
#include "SimCodes.h"
#include "SimGuard.h"
#include "SimJournal.h"
#include "SimSession.h"
#include "SimText.h"
#include "SkfHandles.h"
#include "ZVExportStubs.h"
#include "maker/SKFApi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace zvsim;

namespace
{

// Every call, failed or not, leaves a journal line (ZVSIM_SKF_JOURNAL): the
// export's name and its answer, never an argument.
template <typename F> ULONG guarded(const char* name, F&& body)
{
    // The body runs through guardedExport with SAR_UNKNOWNERR as its fallback code; the lambda
    // gets the final answer, writes the journal line and returns the same code unchanged.
    return guardedExport<ULONG>(name, SAR_UNKNOWNERR, std::forward<F>(body),
                                [name](ULONG rv, bool injected)
                                {
                                    char line[128];
                                    // The code prints as eight hex digits, with " injected"
                                    // appended when the guard flags the answer as injected;
                                    // snprintf cuts a line longer than 128 bytes.
                                    snprintf(line, sizeof line, "%s rv=0x%08X%s", name, rv,
                                             injected ? " injected" : "");
                                    SimJournal::append("ZVSIM_SKF_JOURNAL", line);
                                    return rv;
                                });
}

// Two-call length protocol: a null buffer gets only the needed length; a buffer too small gets the
// needed length with SAR_BUFFER_TOO_SMALL and no copy; otherwise the bytes are copied and *len is
// set to their exact size.
ULONG putBytes(const void* data, size_t size, void* out, ULONG* len)
{
    if (!len)
        return SAR_INVALIDPARAMERR;
    // The length goes back in a ULONG, so a size that cannot fit it fails before anything is
    // written.
    if (size > UINT32_MAX)
        return SAR_FAIL;
    if (!out)
    {
        *len = static_cast<ULONG>(size);
        return SAR_OK;
    }
    if (*len < size)
    {
        *len = static_cast<ULONG>(size);
        return SAR_BUFFER_TOO_SMALL;
    }
    memcpy(out, data, size);
    *len = static_cast<ULONG>(size);
    return SAR_OK;
}

// Names, each with its terminator, then the empty name that ends the list.
ULONG putNameList(const std::vector<std::string>& names, LPSTR out, ULONG* len)
{
    std::string list;
    for (const std::string& n : names)
    {
        list += n;
        list.push_back('\0');
    }
    // Example: {"A", "BC"} gives "A\0BC\0\0", 6 bytes; an empty list gives just this terminator, 1
    // byte.
    list.push_back('\0');
    return putBytes(list.data(), list.size(), out, len);
}

// The attached key behind a handle of the given kind.
ULONG resolve(SimSession& s, void* handle, SkfHandles::Kind kind, SkfHandles::Target& target,
              const AttachedKey*& key)
{
    // The handle is checked before the lock, so a foreign or wrong-kind handle reports
    // SAR_INVALIDHANDLEERR even when the state cannot be locked.
    if (!SkfHandles::instance().find(handle, kind, target))
        return SAR_INVALIDHANDLEERR;
    if (!s.ok())
        return SAR_FAIL;
    // The key is looked up again in this session's attached list, so a key unplugged since the
    // handle was made yields null.
    key = s.findById(target.keyId);
    // A key that left and came back is a new attachment: the old handle is
    // gone with the old one.
    if (key && key->attachSerial != target.attachSerial)
        key = nullptr;
    return key ? SAR_OK : SAR_DEVICE_REMOVED;
}

// The same where only the key matters.
ULONG resolve(SimSession& s, void* handle, SkfHandles::Kind kind, const AttachedKey*& key)
{
    // The target is filled in but not used.
    SkfHandles::Target unused;
    return resolve(s, handle, kind, unused, key);
}

// Closing is the same for every kind of handle; a handle of a key that has
// left still closes (it frees the entry).
ULONG closeHandle(const char* name, void* handle, SkfHandles::Kind kind)
{
    // No session is opened, so closing needs no state lock and never asks whether the key is still
    // attached; a handle of another kind stays open and gets SAR_INVALIDHANDLEERR.
    return guarded(name,
                   [&]() -> ULONG {
                       return SkfHandles::instance().remove(handle, kind) ? SAR_OK
                                                                          : SAR_INVALIDHANDLEERR;
                   });
}

// The remaining tries are written only where they mean something: a wrong PIN
// and a locked one. A refused new PIN writes nothing, so that no caller reads
// it as "wrong PIN, n tries left".
ULONG pinResult(PinOutcome outcome, uint64_t left, ULONG* pulRetryCount)
{
    if (pulRetryCount && (outcome == PinOutcome::Incorrect || outcome == PinOutcome::Locked))
        *pulRetryCount = static_cast<ULONG>(left);
    switch (outcome)
    {
    case PinOutcome::Ok:
        return SAR_OK;
    case PinOutcome::Incorrect:
        return SAR_PIN_INCORRECT;
    case PinOutcome::Locked:
        return SAR_PIN_LOCKED;
    case PinOutcome::Invalid:
        return SAR_PIN_LEN_RANGE;
    case PinOutcome::NotAllowed:
    // A refused set-PIN and a state that could not be written have no SKF code of their own here;
    // both report SAR_FAIL.
    case PinOutcome::Failed:
        break;
    }
    return SAR_FAIL;
}

} // namespace

// Checks at compile time that each export has exactly the type of its ZVFN_ function-pointer
// typedef; a mismatch stops the build with the function's name as the message.
#define ZVSIM_CHECK_SIGNATURE(fn) static_assert(std::is_same_v<decltype(&fn), ZVFN_##fn>, #fn)

ZV_EXPORT ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize)
{
    (void)bPresent; // every simulated key that is plugged is present
    return guarded("SKF_EnumDev",
                   [&]() -> ULONG
                   {
                       SimSession s;
                       // A failed lock is an error only when keys/ exists; without keys/ the call
                       // goes on and builds the list from attached().
                       if (!s.ok() && s.haveKeysDir())
                           return SAR_FAIL;
                       // Device names come in slot order, as attached() returns them; with no key
                       // the caller gets the empty list, one terminator byte.
                       std::vector<std::string> names;
                       for (const AttachedKey& k : s.attached())
                           names.push_back(k.key.deviceName);
                       return putNameList(names, szNameList, pulSize);
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_EnumDev);

ZV_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev)
{
    return guarded("SKF_ConnectDev",
                   [&]() -> ULONG
                   {
                       // An empty name is refused just like a null one.
                       if (!szName || !*szName || !phDev)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       if (!s.ok())
                           return SAR_FAIL;
                       const AttachedKey* key = s.findByName(szName);
                       if (!key)
                           return SAR_DEVICE_REMOVED; // no attached key of that name
                       *phDev = SkfHandles::instance().add(SkfHandles::Kind::Device, key->key.id,
                                                           key->attachSerial);
                       // The handle records the key's id and attach serial, so a later re-plug of
                       // the same key makes it resolve to SAR_DEVICE_REMOVED.
                       return SAR_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_ConnectDev);

ZV_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev)
{
    return closeHandle("SKF_DisConnectDev", hDev, SkfHandles::Kind::Device);
}
ZVSIM_CHECK_SIGNATURE(SKF_DisConnectDev);

ZV_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
{
    return guarded("SKF_GetDevInfo",
                   [&]() -> ULONG
                   {
                       if (!pDevInfo)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hDev, SkfHandles::Kind::Device, key))
                           return rv;
                       // The answer is built in a local copy and written to the caller in one copy
                       // once every field is set.
                       DEVINFO info;
                       // Zeroing means every field not set below, and the unused tail of each text
                       // field, reads as zero.
                       memset(&info, 0, sizeof info);
                       info.Version = {1, 0};
                       SimText::copyTerminated(info.Manufacturer, sizeof info.Manufacturer,
                                               "Zelvan Co.,Ltd.");
                       SimText::copyTerminated(info.Issuer, sizeof info.Issuer, "Zelvan Co.,Ltd.");
                       // The label is cut to one byte less than its field, so it always ends in a
                       // terminator.
                       SimText::copyTerminated(info.Label, sizeof info.Label, key->key.label);
                       // Terminated when shorter than the field, filling it otherwise.
                       SimText::copyPadded(info.SerialNumber, sizeof info.SerialNumber,
                                           key->key.serialNumber, 0);
                       info.HWVersion = {1, 0};
                       info.FirmwareVersion = {1, 0};
                       info.AlgSymCap = 0x00000401 | 0x00000402;  // SM4 ECB, CBC
                       info.AlgAsymCap = 0x00010000 | 0x00020100; // RSA, SM2 signature
                       info.AlgHashCap = 0x00000001 | 0x00000004; // SM3, SHA-256
                       info.DevAuthAlgId = 0x00000401;
                       // The space figures are fixed; nothing is counted against them.
                       info.TotalSpace = info.FreeSpace = 65536;
                       info.MaxECCBufferSize = 256;
                       info.MaxBufferSize = 2048;
                       memcpy(pDevInfo, &info, sizeof info);
                       return SAR_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_GetDevInfo);

ZV_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize)
{
    return guarded("SKF_EnumApplication",
                   [&]() -> ULONG
                   {
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hDev, SkfHandles::Kind::Device, key))
                           return rv;
                       // Each key has exactly one application, returned as a one-name list.
                       return putNameList({key->key.application}, szAppName, pulSize);
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_EnumApplication);

ZV_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication)
{
    return guarded("SKF_OpenApplication",
                   [&]() -> ULONG
                   {
                       if (!szAppName || !phApplication)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hDev, SkfHandles::Kind::Device, key))
                           return rv;
                       // The name must match exactly, case included.
                       if (key->key.application != szAppName)
                           return SAR_APPLICATION_NOT_EXISTS;
                       *phApplication = SkfHandles::instance().add(SkfHandles::Kind::Application,
                                                                   key->key.id, key->attachSerial);
                       // The application handle carries the key's id and serial, not the device
                       // handle, so closing the device handle leaves it valid.
                       return SAR_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_OpenApplication);

ZV_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication)
{
    return closeHandle("SKF_CloseApplication", hApplication, SkfHandles::Kind::Application);
}
ZVSIM_CHECK_SIGNATURE(SKF_CloseApplication);

ZV_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize)
{
    return guarded("SKF_EnumContainer",
                   [&]() -> ULONG
                   {
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hApplication, SkfHandles::Kind::Application, key))
                           return rv;
                       std::vector<std::string> names;
                       for (const SimContainer& c : key->key.containers)
                           names.push_back(c.name);
                       return putNameList(names, szContainerName, pulSize);
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_EnumContainer);

ZV_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                  HCONTAINER* phContainer)
{
    return guarded("SKF_OpenContainer",
                   [&]() -> ULONG
                   {
                       if (!szContainerName || !phContainer)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hApplication, SkfHandles::Kind::Application, key))
                           return rv;
                       const auto& cs = key->key.containers;
                       // The first container of that name wins; the handle stores its index in the
                       // key's container list, not the name.
                       for (size_t i = 0; i < cs.size(); ++i)
                           if (cs[i].name == szContainerName)
                           {
                               *phContainer = SkfHandles::instance().add(
                                   SkfHandles::Kind::Container, key->key.id, key->attachSerial, i);
                               return SAR_OK;
                           }
                       return SAR_INVALIDPARAMERR; // no container of that name
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_OpenContainer);

ZV_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer)
{
    return closeHandle("SKF_CloseContainer", hContainer, SkfHandles::Kind::Container);
}
ZVSIM_CHECK_SIGNATURE(SKF_CloseContainer);

namespace
{
// The container behind a container handle, found by the index stored when it was opened; the index
// applies to the list this session reads, so a reordered list can point it at a different
// container.
ULONG resolveContainer(SimSession& s, HCONTAINER h, const SimContainer*& container)
{
    SkfHandles::Target t;
    const AttachedKey* key = nullptr;
    if (ULONG rv = resolve(s, h, SkfHandles::Kind::Container, t, key))
        return rv;
    if (t.container >= key->key.containers.size())
        return SAR_INVALIDHANDLEERR; // key.ini changed under the handle
    container = &key->key.containers[t.container];
    return SAR_OK;
}
} // namespace

ZV_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType)
{
    return guarded("SKF_GetContainerType",
                   [&]() -> ULONG
                   {
                       if (!pulContainerType)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const SimContainer* c = nullptr;
                       if (ULONG rv = resolveContainer(s, hContainer, c))
                           return rv;
                       *pulContainerType = c->type == 2 ? SKF_CONTAINER_ECC : SKF_CONTAINER_RSA;
                       return SAR_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_GetContainerType);

// bSignFlag TRUE: the signature certificate; FALSE: the encryption
// (exchange) certificate. A null buffer asks for the length.
ZV_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                      ULONG* pulCertLen)
{
    return guarded("SKF_ExportCertificate",
                   [&]() -> ULONG
                   {
                       SimSession s;
                       const SimContainer* c = nullptr;
                       if (ULONG rv = resolveContainer(s, hContainer, c))
                           return rv;
                       // Each kind of certificate has its own path, and an empty path means the
                       // container holds none.
                       const std::string& path = bSignFlag ? c->signCertPath : c->exchangeCertPath;
                       if (path.empty())
                           return SAR_CERTNOTFOUNTERR;
                       std::vector<uint8_t> der;
                       // A file that cannot be read, or is empty, is a read error rather than a
                       // missing certificate.
                       if (!SimSession::readCertFile(path, der) || der.empty())
                           return SAR_READFILEERR;
                       // A null pulCertLen gives SAR_INVALIDPARAMERR through putBytes.
                       return putBytes(der.data(), der.size(), pbCert, pulCertLen);
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_ExportCertificate);

ZV_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                              ULONG* pulRetryCount)
{
    return guarded("SKF_VerifyPIN",
                   [&]() -> ULONG
                   {
                       // The PIN type is checked before the arguments, so a wrong type wins over a
                       // null PIN.
                       if (ulPINType != USER_TYPE)
                           return SAR_USER_TYPE_INVALID; // only the user PIN is simulated
                       if (!szPIN)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hApplication, SkfHandles::Kind::Application, key))
                           return rv;
                       uint64_t left = 0;
                       // The copy of the PIN lives in a SecretString, so it is wiped when the
                       // lambda returns, whatever the outcome.
                       SecretString pin;
                       pin.str().assign(szPIN);
                       const PinOutcome outcome = s.verifyPin(key->key, pin.str(), left);
                       // Only a wrong or locked PIN writes *pulRetryCount; on success it keeps
                       // whatever the caller put there.
                       return pinResult(outcome, left, pulRetryCount);
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_VerifyPIN);

ZV_EXPORT ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                              LPSTR szNewPin, ULONG* pulRetryCount)
{
    return guarded("SKF_ChangePIN",
                   [&]() -> ULONG
                   {
                       if (ulPINType != USER_TYPE)
                           return SAR_USER_TYPE_INVALID;
                       if (!szOldPin || !szNewPin)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hApplication, SkfHandles::Kind::Application, key))
                           return rv;
                       uint64_t left = 0;
                       // Both PIN copies are wiped when the lambda returns.
                       SecretString oldPin, newPin;
                       oldPin.str().assign(szOldPin);
                       newPin.str().assign(szNewPin);
                       const PinOutcome outcome =
                           s.changePin(key->key, oldPin.str(), newPin.str(), left);
                       // A refused new PIN becomes SAR_PIN_LEN_RANGE and leaves *pulRetryCount
                       // untouched.
                       return pinResult(outcome, left, pulRetryCount);
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_ChangePIN);

ZV_EXPORT ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                               ULONG* pulRemainRetryCount, BOOL* pbDefaultPin)
{
    return guarded("SKF_GetPINInfo",
                   [&]() -> ULONG
                   {
                       if (ulPINType != USER_TYPE)
                           return SAR_USER_TYPE_INVALID;
                       if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin)
                           return SAR_INVALIDPARAMERR;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ULONG rv = resolve(s, hApplication, SkfHandles::Kind::Application, key))
                           return rv;
                       // All three outputs come from one status read under this session's lock, so
                       // they agree with each other.
                       const PinStatus st = s.pinStatus(key->key);
                       *pulMaxRetryCount = static_cast<ULONG>(st.maxRetries);
                       *pulRemainRetryCount = static_cast<ULONG>(st.retries);
                       *pbDefaultPin = st.changed ? FALSE : TRUE;
                       return SAR_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(SKF_GetPINInfo);

// Test-only: device, application and container handles not yet closed.
ZV_EXPORT uint64_t ZVSim_SkfOpenHandleCount(void)
{
    // It is not wrapped in guarded, so it writes no journal line; handles whose key has left are
    // still counted, since only closing removes an entry.
    return SkfHandles::instance().openCount();
}
