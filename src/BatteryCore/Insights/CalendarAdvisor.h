// CalendarAdvisor: finds an upcoming calendar event that looks like time away from a charger
// (a flight, a trip, a conference, a long event somewhere else) and suggests charging first.
// Pure and stateless; `now`, the events and the calendar (for "today" and the locale's time
// texts) come in the input, so any thread may call it. Events that make no sense (non-finite
// times, an end before the start) simply do not qualify.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Insights/Insight.h"

namespace tarvona::CalendarAdvisor {

// The earliest event starting more than 30 minutes and less than 18 hours after `now` that
// looks like time away; among equal starts the first in the list.
[[nodiscard]] std::optional<CalendarEvent> awayEvent(const std::vector<CalendarEvent>& events, Date now);

// The card for that event: plug in (no limit set) or charge past the limit until it starts.
[[nodiscard]] std::optional<Insight> insight(const InsightInput& input);

// The title as shown on the card: at most 40 characters (user-perceived characters, so an
// emoji is never cut apart), longer ones cut to 38 followed by an ellipsis.
[[nodiscard]] std::string shortTitle(const std::string& title);

} // namespace tarvona::CalendarAdvisor
