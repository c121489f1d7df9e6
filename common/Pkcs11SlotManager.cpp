#include "Pkcs11SlotManager.h"

#include "Pkcs11SlotTable.h"
#include "ZVLog.h"

#include <stdio.h>
#include <string.h>

using namespace slottable;

namespace
{

// Lines the log lines of the slot records carry.
const long kLineClearEnter = 401;
const long kLineClearSlot = 434;
const long kLineClearLeave = 452;

const char kSlotDescription[] = "The Cryptographic Device";
const char kSlotManufacturer[] = "Zelvan Co.,Ltd.";
static_assert(sizeof(kSlotDescription) == 25, "slot description with its zero byte");
static_assert(sizeof(kSlotManufacturer) == 16, "slot manufacturer with its zero byte");
const char kLibraryManufacturer[] = "ZV";
const char kLibraryDescription[] = "Zelvan PKCS11 LIBRARY";

void setVersion(CK_VERSION& v, CK_BYTE major, CK_BYTE minor)
{
    v.major = major;
    v.minor = minor;
}

void fillBlank(void* field, size_t size)
{
    memset(field, ' ', size);
}

// The texts of CK_SLOT_INFO over whatever the fields hold (blanks after a
// clearing, zeros after a removal): each ends with a zero byte.
void writeSlotTexts(CK_SLOT_INFO& info)
{
    memcpy(info.slotDescription, kSlotDescription, sizeof(kSlotDescription));
    memcpy(info.manufacturerID, kSlotManufacturer, sizeof(kSlotManufacturer));
}

void blankReservedAreas(SlotRecord& rec)
{
    fillBlank(rec.reserved1, sizeof(rec.reserved1));
    fillBlank(rec.reserved2, sizeof(rec.reserved2));
    fillBlank(rec.reserved3, sizeof(rec.reserved3));
}

// What an addition and a removal both store: slot number, device name, handle
// and token information, the presence, and the slot information with
// version 1.0 and the flags that go with the presence.
void storeKey(SlotRecord& rec, int slotID, const char* devName, const void* tokenInfo,
              void* devHandle, bool present)
{
    rec.slotID = static_cast<uint64_t>(slotID);
    snprintf(rec.deviceName, sizeof(rec.deviceName), "%s", devName);
    rec.deviceHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(devHandle));
    memcpy(&rec.tokenInfo, tokenInfo, sizeof(rec.tokenInfo));
    rec.present = present ? 1 : 0;
    writeSlotTexts(rec.slotInfo);
    setVersion(rec.slotInfo.hardwareVersion, 1, 0);
    setVersion(rec.slotInfo.firmwareVersion, 1, 0);
    rec.slotInfo.flags = present ? kFlagsPresent : kFlagsAbsent;
}

// A slot readers may show: one that holds what an addition writes for a key -
// the present flag exactly 1, the slot's own number, the slot flags of a
// present key and a device name that ends within its field. Any local user
// can write the table, and random bytes pass the flag and the name about
// once in a hundred overwrites; a record that fails is not one the daemon
// wrote, and is taken for an absent slot.
bool holdsKey(const SlotRecord& rec, int slotID)
{
    return rec.present == 1 && rec.slotID == static_cast<uint64_t>(slotID) &&
           rec.slotInfo.flags == kFlagsPresent &&
           memchr(rec.deviceName, '\0', sizeof(rec.deviceName)) != nullptr;
}

// The device name with its terminator (holdsKey checked that it has one).
void copyDeviceName(char* out, const SlotRecord& rec)
{
    size_t n = strnlen(rec.deviceName, sizeof(rec.deviceName) - 1);
    memcpy(out, rec.deviceName, n);
    out[n] = '\0';
}

// Length of the label without its trailing units of two 0x20 bytes. A unit
// whose high byte alone is 0x20 is a character and stays.
size_t trimmedLabelLength(const uint8_t* label)
{
    size_t len = ZV_SLOT_LABEL_SIZE;
    for (int i = ZV_SLOT_LABEL_SIZE - 1; i >= 0 && label[i] == 0x20; --i)
    {
        if (i % 2 == 0 || label[i - 1] == 0x20)
            --len;
    }
    return len;
}

// The header as initialisation writes it, the counter byte at 0.
unsigned int writeTableHeader()
{
    LockedTable locked(LockPurpose::Write);
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();
    CK_INFO& info = t->info;
    setVersion(info.cryptokiVersion, 2, 20);
    fillBlank(info.manufacturerID, sizeof(info.manufacturerID));
    memcpy(info.manufacturerID, kLibraryManufacturer, strlen(kLibraryManufacturer));
    fillBlank(info.libraryDescription, sizeof(info.libraryDescription));
    memcpy(info.libraryDescription, kLibraryDescription, strlen(kLibraryDescription));
    setVersion(info.libraryVersion, 1, 1);
    t->counter = 0;
    return locked.result(0);
}

} // namespace

unsigned int SlotManagerInitialize()
{
    DestroySharedMemory();
    unsigned int rv = CreateSharedMemory();
    if (rv == 0)
        rv = AttachToSharedMemeory();
    if (rv == 0)
        rv = CreateWinProcLock();
    if (rv != 0)
    {
        DetachFromSharedMemory();
        return rv;
    }
    return InitSharedMemory();
}

unsigned int InitSharedMemory()
{
    SharedSlotTable* t = table();
    if (t == nullptr)
        return ZV_SLOT_RV_NO_TABLE;
    if (unsigned int rv = writeTableHeader())
        return rv;
    SlotManagerClearSlotInfo();
    publicationStarted();
    {
        CWinProcLockHold hold(LockPurpose::Write);
        if (!hold.held())
            return ZV_SLOT_RV_INVALID;
        for (ProcessRecord& rec : t->processes)
        {
            rec.inUse = 0;
            storeSlotmap(rec, -1);
        }
    }
    // Nothing is plugged in a table just made.
    SlotManagerTableRepublished();
    return 0;
}

unsigned int SlotManagerRestoreTable()
{
    if (unsigned int rv = writeTableHeader())
        return rv;
    const unsigned int rv = SlotManagerClearSlotInfo();
    publicationStarted();
    return rv;
}

unsigned int SlotManagerFinalize()
{
    {
        CWinProcLockHold hold(LockPurpose::Write);
        if (!hold.held())
            return ZV_SLOT_RV_INVALID;
        DetachFromSharedMemory();
    }
    DestroyWinProcLock();
    return 0;
}

unsigned int SlotManagerAddSlotInfo(int slotID, const char* devName, const void* tokenInfo,
                                    void* devHandle, const void* label)
{
    if (!validSlot(slotID) || devName == nullptr || tokenInfo == nullptr || label == nullptr)
        return ZV_SLOT_RV_INVALID;
    LockedTable locked(LockPurpose::Write);
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();

    SlotRecord& rec = t->slotRecords[slotID];
    storeKey(rec, slotID, devName, tokenInfo, devHandle, true);
    memcpy(rec.label, label, sizeof(rec.label));
    t->counter = static_cast<uint8_t>(t->counter + 1);
    return locked.result(0);
}

unsigned int SlotManagerRemoveSlotInfo(int slotID, const char* devName, const void* tokenInfo,
                                       void* devHandle)
{
    if (!validSlot(slotID) || devName == nullptr || tokenInfo == nullptr)
        return ZV_SLOT_RV_INVALID;
    LockedTable locked(LockPurpose::Write);
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();

    SlotRecord& rec = t->slotRecords[slotID];
    // A removed key's slot texts are followed by zeros, not by blanks.
    memset(rec.slotInfo.slotDescription, 0, sizeof(rec.slotInfo.slotDescription));
    memset(rec.slotInfo.manufacturerID, 0, sizeof(rec.slotInfo.manufacturerID));
    storeKey(rec, slotID, devName, tokenInfo, devHandle, false);
    blankReservedAreas(rec);
    t->counter = static_cast<uint8_t>(t->counter - 1);
    return locked.result(0);
}

unsigned int SlotManagerChangeDeviceLabel(int slotID, const void* label, int /*reserved*/)
{
    if (!validSlot(slotID) || label == nullptr)
        return ZV_SLOT_RV_INVALID;
    if (unsigned int rv = usableTable())
        return rv;
    const FaultWatch watch;
    SharedSlotTable* t = table();
    SlotRecord& rec = t->slotRecords[slotID];
    if (__atomic_load_n(&rec.present, __ATOMIC_ACQUIRE) != 1)
        return watch.result(0);
    {
        LockedTable locked(LockPurpose::Write);
        if (locked.status() != 0)
            return ZV_SLOT_RV_INVALID;
        memcpy(rec.label, label, sizeof(rec.label));
    }
    // Only the first registered process without a pending notice learns of a
    // new label; each record is handled under its own hold of the lock.
    for (ProcessRecord& proc : t->processes)
    {
        CWinProcLockHold hold(LockPurpose::Write);
        if (!hold.held())
            return ZV_SLOT_RV_INVALID;
        if (!postNotice(proc, slotID))
            continue;
        checkPublished(t);
        rec.slotInfo.flags = kFlagsPresent;
        rememberPublished(t);
        break;
    }
    return watch.result(0);
}

unsigned int SlotManagerGetSlotName(int slotID, char* devName)
{
    if (!validSlot(slotID) || devName == nullptr)
        return ZV_SLOT_RV_INVALID;
    LockedTable locked;
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();
    const SlotRecord& rec = t->slotRecords[slotID];
    if (!holdsKey(rec, slotID))
        return locked.result(ZV_SLOT_RV_NO_TOKEN);
    char name[ZV_DEVICE_NAME_SIZE];
    copyDeviceName(name, rec);
    // Only a name read whole reaches the caller.
    if (unsigned int rv = locked.result(0))
        return rv;
    memcpy(devName, name, strlen(name) + 1);
    return 0;
}

unsigned int SlotManagerGetSlotByName(int* slotID, const char* devName, int count)
{
    if (slotID == nullptr || devName == nullptr)
        return ZV_SLOT_RV_INVALID;
    if (count <= 0)
        return 0;
    LockedTable locked;
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();
    const int last = count < ZV_SLOT_COUNT ? count : ZV_SLOT_COUNT;
    const size_t nameLen = strlen(devName);
    for (int s = 0; s < last; ++s)
    {
        const SlotRecord& rec = t->slotRecords[s];
        if (!holdsKey(rec, s))
            continue;
        char stored[ZV_DEVICE_NAME_SIZE];
        copyDeviceName(stored, rec);
        if (strncmp(stored, devName, nameLen) == 0)
        {
            if (unsigned int rv = locked.result(0))
                return rv;
            *slotID = s;
            break;
        }
    }
    return locked.result(0);
}

unsigned int SlotManagerGetSlotInfoBySlotNo(int slotID, void** devHandle, char* devName,
                                            void* label, void* serialNumber, uint64_t* tokenFlags)
{
    if (!validSlot(slotID))
        return ZV_SLOT_RV_INVALID;
    LockedTable locked;
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();
    const SlotRecord& rec = t->slotRecords[slotID];
    if (!holdsKey(rec, slotID))
        return locked.result(ZV_SLOT_RV_NO_TOKEN);

    // Read whole before any output is written, so that a read that met a
    // shrunk table leaves the outputs as they were.
    const uint32_t handle = rec.deviceHandle;
    char name[ZV_DEVICE_NAME_SIZE];
    copyDeviceName(name, rec);
    uint8_t labelBytes[ZV_SLOT_LABEL_SIZE];
    memcpy(labelBytes, rec.label, sizeof(labelBytes));
    uint8_t serial[sizeof(rec.tokenInfo.serialNumber)];
    memcpy(serial, rec.tokenInfo.serialNumber, sizeof(serial));
    const uint64_t flags = rec.tokenInfo.flags;
    if (unsigned int rv = locked.result(0))
        return rv;

    if (devHandle != nullptr)
        *devHandle = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
    if (devName != nullptr)
        memcpy(devName, name, strlen(name) + 1);
    if (label != nullptr)
        memcpy(label, labelBytes, trimmedLabelLength(labelBytes));
    if (serialNumber != nullptr)
        memcpy(serialNumber, serial, sizeof(serial));
    if (tokenFlags != nullptr)
        *tokenFlags = flags;
    return 0;
}

unsigned int SlotManagerClearSlotInfo()
{
    SharedSlotTable* t = table();
    if (t == nullptr)
        return ZV_SLOT_RV_NO_TABLE;
    ZVLog::WriteLog(0x1000, kLogSource, kLineClearEnter, "enter SlotManagerClearSlotInfo().");
    LockedTable locked(LockPurpose::Write);
    if (unsigned int rv = locked.status())
        return rv;

    for (int s = 0; s < ZV_SLOT_COUNT; ++s)
    {
        SlotRecord& rec = t->slotRecords[s];
        rec.slotID = static_cast<uint64_t>(s);
        rec.present = 0;
        fillBlank(rec.deviceName, sizeof(rec.deviceName));
        rec.deviceHandle = 0;
        fillBlank(rec.slotInfo.slotDescription, sizeof(rec.slotInfo.slotDescription));
        fillBlank(rec.slotInfo.manufacturerID, sizeof(rec.slotInfo.manufacturerID));
        writeSlotTexts(rec.slotInfo);
        setVersion(rec.slotInfo.hardwareVersion, 0, 0);
        setVersion(rec.slotInfo.firmwareVersion, 0, 0);
        rec.slotInfo.flags = kFlagsAbsent;
        ZVLog::WriteLog(0x1000, kLogSource, kLineClearSlot,
                        "SlotManagerClearSlotInfo() set slot = %d, flags = %d", s,
                        static_cast<int>(kFlagsAbsent));
        blankReservedAreas(rec);
    }
    ZVLog::WriteLog(0x1000, kLogSource, kLineClearLeave, "leave SlotManagerClearSlotInfo().\n");
    return locked.result(0);
}
