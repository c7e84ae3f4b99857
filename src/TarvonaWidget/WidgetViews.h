// WidgetViews: the three sizes of the battery widget and the root view that picks one,
// dims an outdated snapshot and lays the container background.
//
// The big figure and the level bar follow the entry's projected percent; everything else,
// colours included, follows the snapshot as stored. Pure: the clock and the calendar come
// in the environment. Thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "Foundation/Calendar.h"
#include "TarvonaWidget/Components.h"
#include "TarvonaWidget/Provider.h"

namespace tarvona::widget {

enum class Family { systemSmall, systemMedium, systemLarge };

[[nodiscard]] std::string_view familyName(Family f); // "small", "medium", "large"
[[nodiscard]] std::optional<Family> familyNamed(std::string_view name);
// Points, as the desktop platform sizes its widgets.
[[nodiscard]] Size familySize(Family f);

struct ViewEnvironment {
    Family family = Family::systemSmall;
    Date now;          // the clock when the view is built: decides the dimming
    Calendar calendar; // the chart's hour labels
    IconLoader icons;  // app icons; may be empty (every app shows the fallback symbol)
    // The command that starts recording on this machine, said while there is no snapshot;
    // empty: "Open Tarvona to start", as on a Mac, where the application records.
    std::string startRecorder;
};

struct SmallView {
    const Entry& entry;
    const WidgetSnapshot& s;
    const ViewEnvironment& env;
    [[nodiscard]] View body() const;
};

struct MediumView {
    const Entry& entry;
    const WidgetSnapshot& s;
    const ViewEnvironment& env;
    [[nodiscard]] View body() const;
};

struct LargeView {
    const Entry& entry;
    const WidgetSnapshot& s;
    const ViewEnvironment& env;
    [[nodiscard]] View body() const;
};

struct TarvonaWidgetView {
    static constexpr double kStaleAfter = 7200; // seconds
    static constexpr double kContentMargin = 14;
    const Entry& entry;
    const ViewEnvironment& env;
    // Whether the entry's snapshot is older than two hours at `now`.
    [[nodiscard]] static bool isDimmed(const Entry& entry, Date now);
    // What a dimmed widget says of its age: "Updated 3 h ago", "Updated 2 days ago" (truncated).
    [[nodiscard]] static std::string updatedAgo(double seconds);
    [[nodiscard]] View body() const;
};

} // namespace tarvona::widget
