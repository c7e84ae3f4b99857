// Helpers shared by the widget's tests: a temporary folder and snapshot builders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TarvonaShared/WidgetSnapshot.h"

namespace tarvona::widget::test {

inline const Date kNoon = Date::fromUnix(1735732800); // 2025-01-01T12:00:00Z

struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/widget-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline WidgetSnapshot snapshot(WidgetSnapshot::Mode mode, int64_t percent, int64_t limit = 80,
                               std::optional<int64_t> minutesLeft = std::nullopt, Date updated = kNoon)
{
    WidgetSnapshot s = WidgetSnapshot::sample(updated);
    s.mode = mode;
    s.percent = percent;
    s.limit = limit;
    s.minutesLeft = minutesLeft;
    return s;
}

} // namespace tarvona::widget::test
