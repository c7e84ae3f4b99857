// UsageProfile: for each of the 168 hours of the week (Monday-based weekday row x 24 + local
// hour), how often the Mac ran on battery then and how much power it drew. Learned from the
// store's hourly summaries by `build`, a pure function; any thread may call it. Hours with
// a non-finite time or figure are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

struct UsageProfile {
    struct Slot {
        int64_t observedHours = 0;             // history hours that fell into this slot
        double unpluggedFraction = 0;          // average share of those hours on battery, 0...1
        std::optional<double> dischargeWatts;  // average on-battery power in this slot
        bool operator==(const Slot&) const = default;
    };

    static constexpr int kSlots = 168;

    std::vector<Slot> slots = std::vector<Slot>(kSlots);
    double daysOfData = 0; // how many days of history the profile spans

    [[nodiscard]] static UsageProfile build(const std::vector<HourSummary>& hours, const Calendar& calendar);
    // ((weekday + 5) mod 7) x 24 + local hour of the date; a date the calendar cannot place
    // counts as Sunday midnight.
    [[nodiscard]] static int slotIndex(Date date, const Calendar& calendar);
    // The plain mean of the slots' drain figures; absent when no slot has one.
    [[nodiscard]] std::optional<double> overallDischargeWatts() const;

    bool operator==(const UsageProfile&) const = default;
};

} // namespace tarvona
