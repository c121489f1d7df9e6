// The token kernel's answer to "which slots were added / removed since my
// previous question of that kind", kept per process: the daemon and a test
// each get every change once. A process's first question about additions
// reports every attached key, so a daemon started with keys in starts the
// key manager; its first question about removals reports none.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace zvsim
{

class ChangeTracker
{
public:
    static ChangeTracker& instance();

    // (attachment serial, reported slot) of every attached key.
    using Snapshot = std::set<std::pair<uint64_t, uint64_t>>;

    // Slots added (kind 2) or removed (kind 3) since the previous call of the
    // same kind; the baseline of that kind becomes `current`.
    std::vector<uint64_t> changes(uint64_t kind, const Snapshot& current);

private:
    std::mutex m_mutex;
    Snapshot m_added;   // what the last "added" question saw
    Snapshot m_removed; // what the last "removed" question saw
};

} // namespace zvsim
