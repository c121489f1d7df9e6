// What the slot records (Pkcs11SlotManager.cpp) and the process records with
// their notices (Pkcs11ProcessNotices.cpp) both work with: the mapped table,
// its lock for one operation and the pending notice of a process record.
// Internal to zvcommon; callers use Pkcs11SlotManager.h.
#pragma once

#include "Pkcs11Mutex.h"
#include "Pkcs11SharedMemory.h"
#include "Pkcs11Types.h"
#include "SharedMemoryGuard.h"

#include <optional>
#include <stdint.h>

namespace slottable
{

// Source name the log lines of the slot records and of the posted notices carry.
inline constexpr char kLogSource[] = "Pkcs11SlotManager";

inline constexpr CK_FLAGS kFlagsPresent = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE;
inline constexpr CK_FLAGS kFlagsAbsent = CKF_REMOVABLE_DEVICE;

inline SharedSlotTable* table()
{
    return static_cast<SharedSlotTable*>(g_pSharedMemory);
}

// Whether the mapped table can be used now. A mapping that faulted (a peer
// shrank the object) holds zero pages: the table is opened again by name, and
// while that fails the operation fails as if the lock could not be had.
// 0; 0x10000003 no table mapped; 0x10000007 not usable.
inline unsigned int usableTable()
{
    if (table() == nullptr)
        return ZV_SLOT_RV_NO_TABLE;
    if (SharedMemoryFaulted() && ReattachSharedMemory() != 0)
        return ZV_SLOT_RV_INVALID;
    return 0;
}

// Counts the table's faults across one operation: an operation whose accesses
// met zero pages read or wrote nothing real and reports 0x10000007.
class FaultWatch
{
public:
    FaultWatch() : m_faults(SharedMemoryGuard::faults()) {}
    bool faulted() const { return SharedMemoryGuard::faults() != m_faults; }
    unsigned int result(unsigned int rv) const { return faulted() ? ZV_SLOT_RV_INVALID : rv; }

private:
    unsigned int m_faults;
};

// What the table's creator published (Pkcs11PublishedTable.cpp): the header
// and the slot records as its last write left them. Both are called with the
// lock held and do nothing in a process that did not create the table.
// Before a write: a table that no longer reads back as published is marked
// for publishing again (SlotManagerTableNeedsRepublish), since the write is
// about to make what the peer left part of the copy.
void checkPublished(const SharedSlotTable* t);
// After a write that met no fault: the table as it is now is what was published.
void rememberPublished(const SharedSlotTable* t);
// The header has been written and the slots cleared: a publication of every
// key starts on the table mapped now (SlotManagerTableRepublished ends it).
void publicationStarted();

inline bool validSlot(int slotID)
{
    return static_cast<unsigned int>(slotID) < ZV_SLOT_COUNT;
}

// The table held under the lock for one operation whose arguments have been
// checked. The lock is only tried once the table is known to be mapped, so the
// result code tells which of the two was missing; it is released when this
// goes out of scope. Writes wait for a slow holder and recover from a dead one
// (WinProcLockForWrite), so that a stalled lock delays a key but never loses it.
//
// A write also keeps the creator's copy of what it published: the table is
// compared with it once the lock is held and copied into it before the lock
// is released.
class LockedTable
{
public:
    explicit LockedTable(LockPurpose purpose = LockPurpose::Read)
        : m_usable(usableTable()), m_table(table()), m_write(purpose == LockPurpose::Write)
    {
        if (m_usable == 0)
            m_hold.emplace(purpose);
        if (m_write && status() == 0)
            checkPublished(m_table);
    }
    ~LockedTable()
    {
        if (m_write && status() == 0 && !m_watch.faulted())
            rememberPublished(m_table);
    }
    LockedTable(const LockedTable&) = delete;
    LockedTable& operator=(const LockedTable&) = delete;

    // 0 when the table is mapped, usable and the lock held.
    unsigned int status() const
    {
        if (m_usable != 0)
            return m_usable;
        return m_hold->held() ? 0 : ZV_SLOT_RV_INVALID;
    }

    SharedSlotTable* get() const { return m_table; }

    // The operation's result: rv, or 0x10000007 when the table faulted while
    // the operation used it.
    unsigned int result(unsigned int rv) const { return m_watch.result(rv); }

private:
    unsigned int m_usable;
    SharedSlotTable* m_table;
    bool m_write;
    FaultWatch m_watch;
    std::optional<CWinProcLockHold> m_hold;
};

// The pending notice is looked at without the lock, so every access to it is
// atomic.
inline int32_t loadSlotmap(const ProcessRecord& rec)
{
    return __atomic_load_n(&rec.slotmap, __ATOMIC_ACQUIRE);
}

inline void storeSlotmap(ProcessRecord& rec, int32_t value)
{
    __atomic_store_n(&rec.slotmap, value, __ATOMIC_RELEASE);
}

// Posts a slot-change notice to one process record. A record not in use has
// its notice cleared; a process that has not yet taken its last notice keeps
// that one. True when the notice was posted.
inline bool postNotice(ProcessRecord& proc, int slotID)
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

} // namespace slottable
