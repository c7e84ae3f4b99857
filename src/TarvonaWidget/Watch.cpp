/*
 * Picks what to show at a moment. It reloads at once when there are no entries or reloadDate has
 * passed. Otherwise it shows the last entry dated at or before now, and wakes at the next later
 * entry, or at reloadDate.
 */
#include "TarvonaWidget/Watch.h"

namespace tarvona::widget {

WatchStep planWatch(const Timeline& timeline, Date now)
{
    WatchStep step;
    if (timeline.entries.empty() || now >= timeline.reloadDate()) {
        step.reload = true;
        step.wakeAt = now;
        return step;
    }
    for (size_t i = 0; i < timeline.entries.size(); ++i) {
        // If every entry lies in the future, entryIndex stays 0.
        if (timeline.entries[i].date <= now) step.entryIndex = i;
    }
    step.wakeAt = timeline.reloadDate();
    for (const auto& e : timeline.entries) {
        if (e.date > now) {
            step.wakeAt = e.date;
            break;
        }
    }
    return step;
}

} // namespace tarvona::widget
