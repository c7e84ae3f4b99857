/*
 * Renders the battery report as one self-contained HTML page: an inline style sheet, a
 * Content-Security-Policy that permits inline styles and nothing else, a row of facts and five SVG
 * charts. Each chart function maps its data into a fixed viewBox with its own margins and returns
 * a complete svg element, or that element with a one-line message when there is nothing to draw.
 * Text from the data or the locale goes through htmlEscape, and coordinates are written by px to
 * one decimal.
 */
#include "views/HtmlReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Foundation/Format.h"
#include "Foundation/Localized/DateText.h"
#include "views/Pages.h"

namespace tarvona::views {

namespace {

// Five fills, indexed by heat level 0 to 4 in heatChart's cells and its legend.
constexpr const char* kHeatColours[] = {"#fff5c2", "#fed47e", "#fd9b4b", "#f0592b", "#c21d1d"};

// As "%.1f" would print it, without the cost of printf: the charge chart of a year prints tens of
// thousands of these.
std::string px(double v)
{
    char buf[64];
    // A non-finite value is written as 0.0; 12.34 becomes "12.3".
    const auto r = std::to_chars(buf, buf + sizeof buf, std::isfinite(v) ? v : 0.0, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

// Only the opening tag; every caller appends "</svg>". The viewBox fixes the drawing's units, and
// the CSS scales it to the page width.
std::string svgOpen(int width, int height, std::string_view label)
{
    return "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
           "\" role=\"img\" aria-label=\"" + htmlEscape(label) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
}

// `content` is escaped, but `attributes` is inserted as given, so callers pass only fixed markup
// there.
std::string text(double x, double y, std::string_view content, std::string_view attributes = "")
{
    return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\"" + (attributes.empty() ? "" : " ") + std::string(attributes) +
           ">" + htmlEscape(content) + "</text>";
}

// Charge level: the hourly mean as a line, the hour's lowest and highest as a band; a gap of
// more than two hours without data breaks the line.
std::string chargeChart(const HtmlReportInput& in, const Calendar& calendar)
{
    const int W = 900, H = 220, left = 40, right = 10, top = 10, bottom = 30;
    // The window in Unix seconds, from `days` × 86,400 s before now up to now.
    const double from = (in.now - in.days * 86400.0).sinceUnix(), to = in.now.sinceUnix();
    // Linear time axis across the 850 units between the margins. With a 7-day window, a point
    // halfway through lands at 40 + 0.5 × 850 = 465.
    const auto x = [&](Date t) { return left + (t.sinceUnix() - from) / (to - from) * (W - left - right); };
    // 100% is at the top (10) and 0% at 190; for example, 50% lands at 10 + 0.5 × 180 = 100.
    // Out-of-range values are clamped.
    const auto y = [&](double percent) { return top + (100 - std::clamp(percent, 0.0, 100.0)) / 100 * (H - top - bottom); };
    std::string svg = svgOpen(W, H, "Charge level over the days");
    for (int p = 0; p <= 100; p += 25) {
        svg += "<line class=\"grid\" x1=\"" + px(left) + "\" x2=\"" + px(W - right) + "\" y1=\"" + px(y(p)) + "\" y2=\"" +
               px(y(p)) + "\"/>";
        svg += text(left - 6, y(p) + 4, std::to_string(p) + "%", "text-anchor=\"end\"");
    }
    // Day labels, about eight of them.
    const int step = std::max(1, in.days / 8);
    // A 30-day report has step 3 and labels 11 days; a 7-day report has step 1 and labels 8.
    for (int d = in.days; d >= 0; d -= step) {
        const Date day = calendar.startOfDay(in.now - d * 86400.0);
        // The oldest day's start usually falls before the window, and then gets no label.
        if (day.sinceUnix() < from) continue;
        svg += text(x(day), H - 10, formatDate(calendar, day, "d MMM"), "text-anchor=\"middle\"");
    }
    std::string band, line;
    std::vector<std::string> lines;
    std::optional<Date> previous;
    for (const HourDetail& h : in.hours) {
        // Hours without minutes and hours before the window are not drawn.
        if (h.minutes <= 0 || h.start.sinceUnix() < from) continue;
        // Hours starting at 10:00 and 12:00 (7200 s apart) stay joined, but 13:00 after 10:00
        // starts a new polyline.
        if (previous && h.start - *previous > 7200 && !line.empty()) {
            lines.push_back(line);
            line.clear();
        }
        // Each hour is plotted at its midpoint, 30 minutes after its start.
        const Date mid = h.start + 1800;
        line += px(x(mid)) + "," + px(y(h.avgPercent)) + " ";
        band += "<line class=\"band\" x1=\"" + px(x(mid)) + "\" x2=\"" + px(x(mid)) + "\" y1=\"" +
                px(y(static_cast<double>(h.minPercent))) + "\" y2=\"" + px(y(static_cast<double>(h.maxPercent))) + "\"/>";
        previous = h.start;
    }
    if (!line.empty()) lines.push_back(line);
    // The bands are written before the lines, so the lines are drawn over them.
    svg += band;
    for (const std::string& l : lines) svg += "<polyline class=\"level\" points=\"" + l + "\"/>";
    return svg + "</svg>";
}

std::string heatChart(const BatteryReport& r)
{
    // The grid is 24 columns by 7 rows of 30 units: 774 × 272 in all, including the labels and the
    // legend.
    const int cell = 30, left = 44, top = 22;
    const int W = left + 24 * cell + 10, H = top + 7 * cell + 40;
    // The largest finite cell sets the scale of all five levels.
    double largest = 0;
    for (const auto& c : r.heatmap)
        if (c && std::isfinite(*c)) largest = std::max(largest, *c);
    static const char* const rows[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string svg = svgOpen(W, H, "Drain on battery by weekday and hour");
    for (int h = 0; h < 24; h += 3) svg += text(left + h * cell + cell / 2.0, top - 8, std::to_string(h), "text-anchor=\"middle\"");
    for (int row = 0; row < 7; ++row) {
        svg += text(left - 8, top + row * cell + cell * 0.65, rows[row], "text-anchor=\"end\"");
        for (int h = 0; h < 24; ++h) {
            // The heatmap is read as weekday-major, Monday first: cell row × 24 + hour, so at
            // least 168 entries are read.
            const auto& v = r.heatmap[static_cast<size_t>(row * 24 + h)];
            const bool has = v && std::isfinite(*v) && largest > 0;
            // With a largest value of 10 W, a 3 W cell gives 1.5, so level 1; the largest value
            // itself gives 5, clamped to 4. A missing cell, or an all-zero map, is drawn grey with
            // "no data".
            const int level = has ? std::clamp(static_cast<int>(*v / largest * 5.0), 0, 4) : -1;
            svg += "<rect class=\"cell\" x=\"" + std::to_string(left + h * cell) + "\" y=\"" + std::to_string(top + row * cell) +
                   "\" width=\"" + std::to_string(cell - 2) + "\" height=\"" + std::to_string(cell - 2) + "\" fill=\"" +
                   (has ? kHeatColours[level] : "#eef0f3") + "\"><title>" + rows[row] + " " + std::to_string(h) + ":00 " +
                   (has ? htmlEscape(wattsText(*v)) : "no data") + "</title></rect>";
        }
    }
    const int ly = top + 7 * cell + 14;
    // Without a positive largest value there is no legend. With 10 W it reads "< 2 W", then "up
    // to" 4, 6, 8 and 10 W, in wattsText's form.
    for (int l = 0; l < 5 && largest > 0; ++l) {
        svg += "<rect x=\"" + std::to_string(left + l * 110) + "\" y=\"" + std::to_string(ly) + "\" width=\"16\" height=\"16\" fill=\"" +
               kHeatColours[l] + "\"/>";
        svg += text(left + l * 110 + 22, ly + 13, (l == 0 ? "< " : "up to ") + wattsText(largest * (l + 1) / 5.0));
    }
    return svg + "</svg>";
}

std::string dailyChart(const BatteryReport& r, const Calendar& calendar)
{
    const int W = 900, H = 200, left = 40, bottom = 30, top = 10;
    const auto& days = r.dailyBatteryWh;
    double most = 0;
    // Non-finite days count as 0, both for the scale and for their bars.
    for (const auto& d : days) most = std::max(most, std::isfinite(d.wh) ? d.wh : 0.0);
    std::string svg = svgOpen(W, H, "Battery energy per day");
    // `!(most > 0)` covers every zero-energy case, so the bars below never divide by 0.
    if (days.empty() || !(most > 0)) return svg + text(left, H / 2.0, "No energy drawn from the battery yet.") + "</svg>";
    // 850 units are shared among the days: 30 days give slots of about 28.3.
    const double slot = static_cast<double>(W - left - 10) / static_cast<double>(days.size());
    svg += "<line class=\"grid\" x1=\"" + px(left) + "\" x2=\"" + px(W - 10) + "\" y1=\"" + px(top) + "\" y2=\"" + px(top) + "\"/>";
    // The top gridline is labelled with the largest day's watt-hours, rounded, and the baseline
    // with "0 Wh".
    svg += text(left - 6, top + 4, format("%.0f", most), "text-anchor=\"end\"");
    svg += text(left - 6, H - bottom, "0 Wh", "text-anchor=\"end\"");
    // About ten date labels: with 30 days, every third bar gets one.
    const size_t labelEvery = std::max<size_t>(1, days.size() / 10);
    for (size_t i = 0; i < days.size(); ++i) {
        const double v = std::isfinite(days[i].wh) ? days[i].wh : 0.0;
        // Bar height is proportional to the largest day, which fills the 160 units of the plot.
        const double h = v / most * (H - top - bottom);
        svg += "<rect class=\"bar\" x=\"" + px(left + i * slot + 1) + "\" y=\"" + px(H - bottom - h) + "\" width=\"" +
               px(std::max(1.0, slot - 2)) + "\" height=\"" + px(h) + "\"><title>" +
               htmlEscape(formatDate(calendar, days[i].day, "EEE d MMM") + format(": %.1f Wh", v)) + "</title></rect>";
        if (i % labelEvery == 0)
            svg += text(left + i * slot + slot / 2, H - 10, formatDate(calendar, days[i].day, "d MMM"), "text-anchor=\"middle\"");
    }
    return svg + "</svg>";
}

std::string sessionsChart(const BatteryReport& r, const Calendar& calendar)
{
    const int rowH = 26, left = 150, W = 900;
    // One 26-unit row per session, and room for at least one row so the empty message fits.
    const int H = std::max(1, static_cast<int>(r.chargeSessions.size())) * rowH + 30;
    // Percent maps onto 730 units after the 150-unit label column; out-of-range values are
    // clamped.
    const auto x = [&](double p) { return left + std::clamp(p, 0.0, 100.0) / 100 * (W - left - 20); };
    std::string svg = svgOpen(W, H, "Charge sessions");
    if (r.chargeSessions.empty()) return svg + text(10, 20, "No charge sessions in this period.") + "</svg>";
    for (int p = 0; p <= 100; p += 20) {
        svg += "<line class=\"grid\" x1=\"" + px(x(p)) + "\" x2=\"" + px(x(p)) + "\" y1=\"0\" y2=\"" + px(H - 24) + "\"/>";
        svg += text(x(p), H - 8, std::to_string(p) + "%", "text-anchor=\"middle\"");
    }
    int row = 0;
    for (const ChargeSession& s : r.chargeSessions) {
        const double y = row++ * rowH + 4;
        svg += text(left - 10, y + 15, formatDate(calendar, s.start, "EEE d MMM HH:mm"), "text-anchor=\"end\"");
        // The ends are ordered, so a session whose end level is below its start still draws left
        // to right. The width is at least 2, so a session with no change stays visible.
        const double x0 = x(static_cast<double>(std::min(s.from, s.to))), x1 = x(static_cast<double>(std::max(s.from, s.to)));
        svg += "<rect class=\"session\" x=\"" + px(x0) + "\" y=\"" + px(y) + "\" width=\"" + px(std::max(2.0, x1 - x0)) +
               "\" height=\"18\" rx=\"4\"><title>" +
               htmlEscape(std::to_string(s.from) + "% to " + std::to_string(s.to) + "% in " + durationText(s.minutes)) +
               "</title></rect>";
    }
    return svg + "</svg>";
}

std::string appsChart(const HtmlReportInput& in, const BatteryReport& r)
{
    const int rowH = 28, left = 230, W = 900;
    // One 28-unit row per app, with a single row when the list is empty.
    const int H = std::max(1, static_cast<int>(r.topApps.size())) * rowH + 10;
    std::string svg = svgOpen(W, H, "Top apps");
    if (r.topApps.empty()) return svg + text(10, 20, "No app energy recorded in this period.") + "</svg>";
    double most = 0;
    // The largest share gives the longest bar.
    for (const auto& a : r.topApps) most = std::max(most, a.share);
    int row = 0;
    for (const auto& a : r.topApps) {
        const double y = row++ * rowH + 5;
        const bool estimated = in.estimatedApps.contains(a.name);
        // Names over 120 bytes are cut to 120 and end in an ellipsis.
        std::string name = a.name.size() > 120 ? a.name.substr(0, 120) + "…" : a.name;
        svg += text(left - 10, y + 15, name, "text-anchor=\"end\"");
        // The bar width is scaled to the largest share, up to 470 units; that leaves room for the
        // label after it.
        const double w = most > 0 ? a.share / most * (W - left - 200) : 0;
        svg += "<rect class=\"app\" x=\"" + px(left) + "\" y=\"" + px(y) + "\" width=\"" + px(std::max(2.0, w)) +
               "\" height=\"18\" rx=\"3\"/>";
        // A share of 0.237 is shown as "24%", followed by the average power; apps whose energy was
        // estimated say so.
        svg += text(left + std::max(2.0, w) + 8, y + 14,
                    std::to_string(roundClamped(a.share * 100)) + "%, " + wattsText(a.wattsOnAverage) + " on average" +
                        (estimated ? " (estimated)" : ""));
    }
    return svg + "</svg>";
}

// One label and value pair in the facts row, both escaped.
std::string fact(std::string_view label, std::string_view value)
{
    return "<div class=\"fact\"><div class=\"label\">" + htmlEscape(label) + "</div><div class=\"value\">" +
           htmlEscape(value) + "</div></div>";
}

} // namespace

// Covers the characters that matter in element text and in both double- and single-quoted
// attributes, so the result can go in any of them.
std::string htmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': out += "\xEF\xBF\xBD"; break;   // U+FFFD: a NUL has no place in a page
        default: out += c;
        }
    }
    return out;
}

std::string htmlReport(const HtmlReportInput& in, const Calendar& calendar)
{
    // The title names the requested day count, even when there is no report.
    const std::string title = "Battery report, last " + std::to_string(in.days) + " days";
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" + htmlEscape(title) + "</title><style>"
        "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;margin:0;background:#f6f7f9;color:#1d2330}"
        "main{max-width:960px;margin:0 auto;padding:24px}"
        "h1{font-size:26px;margin:0 0 4px}h2{font-size:18px;margin:28px 0 8px}"
        ".sub{color:#667085;margin:0 0 16px}"
        "section{background:#fff;border-radius:12px;padding:16px 20px;box-shadow:0 1px 3px rgba(0,0,0,.08);margin-bottom:16px}"
        ".facts{display:flex;flex-wrap:wrap;gap:12px}.fact{min-width:150px}"
        ".label{color:#667085;font-size:13px}.value{font-size:20px;font-weight:600}"
        ".chart{width:100%;height:auto;display:block}.chart text{font-size:12px;fill:#475467}"
        ".grid{stroke:#e4e7ec;stroke-width:1}.level{fill:none;stroke:#2e90fa;stroke-width:2}"
        ".band{stroke:#b2ddff;stroke-width:3}.bar{fill:#7a5af8}.session{fill:#12b76a}.app{fill:#f79009}"
        "footer{color:#98a2b3;font-size:12px;margin-top:24px}"
        "</style></head><body><main>"
        "<h1>" + htmlEscape(title) + "</h1>"
        "<p class=\"sub\">Made " + htmlEscape(formatDate(calendar, in.now, "EEEE d MMMM yyyy, HH:mm")) + "</p>";
    // Without a report the page has only the no-history message, with no facts or charts.
    if (!in.report) {
        page += "<section><p>" + htmlEscape(kNoHistory) + "</p></section>";
    } else {
        const BatteryReport& r = *in.report;
        page += "<section class=\"facts\">";
        page += fact("On battery", format("%.1f h a day", r.batteryHoursPerDay));
        page += fact("Average drain", r.avgDrainWatts ? wattsText(*r.avgDrainWatts) : "n/a");
        // The facts that may be missing are left out of the row, not shown as "n/a".
        if (r.hoursPerCharge) page += fact("A full charge lasts", format("%.1f h", *r.hoursPerCharge));
        if (r.cyclesPerWeek) page += fact("Cycles a week", format("%.1f", *r.cyclesPerWeek));
        page += fact("At 95% or more, plugged in", format("%.0f h a week", r.highChargeHoursPerWeek));
        page += fact("Days below 20%", std::to_string(r.deepDischargeDays));
        page += "</section>";
        page += "<h2>Charge level</h2><section>" + chargeChart(in, calendar) + "</section>";
        page += "<h2>Drain on battery by weekday and hour</h2><section>" + heatChart(r);
        if (auto slot = r.heaviestSlot())
            page += "<p>Heaviest: " + htmlEscape(slot->label) + ", " + htmlEscape(wattsText(slot->watts)) + "</p>";
        page += "</section>";
        page += "<h2>Battery energy per day</h2><section>" + dailyChart(r, calendar) + "</section>";
        page += "<h2>Charge sessions</h2><section>" + sessionsChart(r, calendar) + "</section>";
        page += "<h2>Top apps</h2><section>" + appsChart(in, r) + "</section>";
    }
    // Every time on the page is formatted in this calendar, so the footer names its zone.
    page += "<footer>Tarvona battery report. Times in " + htmlEscape(calendar.zoneId()) + ".</footer></main></body></html>\n";
    return page;
}

} // namespace tarvona::views
