// Components: the widget's building blocks (mode label, big percentage, level bar, stats,
// app rows with icons, history chart, empty state). Each is a small value type whose
// `body()` builds its view tree from what it holds; the layouts arrange them per size.
//
// Pure: icons come through the environment's loader and the chart's labels through its
// calendar, so a block never touches a file or a clock itself. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Calendar.h"
#include "TarvonaShared/WidgetSnapshot.h"
#include "TarvonaWidget/View.h"

namespace tarvona::widget {

// The icon for an app's `icon` file name, or null when there is none to show.
using IconLoader = std::function<std::shared_ptr<const Bitmap>(std::string_view file)>;

struct ModeLabel {
    const WidgetSnapshot& s;
    [[nodiscard]] View body() const;
};

struct BigPercent {
    int64_t percent;
    double size;
    [[nodiscard]] View body() const;
};

struct LevelBar {
    static constexpr double kHeight = 6;
    int64_t percent;
    int64_t limit;
    ColorName tint;
    [[nodiscard]] View body() const;
};

struct Stat {
    std::string icon;
    std::string text;
    [[nodiscard]] View body() const;
};

struct StatsRow {
    const WidgetSnapshot& s;
    [[nodiscard]] View body() const;
};

struct AppIconImage {
    std::optional<std::string> file;
    const IconLoader& loader;
    [[nodiscard]] View body() const;
};

struct AppRows {
    const std::vector<WidgetSnapshot::App>& apps;
    size_t limit;
    const IconLoader& loader;
    [[nodiscard]] View body() const;
};

struct HistoryChart {
    const WidgetSnapshot& s;
    const Calendar& calendar;
    [[nodiscard]] View body() const;
};

struct EmptyStateView {
    std::string startRecorder; // see ViewEnvironment
    [[nodiscard]] View body() const;
};

} // namespace tarvona::widget
