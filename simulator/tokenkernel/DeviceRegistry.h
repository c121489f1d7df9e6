// The token kernel's handles of one process.
//
// Handles are numbers, never addresses: a handle that was closed, or that
// another enumeration pass let go, is simply unknown afterwards instead of
// pointing at freed memory. The daemon's passes overlap and the kernel gets
// no lock from its callers, so every method takes the registry's mutex.
//
//   enumeration handle  one per key id and enumeration; opening it makes the
//                       same value the device handle. The process has one
//                       enumeration at a time: the first listing after an
//                       end starts it, later listings join it, and ending it
//                       (ZVToken_DestroyEnum) makes every handle it listed
//                       unknown, except those open now, which stay usable
//                       until they are closed. A caller that ends the
//                       enumeration under another caller's listing shows.
//   named handle        one per OpenDeviceByNameAndSetSlotID, tied to a slot
//   container handle    key and container position encoded in the value
#pragma once

#include "maker/ZVMakerTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zvsim
{

class DeviceRegistry
{
public:
    static DeviceRegistry& instance();

    struct OpenDevice
    {
        std::string keyId;
        bool tiedToSlot = false;
        uint64_t slot = 0;
    };

    // The key's handle in the current enumeration, which it starts if none
    // runs; null when the handle space is exhausted.
    ZVHANDLE enumHandle(const std::string& keyId);
    // Ends the current enumeration, if one runs.
    void endEnumeration();
    // The key id behind an enumeration handle of the current enumeration, or
    // behind one that is still open.
    bool enumKey(ZVHANDLE h, std::string& keyId);
    bool openEnum(ZVHANDLE h);
    ZVHANDLE openNamed(const std::string& keyId, uint64_t slot);
    bool close(ZVHANDLE h);
    // Only open handles resolve.
    bool lookup(ZVHANDLE h, OpenDevice& out);

    ZVHANDLE containerHandle(const std::string& keyId, size_t position);
    bool lookupContainer(ZVHANDLE h, std::string& keyId, size_t& position);

    // Opens not yet closed, over all handles of the process.
    uint64_t openCount();

private:
    uint64_t keyNumber(const std::string& keyId); // caller holds m_mutex

    struct Entry
    {
        OpenDevice device;
        uint64_t opens = 0;
        bool named = false;
        bool ended = false; // its enumeration ended while it was open
    };
    std::mutex m_mutex;
    std::map<std::string, uint64_t> m_numbers;
    std::vector<std::string> m_ids; // key number - 1 -> id
    std::map<uintptr_t, Entry> m_entries;
    uint64_t m_enumeration = 0; // number of the current or last enumeration
    bool m_enumerating = false;
    uint64_t m_nextNamed = 1;
    uint64_t m_openCount = 0;
};

} // namespace zvsim
