// The keys the key manager lists as arrived, by device name and serial
// number, slot by slot. The daemon posts "added" notices for every key when it
// publishes its slot table anew (after the table was wiped or written over);
// these tell a key that really arrived from one the key manager lists
// already, which must not count as just plugged in.
#pragma once

#include "Pkcs11Types.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ListedKeys
{
public:
    using Key = std::pair<std::string, std::string>; // device name, serial number

    // Called by every update pass before it reads the slots. True when what
    // it reads counts as arrived: an arrival pass, and the first pass after
    // start-up. Another pass (a refresh, a removal) may read a key whose
    // arrival notice is not taken yet; that key is no less new to the
    // arrival pass that follows.
    bool beginPass(bool arrival);
    // What a pass read in a slot: a key, or no key. `counts` as beginPass
    // said. A pass that does not count only forgets a key that is no longer
    // there. A slot the pass could not read is left as it was.
    void read(int slot, const char* deviceName, const char* serial, bool counts);
    // No key in the slot any more: read empty, or a removal notice for it (so
    // that the key, plugged in again before a pass saw the slot empty, is a
    // new arrival).
    void clear(int slot);
    // The keys listed now.
    std::vector<Key> keys() const;
    // As at start-up: nothing listed, no pass run.
    void reset();

private:
    static constexpr int kSlots = ZV_SLOT_COUNT; // one per slot of the table
    mutable std::mutex m_lock;
    bool m_passRun = false;
    bool m_present[kSlots] = {};
    Key m_keys[kSlots];
};

// Written by the update passes and the watcher.
extern ListedKeys g_listedKeys;
