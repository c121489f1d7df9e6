/*
 * Copies the per-slot serial and device-name tables into a fixed array while holding their mutex,
 * so a reader never sees an entry half written by a pass.
 */
#include "KeyTables.h"

#include "KeyListUpdate.h"

#include <cstring>

std::mutex g_mutexKeyTables;

// The memcpy sizes below come from the entry fields; these checks keep those sizes equal to the
// table rows.
static_assert(sizeof(KeyTableEntry::serial) == sizeof(g_szSNNew[0]), "serial entries");
static_assert(sizeof(KeyTableEntry::deviceName) == sizeof(g_szDeviceNameNew[0]),
              "device name entries");
static_assert(ZV_KEY_TABLE_ENTRIES == 10, "ten entries per table");

std::array<KeyTableEntry, 10> snapshotKeyTables()
{
    std::array<KeyTableEntry, 10> copy{};
    std::lock_guard<std::mutex> lock(g_mutexKeyTables);
    for (size_t i = 0; i < copy.size(); ++i)
    {
        memcpy(copy[i].serial, g_szSNNew[i], sizeof copy[i].serial);
        memcpy(copy[i].deviceName, g_szDeviceNameNew[i], sizeof copy[i].deviceName);
        // The tables hold terminated texts; a copy stays one whatever they hold.
        copy[i].serial[sizeof copy[i].serial - 1] = '\0';
        copy[i].deviceName[sizeof copy[i].deviceName - 1] = '\0';
    }
    return copy;
}
