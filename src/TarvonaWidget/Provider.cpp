/*
 * Builds the widget's entries and timeline from a snapshot that WidgetSnapshot::load reads, and
 * uses WidgetSnapshot::placeholder for the sample when a preview or a failed read needs it.
 * getTimeline passes the read result to the static timeline, which returns either kEntryCount
 * entries kEntrySpacing seconds apart with projected percents, or one entry without a snapshot and
 * an `after` reload. Timeline::reloadDate and entryAt read a finished timeline.
 */
#include "TarvonaWidget/Provider.h"

namespace tarvona::widget {

Date Timeline::reloadDate() const
{
    if (policy.kind == ReloadPolicy::Kind::after || entries.empty()) return policy.date;
    return entries.back().date;
}

const Entry& Timeline::entryAt(Date time) const
{
    // Starting from the first entry means a time before every entry still shows that entry. It
    // expects a non-empty timeline sorted by date, so that the last match is the latest.
    const Entry* shown = &entries.front();
    for (const auto& e : entries)
        if (e.date <= time) shown = &e;
    return *shown;
}

Provider::Provider(std::filesystem::path snapshotFile) : file_(std::move(snapshotFile)) {}

Entry Provider::placeholder(const Context&, Date now) const
{
    const WidgetSnapshot& sample = WidgetSnapshot::placeholder(now);
    return Entry{now, sample, sample.percent};
}

Entry Provider::getSnapshot(const Context& context, Date now) const
{
    std::optional<WidgetSnapshot> s;
    if (!context.isPreview) s = WidgetSnapshot::load(file_);
    if (!s) s = WidgetSnapshot::placeholder(now);
    const int64_t percent = s->percent;
    return Entry{now, std::move(s), percent};
}

Timeline Provider::getTimeline(const Context&, Date now) const
{
    return timeline(WidgetSnapshot::load(file_), now);
}

Timeline Provider::timeline(const std::optional<WidgetSnapshot>& snapshot, Date now)
{
    Timeline t;
    if (!snapshot) {
        t.entries.push_back(Entry{now, std::nullopt, 0});
        t.policy = {ReloadPolicy::Kind::after, now + kEmptyRetry};
        return t;
    }
    t.entries.reserve(kEntryCount);
    for (int i = 0; i < kEntryCount; ++i) {
        // With i from 0 to 11 and 300-second spacing, the dates are now, now+300, …, now+3300, and
        // reloadDate then gives now+3300.
        const Date date = now + i * kEntrySpacing;
        t.entries.push_back(Entry{date, snapshot, snapshot->projectedPercent(date)});
    }
    t.policy = {ReloadPolicy::Kind::atEnd, Date()};
    return t;
}

} // namespace tarvona::widget
