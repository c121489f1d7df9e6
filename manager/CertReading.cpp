/*
 * Walks the containers of one open key and reads each usable container's exchange and signature
 * certificates through the token kernel. It records each certificate's container type under its
 * subject common name and index. readDeviceCerts resolves the slot's device name, opens the key
 * and runs the walk while holding g_mutexDeviceEventNew, so walks started through it never
 * overlap. certTypeOf is the lookup for the recorded types, and g_certType is guarded by
 * g_certTypeLock.
 */
#include "CertReading.h"

#include "CertManager.h"
#include "ManagerLog.h"
#include "Pkcs11SlotManager.h"
#include "ZVTokenExp_fundef.h"
#include "common_function.h"

#include <cstring>

std::mutex g_mutexDeviceEventNew;
QMap<QString, uint64_t> g_certType;
std::mutex g_certTypeLock;

namespace
{

// The result a container attribute query gives when the container has no certificate of that kind;
// the walk moves on instead of stopping.
constexpr uint64_t kNoCertOfKind = 0x10000601;
constexpr size_t kCertRoom = 4096;

// Example: common name "Key One" and index 3 give "Key One+3".
QString certTypeKey(const QString& commonName, uint64_t index)
{
    return commonName + QString::asprintf("+%ld", long(index));
}

// Reads the certificate at `index` of the open key (the token kernel keeps it
// in its memory store) and notes its container type. The kernel's result.
uint64_t readAndRecord(void* handle, uint64_t index, uint8_t type, const char* kind)
{
    uint8_t cert[kCertRoom] = {0};
    uint64_t certLen = sizeof cert;
    const uint64_t r = ZVToken_ReadCert(handle, index, cert, &certLen);
    DLG_LOG(0x1000, "readCertAndWriteItToMemory->ZVToken_ReadCert(). %s dwRet=%lx dwCertLen=%d",
            kind, (unsigned long)r, int(certLen));
    if (r != 0)
        return r;
    char name[ZV_CERT_NAME_ROOM] = {0};
    // Only the third output, the subject common name, is requested; a certificate that does not
    // parse is recorded under an empty name.
    CCertManager::GetCertName(cert, static_cast<unsigned long>(certLen), nullptr, nullptr, name);
    std::lock_guard<std::mutex> hold(g_certTypeLock);
    g_certType.insert(certTypeKey(QString::fromUtf8(name), index), type);
    return 0;
}

// Taken and NoneOfKind let the walk go on; WalkEnds stops it.
enum TakeResult
{
    Taken,
    NoneOfKind,
    WalkEnds
};

constexpr uint64_t kAttrSignIndex = 6;
constexpr uint64_t kAttrExchangeIndex = 7;

// The certificate of one kind (container attribute 6 signature, 7 exchange):
// its index, then the certificate itself. loggedIndex: the exchange index,
// which both log lines have always shown.
TakeResult takeCertOfKind(void* handle, void* container, uint64_t attr, uint8_t type,
                          uint64_t* index, const uint64_t& loggedIndex)
{
    const bool exchange = attr == kAttrExchangeIndex;
    uint64_t len = sizeof *index;
    const uint64_t r = ZVToken_GetContainerAttr(container, attr, index, &len);
    DLG_LOG(0x1000,
            "readCertAndWriteItToMemory->ZVToken_GetCertIndexFormContainer %s dwRet=%lx "
            "dwExChangeCertIndex=%d",
            exchange ? " AT_KEYEXCHANGE" : "AT_SIGNATURE", (unsigned long)r, int(loggedIndex));
    if (r == kNoCertOfKind)
        return NoneOfKind;
    if (r != 0)
        return WalkEnds;
    // A failed certificate read ends the walk, just as a failed index query does.
    return readAndRecord(handle, *index, type, exchange ? "AT_KEYEXCHANGE." : "AT_SIGNATURE") == 0
               ? Taken
               : WalkEnds;
}

} // namespace

uint64_t certTypeOf(const QString& commonName, uint64_t index)
{
    std::lock_guard<std::mutex> hold(g_certTypeLock);
    return g_certType.value(certTypeKey(commonName, index), 0);
}

unsigned long readDeviceCerts(unsigned long slot)
{
    DLG_LOG(0x1000, "enter readDeviceCerts, SlotID=%d", int(slot));
    // Held across the open, the walk and the close.
    std::lock_guard<std::mutex> hold(g_mutexDeviceEventNew);

    char name[ZV_MAX_PATH] = {0};
    // A nonzero result opens nothing; the function returns 0 either way.
    if (SlotManagerGetSlotName(int(slot), name) != 0)
    {
        DLG_LOG(0x1000, "readDeviceCerts->SlotManagerGetSlotName szDevName=%s", name);
        return 0;
    }
    DLG_LOG(0x1000, "readDeviceCerts->SlotManagerGetSlotName successed szDevName=%s  SlotID=%d",
            name, int(slot));

    ZVHANDLE handle = nullptr;
    if (ZVToken_OpenDeviceByNameAndSetSlotID(name, &handle, slot) == 0)
        readCertAndWriteItToMemory(handle);
    // Also after a failed open that set a handle anyway.
    if (handle != nullptr)
        ZVToken_CloseDevice(handle);
    DLG_LOG(0x1000, "leave readDeviceCerts\n");
    return 0;
}

unsigned long readCertAndWriteItToMemory(void* handle)
{
    DLG_LOG(0x1000, "enter readCertAndWriteItToMemory *********++++++++++++");
    uint64_t startIndex = 0;
    uint64_t state = 0xFFFFFFFF; // container attribute 8; 2 = usable
    for (;;)
    {
        DLG_LOG(0x1000, "while---");
        ZVHANDLE container = nullptr;
        // startIndex lives outside the loop and is passed by address on each call; any nonzero
        // result stops the walk.
        uint64_t r = ZVToken_EnumContainer(handle, 255, &startIndex, &container);
        DLG_LOG(0x1000, "ZVToken_EnumContainer dwRet=%lx  ---dwStartIndex=%d", (unsigned long)r,
                int(startIndex));
        if (r != 0)
            break;

        uint64_t exchangeIndex = 0;
        uint64_t signIndex = 0;
        char containerName[ZV_MAX_PATH] = {0};
        uint64_t len = sizeof containerName - 1; // always terminated
        r = ZVToken_GetContainerAttr(container, 0, containerName, &len);
        DLG_LOG(0x1000, "ZVToken_GetContainerName dwRet=%lx szContainerName=%s", (unsigned long)r,
                containerName);
        if (r != 0)
            break;

        uint8_t typeBuffer[8] = {0};
        len = sizeof typeBuffer;
        r = ZVToken_GetContainerAttr(container, 1, typeBuffer, &len);
        // Only the first byte is taken as the type, and it is logged before r is checked.
        const uint8_t type = typeBuffer[0];
        DLG_LOG(0x1000, "GetContainerType szContainerName=%s type=%d", containerName, type);
        if (r != 0)
            break;

        // A failed read leaves the previous container's value deciding.
        len = sizeof state;
        ZVToken_GetContainerAttr(container, 8, &state, &len);
        // A container whose state is not 2 is skipped without reading its certificates.
        if (state != 2)
            continue;

        // The exchange certificate first, then the signature certificate.
        if (takeCertOfKind(handle, container, kAttrExchangeIndex, type, &exchangeIndex,
                           exchangeIndex) == WalkEnds)
            break;
        // NoneOfKind from either call falls through, so a container with only one kind of
        // certificate still yields that one.
        if (takeCertOfKind(handle, container, kAttrSignIndex, type, &signIndex, exchangeIndex) ==
            WalkEnds)
            break;
    }
    DLG_LOG(0x1000, "leave readCertAndWriteItToMemory blRet=%d", 0);
    // Returns 0 however the walk ended.
    return 0;
}
