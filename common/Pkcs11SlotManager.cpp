#include "Pkcs11SlotManager.h"

#include "Pkcs11Mutex.h"
#include "Pkcs11SharedMemory.h"
#include "ZVLog.h"

#include <errno.h>
#include <optional>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

std::atomic<int> g_nThreadExit{0};
uint32_t g_MgrProcIndex = 0;
std::atomic<bool> g_bMgrProcRegistered{false};

namespace
{

// Source names and lines the log lines of this module carry.
const char kLogSource[] = "Pkcs11SlotManager";
const char kLogSourceNotice[] = "Pkcs11SoltManager";
const long kLineClearEnter = 401;
const long kLineClearSlot = 434;
const long kLineClearLeave = 452;
const long kLinePost = 516;
const long kLineAfterWait = 651;
const long kLineTake = 660;
const long kLineTaken = 686;

const char kSlotDescription[] = "The Cryptographic Device";
const char kSlotManufacturer[] = "Zelvan Co.,Ltd.";
static_assert(sizeof(kSlotDescription) == 25, "slot description with its zero byte");
static_assert(sizeof(kSlotManufacturer) == 16, "slot manufacturer with its zero byte");
const char kLibraryManufacturer[] = "ZV";
const char kLibraryDescription[] = "Zelvan PKCS11 LIBRARY";
const char kDashes[] = "------------------------------------------------";
static_assert(sizeof(kDashes) == 49, "48 dashes");

const CK_FLAGS kFlagsPresent = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE;
const CK_FLAGS kFlagsAbsent = CKF_REMOVABLE_DEVICE;

// How often a waiting process looks at the exit flag while it sleeps between
// looks at its notice.
const useconds_t kExitPollUs = 100 * 1000;
const int kExitPollsPerLook = 10;

SharedSlotTable* table()
{
    return static_cast<SharedSlotTable*>(g_pSharedMemory);
}

bool validSlot(int slotID)
{
    return static_cast<unsigned int>(slotID) < ZV_SLOT_COUNT;
}

// The table held under the lock for one operation whose arguments have been
// checked. The lock is only tried once the table is known to be mapped, so the
// result code tells which of the two was missing; it is released when this
// goes out of scope. Writes wait for a slow holder and recover from a dead one
// (WinProcLockForWrite), so that a stalled lock delays a key but never loses it.
class LockedTable
{
public:
    explicit LockedTable(LockPurpose purpose = LockPurpose::Read) : m_table(table())
    {
        if (m_table != nullptr)
            m_hold.emplace(purpose);
    }

    // 0 when the table is mapped and the lock held.
    unsigned int status() const
    {
        if (m_table == nullptr)
            return ZV_SLOT_RV_NO_TABLE;
        return m_hold->held() ? 0 : ZV_SLOT_RV_INVALID;
    }

    SharedSlotTable* get() const { return m_table; }

private:
    SharedSlotTable* m_table;
    std::optional<CWinProcLockHold> m_hold;
};

// The pending notice is looked at without the lock, so every access to it is
// atomic.
int32_t loadSlotmap(const ProcessRecord& rec)
{
    return __atomic_load_n(&rec.slotmap, __ATOMIC_ACQUIRE);
}

void storeSlotmap(ProcessRecord& rec, int32_t value)
{
    __atomic_store_n(&rec.slotmap, value, __ATOMIC_RELEASE);
}

// Posts a slot-change notice to one process record. A record not in use has
// its notice cleared; a process that has not yet taken its last notice keeps
// that one. True when the notice was posted.
bool postNotice(ProcessRecord& proc, int slotID)
{
    if (proc.inUse != 1)
    {
        storeSlotmap(proc, -1);
        return false;
    }
    if (loadSlotmap(proc) != -1)
        return false;
    storeSlotmap(proc, slotID);
    return true;
}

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

// The device name as stored, cut to 255 characters and terminated: another
// user may have written the field without a terminator.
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

// A record whose process no longer exists. Only a plain positive process id
// is asked about: kill() with 0 or a negative id addresses process groups.
bool processIsGone(int64_t pid)
{
    if (pid <= 0 || pid > INT32_MAX)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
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
    {
        CWinProcLockHold hold(LockPurpose::Write);
        if (!hold.held())
            return ZV_SLOT_RV_INVALID;
        CK_INFO& info = t->info;
        setVersion(info.cryptokiVersion, 2, 20);
        fillBlank(info.manufacturerID, sizeof(info.manufacturerID));
        memcpy(info.manufacturerID, kLibraryManufacturer, strlen(kLibraryManufacturer));
        fillBlank(info.libraryDescription, sizeof(info.libraryDescription));
        memcpy(info.libraryDescription, kLibraryDescription, strlen(kLibraryDescription));
        setVersion(info.libraryVersion, 1, 1);
        t->counter = 0;
    }
    SlotManagerClearSlotInfo();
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
    return 0;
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
    return 0;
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
    return 0;
}

unsigned int SlotManagerChangeDeviceLabel(int slotID, const void* label, int /*reserved*/)
{
    if (!validSlot(slotID) || label == nullptr)
        return ZV_SLOT_RV_INVALID;
    SharedSlotTable* t = table();
    if (t == nullptr)
        return ZV_SLOT_RV_NO_TABLE;
    SlotRecord& rec = t->slotRecords[slotID];
    if (__atomic_load_n(&rec.present, __ATOMIC_ACQUIRE) != 1)
        return 0;
    {
        CWinProcLockHold hold(LockPurpose::Write);
        if (!hold.held())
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
        rec.slotInfo.flags = kFlagsPresent;
        break;
    }
    return 0;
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
    if (rec.present != 1)
        return ZV_SLOT_RV_NO_TOKEN;
    copyDeviceName(devName, rec);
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
        if (rec.present != 1)
            continue;
        char stored[ZV_DEVICE_NAME_SIZE];
        copyDeviceName(stored, rec);
        if (strncmp(stored, devName, nameLen) == 0)
        {
            *slotID = s;
            break;
        }
    }
    return 0;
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
    if (rec.present != 1)
        return ZV_SLOT_RV_NO_TOKEN;

    if (devHandle != nullptr)
        *devHandle = reinterpret_cast<void*>(static_cast<uintptr_t>(rec.deviceHandle));
    if (devName != nullptr)
        copyDeviceName(devName, rec);
    if (label != nullptr)
        memcpy(label, rec.label, trimmedLabelLength(rec.label));
    if (serialNumber != nullptr)
        memcpy(serialNumber, rec.tokenInfo.serialNumber, sizeof(rec.tokenInfo.serialNumber));
    if (tokenFlags != nullptr)
        *tokenFlags = rec.tokenInfo.flags;
    return 0;
}

unsigned int SlotManagerClearSlotInfo()
{
    SharedSlotTable* t = table();
    if (t == nullptr)
        return ZV_SLOT_RV_NO_TABLE;
    ZVLog::WriteLog(0x1000, kLogSource, kLineClearEnter, "enter SlotManagerClearSlotInfo().");
    CWinProcLockHold hold(LockPurpose::Write);
    if (!hold.held())
        return ZV_SLOT_RV_INVALID;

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
    return 0;
}

unsigned short SlotManagerRegisterProcess()
{
    SharedSlotTable* t = table();
    if (t == nullptr)
        return 0;
    // Two key managers starting together must not claim the same record, so
    // the claim is made under the lock when it can be had; without it the
    // claim still goes ahead, as a single process's start-up needs no lock.
    CWinProcLockHold hold;

    const int64_t self = getpid();
    int own = -1;
    int freeIndex = -1;
    for (int k = 0; k < ZV_PROCESS_RECORD_COUNT && (own < 0 || freeIndex < 0); ++k)
    {
        const ProcessRecord& rec = t->processes[k];
        if (rec.inUse == 1)
        {
            if (own < 0 && rec.processId == self)
                own = k;
        }
        else if (freeIndex < 0)
        {
            freeIndex = k;
            printf("[GenAPI_RegisterProcess]  free is %ld\n", static_cast<long>(k));
        }
    }
    // A key manager that crashed never released its record; with no record
    // free, the first one whose process is gone is claimed again. Only then: a
    // key manager in another PID namespace looks gone from here although it
    // lives, and must keep its record while any other is to be had.
    bool reclaimed = false;
    for (int k = 0; k < ZV_PROCESS_RECORD_COUNT && own < 0 && freeIndex < 0; ++k)
    {
        if (processIsGone(t->processes[k].processId))
        {
            freeIndex = k;
            reclaimed = true;
            printf("[GenAPI_RegisterProcess]  free is %ld\n", static_cast<long>(k));
        }
    }

    int index;
    if (own >= 0)
    {
        printf("[GenAPI_RegisterProcess] reuse indx is %d\n", own);
        index = own;
    }
    else if (freeIndex >= 0)
    {
        printf("[GenAPI_RegisterProcess] free indx is %d\n", freeIndex);
        index = freeIndex;
    }
    else
    {
        fflush(stdout);
        return 0;
    }
    fflush(stdout);

    ProcessRecord& rec = t->processes[index];
    rec.inUse = 1;
    rec.processId = self;
    rec.registrationTime = static_cast<int64_t>(time(nullptr));
    // The dead process's pending notice is not ours; a free or reused record
    // keeps its slotmap.
    if (own < 0 && reclaimed)
        storeSlotmap(rec, -1);
    g_MgrProcIndex = static_cast<uint32_t>(index);
    g_bMgrProcRegistered = true;
    return 1;
}

void SlotManagerUnRegisterProcess()
{
    if (!g_bMgrProcRegistered)
        return;
    SharedSlotTable* t = table();
    if (t != nullptr && g_MgrProcIndex < ZV_PROCESS_RECORD_COUNT)
    {
        CWinProcLockHold hold; // see SlotManagerRegisterProcess
        ProcessRecord& rec = t->processes[g_MgrProcIndex];
        // Release only what is still ours.
        if (rec.inUse == 1 && rec.processId == static_cast<int64_t>(getpid()))
        {
            rec.inUse = 0;
            memset(rec.padding0, 0, sizeof(rec.padding0));
            rec.processId = 0;
            memset(rec.reserved, 0, sizeof(rec.reserved));
            rec.registrationTime = 0;
            storeSlotmap(rec, -1);
        }
    }
    g_MgrProcIndex = 0;
    g_bMgrProcRegistered = false;
}

unsigned int SlotManagerSetSlotChanged(int kind, int slotID)
{
    if (!validSlot(slotID))
        return ZV_SLOT_RV_INVALID;
    LockedTable locked(LockPurpose::Write);
    if (unsigned int rv = locked.status())
        return rv;
    SharedSlotTable* t = locked.get();

    SlotRecord& slot = t->slotRecords[slotID];
    CK_FLAGS flags;
    uint8_t present;
    if (kind == SlotChangeAdded)
    {
        flags = kFlagsPresent;
        present = 1;
    }
    else if (kind == SlotChangeRemoved)
    {
        slot.present = 0;
        flags = kFlagsAbsent;
        present = 0;
    }
    else
    {
        return ZV_SLOT_RV_INVALID;
    }

    // One pending notice per process: a process that has not yet taken its
    // last notice re-reads every slot when it does, so it misses nothing.
    for (int k = 0; k < ZV_PROCESS_RECORD_COUNT; ++k)
    {
        if (!postNotice(t->processes[k], slotID))
            continue;
        slot.slotInfo.flags = flags;
        slot.present = present;
        ZVLog::WriteLog(0x1000, kLogSource, kLinePost,
                        "SlotManagerSetSlotChanged()->while(11111111111111111111111) set proc = "
                        "%d, slot = %d, flags = %d present = %d",
                        k, slotID, static_cast<int>(flags), static_cast<int>(present));
        usleep(1000);
    }
    return 0;
}

unsigned int SlotManagerGetSlotChanged(int* kind, int* slotID)
{
    if (kind == nullptr || slotID == nullptr)
        return ZV_SLOT_RV_INVALID;
    SharedSlotTable* t = table();
    if (t == nullptr)
        return ZV_SLOT_RV_NO_TABLE;
    if (!g_bMgrProcRegistered || g_MgrProcIndex >= ZV_PROCESS_RECORD_COUNT)
        return ZV_SLOT_RV_INVALID;
    const uint32_t index = g_MgrProcIndex;
    ProcessRecord& proc = t->processes[index];

    int32_t seen = loadSlotmap(proc);
    const bool waited = (seen == -1);
    if (waited)
    {
        while (seen == -1)
        {
            for (int i = 0; i < kExitPollsPerLook; ++i)
            {
                if (g_nThreadExit != 0)
                    return 0;
                usleep(kExitPollUs);
            }
            seen = loadSlotmap(proc);
        }
        ZVLog::WriteLog(0x1000, kLogSourceNotice, kLineAfterWait,
                        "%s:  after while:procp->slotmap is %08x\n", "C_WaitForSlotEvent", seen);
    }

    unsigned int slotNo;
    int changeKind;
    {
        CWinProcLockHold hold;
        if (!hold.held())
            return ZV_SLOT_RV_INVALID;
        if (waited)
            ZVLog::WriteLog(0x1000, kLogSourceNotice, kLineTake,
                            "SlotManagerGetSlotChanged g_MgrProcIndex = %d, procp->slotmap = %d \n",
                            static_cast<int>(index), seen);
        const int32_t pending = loadSlotmap(proc);
        if (pending == -1)
            return ZV_SLOT_RV_INVALID;
        storeSlotmap(proc, -1);
        slotNo = static_cast<uint32_t>(pending) & 0xFF;
        // Anyone can write the table: a notice naming no slot is dropped.
        if (slotNo >= ZV_SLOT_COUNT)
            return ZV_SLOT_RV_INVALID;
        changeKind =
            static_cast<int>(t->slotRecords[slotNo].slotInfo.flags & CKF_TOKEN_PRESENT) ^ 3;
    }
    *slotID = static_cast<int>(slotNo);
    *kind = changeKind;
    ZVLog::WriteLog(0x1000, kLogSourceNotice, kLineTaken, "%s opt:%d slotID:%d", kDashes,
                    changeKind, static_cast<int>(slotNo));
    return 0;
}
