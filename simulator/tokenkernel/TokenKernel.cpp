// Stand-in for the maker's token kernel: serves the simulated keys of
// $ZVSIM_DIR (see simulator/README.md).
#include "ChangeTracker.h"
#include "Pkcs11Types.h"
#include "DeviceRegistry.h"
#include "SimCodes.h"
#include "SimEnv.h"
#include "SimGuard.h"
#include "SimIni.h"
#include "SimSession.h"
#include "SimText.h"
#include "ZVExportStubs.h"
#include "maker/ZVTokenKernelApi.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

using namespace zvsim;

namespace
{

// CK_TOKEN_INFO in the 64-bit PKCS#11 layout, copied whole into the slot
// table by the daemon: the slot table's own definition.
using SimTokenInfo = CK_TOKEN_INFO;

// This bit is added to the token flags when the user PIN has no tries left.
constexpr uint64_t CKF_USER_PIN_LOCKED = 0x40000;

// One record of the kernel's CCID device list.
struct SimCcidRecord
{
    char szName[260];
    char szManufacturer[260];
    char szDescription[252];
    uint32_t ulVendorId;
    uint32_t ulProductId;
};
// 260 + 260 + 252 chars put the vendor id at offset 772, and two 4-byte ids end the record at 780
// with no padding; callers read records at that stride.
static_assert(sizeof(SimCcidRecord) == 780, "CCID records are 780 bytes");
static_assert(offsetof(SimCcidRecord, ulVendorId) == 772, "vendor id at 772");

constexpr size_t kLabelBytes = 64;   // UTF-16LE part of the label
constexpr size_t kLabelBuffer = 256; // what callers offer

// Every export runs inside this: an exception never crosses the C boundary.
template <typename F> ZV_RV guarded(const char* name, F&& body)
{
    // guardedExport receives the export's name and TK_ERR_INTERNAL as the code used when the body
    // cannot return its own.
    return guardedExport<ZV_RV>(name, TK_ERR_INTERNAL, std::forward<F>(body));
}

// Copies a reply of `size` bytes to an in/out length buffer: a null buffer
// asks for the size only.
ZV_RV putBytes(const void* data, uint64_t size, void* out, uint64_t* len)
{
    // The order of checks is: a null length is an error, a null buffer reports the size, and a
    // short buffer reports the needed size. Example: size 9 with *len 4 sets *len to 9 and returns
    // TK_ERR_BUFFER_TOO_SMALL.
    if (!len)
        return TK_ERR_INVALID_PARAM;
    if (!out)
    {
        *len = size;
        return TK_OK;
    }
    if (*len < size)
    {
        *len = size;
        return TK_ERR_BUFFER_TOO_SMALL;
    }
    memcpy(out, data, size);
    *len = size;
    return TK_OK;
}

ZV_RV putText(const std::string& text, void* out, uint64_t* len)
{
    // The terminating NUL is part of the reply, so "abc" needs 4 bytes.
    return putBytes(text.c_str(), text.size() + 1, out, len);
}

ZV_RV putU64(uint64_t value, void* out, uint64_t* len)
{
    uint8_t le[8];
    // The byte order is little-endian whatever the host: 0x0102 is written as 02 01 00 00 00 00 00
    // 00.
    for (int i = 0; i < 8; ++i)
        le[i] = static_cast<uint8_t>(value >> (8 * i));
    return putBytes(le, sizeof le, out, len);
}

// The open key behind a device handle, looked up in a locked session.
struct OpenKey
{
    DeviceRegistry::OpenDevice device;
    const AttachedKey* key = nullptr;
    // A named handle reports the slot given when it was opened; an enumeration handle reports the
    // key's own slot.
    uint64_t slot() const { return device.tiedToSlot ? device.slot : key->slot; }
};

ZV_RV resolve(SimSession& s, ZVHANDLE h, OpenKey& out)
{
    // The registry is checked first, so a closed or unopened handle fails with
    // TK_ERR_INVALID_HANDLE before the key itself is looked up.
    if (!DeviceRegistry::instance().lookup(h, out.device))
        return TK_ERR_INVALID_HANDLE;
    return attachedKey(s, out.device.keyId, out.key);
}

// This process-wide call counter is what ZVSIM_ENUM_LAG's call limit is measured against.
std::atomic<uint64_t> g_enumCalls{0};

ZV_RV enumerate(uint64_t* pulCount, ZVHANDLE* phList, uint64_t* pulAllCount, bool injected,
                uint64_t injectedCode)
{
    if (!pulCount)
        return TK_ERR_INVALID_PARAM;
    SimSession s;
    // A failed session is only an error when a keys directory exists; otherwise the listing goes
    // on with whatever the session reports.
    if (!s.ok() && s.haveKeysDir())
        return TK_ERR_STATE;
    // Keys the kernel has "seen" so far: ZVSIM_ENUM_LAG hides fresh keys.
    const SimEnv::EnumLag lag = SimEnv::enumLag();
    const uint64_t call = ++g_enumCalls;
    const int64_t now = SimEnv::nowMs();
    std::vector<const AttachedKey*> visible;
    // With lag.calls = 2, calls 1 and 2 see no keys and call 3 sees them. With lag.ms set, a key
    // shows only once that many milliseconds have passed since it was attached.
    if (lag.calls == 0 || call > lag.calls)
        for (const AttachedKey& k : s.attached())
            if (lag.ms == 0 || now - k.attachMs >= static_cast<int64_t>(lag.ms))
                visible.push_back(&k);
    // The all-count is set before the injected branch, so it is reported even when the listing
    // fails.
    if (pulAllCount)
        *pulAllCount = visible.size();
    if (injected)
    {
        // A kernel that cannot list the keys still knows how many there are.
        *pulCount = 0;
        return injectedCode;
    }
    // A size query creates no handles and starts no enumeration.
    if (!phList)
    {
        *pulCount = visible.size();
        return TK_OK;
    }
    // At most *pulCount handles are written, in session order. The first handle starts an
    // enumeration if none runs, and later calls join it.
    const size_t n = std::min<uint64_t>(*pulCount, visible.size());
    for (size_t i = 0; i < n; ++i)
    {
        phList[i] = DeviceRegistry::instance().enumHandle(visible[i]->key.id);
        // A null handle means the key numbers are exhausted; the listing stops there with
        // TK_ERR_INTERNAL.
        if (!phList[i])
            return TK_ERR_INTERNAL;
    }
    *pulCount = n;
    return TK_OK;
}

} // namespace

// The compile-time check requires each export's type to equal the matching ZVFN_ typedef of the
// maker header.
#define ZVSIM_CHECK_SIGNATURE(fn) static_assert(std::is_same_v<decltype(&fn), ZVFN_##fn>, #fn)

ZV_EXPORT ZV_RV InitZVToken(uint64_t role)
{
    // Only roles 1 and 2 are accepted; no state is set up for either.
    return (role == 1 || role == 2) ? ZV_OK : ZV_ERR_NOT_SUPPORTED;
}
ZVSIM_CHECK_SIGNATURE(InitZVToken);

ZV_EXPORT ZV_RV FreeZVToken(void)
{
    return ZV_OK;
}
ZVSIM_CHECK_SIGNATURE(FreeZVToken);

ZV_EXPORT ZV_RV ZVToken_EnumDeviceWithAllCount(uint64_t* pulCount, ZVHANDLE* phList,
                                               uint64_t* pulAllCount)
{
    // The injected failure is looked up before the try block. This export uses its own catch-all
    // instead of guarded.
    uint64_t code = 0;
    const bool injected = SimEnv::injectedFailure("ZVToken_EnumDeviceWithAllCount", code);
    try
    {
        return enumerate(pulCount, phList, pulAllCount, injected, code);
    }
    catch (...)
    {
        return TK_ERR_INTERNAL;
    }
}
ZVSIM_CHECK_SIGNATURE(ZVToken_EnumDeviceWithAllCount);

ZV_EXPORT ZV_RV ZVToken_EnumDevice(uint64_t* pulCount, ZVHANDLE* phList)
{
    // The listing is the same, without the all-count and without failure injection.
    return guarded("ZVToken_EnumDevice",
                   [&] { return enumerate(pulCount, phList, nullptr, false, 0); });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_EnumDevice);

// Ends the process's one enumeration: the handles it listed are unknown from
// now on, except those open now, until they are closed. Overlapping callers
// share that enumeration, so one that ends it under another makes the other's
// later opens fail, as a kernel with one device list does.
ZV_EXPORT ZV_RV ZVToken_DestroyEnum(void)
{
    return guarded("ZVToken_DestroyEnum",
                   []
                   {
                       // Ending when no enumeration runs does nothing, so repeated calls still
                       // return TK_OK.
                       DeviceRegistry::instance().endEnumeration();
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_DestroyEnum);

ZV_EXPORT ZV_RV ZVToken_OpenDeviceByHandle(ZVHANDLE hDev)
{
    return guarded("ZVToken_OpenDeviceByHandle",
                   [&]() -> ZV_RV
                   {
                       std::string keyId;
                       // The handle must be known to the current enumeration or still open, and
                       // its key must still be attached. openEnum then refuses a handle whose
                       // enumeration has ended, even one already open.
                       if (!DeviceRegistry::instance().enumKey(hDev, keyId))
                           return TK_ERR_INVALID_HANDLE;
                       SimSession s;
                       const AttachedKey* key = nullptr;
                       if (ZV_RV rv = attachedKey(s, keyId, key))
                           return rv;
                       return DeviceRegistry::instance().openEnum(hDev) ? TK_OK
                                                                        : TK_ERR_INVALID_HANDLE;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_OpenDeviceByHandle);

ZV_EXPORT ZV_RV ZVToken_OpenDeviceByNameAndSetSlotID(const char* szDevName, ZVHANDLE* phDev,
                                                     uint64_t ulSlotID)
{
    return guarded("ZVToken_OpenDeviceByNameAndSetSlotID",
                   [&]() -> ZV_RV
                   {
                       // A null or empty name, or a null out pointer, is a parameter error.
                       if (!szDevName || !*szDevName || !phDev)
                           return TK_ERR_INVALID_PARAM;
                       SimSession s;
                       if (!s.ok())
                           return TK_ERR_STATE;
                       // An unknown name is answered as a removed device, not as a bad parameter.
                       const AttachedKey* key = s.findByName(szDevName);
                       if (!key)
                           return TK_ERR_DEVICE_REMOVED;
                       *phDev = DeviceRegistry::instance().openNamed(key->key.id, ulSlotID);
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_OpenDeviceByNameAndSetSlotID);

ZV_EXPORT ZV_RV ZVToken_CloseDevice(ZVHANDLE hDev)
{
    return guarded(
        "ZVToken_CloseDevice",
        [&] { return DeviceRegistry::instance().close(hDev) ? TK_OK : TK_ERR_INVALID_HANDLE; });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_CloseDevice);

ZV_EXPORT ZV_RV ZVToken_GetDeviceAttr(ZVHANDLE hDev, uint64_t ulAttr, void* pbData,
                                      uint64_t* pulLen)
{
    return guarded("ZVToken_GetDeviceAttr",
                   [&]() -> ZV_RV
                   {
                       SimSession s;
                       OpenKey k;
                       if (ZV_RV rv = resolve(s, hDev, k))
                           return rv;
                       switch (ulAttr)
                       {
                       // Attribute 0 is the device name as NUL-terminated text, attribute 4 the
                       // slot as 8 little-endian bytes; other attributes are unsupported.
                       case 0:
                           return putText(k.key->key.deviceName, pbData, pulLen);
                       case 4:
                           return putU64(k.slot(), pbData, pulLen);
                       default:
                           return TK_ERR_NOT_SUPPORTED;
                       }
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetDeviceAttr);

ZV_EXPORT ZV_RV ZVToken_GetTokenInfo(ZVHANDLE hDev, void* pTokenInfo, uint64_t* pulLen)
{
    return guarded(
        "ZVToken_GetTokenInfo",
        [&]() -> ZV_RV
        {
            SimSession s;
            OpenKey k;
            if (ZV_RV rv = resolve(s, hDev, k))
                return rv;
            const SimKey& key = k.key->key;
            const PinStatus pin = s.pinStatus(key);
            SimTokenInfo info;
            memset(&info, 0, sizeof info);
            // The label field holds whole UTF-8 characters only.
            std::string label = key.label.substr(0, sizeof info.label);
            if (label.size() < key.label.size())
                while (!label.empty() &&
                       (static_cast<unsigned char>(key.label[label.size()]) & 0xC0) == 0x80)
                    label.pop_back();
            SimText::copyPadded(info.label, sizeof info.label, label, ' ');
            SimText::copyPadded(info.manufacturerID, sizeof info.manufacturerID, "Zelvan Co.,Ltd.",
                                ' ');
            SimText::copyPadded(info.model, sizeof info.model, "ZV SimKey", ' ');
            SimText::copyPadded(info.serialNumber, sizeof info.serialNumber, key.serialNumber, ' ');
            // The locked bit is added on top of whatever flags pinStatus reports.
            info.flags = pin.tokenFlags | (pin.retries == 0 ? CKF_USER_PIN_LOCKED : 0);
            info.ulMaxSessionCount = 16;
            info.ulMaxRwSessionCount = 16;
            info.ulMaxPinLen = kMaxPinLen;
            info.ulMinPinLen = kMinPinLen;
            // Memory figures are fixed, and all of it is reported as free.
            info.ulTotalPublicMemory = info.ulFreePublicMemory = 65536;
            info.ulTotalPrivateMemory = info.ulFreePrivateMemory = 65536;
            info.hardwareVersion.major = info.firmwareVersion.major = 1;
            // The time field is left blank; it is filled with spaces.
            memset(info.utcTime, ' ', sizeof info.utcTime);
            // The whole structure is copied, so a size query returns sizeof(CK_TOKEN_INFO).
            return putBytes(&info, sizeof info, pTokenInfo, pulLen);
        });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetTokenInfo);

// 64 bytes of UTF-16LE padded with 0x20 bytes (units 20 20, not U+0020),
// the rest of the caller's 256 bytes zero.
ZV_EXPORT ZV_RV ZVToken_GetTokenLabel(ZVHANDLE hDev, void* pbLabel, uint64_t* pulLen)
{
    return guarded("ZVToken_GetTokenLabel",
                   [&]() -> ZV_RV
                   {
                       SimSession s;
                       OpenKey k;
                       if (ZV_RV rv = resolve(s, hDev, k))
                           return rv;
                       // The reply is built before pulLen is checked, so handle errors take
                       // precedence over a null length.
                       uint8_t out[kLabelBuffer];
                       memset(out, 0, sizeof out);
                       // Only the first 64 bytes are padded with 0x20; utf8ToUtf16 is capped at 32
                       // units to fit them. Example: label "AB" becomes 41 00 42 00 followed by 20
                       // 20 up to byte 64.
                       memset(out, 0x20, kLabelBytes);
                       const std::vector<uint16_t> units =
                           SimText::utf8ToUtf16(k.key->key.label, kLabelBytes / 2);
                       for (size_t i = 0; i < units.size(); ++i)
                       {
                           out[2 * i] = static_cast<uint8_t>(units[i]);
                           out[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
                       }
                       if (!pulLen)
                           return TK_ERR_INVALID_PARAM;
                       if (!pbLabel)
                       {
                           *pulLen = kLabelBuffer;
                           return TK_OK;
                       }
                       // At least 64 bytes are needed, and a shorter buffer is told 256. Example:
                       // a 100-byte buffer gets 100 bytes copied, and *pulLen then reads 64.
                       if (*pulLen < kLabelBytes)
                       {
                           *pulLen = kLabelBuffer;
                           return TK_ERR_BUFFER_TOO_SMALL;
                       }
                       const uint64_t n = std::min<uint64_t>(*pulLen, kLabelBuffer);
                       memcpy(pbLabel, out, n);
                       *pulLen = kLabelBytes;
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetTokenLabel);

ZV_EXPORT ZV_RV ZVToken_GetDeviceChange(uint64_t ulKind, uint64_t* pulSlots, uint64_t* pulCount)
{
    return guarded("ZVToken_GetDeviceChange",
                   [&]() -> ZV_RV
                   {
                       // Only kinds 2 and 3 are valid, and both out pointers are required, even
                       // for an empty reply.
                       if ((ulKind != 2 && ulKind != 3) || !pulSlots || !pulCount)
                           return TK_ERR_INVALID_PARAM;
                       SimSession s;
                       if (!s.ok() && s.haveKeysDir())
                           return TK_ERR_STATE;
                       ChangeTracker::Snapshot now;
                       // Each attached key contributes its attachment serial with its slot, so a
                       // re-attach in the same slot is seen as a change.
                       for (const AttachedKey& k : s.attached())
                           now.emplace(k.attachSerial, k.slot);
                       const std::vector<uint64_t> slots =
                           ChangeTracker::instance().changes(ulKind, now);
                       // All changes are counted; as many as fit are listed.
                       const size_t n = std::min<uint64_t>(*pulCount, slots.size());
                       std::copy(slots.begin(), slots.begin() + n, pulSlots);
                       *pulCount = slots.size();
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetDeviceChange);

ZV_EXPORT ZV_RV ZVToken_EnumContainer(ZVHANDLE hDev, uint64_t ulType, uint64_t* pulStartIndex,
                                      ZVHANDLE* phContainer)
{
    (void)ulType; // every container is listed, whatever kind is asked for
    return guarded("ZVToken_EnumContainer",
                   [&]() -> ZV_RV
                   {
                       if (!pulStartIndex || !phContainer)
                           return TK_ERR_INVALID_PARAM;
                       SimSession s;
                       OpenKey k;
                       if (ZV_RV rv = resolve(s, hDev, k))
                           return rv;
                       // *pulStartIndex works as a cursor. With two containers, index 0 returns a
                       // handle and moves to 1, index 1 moves to 2, and index 2 gives
                       // TK_ERR_NO_MORE.
                       if (*pulStartIndex >= k.key->key.containers.size())
                           return TK_ERR_NO_MORE;
                       *phContainer = DeviceRegistry::instance().containerHandle(k.key->key.id,
                                                                                 *pulStartIndex);
                       *pulStartIndex += 1;
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_EnumContainer);

ZV_EXPORT ZV_RV ZVToken_GetContainerAttr(ZVHANDLE hContainer, uint64_t ulAttr, void* pbData,
                                         uint64_t* pulLen)
{
    return guarded(
        "ZVToken_GetContainerAttr",
        [&]() -> ZV_RV
        {
            std::string keyId;
            size_t position = 0;
            // The key must still be attached, and the position is checked against the key's
            // current container count.
            if (!DeviceRegistry::instance().lookupContainer(hContainer, keyId, position))
                return TK_ERR_INVALID_HANDLE;
            SimSession s;
            const AttachedKey* key = nullptr;
            if (ZV_RV rv = attachedKey(s, keyId, key))
                return rv;
            if (position >= key->key.containers.size())
                return TK_ERR_INVALID_HANDLE;
            const SimContainer& c = key->key.containers[position];
            switch (ulAttr)
            {
            case 0:
                return putText(c.name, pbData, pulLen);
            case 1:
                // The type goes out as 8 little-endian bytes, which puts it in byte 0.
                return putU64(c.type, pbData, pulLen); // the type is the first byte
            case 8:
                return putU64(c.state, pbData, pulLen);
            case 6:
                // A configured error code for the index wins. Otherwise index 0 means the
                // container has no such certificate.
                if (c.signIndexError)
                    return c.signIndexError;
                return c.signIndex ? putU64(c.signIndex, pbData, pulLen) : TK_ERR_NO_CERT;
            case 7:
                if (c.exchangeIndexError)
                    return c.exchangeIndexError;
                return c.exchangeIndex ? putU64(c.exchangeIndex, pbData, pulLen) : TK_ERR_NO_CERT;
            default:
                return TK_ERR_NOT_SUPPORTED;
            }
        });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetContainerAttr);

ZV_EXPORT ZV_RV ZVToken_ReadCert(ZVHANDLE hDev, uint64_t ulIndex, uint8_t* pbCert, uint64_t* pulLen)
{
    return guarded(
        "ZVToken_ReadCert",
        [&]() -> ZV_RV
        {
            SimSession s;
            OpenKey k;
            if (ZV_RV rv = resolve(s, hDev, k))
                return rv;
            bool sign = false;
            // containerOfIndex also sets sign, which picks the signing or the exchange certificate
            // file.
            const SimContainer* c = k.key->key.containerOfIndex(ulIndex, &sign);
            if (!c)
                return TK_ERR_NO_CERT;
            std::vector<uint8_t> der;
            // An unreadable or empty file is reported as TK_ERR_FAIL.
            if (!SimSession::readCertFile(sign ? c->signCertPath : c->exchangeCertPath, der) ||
                der.empty())
                return TK_ERR_FAIL;
            // The copy goes first, so size queries and short buffers return without touching the
            // memory store.
            if (ZV_RV rv = putBytes(der.data(), der.size(), pbCert, pulLen))
                return rv;
            // What is read is kept in the memory store of the handle's slot.
            if (pbCert && ulIndex <= kMaxCertIndex && !s.storeCert(k.slot(), ulIndex, der))
                return TK_ERR_STATE;
            return TK_OK;
        });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_ReadCert);

ZV_EXPORT ZV_RV ZVToken_ReadMemCertByIndex(uint64_t ulSlotID, uint64_t ulIndex, uint8_t* pbCert,
                                           uint64_t* pulLen)
{
    return guarded("ZVToken_ReadMemCertByIndex",
                   [&]() -> ZV_RV
                   {
                       // Indexes run from 1 to kMaxCertIndex, the range ZVToken_ReadCert stores
                       // into.
                       if (!pulLen || ulIndex < 1 || ulIndex > kMaxCertIndex)
                           return TK_ERR_INVALID_PARAM;
                       SimSession s;
                       if (!s.ok())
                           return TK_ERR_STATE;
                       std::vector<uint8_t> der;
                       // A slot or index with nothing stored sets *pulLen to 0 and returns
                       // TK_ERR_NOT_FOUND.
                       if (!s.storedCert(ulSlotID, ulIndex, der))
                       {
                           *pulLen = 0;
                           return TK_ERR_NOT_FOUND;
                       }
                       return putBytes(der.data(), der.size(), pbCert, pulLen);
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_ReadMemCertByIndex);

ZV_EXPORT ZV_RV ZVToken_ClearMemInfo(uint64_t ulSlotID, uint64_t ulFlag)
{
    return guarded("ZVToken_ClearMemInfo",
                   [&]() -> ZV_RV
                   {
                       if (ulFlag != 1)
                           return TK_ERR_NOT_SUPPORTED; // 1: the slot's certificates
                       SimSession s;
                       if (!s.ok())
                           return TK_ERR_STATE;
                       // Every certificate kept for the slot is dropped.
                       s.clearStore(ulSlotID);
                       return TK_OK;
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_ClearMemInfo);

// PinInfo: byte 0 a count shown after a PIN change (the maximum of tries),
// 1 remaining tries, 2 changed, 5 initialised; 3 and 4 zero.
ZV_EXPORT ZV_RV ZVToken_GetPinInfo(ZVHANDLE hDev, uint64_t ulPinType, uint8_t* pbPinInfo,
                                   uint64_t* pulLen)
{
    return guarded("ZVToken_GetPinInfo",
                   [&]() -> ZV_RV
                   {
                       // Any PIN type other than 1 is refused before the handle is checked.
                       if (ulPinType != 1)
                           return TK_ERR_NOT_SUPPORTED; // only the user PIN is simulated
                       SimSession s;
                       OpenKey k;
                       if (ZV_RV rv = resolve(s, hDev, k))
                           return rv;
                       const PinStatus pin = s.pinStatus(k.key->key);
                       // The counts are narrowed to single bytes.
                       const uint8_t info[6] = {static_cast<uint8_t>(pin.maxRetries),
                                                static_cast<uint8_t>(pin.retries),
                                                static_cast<uint8_t>(pin.changed ? 1 : 0),
                                                0,
                                                0,
                                                static_cast<uint8_t>(pin.initialized ? 1 : 0)};
                       return putBytes(info, sizeof info, pbPinInfo, pulLen);
                   });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetPinInfo);

// Records from $ZVSIM_DIR/ccid.ini ([Device1], [Device2], ... with Name,
// Manufacturer, Description, VendorId, ProductId); without that file, the one
// supported model.
ZV_EXPORT ZV_RV ZVToken_GetCCIDDeviceInfoFromConfigFile(void* pRecords, uint64_t* pulCount)
{
    return guarded(
        "ZVToken_GetCCIDDeviceInfoFromConfigFile",
        [&]() -> ZV_RV
        {
            // The count pointer is required even for a size query.
            if (!pulCount)
                return TK_ERR_INVALID_PARAM;
            std::vector<SimCcidRecord> records;
            SimIni ini;
            auto add = [&](const std::string& name, const std::string& maker,
                           const std::string& desc, uint64_t vid, uint64_t pid)
            {
                SimCcidRecord r;
                memset(&r, 0, sizeof r);
                SimText::copyTerminated(r.szName, sizeof r.szName, name);
                SimText::copyTerminated(r.szManufacturer, sizeof r.szManufacturer, maker);
                SimText::copyTerminated(r.szDescription, sizeof r.szDescription, desc);
                r.ulVendorId = static_cast<uint32_t>(vid);
                r.ulProductId = static_cast<uint32_t>(pid);
                records.push_back(r);
            };
            if (ini.load(SimEnv::simDir() + "/ccid.ini"))
            {
                // Sections are read from Device1 up to the first one without a Name, so Device1,
                // Device2, Device4 yields two records.
                for (uint64_t n = 1; ini.has("Device" + std::to_string(n), "Name"); ++n)
                {
                    const std::string sec = "Device" + std::to_string(n);
                    // A missing VendorId or ProductId becomes 0, and both are cut to 32 bits.
                    add(ini.value(sec, "Name"), ini.value(sec, "Manufacturer"),
                        ini.value(sec, "Description"), ini.number(sec, "VendorId", 0),
                        ini.number(sec, "ProductId", 0));
                }
            }
            else
                add("ZV UKey", "Zelvan Co.,Ltd.", "ZV simulated CCID key", 0x2EC9, 0x1001);
            // A null buffer asks only for the record count.
            if (!pRecords)
            {
                *pulCount = records.size();
                return TK_OK;
            }
            const size_t n = std::min<uint64_t>(*pulCount, records.size());
            // As many whole 780-byte records as fit are copied, and *pulCount reports that number.
            memcpy(pRecords, records.data(), n * sizeof(SimCcidRecord));
            *pulCount = n;
            return TK_OK;
        });
}
ZVSIM_CHECK_SIGNATURE(ZVToken_GetCCIDDeviceInfoFromConfigFile);

// ---- Test and sibling-stand-in queries (not part of the maker's interface) ----

// Opens not yet closed in this process: tests check it for handle leaks.
ZV_EXPORT uint64_t ZVSim_OpenHandleCount(void)
{
    // Only enumeration and named opens are counted; container handles are not.
    return DeviceRegistry::instance().openCount();
}

// The key id behind an open device handle, so that the UI-extension stand-in
// acts on the key that the caller opened through this library.
ZV_EXPORT ZV_RV ZVSim_DeviceKeyId(ZVHANDLE hDev, char* pszKeyId, uint64_t* pulLen)
{
    // A catch-all turns any exception into TK_ERR_INTERNAL.
    try
    {
        DeviceRegistry::OpenDevice device;
        // The handle must be open, as in any device call.
        if (!DeviceRegistry::instance().lookup(hDev, device))
            return TK_ERR_INVALID_HANDLE;
        return putText(device.keyId, pszKeyId, pulLen);
    }
    catch (...)
    {
        return TK_ERR_INTERNAL;
    }
}
