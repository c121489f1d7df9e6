// Keeps a shared mapping that a peer can shrink from killing this process.
//
// The slot table is a shared-memory object that every local user may open, and
// so truncate. An access to a page past the object's new end raises SIGBUS,
// whose default action ends the process. The guard's SIGBUS handler catches a
// fault inside the one watched mapping, maps zero pages over the whole mapping
// (so the faulting access completes on them) and counts the fault; the code
// that made the access sees the count move and treats its operation as failed.
// A fault anywhere else goes to the handler that was there before (the default
// action when there was none), so real faults still end the process.
#pragma once

#include <stddef.h>

class SharedMemoryGuard
{
public:
    // Installs the handler once per process; later calls do nothing. False
    // when it could not be installed.
    static bool install();

    // The mapping to guard: [base, base + size). One mapping at a time; null
    // stops guarding. Call it before the first access and before unmapping.
    static void watch(void* base, size_t size);

    // Faults caught inside the watched mapping since the process started. An
    // operation compares the count before and after its accesses.
    static unsigned int faults();

    SharedMemoryGuard() = delete;
};
