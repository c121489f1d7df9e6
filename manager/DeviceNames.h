// Device names of keys as the key manager uses them: finding a key's slot in
// the slot table, and keeping a name valid while it crosses to the GUI thread.
#pragma once

// The slot (0 to 3) of the present key with exactly this device name, else
// the first present slot whose name begins with it (the slot table's own
// rule), else -1. A name that matches no present key gives no slot: it never
// falls back to slot 0, which may hold another key.
int slotOfDeviceName(const char* name);

// A copy of the name that stays valid and unchanged for the life of the
// process: a const char* queued to the GUI thread must outlive the slot that
// receives it, whatever later passes write. Equal names share one copy, so
// the store grows only with the number of distinct keys seen. Null for null.
const char* internDeviceName(const char* name);
