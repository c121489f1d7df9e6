// Consistent copies of the per-slot key tables (serial numbers and device
// names) that update passes write and the GUI thread reads.
#pragma once

#include <array>
#include <mutex>

// Held by an update pass while it writes g_szSNNew and g_szDeviceNameNew,
// and by snapshotKeyTables while it copies them. Taken after the update mutex
// and never while any other lock is taken.
extern std::mutex g_mutexKeyTables;

struct KeyTableEntry
{
    char serial[20];      // terminated; empty when the slot never held a key
    char deviceName[260]; // terminated
};

// Copies of the ten entries, taken under g_mutexKeyTables.
std::array<KeyTableEntry, 10> snapshotKeyTables();
