/*
 * Turns the history into CSV text and parses the export's arguments. exportCSV runs one store
 * query for the chosen kind from a start date, then chunked formats the rows through CSVExport in
 * blocks, keeping a single header and reporting progress after each block. parseSince tries the
 * age form first and then the date form, checking each field's width and range, and it refuses a
 * date the calendar turns into another day or one that lies after `now`.
 */
#include "views/Export.h"

#include <charconv>
#include <climits>
#include <span>

#include "BatteryCore/Storage/CSVExport.h"

namespace tarvona::views {

namespace {

// Rows per formatting call, and so how often progress is reported: 12,000 rows go as 5000, 5000
// and 2000, reporting 0.4167, 0.8333 and 1.0.
constexpr size_t kChunk = 5000;

// The whole of `s` must parse as an int and be exactly `digits` characters long, so "3" fails as a
// month and "1a" fails as a day.
std::optional<int> number(std::string_view s, size_t digits)
{
    if (s.size() != digits) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The CSV of `rows` in chunks, the header kept from the first chunk only.
template <class T, class Format>
ExportResult chunked(const std::vector<T>& rows, Format formatRows, const ExportProgress& progress)
{
    ExportResult result;
    result.rows = static_cast<int64_t>(rows.size());
    // Formatting an empty span gives the header line alone, so an export with no rows is still a
    // valid CSV with its header.
    result.csv = formatRows(std::span<const T>());
    // No rows: the loop does not run and progress is never called.
    for (size_t i = 0; i < rows.size(); i += kChunk) {
        const auto part = std::span<const T>(rows).subspan(i, std::min(kChunk, rows.size() - i));
        const std::string text = formatRows(part);
        // Each chunk's text starts with its own header, so only the part after its first newline
        // is appended.
        result.csv.append(text, text.find('\n') + 1);
        // The fraction of rows done, counted up to the end of this chunk, so the last call is
        // always 1.0.
        if (progress) progress(static_cast<double>(i + part.size()) / static_cast<double>(rows.size()));
    }
    return result;
}

} // namespace

// Exact, case-sensitive names; anything else, "Samples" included, is nullopt.
std::optional<ExportKind> exportKind(std::string_view name)
{
    if (name == "samples") return ExportKind::samples;
    if (name == "hours") return ExportKind::hours;
    if (name == "apps") return ExportKind::apps;
    return std::nullopt;
}

std::expected<Date, std::string> parseSince(std::string_view s, Date now, const Calendar& calendar)
{
    const auto bad = [&] {
        return std::unexpected("--since: \"" + std::string(s) +
                               "\" is not a date (2025-03-01), a date and time (2025-03-01T08:30) or an age (90m, 36h, 7d, 2w)");
    };
    // The age form: one to seven characters of count and a unit letter. For "36h" the count is 36
    // and the unit 3600 s, so the result is now minus 129,600 s.
    if (s.size() >= 2 && s.size() <= 8) {
        const char unit = s.back();
        // An unknown last letter gives 0 seconds, which fails the check below, and the text is
        // then tried as a date.
        const double seconds = unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : unit == 'w' ? 604800 : 0;
        int64_t n = 0;
        const auto digits = s.substr(0, s.size() - 1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // A negative count is refused, and "0m" means now itself.
        if (seconds > 0 && ec == std::errc() && p == digits.data() + digits.size() && n >= 0) return now - n * seconds;
    }
    // The date form needs at least "YYYY-MM-DD", with dashes at positions 4 and 7.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return bad();
    const auto year = number(s.substr(0, 4), 4), month = number(s.substr(5, 2), 2), day = number(s.substr(8, 2), 2);
    // Any day up to 31 passes here, whatever the month; the round trip below catches a day the
    // month lacks.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *year < 1970) return bad();
    int hour = 0, minute = 0, second = 0;
    bool utc = false;
    if (s.size() > 10) {
        std::string_view rest = s.substr(10);
        // Date and time are joined by 'T' or a space; "2025-03-01 08:30" is accepted like
        // "2025-03-01T08:30".
        if (rest[0] != 'T' && rest[0] != ' ') return bad();
        rest.remove_prefix(1);
        if (!rest.empty() && rest.back() == 'Z') {
            utc = true;
            rest.remove_suffix(1);
        }
        // After the optional "Z" is stripped, the time must be "HH:MM" (5 characters) or
        // "HH:MM:SS" (8). For "2025-03-01T08:30Z" the rest is "08:30", read in UTC.
        if (rest.size() != 5 && rest.size() != 8) return bad();
        const auto h = number(rest.substr(0, 2), 2), m = number(rest.substr(3, 2), 2);
        if (rest[2] != ':' || !h || !m || *h > 23 || *m > 59) return bad();
        hour = *h;
        minute = *m;
        if (rest.size() == 8) {
            const auto sec = number(rest.substr(6, 2), 2);
            if (rest[5] != ':' || !sec || *sec > 59) return bad();
            second = *sec;
        }
    }
    // Without "Z" the fields are read in the caller's calendar.
    const Calendar& cal = utc ? Calendar::utc() : calendar;
    const Date d = cal.date(*year, *month, *day, hour, minute, second);
    // ICU rolls 31 February over into March: a date that does not come back as written is refused.
    const auto c = cal.components(d);
    if (c.year != *year || c.month != *month || c.day != *day) return bad();
    // Strictly later than now is refused; a time equal to now is accepted.
    if (d > now) return std::unexpected("--since: \"" + std::string(s) + "\" lies in the future");
    return d;
}

std::expected<ExportResult, std::string> exportCSV(const HistoryStore* history, ExportKind kind, Date since,
                                                   const ExportProgress& progress)
{
    const auto failed = [](const HistoryStoreError& e) {
        return std::unexpected("Could not read the history: " + e.description());
    };
    // Each case queries its own row type; apps breaks out and is handled after the switch.
    switch (kind) {
    case ExportKind::samples: {
        std::vector<PowerSample> rows;
        // A null history leaves `rows` empty, so the result is the header alone with 0 rows.
        if (history) {
            auto r = history->samples(since);
            if (!r) return failed(r.error());
            rows = std::move(*r);
        }
        return chunked(rows, [](std::span<const PowerSample> s) { return CSVExport::samples(s); }, progress);
    }
    case ExportKind::hours: {
        std::vector<HourDetail> rows;
        if (history) {
            auto r = history->hourDetails(since);
            if (!r) return failed(r.error());
            rows = std::move(*r);
        }
        return chunked(rows, [](std::span<const HourDetail> s) { return CSVExport::hours(s); }, progress);
    }
    case ExportKind::apps: break;
    }
    std::vector<AppTotal> rows;
    if (history) {
        // INT64_MAX as the count limit, so every app since `since` is listed.
        auto r = history->topApps(since, INT64_MAX);
        if (!r) return failed(r.error());
        rows = std::move(*r);
    }
    return chunked(rows, [](std::span<const AppTotal> s) { return CSVExport::apps(s); }, progress);
}

} // namespace tarvona::views
