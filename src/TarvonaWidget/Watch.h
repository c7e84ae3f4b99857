// Watch: the schedule that keeps pictures of the widget current, following a timeline the way
// the platform does: show the entry whose date has come, wake at the next entry's date, and
// ask for a new timeline once the reload policy says so.
//
// Pure; thread-safe.
#pragma once

#include <cstddef>

#include "TarvonaWidget/Provider.h"

namespace tarvona::widget {

struct WatchStep {
    bool reload = false;   // the timeline is used up: ask for a new one now
    size_t entryIndex = 0; // the entry to show now
    Date wakeAt;           // when something changes next
};

[[nodiscard]] WatchStep planWatch(const Timeline& timeline, Date now);

} // namespace tarvona::widget
