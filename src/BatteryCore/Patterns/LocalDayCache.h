// LocalDayCache: the local day, weekday and hour of a run of time points, for the builders that
// walk thousands of hourly rows. Asking ICU for each row costs a calendar clone or three; rows
// come mostly in order, so the cache keeps the current local day and derives the hour by
// arithmetic when that day is exactly 24 hours long (days with a daylight-saving change ask the
// calendar). Not thread-safe: one cache per walk. Non-finite time points give nothing.
#pragma once

#include <optional>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

class LocalDayCache {
public:
    struct Local {
        Date dayStart; // start of the local day
        int weekday;   // 1 = Sunday ... 7 = Saturday
        int hour;      // 0...23, local wall clock
    };

    explicit LocalDayCache(const Calendar& calendar) : calendar_(calendar) {}

    [[nodiscard]] std::optional<Local> operator()(Date t);

    // Monday-based weekday-hour index: ((weekday + 5) mod 7) x 24 + hour, 0...167.
    [[nodiscard]] static int slotIndex(int weekday, int hour);

private:
    const Calendar& calendar_;
    bool valid_ = false;
    Date start_;
    Date end_;
    int weekday_ = 1;
    bool uniform_ = false; // the day is exactly 24 hours long
};

} // namespace tarvona
