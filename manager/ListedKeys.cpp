/*
 * Keeps, per slot, whether a key counts as listed and which key it is, all under one mutex; update
 * passes mark and forget keys, and keys() gives the listed set in slot order.
 */
#include "ListedKeys.h"

ListedKeys g_listedKeys;

bool ListedKeys::beginPass(bool arrival)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Only the first call after start-up or reset() finds m_passRun false.
    const bool first = !m_passRun;
    m_passRun = true;
    return arrival || first;
}

void ListedKeys::read(int slot, const char* deviceName, const char* serial, bool counts)
{
    if (slot < 0 || slot >= kSlots)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    const Key key(deviceName, serial);
    if (counts)
    {
        m_present[slot] = true;
        m_keys[slot] = key;
    }
    else if (m_present[slot] && m_keys[slot] != key)
    {
        m_present[slot] = false;
    }
}

void ListedKeys::clear(int slot)
{
    if (slot < 0 || slot >= kSlots)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_present[slot] = false;
}

std::vector<ListedKeys::Key> ListedKeys::keys() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Key> listed;
    for (int slot = 0; slot < kSlots; ++slot)
    {
        if (m_present[slot])
            listed.push_back(m_keys[slot]);
    }
    return listed;
}

void ListedKeys::reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_passRun = false;
    for (bool& present : m_present)
        present = false;
}
