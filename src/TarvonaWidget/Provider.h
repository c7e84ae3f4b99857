// Provider: turns the snapshot file into the battery widget's timeline.
//
// Every request reads the file afresh and computes from the `now` it is given; the provider
// keeps no state between requests and never fails: no readable snapshot means the sample (for
// a gallery preview or a snapshot request) or the empty entry with a 30-minute retry (for a
// timeline). Thread-safe: const, no shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Foundation/Date.h"
#include "TarvonaShared/WidgetSnapshot.h"

namespace tarvona::widget {

// One state of the widget: from `date` on, show `snapshot` with the charge figure `percent`.
struct Entry {
    Date date;
    std::optional<WidgetSnapshot> snapshot; // absent: no snapshot file could be read
    int64_t percent = 0;
    bool operator==(const Entry&) const = default;
};

struct ReloadPolicy {
    enum class Kind { atEnd, after };
    Kind kind = Kind::atEnd;
    Date date; // for `after`
    bool operator==(const ReloadPolicy&) const = default;
};

struct Timeline {
    std::vector<Entry> entries;
    ReloadPolicy policy;
    // When a new timeline is due: the reload date, or the last entry's date for atEnd.
    [[nodiscard]] Date reloadDate() const;
    // The entry on show at `time`: the last one whose date has come, else the first.
    [[nodiscard]] const Entry& entryAt(Date time) const;
};

struct Context {
    bool isPreview = false; // the widget gallery
};

class Provider {
public:
    static constexpr int kEntryCount = 12;
    static constexpr double kEntrySpacing = 300;   // seconds
    static constexpr double kEmptyRetry = 1800;    // seconds

    explicit Provider(std::filesystem::path snapshotFile);

    // The sample, without reading any file.
    [[nodiscard]] Entry placeholder(const Context& context, Date now) const;
    // The sample in a preview; otherwise the file's snapshot, or the sample when it cannot be
    // read. The stored percent, not projected.
    [[nodiscard]] Entry getSnapshot(const Context& context, Date now) const;
    // 12 entries five minutes apart with the projected percent, reloading at the end; or one
    // empty entry and a reload 30 minutes later.
    [[nodiscard]] Timeline getTimeline(const Context& context, Date now) const;

    // The timeline for a snapshot already read (absent: none could be read).
    [[nodiscard]] static Timeline timeline(const std::optional<WidgetSnapshot>& snapshot, Date now);

    [[nodiscard]] const std::filesystem::path& snapshotFile() const { return file_; }

private:
    std::filesystem::path file_;
};

} // namespace tarvona::widget
