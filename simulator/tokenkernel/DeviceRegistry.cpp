/*
 * Hands out integer handles and keeps a map from handle value to entry, with separate value ranges
 * for enumeration, named and container handles. Enumeration handles carry the enumeration number
 * above the key number. Opens are counted per entry and in a process-wide total. Entries are
 * dropped when their enumeration ends unopened, or at the last close after that. Key ids get
 * stable numbers from 1 upward that are never released.
 */
#include "DeviceRegistry.h"

namespace zvsim
{

namespace
{
// Distinct ranges, so that a handle of one kind is never taken for another.
constexpr uintptr_t kEnumBase = 0x5A0000000000ULL;
constexpr uintptr_t kNamedBase = 0x5B0000000000ULL;
constexpr uintptr_t kContainerBase = 0x5C0000000000ULL;
// Each kind owns 2^40 values from its base, so the three ranges cannot overlap.
constexpr uintptr_t kRange = 0x010000000000ULL;
constexpr uintptr_t kMaxContainers = 256;
// An enumeration handle: the enumeration's number above the key number, so
// that a handle of an ended enumeration never comes back in a later one.
constexpr unsigned kKeyBits = 16;
constexpr uintptr_t kMaxKeys = uintptr_t(1) << kKeyBits;
// The enumeration field gets the range's top 24 bits: 2^40 >> 16 = 2^24 enumeration numbers, each
// with 2^16 key slots.
constexpr uintptr_t kEnumerations = kRange >> kKeyBits;
static_assert(kEnumerations >= (uintptr_t(1) << 24), "room for a daemon's life of passes");

ZVHANDLE toHandle(uintptr_t v)
{
    return reinterpret_cast<ZVHANDLE>(v);
}
uintptr_t fromHandle(ZVHANDLE h)
{
    return reinterpret_cast<uintptr_t>(h);
}
} // namespace

DeviceRegistry& DeviceRegistry::instance()
{
    static DeviceRegistry registry;
    return registry;
}

// Numbers follow first sight: the first id gets 1, the next new id gets 2, and m_ids[n-1] maps
// back. Repeated ids reuse their number.
uint64_t DeviceRegistry::keyNumber(const std::string& keyId)
{
    auto it = m_numbers.find(keyId);
    if (it != m_numbers.end())
        return it->second;
    m_ids.push_back(keyId);
    const uint64_t n = m_ids.size();
    m_numbers.emplace(keyId, n);
    return n;
}

ZVHANDLE DeviceRegistry::enumHandle(const std::string& keyId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t key = keyNumber(keyId);
    if (key >= kMaxKeys)
        return nullptr;
    if (!m_enumerating)
    {
        // Number 0 is never used, so that no handle is kEnumBase itself.
        m_enumeration = m_enumeration + 1 < kEnumerations ? m_enumeration + 1 : 1;
        m_enumerating = true;
    }
    // Example: enumeration 3, key number 2 gives kEnumBase + 0x30000 + 2. A second listing of the
    // same key in this enumeration finds the same entry and gets the same value.
    const uintptr_t value = kEnumBase + (m_enumeration << kKeyBits) + key;
    Entry& e = m_entries[value];
    e.device.keyId = keyId;
    return toHandle(value);
}

void DeviceRegistry::endEnumeration()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_enumerating)
        return;
    m_enumerating = false;
    const uintptr_t first = kEnumBase + (m_enumeration << kKeyBits);
    // Scans only the current enumeration's 2^16 values, so open handles of earlier ended
    // enumerations are left alone.
    for (auto it = m_entries.lower_bound(first);
         it != m_entries.end() && it->first < first + kMaxKeys;)
    {
        // Listed but unopened handles vanish at once. Open ones are only marked, and close()
        // erases them at their last close.
        if (it->second.opens == 0)
        {
            it = m_entries.erase(it);
        }
        else
        {
            it->second.ended = true;
            ++it;
        }
    }
}

bool DeviceRegistry::enumKey(ZVHANDLE h, std::string& keyId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t v = fromHandle(h);
    // Range check before the map lookup, so named and container values are refused here. kEnumBase
    // itself is excluded as well.
    if (v <= kEnumBase || v >= kEnumBase + kRange)
        return false;
    auto it = m_entries.find(v);
    if (it == m_entries.end() || (it->second.ended && it->second.opens == 0))
        return false;
    keyId = it->second.device.keyId;
    return true;
}

bool DeviceRegistry::openEnum(ZVHANDLE h)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t v = fromHandle(h);
    auto it = m_entries.find(v);
    // A handle can be opened several times, each open needing its own close. Named handles and
    // those of an ended enumeration cannot be opened again, even while still open.
    if (it == m_entries.end() || it->second.named || it->second.ended)
        return false;
    ++it->second.opens;
    ++m_openCount;
    return true;
}

ZVHANDLE DeviceRegistry::openNamed(const std::string& keyId, uint64_t slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Values start at kNamedBase + 1 and grow by one per open, wrapping modulo the range.
    const uintptr_t value = kNamedBase + (m_nextNamed++ % kRange);
    Entry& e = m_entries[value];
    e.device.keyId = keyId;
    e.device.tiedToSlot = true;
    e.device.slot = slot;
    e.named = true;
    e.opens = 1;
    ++m_openCount;
    return toHandle(value);
}

bool DeviceRegistry::close(ZVHANDLE h)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(fromHandle(h));
    if (it == m_entries.end() || it->second.opens == 0)
        return false;
    --it->second.opens;
    --m_openCount;
    // Named handles are used once; one of an ended enumeration is gone with
    // its last close.
    if (it->second.named || (it->second.ended && it->second.opens == 0))
        m_entries.erase(it);
    return true;
}

bool DeviceRegistry::lookup(ZVHANDLE h, OpenDevice& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(fromHandle(h));
    if (it == m_entries.end() || it->second.opens == 0)
        return false;
    out = it->second.device;
    return true;
}

ZVHANDLE DeviceRegistry::containerHandle(const std::string& keyId, size_t position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No entry is stored; the value alone encodes the key and position. Example: key number 2,
    // position 5 gives kContainerBase + 2*256 + 5 = kContainerBase + 517.
    return toHandle(kContainerBase + keyNumber(keyId) * kMaxContainers + position);
}

bool DeviceRegistry::lookupContainer(ZVHANDLE h, std::string& keyId, size_t& position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t v = fromHandle(h);
    // The lower bound rejects values whose key number would be 0.
    if (v < kContainerBase + kMaxContainers || v >= kContainerBase + kRange)
        return false;
    // Decoding the example: 517 / 256 = 2 is the key number, and 517 % 256 = 5 is the position.
    const uintptr_t number = (v - kContainerBase) / kMaxContainers;
    if (number == 0 || number > m_ids.size())
        return false;
    keyId = m_ids[number - 1];
    position = (v - kContainerBase) % kMaxContainers;
    return true;
}

uint64_t DeviceRegistry::openCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openCount;
}

} // namespace zvsim
