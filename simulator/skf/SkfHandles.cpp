/*
 * A process-wide table maps opaque handle values to their target (kind, key id, attach serial,
 * container index). A mutex lets any thread add, find, remove or count entries. Values are kBase
 * plus a counter, so none is null.
 */
#include "SkfHandles.h"

namespace zvsim
{

namespace
{
constexpr uintptr_t kBase = 0x5D0000000000ULL;
}

SkfHandles& SkfHandles::instance()
{
    // A function-local static is built once, on first use.
    static SkfHandles handles;
    return handles;
}

void* SkfHandles::add(Kind kind, const std::string& keyId, uint64_t attachSerial, size_t container)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uintptr_t value = kBase + m_next++;
    m_entries[value] = Target{kind, keyId, attachSerial, container};
    return reinterpret_cast<void*>(value);
}

bool SkfHandles::find(void* handle, Kind kind, Target& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
    // A handle of another kind fails exactly as an unknown one does.
    if (it == m_entries.end() || it->second.kind != kind)
        return false;
    out = it->second;
    return true;
}

bool SkfHandles::remove(void* handle, Kind kind)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_entries.end() || it->second.kind != kind)
        return false;
    m_entries.erase(it);
    return true;
}

uint64_t SkfHandles::openCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

} // namespace zvsim
