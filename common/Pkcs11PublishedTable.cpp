// The table's creator keeps a copy of the header and slot records as it last
// wrote them, so that it can tell when a peer wiped or overwrote them and
// publish the plugged keys again. Key managers write only process records,
// which the copy leaves out.
#include "Pkcs11SlotManager.h"

#include "Pkcs11SlotTable.h"

#include <atomic>
#include <mutex>
#include <stddef.h>
#include <string.h>

using namespace slottable;

namespace
{

// The part of the table that only its creator writes.
constexpr size_t kPublishedSize = offsetof(SharedSlotTable, processes);
static_assert(kPublishedSize == 52672, "header and slot records come before the process records");

// The copy; guarded by s_imageMutex (and written only under the slot-table lock).
std::mutex s_imageMutex;
unsigned char s_image[kPublishedSize];
bool s_haveImage = false;

// The mapping the copy was last found complete on, and the one the current
// publication started on.
std::atomic<unsigned int> s_publishedGeneration{0};
std::atomic<unsigned int> s_restoredGeneration{0};
std::atomic<bool> s_republishPending{false};
// Writes that found the table other than published, in all and when the
// current publication started: one found during the publication means a peer
// wrote over part of it.
std::atomic<unsigned int> s_mismatches{0};
std::atomic<unsigned int> s_mismatchesAtRestore{0};

bool differsFromImage(const SharedSlotTable* t)
{
    std::lock_guard<std::mutex> hold(s_imageMutex);
    return s_haveImage && memcmp(s_image, t, kPublishedSize) != 0;
}

} // namespace

void slottable::checkPublished(const SharedSlotTable* t)
{
    if (g_bSharedMemoryCreator && differsFromImage(t))
    {
        ++s_mismatches;
        s_republishPending = true;
    }
}

void slottable::rememberPublished(const SharedSlotTable* t)
{
    if (!g_bSharedMemoryCreator)
        return;
    std::lock_guard<std::mutex> hold(s_imageMutex);
    memcpy(s_image, t, kPublishedSize);
    s_haveImage = true;
}

void slottable::publicationStarted()
{
    s_restoredGeneration = SharedMemoryGeneration();
    s_mismatchesAtRestore = s_mismatches.load();
}

bool SlotManagerTableNeedsRepublish()
{
    if (!g_bSharedMemoryCreator || table() == nullptr)
        return false;
    if (s_republishPending)
        return true;
    bool changed = SharedMemoryFaulted() || SharedMemoryGeneration() != s_publishedGeneration;
    if (!changed)
    {
        // Taken only when it is free: the daemon's own writes hold it
        // briefly, a look that finds it taken is made again a second later,
        // and a holder that died is the idle lock check's to replace. The
        // look at the value saves the try while a holder is known; the try
        // itself must not wait either, for the semaphore at the name may be
        // another, taken one by now.
        if (g_pSharedMemoryLock == nullptr || g_pSharedMemoryLock->IsTaken())
            return false;
        CWinProcLockHold hold(LockPurpose::IfFree);
        if (!hold.held())
            return false;
        // A shrunk table faults here and reads as zero pages, which never
        // match a published header.
        changed = differsFromImage(table());
    }
    if (changed)
        s_republishPending = true;
    return changed;
}

void SlotManagerTableRepublished()
{
    const unsigned int restored = s_restoredGeneration;
    if (SharedMemoryFaulted() || SharedMemoryGeneration() != restored ||
        s_mismatches != s_mismatchesAtRestore)
        return;
    s_publishedGeneration = restored;
    s_republishPending = false;
}
