// Helpers shared by the widget's tests: files and snapshot builders (and the tests' TempFolder).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "TarvonaShared/WidgetSnapshot.h"
#include "support/TempFolder.h"

namespace tarvona::widget::test {

// The fixed "now" for these tests; entry dates, projections and reload dates are all counted in
// seconds from it.
inline const Date kNoon = Date::fromUnix(1735732800); // 2025-01-01T12:00:00Z

using tarvona::testing::TempFolder;

inline void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    // Missing parent folders are created so tests can write nested paths such as icons/good.png.
    // Binary mode writes the bytes unchanged.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline WidgetSnapshot snapshot(WidgetSnapshot::Mode mode, int64_t percent, int64_t limit = 80,
                               std::optional<int64_t> minutesLeft = std::nullopt, Date updated = kNoon)
{
    // Starting from the sample fills every field not set here (apps, history, power, health) with
    // sample values; `updated` becomes the sample's time.
    WidgetSnapshot s = WidgetSnapshot::sample(updated);
    s.mode = mode;
    s.percent = percent;
    s.limit = limit;
    s.minutesLeft = minutesLeft;
    return s;
}

} // namespace tarvona::widget::test
