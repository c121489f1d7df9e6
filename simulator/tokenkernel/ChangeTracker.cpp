/*
 * Answers each change question by diffing the attached keys against what the previous question of
 * the same kind saw, then moving that kind's baseline to the current set. Additions and removals
 * keep separate baselines, so each kind reports a change once; one mutex guards both.
 */
#include "ChangeTracker.h"

#include <algorithm>
#include <iterator>

namespace zvsim
{

ChangeTracker& ChangeTracker::instance()
{
    static ChangeTracker tracker;
    return tracker;
}

std::vector<uint64_t> ChangeTracker::changes(uint64_t kind, const Snapshot& current)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Snapshot diff;
    Snapshot& baseline = kind == 2 ? m_added : m_removed;
    // Additions are pairs present now but absent from the baseline; removals are the reverse. A
    // key re-attached in the same slot under a new serial therefore counts as both added and
    // removed.
    if (kind == 2)
        std::set_difference(current.begin(), current.end(), baseline.begin(), baseline.end(),
                            std::inserter(diff, diff.end()));
    else
        std::set_difference(baseline.begin(), baseline.end(), current.begin(), current.end(),
                            std::inserter(diff, diff.end()));
    baseline = current;
    std::vector<uint64_t> slots;
    for (const auto& entry : diff)
        slots.push_back(entry.second);
    std::sort(slots.begin(), slots.end());
    return slots;
}

} // namespace zvsim
