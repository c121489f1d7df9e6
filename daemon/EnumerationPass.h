// One enumeration pass: brings the shared slot table up to date after a USB
// event (or at start-up), posts the slot changes to the key managers and
// starts the key manager when keys were added.
//
// Every event runs its own pass on a thread of its own; passes may overlap
// and share only g_dwDevCount.
#pragma once

#include <atomic>
#include <cstdint>

// Positions an enumeration pass is started with (EnumPosition).
extern const uint64_t g_nPostions_init; // 1: start-up
extern const uint64_t g_nPostions_add;  // 2: a key arrived
extern const uint64_t g_nPostions_del;  // 3: a key left

// The daemon's count of attached keys; never below 0.
extern std::atomic<uint64_t> g_dwDevCount;

// Entries of the kernel's key and change lists a pass asks for at a time.
constexpr int KEY_LIST_CAPACITY = 10;

constexpr uint64_t ZV_DAEMON_ERR_BAD_SLOT = 0x10000007;

// Thread body of one pass; position points at one of the g_nPostions_ values.
int threadEnumDevice(const uint64_t* pPosition);
// Starts a pass for position 2 or 3, and for start-up (1) on any other value;
// 0 when the thread runs.
int runThreadEnumDevice(int position);

// Publishes every key the token kernel lists again, after a peer wiped or
// overwrote the slot table: the header and all four slots as initialisation
// leaves them, a slot record for each key, and an added notice for each, so
// that the key managers read the table again. It asks the kernel for no
// change (the passes' change queries stay theirs) and takes the kernel's
// enumeration as a pass does. Left to be done again, notices and all, when
// the table cannot be used yet, the kernel's enumeration fails or a listed key
// could not be written (a key whose slot number the table has no slot for is
// not written by any pass, and does not hold the publication back).
void republishSlotTable();

// The slot number the token kernel gave, checked as the 64-bit value it is:
// 0 with *slot set for 0 to 3, else ZV_DAEMON_ERR_BAD_SLOT.
uint64_t checkedSlotNumber(uint64_t kernelSlot, int* slot);
// g_dwDevCount - 1 unless it is 0 already; the new value.
uint64_t decrementDevCountIfAboveZero();
