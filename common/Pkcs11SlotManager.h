// The shared slot table: four key slots written by the daemon and read by the
// key managers, and one hundred process records through which registered
// processes receive slot-change notices.
//
// Every access to the table is made under the slot-table lock (Pkcs11Mutex.h).
// Writes (slot records, notices, initialisation) wait for a slow holder and,
// in the process that created the table, recover from a dead one; reads give
// up after about a second.
// The table is writable by every local user, so whatever is read from it is
// bounded and range-checked before use, and a slot whose record fails the
// checks reads as absent. A peer may also shrink the table: the access then
// fails (0x10000007, or "no key") and the table is opened again by name at
// the next operation.
#pragma once

#include "Pkcs11Types.h"

#include <atomic>
#include <stdint.h>

// Process-wide exit flag: non-zero ends a wait for a change notice (within a
// tenth of a second) and tells the daemon's hot-plug thread to stop. Safe to
// set from a signal handler.
extern std::atomic<int> g_nThreadExit;
static_assert(std::atomic<int>::is_always_lock_free, "the exit flag is set by signal handlers");

// Process-wide request to read the slots again, set by a reader that could
// not have the lock: a wait for a change notice ends at its next look (within
// about a second) with 0x10000007 while it is set, the notice staying
// pending, so that the waiting thread can have the slots read again. The
// waiting side clears it.
extern std::atomic<bool> g_bSlotReadAgain;

// Index (0 to 99) of this process's process record; meaningful only while
// g_bMgrProcRegistered is true, since 0 is a valid index.
extern uint32_t g_MgrProcIndex;
extern std::atomic<bool> g_bMgrProcRegistered;

// Daemon start-up: removes any table of the name, creates, maps and
// initialises it and creates the lock as the table's creator.
// 0, or the failing step's code.
unsigned int SlotManagerInitialize();
// Writes the header, clears every slot and frees every process record.
// 0; 0x10000003 no table; 0x10000007 lock not obtained.
unsigned int InitSharedMemory();
// Unmaps the table and destroys the lock object.
unsigned int SlotManagerFinalize();

// Slot operations. Slot numbers are 0 to 3 (else 0x10000007 before anything
// is touched); 0x10000003 when no table is mapped; 0x10000007 when the lock
// is not obtained; 0x1004 when the slot holds no key.
//
// tokenInfo: the 208-byte CK_TOKEN_INFO; label: 64 bytes of UTF-16LE label.
// devName is stored with at most 255 characters.
unsigned int SlotManagerAddSlotInfo(int slotID, const char* devName, const void* tokenInfo,
                                    void* devHandle, const void* label);
unsigned int SlotManagerRemoveSlotInfo(int slotID, const char* devName, const void* tokenInfo,
                                       void* devHandle);
// Replaces a present slot's label and notifies the first registered process
// that has no notice pending. The third argument is not used.
unsigned int SlotManagerChangeDeviceLabel(int slotID, const void* label, int reserved);
// devName: room for 256 bytes; receives the terminated device name.
unsigned int SlotManagerGetSlotName(int slotID, char* devName);
// The first of the first `count` slots (at most 4) that holds a key whose
// device name begins with devName goes to *slotID; left unchanged when none
// does. Always 0 once the table could be read.
unsigned int SlotManagerGetSlotByName(int* slotID, const char* devName, int count);
// Outputs (each may be null): the 32-bit device handle, the device name (room
// for 256), the label without trailing blank UTF-16 units and without
// terminator (room for 64), the 16-byte serial number and CK_TOKEN_INFO.flags.
unsigned int SlotManagerGetSlotInfoBySlotNo(int slotID, void** devHandle, char* devName,
                                            void* label, void* serialNumber, uint64_t* tokenFlags);
// Marks all four slots absent (flags 2); token information and labels stay.
unsigned int SlotManagerClearSlotInfo();

// The table's creator (the daemon) publishes again what a peer wiped.
//
// Writes the header and clears every slot, as initialisation does, but leaves
// the process records (the registered key managers) alone: the start of a
// publication of every plugged key. 0; 0x10000003 no table; 0x10000007 not
// usable now (lock not obtained, or a shrunk table not yet given its size back).
unsigned int SlotManagerRestoreTable();
// True when the header and slot records no longer read back as this process
// last wrote them (a peer wrote over them, or shrank the table, so that it
// had to be, or has to be, opened again), and from then on until
// SlotManagerTableRepublished. A look for once a second between key events:
// no system call while nothing changed, and the lock taken only when it is
// free (never waited for) and held for one comparison; a taken lock counts
// as unchanged until the next look. Always false in a process that did not
// create the table.
bool SlotManagerTableNeedsRepublish();
// Every plugged key has been written again since SlotManagerRestoreTable. A
// fault or a new mapping since then leaves the table to be published again.
void SlotManagerTableRepublished();

// Claims a process record for this process: its own if it holds one, else the
// first free one, and only when none is free the first one whose process has
// died. 1 = registered, 0 = none to be had.
unsigned short SlotManagerRegisterProcess();
// Releases this process's record, if it holds one.
void SlotManagerUnRegisterProcess();
// True while this process's record still names it (in use, its process id).
// Any local user can write the table, and a daemon that starts again frees
// every record: a process that finds its record gone registers again.
bool SlotManagerIsRegistered();
// Posts slot `slotID` to every registered process without a pending notice;
// kind is SlotChangeAdded (2) or SlotChangeRemoved (3), else 0x10000007.
unsigned int SlotManagerSetSlotChanged(int kind, int slotID);
// Waits for this process's notice and takes it: *kind 2 (key present) or 3,
// *slotID the slot. Returns 0 without writing either output when
// g_nThreadExit is set during the wait; 0x10000007 when the lock is not
// obtained (the notice stays pending), when this process holds no record (or
// its record stops naming it during the wait), when the table faulted or its
// name came to name another object during the wait, when g_bSlotReadAgain is
// set at a look of the wait, or when the notice names no valid slot (it is
// then dropped).
unsigned int SlotManagerGetSlotChanged(int* kind, int* slotID);
