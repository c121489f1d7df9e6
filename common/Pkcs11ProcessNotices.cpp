// Process records and the slot-change notices posted to them: how key
// managers learn that a key came or went.
#include "Pkcs11SlotManager.h"

#include "Pkcs11SlotTable.h"
#include "ZVLog.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

std::atomic<int> g_nThreadExit{0};
std::atomic<bool> g_bSlotReadAgain{false};
uint32_t g_MgrProcIndex = 0;
std::atomic<bool> g_bMgrProcRegistered{false};

using namespace slottable;

namespace
{

// Source name and lines the log lines of the notices carry.
const char kLogSourceNotice[] = "Pkcs11SoltManager";
const long kLinePost = 516;
const long kLineAfterWait = 651;
const long kLineTake = 660;
const long kLineTaken = 686;

const char kDashes[] = "------------------------------------------------";
static_assert(sizeof(kDashes) == 49, "48 dashes");

// How often a waiting process looks at the exit flag while it sleeps between
// looks at its notice.
const useconds_t kExitPollUs = 100 * 1000;
const int kExitPollsPerLook = 10;

// A record whose process no longer exists. Only a plain positive process id
// is asked about: kill() with 0 or a negative id addresses process groups.
bool processIsGone(int64_t pid)
{
    if (pid <= 0 || pid > INT32_MAX)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// Whether a record names this process: in use, with its process id.
// Read without the lock: the caller only decides whether to register again.
bool namesSelf(const ProcessRecord& rec)
{
    return __atomic_load_n(&rec.inUse, __ATOMIC_ACQUIRE) == 1 &&
           __atomic_load_n(&rec.processId, __ATOMIC_ACQUIRE) == static_cast<int64_t>(getpid());
}

} // namespace

unsigned short SlotManagerRegisterProcess()
{
    if (usableTable() != 0)
        return 0;
    const FaultWatch watch;
    SharedSlotTable* t = table();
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
    for (int k = 0; k < ZV_PROCESS_RECORD_COUNT && own < 0 && freeIndex < 0; ++k)
    {
        if (processIsGone(t->processes[k].processId))
        {
            freeIndex = k;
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
    // Only our own record can hold a notice for us. A dead process's was
    // never taken, and a free record holds -1 unless something overwrote the
    // table: a value left there would read as pending, so that no notice
    // could be posted to us until we took it, and it names no slot.
    if (own < 0)
        storeSlotmap(rec, -1);
    // A claim written into zero pages (the table shrank under it) is no claim.
    if (watch.faulted())
        return 0;
    g_MgrProcIndex = static_cast<uint32_t>(index);
    g_bMgrProcRegistered = true;
    return 1;
}

bool SlotManagerIsRegistered()
{
    if (!g_bMgrProcRegistered || g_MgrProcIndex >= ZV_PROCESS_RECORD_COUNT || usableTable() != 0)
        return false;
    const FaultWatch watch;
    const bool own = namesSelf(table()->processes[g_MgrProcIndex]);
    return own && !watch.faulted();
}

void SlotManagerUnRegisterProcess()
{
    if (!g_bMgrProcRegistered)
        return;
    SharedSlotTable* t = table();
    if (usableTable() == 0 && g_MgrProcIndex < ZV_PROCESS_RECORD_COUNT)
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
    return locked.result(0);
}

unsigned int SlotManagerGetSlotChanged(int* kind, int* slotID)
{
    if (kind == nullptr || slotID == nullptr)
        return ZV_SLOT_RV_INVALID;
    if (unsigned int rv = usableTable())
        return rv;
    if (!SlotManagerIsRegistered())
        return ZV_SLOT_RV_INVALID;
    const uint32_t index = g_MgrProcIndex;
    ProcessRecord& proc = table()->processes[index];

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
            // No notice can come to a record that no longer names us, nor
            // through a table that faulted or that a new daemon replaced:
            // the caller opens the table again or registers again first.
            if (!SharedMemoryIsCurrent() || !SlotManagerIsRegistered())
                return ZV_SLOT_RV_INVALID;
            // The caller has the slots to read again; the notice waits.
            if (g_bSlotReadAgain.load())
                return ZV_SLOT_RV_INVALID;
            seen = loadSlotmap(proc);
        }
        ZVLog::WriteLog(0x1000, kLogSourceNotice, kLineAfterWait,
                        "%s:  after while:procp->slotmap is %08x\n", "C_WaitForSlotEvent", seen);
    }

    unsigned int slotNo;
    int changeKind;
    {
        LockedTable locked;
        if (unsigned int rv = locked.status())
            return rv;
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
            static_cast<int>(table()->slotRecords[slotNo].slotInfo.flags & CKF_TOKEN_PRESENT) ^ 3;
        if (unsigned int rv = locked.result(0))
            return rv;
    }
    *slotID = static_cast<int>(slotNo);
    *kind = changeKind;
    ZVLog::WriteLog(0x1000, kLogSourceNotice, kLineTaken, "%s opt:%d slotID:%d", kDashes,
                    changeKind, static_cast<int>(slotNo));
    return 0;
}
