/*
 * Builds each command's page twice from the same data: as terminal text (coloured and wrapped
 * through Terminal) and as a JSON document. Each page function returns a Page that holds both, so
 * a caller can print either one. When there is no history, some pages return a shared placeholder
 * in place of a full page. Others still show what the live battery offers and add the kNoHistory
 * note. The helpers in the unnamed namespace keep the shape of JSON numbers stable, map enums to
 * the strings used in both forms, and draw block bars scaled to the largest value of a list.
 */
#include "views/Pages.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Format.h"
#include "Foundation/Localized/DateText.h"
#include "views/ActionCommand.h"

namespace tarvona::views {

using Style = Terminal::Style;

namespace {

// A real for JSON with a fixed number of decimals, so documents stay short and stable.
Json num(double x, int decimals = 2)
{
    // NaN and infinities are not valid JSON numbers, so they become null.
    if (!std::isfinite(x)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    // Example: num(3.14159) gives scale 100, round(314.159) = 314, so the result is 3.14.
    return std::round(x * scale) / scale;
}
Json optNum(const std::optional<double>& x, int decimals = 2) { return x ? num(*x, decimals) : Json(nullptr); }
Json optInt(const std::optional<int64_t>& x) { return x ? Json(*x) : Json(nullptr); }
std::string pct(double fraction) { return std::to_string(roundClamped(fraction * 100)) + "%"; }

std::string heading(const Terminal& t, std::string_view text) { return t.paint(Style::bold, text) + "\n"; }

// "Label         value" lines, the labels in one column.
struct Lines {
    std::string out;
    void add(std::string_view label, std::string_view value)
    {
        // The two-space indent plus an 18-column label column puts every value of a Lines block in
        // the same column.
        out += "  " + fit(label, 18) + std::string(value) + "\n";
    }
};

std::string noHistoryPage(const Terminal& t, std::string_view what)
{
    // The width passed to wrap is reduced by the two-space indent, so wrapped lines stay inside
    // the terminal.
    return heading(t, what) + "  " + wrap(kNoHistory, t.width - 2, "  ") + "\n";
}

// Pages with no history at all share this JSON. A consumer can test "history" before looking for
// any other key.
Json noHistoryJson() { return Json{{"history", false}, {"message", kNoHistory}}; }

std::string estimateText(const TimeEstimate& e)
{
    return durationText(e.minutes) + " (" + durationText(e.low) + " to " + durationText(e.high) + ")";
}

std::string severityMark(const Terminal& t, Insight::Severity s)
{
    switch (s) {
    case Insight::Severity::warning: return t.paint(Style::bad, "!");
    case Insight::Severity::tip: return t.paint(Style::warn, "*");
    case Insight::Severity::info: break;
    }
    // Info gets the same "-" mark as any severity the switch does not return for.
    return t.paint(Style::accent, "-");
}

const char* severityName(Insight::Severity s)
{
    switch (s) {
    case Insight::Severity::warning: return "warning";
    case Insight::Severity::tip: return "tip";
    case Insight::Severity::info: break;
    }
    return "info";
}

Json actionJson(const Insight::Action& a)
{
    // An action holding neither QuitApp nor TopUp is written as keyboardLightOff, the fall-through
    // case.
    if (const auto* q = std::get_if<Insight::Action::QuitApp>(&a.value)) return Json{{"kind", "quitApp"}, {"app", q->app}};
    if (const auto* u = std::get_if<Insight::Action::TopUp>(&a.value))
        return Json{{"kind", "topUp"}, {"target", u->target}, {"until", u->until.iso8601()}};
    return Json{{"kind", "keyboardLightOff"}};
}

const char* directionName(TodayDiff::Direction d)
{
    switch (d) {
    case TodayDiff::Direction::more: return "more";
    case TodayDiff::Direction::less: return "less";
    case TodayDiff::Direction::newApp: break;
    }
    // newApp shares its fall-through with any other value and is written as "new".
    return "new";
}

Json batteryJson(const BatterySnapshot& b)
{
    return Json{{"percent", b.percent},
                {"charging", b.isCharging},
                {"pluggedIn", b.externalConnected},
                {"health", optNum(b.health(), 3)},
                {"cycles", b.cycleCount}};
}

// Bars of block characters for a value against the largest, `width` cells at most.
std::string bar(double value, double largest, int width)
{
    // The negated comparisons also reject NaN, so a NaN value or largest draws no bar.
    if (!(largest > 0) || !(value > 0) || width <= 0) return {};
    // Any positive value gets at least one block. Example: value 3, largest 10, width 20 gives
    // lround(6) = 6 blocks, and value 0.1 would round to 0 but is raised to 1.
    const int n = std::clamp(static_cast<int>(std::lround(value / largest * width)), 1, width);
    std::string out;
    for (int i = 0; i < n; ++i) out += "▇";
    return out;
}

} // namespace

std::string durationText(int64_t minutes)
{
    // Negative minutes are shown as "0 min".
    if (minutes < 0) minutes = 0;
    if (minutes < 60) return std::to_string(minutes) + " min";
    const int64_t h = minutes / 60, m = minutes % 60;
    // Example: 120 gives "2 h" and 90 gives "1 h 30 min". From 24 hours on, the minutes are
    // dropped, so 1500 gives "25 h".
    if (m == 0 || h >= 24) return std::to_string(h) + " h";
    return std::to_string(h) + " h " + std::to_string(m) + " min";
}

// ---------------------------------------------------------------------------------------------
// report

Page reportPage(const ReportInput& input, const Calendar& calendar, const Terminal& t)
{
    // The title uses the requested day count. The JSON "days" below comes from the report itself.
    const std::string title = "Battery report, last " + std::to_string(input.days) + " days";
    if (!input.report) return {noHistoryPage(t, title), noHistoryJson()};
    const BatteryReport& r = *input.report;
    Page page;
    std::string& out = page.text;
    out += heading(t, title);
    Lines facts;
    facts.add("On battery", format("%.1f h a day", r.batteryHoursPerDay));
    facts.add("Average drain", r.avgDrainWatts ? wattsText(*r.avgDrainWatts) : "not enough time on battery");
    if (r.hoursPerCharge) facts.add("A full charge", format("lasts about %.1f h", *r.hoursPerCharge));
    if (r.cyclesPerWeek) facts.add("Cycles", format("%.1f a week", *r.cyclesPerWeek));
    facts.add("At full charge", format("%.0f h a week plugged in at 95%% or more", r.highChargeHoursPerWeek));
    facts.add("Below 20%", std::to_string(r.deepDischargeDays) + (r.deepDischargeDays == 1 ? " day" : " days"));
    if (r.displayShare)
        facts.add("Screen", "about " + pct(*r.displayShare) + " of the battery" +
                                (r.avgBrightnessOnBattery ? ", " + pct(*r.avgBrightnessOnBattery) + " brightness" : ""));
    out += facts.out;

    // The heat map: weekday rows, hour columns, two cells an hour when the terminal allows.
    out += "\n" + heading(t, "Drain on battery by weekday and hour");
    // Only finite cells set the scale, and they are counted so that a map with no data gets a note
    // instead of a legend.
    double largest = 0;
    int filled = 0;
    for (const auto& cell : r.heatmap)
        if (cell && std::isfinite(*cell)) {
            largest = std::max(largest, *cell);
            ++filled;
        }
    // Full width means a 6-column row label plus 24 hours at 2 cells each, so 54 columns. A
    // narrower terminal gets one cell an hour.
    const int cellWidth = t.width >= 6 + 48 ? 2 : 1;
    std::string axis = "      ";
    // Each label covers 6 hours, so it is fitted to 6 × cellWidth columns, which places "0", "6",
    // "12" and "18" above their hours.
    for (int h = 0; h < 24; h += 6) axis += fit(std::to_string(h), 6 * cellWidth);
    out += t.paint(Style::dim, axis) + "\n";
    static const char* const rows[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const auto level = [&](const std::optional<double>& v) {
        // -1 marks a cell with no data. The legend prints this as blank.
        if (!v || !std::isfinite(*v) || !(largest > 0)) return -1;
        // The value is split into five equal bands of the largest. Example: largest 10 W and a
        // cell at 7 W gives 3.5, so level 3. The cell at 10 W gives 5 and is held to 4.
        return std::clamp(static_cast<int>(*v / largest * 5.0), 0, 4);
    };
    for (int row = 0; row < 7; ++row) {
        out += "  " + std::string(rows[row]) + " ";
        // The heat map is indexed weekday-major with 24 hours a row, in the same order as `rows`,
        // Monday first.
        for (int h = 0; h < 24; ++h) out += t.heatCell(level(r.heatmap[static_cast<size_t>(row * 24 + h)]), cellWidth);
        out += "\n";
    }
    if (filled == 0) {
        out += "  No hours on battery yet.\n";
    } else {
        std::string legend = "  ";
        // Each legend cell is labelled with the top of its band. Example: with a largest of 10 W
        // the labels read <2, 4, 6, 8 and 10 W, and the "<" marks the lowest band.
        for (int l = 0; l < 5; ++l)
            legend += t.heatCell(l, 1) + " " + (l == 0 ? "<" : "") + wattsText(largest * (l + 1) / 5.0) + "  ";
        out += legend + t.paint(Style::dim, "(blank: no data)") + "\n";
    }
    if (auto slot = r.heaviestSlot()) out += "  Heaviest: " + slot->label + ", " + wattsText(slot->watts) + "\n";

    if (!r.topApps.empty()) {
        out += "\n" + heading(t, "Top apps");
        for (const auto& a : r.topApps) {
            // The estimated mark is looked up by app name, so it depends on the names matching the
            // set exactly.
            const bool estimated = input.estimatedApps.contains(a.name);
            out += "  " + fit(a.name, 24) + " " + fit(pct(a.share), 5) + wattsText(a.wattsOnAverage) + " on average" +
                   (estimated ? t.paint(Style::dim, " (estimated)") : "") + "\n";
        }
    }
    if (!r.dailyBatteryWh.empty()) {
        out += "\n" + heading(t, "Battery energy per day");
        double most = 0;
        for (const auto& d : r.dailyBatteryWh) most = std::max(most, d.wh);
        // The text lists at most the latest 14 days. The JSON below keeps every day.
        const size_t first = r.dailyBatteryWh.size() > 14 ? r.dailyBatteryWh.size() - 14 : 0;
        for (size_t i = first; i < r.dailyBatteryWh.size(); ++i) {
            const auto& d = r.dailyBatteryWh[i];
            // The bar gets what is left after the 24 columns of indent, date and energy, with two
            // columns spare. It is never narrower than 4.
            out += "  " + fit(formatDate(calendar, d.day, "EEE d MMM"), 12) + fit(format("%.1f Wh", d.wh), 10) +
                   t.paint(Style::accent, bar(d.wh, most, std::max(4, t.width - 26))) + "\n";
        }
    }
    if (!r.chargeSessions.empty()) {
        out += "\n" + heading(t, "Charge sessions");
        for (const auto& s : r.chargeSessions)
            out += "  " + fit(formatDate(calendar, s.start, "EEE d MMM HH:mm"), 18) + std::to_string(s.from) + "% to " +
                   std::to_string(s.to) + "% in " + durationText(s.minutes) + "\n";
    }

    Json heat = Json::array();
    // Cells with no data stay null in the JSON, which keeps the array at one entry per
    // weekday-hour slot.
    for (const auto& cell : r.heatmap) heat.push_back(optNum(cell));
    Json apps = Json::array();
    for (const auto& a : r.topApps)
        apps.push_back({{"name", a.name}, {"share", num(a.share, 4)}, {"wattsOnAverage", num(a.wattsOnAverage)},
                        {"estimated", input.estimatedApps.contains(a.name)}});
    Json daily = Json::array();
    for (const auto& d : r.dailyBatteryWh) daily.push_back({{"day", d.day.iso8601()}, {"wh", num(d.wh)}});
    Json sessions = Json::array();
    for (const auto& s : r.chargeSessions)
        sessions.push_back({{"start", s.start.iso8601()}, {"end", s.end.iso8601()}, {"from", s.from}, {"to", s.to},
                            {"minutes", s.minutes}});
    Json slot = nullptr;
    if (auto s = r.heaviestSlot()) slot = {{"label", s->label}, {"watts", num(s->watts)}};
    Json charging = Json::array(), onBattery = Json::array();
    for (double v : r.chargingByHour) charging.push_back(num(v, 3));
    for (double v : r.batteryByHour) onBattery.push_back(num(v, 3));
    page.json = {{"history", true},
                 {"days", num(r.days)},
                 {"batteryHoursPerDay", num(r.batteryHoursPerDay)},
                 {"avgDrainWatts", optNum(r.avgDrainWatts)},
                 {"hoursPerCharge", optNum(r.hoursPerCharge)},
                 {"cyclesPerWeek", optNum(r.cyclesPerWeek)},
                 {"heatmap", heat},
                 {"heaviestSlot", slot},
                 {"chargingByHour", charging},
                 {"batteryByHour", onBattery},
                 {"highChargeHoursPerWeek", num(r.highChargeHoursPerWeek)},
                 {"deepDischargeDays", r.deepDischargeDays},
                 {"displayShare", optNum(r.displayShare, 3)},
                 {"avgBrightnessOnBattery", optNum(r.avgBrightnessOnBattery, 3)},
                 {"topApps", apps},
                 {"dailyBatteryWh", daily},
                 {"chargeSessions", sessions}};
    return page;
}

// ---------------------------------------------------------------------------------------------
// insights, today

Page insightsPage(const std::vector<Insight>& cards, bool haveHistory, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Insights");
    // Without history, the cards that exist are still listed under this note.
    if (!haveHistory) page.text += "  " + wrap(std::string(kNoHistory) + " Cards about habits appear after a few days.", t.width - 2, "  ") + "\n";
    // An empty list prints this line but still yields an empty "insights" array in the JSON.
    if (cards.empty()) page.text += "  Nothing to point out right now.\n";
    Json list = Json::array();
    for (const Insight& c : cards) {
        page.text += "  " + severityMark(t, c.severity) + " " + t.paint(Style::bold, wrap(c.title, t.width - 4, "    ")) + "\n";
        if (!c.detail.empty()) page.text += "    " + wrap(c.detail, t.width - 4, "    ") + "\n";
        // The command that carries out the card's action.
        if (c.action) page.text += "    " + t.paint(Style::dim, "→ " + actionCommandLine(*c.action)) + "\n";
        Json card = {{"id", c.id}, {"severity", severityName(c.severity)}, {"icon", c.icon}, {"title", c.title},
                     {"detail", c.detail}};
        // The assignment returns the new action object, so "command" is added inside it and not at
        // the card's top level.
        if (c.action) (card["action"] = actionJson(*c.action))["command"] = actionCommandLine(*c.action);
        list.push_back(card);
    }
    page.json = {{"history", haveHistory}, {"insights", list}};
    return page;
}

Page todayPage(const std::optional<TodayDiff>& diff, bool haveHistory, const Terminal& t)
{
    if (!haveHistory) return {noHistoryPage(t, "Today"), noHistoryJson()};
    Page page;
    page.text = heading(t, "Today");
    if (!diff) {
        const char* why = "Not enough data yet: today needs 45 minutes of history and the days before it 6 hours.";
        page.text += "  " + wrap(why, t.width - 2, "  ") + "\n";
        page.json = {{"history", true}, {"diff", nullptr}, {"message", why}};
        return page;
    }
    page.text += "  " + t.paint(Style::bold, diff->headline) + "\n";
    if (diff->todayWatts) page.text += "  Today " + wattsText(*diff->todayWatts) + " on battery";
    // When only the usual figure exists, the line starts with its own indent and a capital,
    // because no "Today" part comes before it.
    if (diff->usualWatts) page.text += std::string(diff->todayWatts ? ", usually " : "  Usually ") + wattsText(*diff->usualWatts);
    if (diff->todayWatts || diff->usualWatts) page.text += "\n";
    Json lines = Json::array();
    for (const auto& l : diff->lines) {
        // Only "less" is shown as good with "-". Both "more" and a new app are shown with a "+" in
        // the warning style.
        const Style s = l.direction == TodayDiff::Direction::less ? Style::good : Style::warn;
        page.text += "  " + t.paint(s, l.direction == TodayDiff::Direction::less ? "-" : "+") + " " + l.title + "\n";
        if (!l.detail.empty()) page.text += "    " + wrap(l.detail, t.width - 4, "    ") + "\n";
        lines.push_back({{"id", l.id}, {"icon", l.icon}, {"title", l.title}, {"detail", l.detail},
                         {"direction", directionName(l.direction)}, {"watts", num(l.watts)}});
    }
    page.json = {{"history", true},
                 {"diff", {{"headline", diff->headline}, {"todayWatts", optNum(diff->todayWatts)},
                           {"usualWatts", optNum(diff->usualWatts)}, {"lines", lines}}}};
    return page;
}

// ---------------------------------------------------------------------------------------------
// predict, advise, health

Page predictPage(const PredictInput& in, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Time left");
    if (!in.battery) {
        page.text += "  No battery found on this machine.\n";
        page.json = {{"battery", nullptr}, {"message", "No battery found on this machine."}};
        return page;
    }
    const BatterySnapshot& b = *in.battery;
    Lines l;
    l.add("Charge", std::to_string(b.percent) + "%" + (b.isCharging ? ", charging" : b.externalConnected ? ", plugged in" : ", on battery"));
    Json timeLeft = nullptr, toLimit = nullptr;
    // The page takes one of three branches. Unplugged, it shows the time left. Plugged in and
    // charging, it shows the time to the limit. Plugged in and not charging, it shows the battery
    // held.
    if (!b.externalConnected) {
        if (in.timeLeft) {
            l.add("Time left", estimateText(*in.timeLeft));
            l.add("Based on", in.timeLeft->basis);
            timeLeft = {{"minutes", in.timeLeft->minutes}, {"low", in.timeLeft->low}, {"high", in.timeLeft->high},
                        {"basis", in.timeLeft->basis}};
        } else {
            l.add("Time left", "not known yet (no power reading)");
        }
    } else if (b.isCharging) {
        // This target wording is used only when the time to the limit is unknown. A limit of 100
        // reads as "full".
        const std::string target = in.limit < 100 ? "the " + std::to_string(in.limit) + "% limit" : "full";
        if (in.minutesToLimit) {
            l.add("Charged to " + std::to_string(in.limit) + "%", "in about " + durationText(*in.minutesToLimit) +
                                                                   (in.limit < 100 ? " (the limit)" : ""));
            toLimit = {{"target", in.limit}, {"minutes", *in.minutesToLimit}};
        } else {
            l.add("Charging", "time to " + target + " not known (no charging current reported)");
        }
    } else {
        l.add("Plugged in", "not charging; the battery is held where it is");
    }
    page.text += l.out;
    // The note is only useful when on battery, because only that branch gives an estimate based on
    // the present draw.
    if (!in.haveHistory && !b.externalConnected)
        page.text += "  " + wrap("No history yet, so the estimate rests on the present draw alone.", t.width - 2, "  ") + "\n";
    page.json = {{"battery", batteryJson(b)}, {"history", in.haveHistory}, {"limit", in.limit}, {"timeLeft", timeLeft},
                 {"timeToLimit", toLimit}};
    return page;
}

Page advicePage(const ChargingAdvice& a, int64_t limit, bool haveHistory, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Charging advice");
    page.text += "  " + t.paint(Style::bold, wrap(a.title, t.width - 2, "  ")) + "\n";
    if (!a.detail.empty()) page.text += "  " + wrap(a.detail, t.width - 2, "  ") + "\n";
    // The suggestion is shown beside the limit now in force, so the two can be compared.
    if (a.suggestedLimit) page.text += "  Suggested limit: " + std::to_string(*a.suggestedLimit) + "% (now " + std::to_string(limit) + "%)\n";
    if (!haveHistory) page.text += "  " + wrap(kNoHistory, t.width - 2, "  ") + "\n";
    page.json = {{"history", haveHistory}, {"limit", limit}, {"title", a.title}, {"detail", a.detail},
                 {"suggestedLimit", optInt(a.suggestedLimit)}, {"neededPercent", optInt(a.neededPercent)}};
    return page;
}

Page healthPage(const std::optional<HealthForecast>& f, const std::optional<BatterySnapshot>& battery,
                const Calendar& calendar, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Battery health");
    if (!battery) {
        page.text += "  No battery found on this machine.\n";
        page.json = {{"battery", nullptr}, {"forecast", nullptr}, {"message", "No battery found on this machine."}};
        return page;
    }
    if (!f) {
        const char* why = "The battery does not report its design capacity, so its health cannot be worked out.";
        page.text += "  " + wrap(why, t.width - 2, "  ") + "\n";
        page.json = {{"battery", batteryJson(*battery)}, {"forecast", nullptr}, {"message", why}};
        return page;
    }
    Lines l;
    // Colour bands: 90% or more is good, 80% up to 90% is a warning, and anything lower is bad.
    const Style s = f->health >= 0.9 ? Style::good : f->health >= 0.8 ? Style::warn : Style::bad;
    l.add("Health", t.paint(s, pct(f->health)) + " of its design capacity");
    l.add("Cycles", std::to_string(battery->cycleCount));
    // The loss is a fraction a month, shown in percentage points. Example: 0.004 gives "0.4 points
    // a month".
    if (f->lossPerMonth) l.add("Wear", format("%.1f points a month", *f->lossPerMonth * 100));
    // A forecast of zero cycles means the battery is already at or below 80%.
    if (f->cyclesTo80) l.add("Until 80%", *f->cyclesTo80 == 0 ? "already there" : "about " + std::to_string(*f->cyclesTo80) + " cycles");
    if (f->date80) l.add("Expected", formatDate(calendar, *f->date80, "MMMM yyyy"));
    l.add("Based on", f->basis);
    page.text += l.out;
    page.json = {{"battery", batteryJson(*battery)},
                 {"forecast", {{"health", num(f->health, 4)}, {"cyclesTo80", optInt(f->cyclesTo80)},
                               {"date80", f->date80 ? Json(f->date80->iso8601()) : Json(nullptr)},
                               {"lossPerMonth", optNum(f->lossPerMonth, 5)}, {"basis", f->basis}}}};
    return page;
}

// ---------------------------------------------------------------------------------------------
// app

Page appPage(const AppInput& in, const Calendar& calendar, const Terminal& t)
{
    const std::string title = in.name + ", last 7 days";
    if (!in.haveHistory) return {noHistoryPage(t, title), noHistoryJson()};
    Page page;
    page.text = heading(t, title);
    if (!in.detail) {
        const std::string why = "Nothing recorded for this app in the last 7 days. Names are those "
                                "`tarvona report` lists, in any case.";
        page.text += "  " + wrap(why, t.width - 2, "  ") + "\n";
        page.json = {{"history", true}, {"app", in.name}, {"detail", nullptr}, {"message", why}};
        return page;
    }
    const AppDetail& d = *in.detail;
    Lines l;
    l.add("Energy", format("%.1f Wh", d.totalWh) + (in.estimated ? " (estimated)" : "") + ", " +
                        format("%.1f Wh", d.batteryWh) + " from the battery");
    l.add("Share", pct(d.share) + " of all apps");
    // Two averages, said apart: `report` spreads an app's energy over every hour of its period,
    // this one over the hours the app was busy.
    std::string active = std::to_string(d.activeHours) + " h, at " + wattsText(d.activeWatts) + " while active";
    // The check for positive hours keeps the all-hours average from dividing by zero. Example: 12
    // Wh over 168 h is shown as about 0.07 W.
    if (in.windowHours > 0)
        active += " (" + wattsText(d.totalWh / in.windowHours) + format(" over all %.0f h)", in.windowHours);
    l.add("Active", active);
    l.add("CPU time", format("%.1f h", d.cpuHours));
    // The rate is stored per hour and shown per second. Example: 7200 an hour gives "2.0 a
    // second".
    l.add("Wake-ups", format("%.1f a second", d.wakeupsPerHour / 3600)); // as `apps` shows them
    if (d.busiestHour) l.add("Busiest", "around " + BatteryReport::hourName(*d.busiestHour));
    page.text += l.out + "\n";
    double most = 0;
    // All day bars are scaled to the busiest of the listed days, so that day gets the full width.
    for (const auto& day : d.days) most = std::max(most, day.wh);
    Json days = Json::array();
    for (const auto& day : d.days) {
        page.text += "  " + fit(formatDate(calendar, day.start, "EEE d MMM"), 12) + fit(format("%.1f Wh", day.wh), 10) +
                     t.paint(Style::accent, bar(day.wh, most, std::max(4, t.width - 26))) + "\n";
        days.push_back({{"day", day.start.iso8601()}, {"wh", num(day.wh, 3)}, {"batteryWh", num(day.batteryWh, 3)}});
    }
    Json byHour = Json::array();
    for (double v : d.byHourOfDay) byHour.push_back(num(v, 3));
    page.json = {{"history", true},
                 {"app", d.name},
                 {"estimated", in.estimated},
                 {"detail", {{"totalWh", num(d.totalWh, 3)}, {"batteryWh", num(d.batteryWh, 3)},
                             {"activeHours", d.activeHours}, {"activeWatts", num(d.activeWatts)},
                             {"cpuHours", num(d.cpuHours, 3)}, {"wakeupsPerHour", num(d.wakeupsPerHour, 1)},
                             {"share", num(d.share, 4)},
                             {"busiestHour", d.busiestHour ? Json(*d.busiestHour) : Json(nullptr)},
                             {"days", days}, {"byHourOfDay", byHour}}}};
    return page;
}

// ---------------------------------------------------------------------------------------------
// devices, conflicts, charger, probe

Page devicesPage(const std::vector<DeviceBattery>& devices, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Device batteries");
    if (devices.empty()) page.text += "  No wireless device reports a battery level.\n";
    Json list = Json::array();
    for (const auto& d : devices) {
        // Part levels (the pieces of one device, for example) follow on the same line as the
        // device's own level.
        page.text += "  " + fit(d.name, 28) + " " + std::to_string(d.percent) + "%";
        Json parts = Json::array();
        for (const auto& p : d.parts) {
            page.text += "  " + p.label + " " + std::to_string(p.percent) + "%";
            parts.push_back({{"label", p.label}, {"percent", p.percent}});
        }
        page.text += "\n";
        list.push_back({{"name", d.name}, {"kind", std::string(rawValue(d.kind))}, {"percent", d.percent}, {"parts", parts}});
    }
    page.json = {{"devices", list}};
    return page;
}

Page conflictsPage(const std::vector<ConflictingTool>& tools, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Other charge-control tools");
    if (tools.empty()) page.text += "  " + t.paint(Style::good, "None found.") + "\n";
    Json list = Json::array();
    for (const auto& tool : tools) {
        page.text += "  " + t.paint(Style::bad, "!") + " " + t.paint(Style::bold, tool.name) + "\n    " +
                     wrap(tool.advice, t.width - 4, "    ") + "\n";
        list.push_back({{"name", tool.name}, {"advice", tool.advice}});
    }
    page.json = {{"conflicts", list}};
    return page;
}

Page chargerPage(const std::optional<BatterySnapshot>& battery, const std::optional<ChargerCheck>& check, const Terminal& t)
{
    Page page;
    page.text = heading(t, "Charger");
    if (!check) {
        // A check is absent in two cases, and the wording is chosen by whether a battery was
        // found.
        const char* why = !battery ? "No battery found on this machine." : "No charger is connected.";
        page.text += std::string("  ") + why + "\n";
        page.json = {{"charger", nullptr}, {"message", why}};
        return page;
    }
    page.text += "  " + t.paint(check->isProblem() ? Style::warn : Style::good, check->title) + "\n";
    if (!check->detail.empty()) page.text += "  " + wrap(check->detail, t.width - 2, "  ") + "\n";
    if (check->rated) page.text += "  Rated " + std::to_string(*check->rated) + " W";
    if (check->maxVolts) page.text += std::string(check->rated ? ", " : "  ") + format("up to %.0f V", *check->maxVolts);
    if (check->rated || check->maxVolts) page.text += "\n";
    page.json = {{"charger", {{"verdict", std::string(rawValue(check->verdict))}, {"problem", check->isProblem()},
                              {"title", check->title}, {"detail", check->detail}, {"rated", optInt(check->rated)},
                              {"maxVolts", optNum(check->maxVolts, 1)}}}};
    return page;
}

Page probePage(const std::expected<std::vector<ProbeResult>, std::string>& results, const Terminal& t,
               const std::optional<std::string>& note)
{
    Page page;
    page.text = heading(t, "Charge-control keys");
    if (note) page.text += "  " + wrap(*note, t.width - 2, "  ") + "\n";
    if (!results) {
        page.text += "  " + wrap(results.error(), t.width - 2, "  ") + "\n";
        page.json = {{"keys", nullptr}, {"message", results.error()}};
        return page;
    }
    Json list = Json::array();
    for (const ProbeResult& r : *results) {
        std::string value = "absent";
        // "present" comes from the result itself, so an entry can be absent with no error
        // attached.
        Json entry = {{"key", r.entry.key.description()}, {"purpose", r.entry.purpose}, {"present", r.present()}};
        if (r.value) {
            // SMC type codes are four characters padded with spaces ("ui8 "): shown without them.
            std::string type = r.value->type;
            while (!type.empty() && type.back() == ' ') type.pop_back();
            value = type + " " + r.value->hex();
            // %g gives the shortest form of the number, so 80.0 prints as "(80)".
            if (auto n = r.value->number()) value += format(" (%g)", *n);
            entry["type"] = type;
            entry["hex"] = r.value->hex();
            entry["number"] = r.value->number() ? Json(*r.value->number()) : Json(nullptr);
        } else if (r.error) {
            value = "absent (" + *r.error + ")";
            entry["error"] = *r.error;
        }
        page.text += "  " + t.paint(r.present() ? Style::good : Style::dim, fit(r.entry.key.description(), 6)) +
                     fit(value, 24) + " " + r.entry.purpose + "\n";
        list.push_back(entry);
    }
    page.json = {{"keys", list}};
    if (note) page.json["note"] = *note;
    return page;
}

Page sysfsProbePage(const std::vector<Machine::ChargeAttributes>& batteries, const std::filesystem::path& classDir,
                    const Terminal& t)
{
    Page page;
    page.text = heading(t, "Charge controls in sysfs");
    Json list = Json::array();
    // An empty list still yields a "batteries" array, here empty, next to the message.
    if (batteries.empty()) {
        const std::string none = "No battery under " + classDir.string() + ": the kernel offers no charge controls here.";
        page.text += "  " + wrap(none, t.width - 2, "  ") + "\n";
        page.json = {{"batteries", list}, {"message", none}};
        return page;
    }
    for (const auto& b : batteries) {
        page.text += "  " + t.paint(Style::bold, b.battery) + " (" + b.folder.string() + ")\n";
        Json attributes = Json::object();
        for (const auto& [name, value] : b.attributes) {
            // Attributes with no value are dimmed in the text and stored as null in the JSON, so
            // every name is kept in both forms.
            page.text += "    " + t.paint(value ? Style::good : Style::dim, fit(name, 32)) + (value ? *value : "absent") + "\n";
            attributes[name] = value ? Json(*value) : Json(nullptr);
        }
        list.push_back(Json{{"battery", b.battery}, {"path", b.folder.string()}, {"attributes", attributes}});
    }
    page.json = {{"batteries", list}};
    return page;
}

} // namespace tarvona::views
