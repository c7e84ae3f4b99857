// AppsPage: the `tarvona apps` page, the applications using power over one sampling interval,
// for people (a table sized for the terminal) and for programs (JSON). Pure functions of their
// arguments; thread-safe.
//
// Columns: app, watts ("1.2 W", marked "(est.)" where part of it was estimated from the CPU's
// measured energy, "—" where there is no energy figure), CPU % (100 = one core), GPU W,
// wake-ups per second, storage traffic per second ("—" for both, null in JSON, in the interval
// in which the app is first seen busy: they are counted from then on). Application names come from the processes
// themselves: control characters are shown as "?" so that a name cannot drive the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/Processes/ProcessSampler.h"
#include "views/Pages.h"
#include "views/Terminal.h"

namespace tarvona::live {

struct AppsSample {
    std::vector<AppUsage> apps; // heaviest first, as the sampler gives them
    double interval = 0;        // seconds the figures cover
};

struct AppsPageOptions {
    int maxRows = 0;       // apps shown at most; 0: all
    std::string footer;    // a last line (the live view's key help); empty: none
};

[[nodiscard]] views::Page appsPage(const AppsSample& sample, const views::Terminal& terminal, const AppsPageOptions& options = {});

// "—", "0.4 W", "12 W (est.)".
[[nodiscard]] std::string appWattsText(const AppUsage& app);
// "0 B/s", "850 B/s", "12 kB/s", "1.5 MB/s", "2.1 GB/s" (decimal units).
[[nodiscard]] std::string rateText(double bytesPerSecond);
// The text with every control character (C0, DEL, C1) and invalid UTF-8 byte shown as "?".
[[nodiscard]] std::string printable(std::string_view text);

} // namespace tarvona::live
