// The slot-change watcher and the update passes of the key list.
//
// The watcher waits for this process's change notices in the slot table and
// starts one update pass per notice, and another at its next look after a
// pass that could not have the slot-table lock for a slot. A pass (one at a time) re-reads the four
// slots, has each present key's certificates read, and tells the main window
// through its queued signals what to show: the tree, the buttons, the node to
// select, the bank page to open and the key whose initial PIN must be changed.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

// EnumPosition values; an update thread gets the address of one.
extern uint64_t g_nPostions_init; // 1: start-up, refresh, after a format
extern uint64_t g_nPostions_add;  // 2: arrival
extern uint64_t g_nPostions_del;  // 3: removal

#define ZV_KEY_TABLE_ENTRIES 10
// Per-slot key tables, indexed by slot number (0 to 3 used). Written by the
// pass that holds g_mutexEnumDeviceNew; entries of slots that no longer hold
// a key keep their last values (the label table is zeroed by every pass).
extern char g_szDeviceNameNew[ZV_KEY_TABLE_ENTRIES][260];
extern char g_szLabelUtf16New[ZV_KEY_TABLE_ENTRIES][64];
extern char g_szSNNew[ZV_KEY_TABLE_ENTRIES][20];
extern QString g_qstrLabelNew[ZV_KEY_TABLE_ENTRIES];

// Set once the bank page was opened; cleared by an arrival pass that finds a
// key not listed when its notice came, or no key at all.
extern std::atomic<bool> g_hasOpened;
// The slot last asked for a forced PIN change, -1 for none.
extern int g_i_slotNeedSetPin;
// ForcedModifyPIN as the main window read it; the forced change is on at 1.
extern uint64_t g_dwIniForceModifyPin;
// One update pass at a time.
extern std::mutex g_mutexEnumDeviceNew;

// Thread bodies. The watcher's argument is ignored; an update pass takes the
// address of an EnumPosition value. Both return 0.
void* threadWaitForSlotChangedNew(void* unused);
void* threadUpdateUINew(void* position);

// Starts a detached update pass; false when no thread could be made.
bool startUpdateThread(uint64_t* position);
// Waits until no update pass runs or waits to run. Passes that start after
// the exit flag was set end at once.
void waitForUpdateThreads();
