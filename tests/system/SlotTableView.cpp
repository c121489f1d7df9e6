/*
 * Wraps the slot-manager runtime for the test. attach maps the shared memory, recreates the
 * process lock and registers this process, and detach undoes those steps. slot and takeNotice go
 * through the runtime. pendingNotice reads this process's record in the mapped table directly.
 * tableInode tells tables apart by their /dev/shm object.
 */
#include "SlotTableView.h"

#include "Pkcs11Mutex.h"
#include "Pkcs11SharedMemory.h"
#include "Pkcs11SlotManager.h"
#include "ZVUtil_fundef.h"

#include <sys/stat.h>

SlotTableView::~SlotTableView()
{
    detach();
}

bool SlotTableView::attach()
{
    // Detaching first lets a re-attach after a daemon restart drop the old mapping and
    // registration.
    detach();
    // The table's name derives from Config.ini, read through the util library.
    if (g_hModuleZVUtil == nullptr && !LoadZVUtilLib())
        return false;
    if (OpenSharedMemory() != 0 || AttachToSharedMemeory() != 0)
        return false;
    // Set once the memory is mapped, so detach still undoes the mapping when a later step fails.
    m_attached = true;
    // A restarted daemon made a new semaphore: open that one.
    DestroyWinProcLock();
    if (CreateWinProcLock() != 0)
        return false;
    return SlotManagerRegisterProcess() == 1;
}

void SlotTableView::detach()
{
    if (!m_attached)
        return;
    SlotManagerUnRegisterProcess();
    DetachFromSharedMemory();
    DestroyWinProcLock();
    m_attached = false;
}

SlotTableView::Slot SlotTableView::slot(int slotID) const
{
    Slot out;
    void* handle = nullptr;
    char name[256] = {};
    char label[64] = {};
    char serial[16] = {};
    uint64_t flags = 0;
    out.result = SlotManagerGetSlotInfoBySlotNo(slotID, &handle, name, label, serial, &flags);
    if (out.result == 0)
    {
        out.deviceName = QByteArray(name);
        // All 16 bytes are kept, not cut at a NUL, because the serial fills the buffer with no
        // terminator.
        out.serialNumber = QByteArray(serial, sizeof(serial));
        int units = 0;
        // The label is UTF-16 in 64 bytes, so up to 32 units before a zero unit; "Demo key" gives
        // units = 8.
        while (units < 32 && (label[2 * units] != 0 || label[2 * units + 1] != 0))
            ++units;
        out.label = QString::fromUtf16(reinterpret_cast<const char16_t*>(label), units);
    }
    return out;
}

int SlotTableView::pendingNotice() const
{
    // Returns -1, as for no notice, whenever this process holds no registered record.
    if (!m_attached || !g_bMgrProcRegistered || g_pSharedMemory == nullptr)
        return -1;
    auto* table = static_cast<SharedSlotTable*>(g_pSharedMemory);
    // The daemon writes this field from its own process, hence the atomic load.
    return __atomic_load_n(&table->processes[g_MgrProcIndex].slotmap, __ATOMIC_SEQ_CST);
}

bool SlotTableView::takeNotice(int* kind, int* slotID)
{
    // Only called with a notice pending, so the wait returns at once.
    if (pendingNotice() < 0)
        return false;
    return SlotManagerGetSlotChanged(kind, slotID) == 0;
}

quint64 SlotTableView::tableInode()
{
    char name[ZV_OBJECT_NAME_SIZE] = {};
    if (GetP11ShmName(name) != 0)
        return 0;
    struct stat st;
    const QByteArray path = QByteArray("/dev/shm/").append(name);
    // Returns 0 when the name or the stat fails, so 0 means no table.
    return stat(path.constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}
