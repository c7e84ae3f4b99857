/*
 * Builds the apps page as terminal text and as JSON from one sample. appsPage fits the columns to
 * the terminal width and writes a header. For each app it adds a JSON entry and, up to maxRows, a
 * text row, while noting which footnotes the rows need. printable, appWattsText and rateText
 * render single values, and num rounds the numbers that go into the JSON.
 */
#include "live/AppsPage.h"

#include <cmath>

#include "Foundation/Format.h"

namespace tarvona::live {

using views::Terminal;
using Style = Terminal::Style;
using json::Json;

namespace {

Json num(double x, int decimals = 2)
{
    // A non-finite value becomes JSON null. Otherwise it is rounded, so num(1.234567) gives 1.23
    // and num(3.14159, 1) gives 3.1.
    if (!std::isfinite(x)) return nullptr;
    const double scale = std::pow(10.0, decimals);
    return std::round(x * scale) / scale;
}

// The text right-aligned in `width` columns (cut with "…" when longer).
std::string right(std::string_view text, int width)
{
    const int n = views::columns(text);
    if (n > width) return views::fit(text, width);
    // The padding counts display columns, not bytes, so multibyte names still line up.
    return std::string(static_cast<size_t>(width - n), ' ') + std::string(text);
}

struct Column {
    enum class Kind { watts, cpu, gpu, wakeups, disk } kind;
    const char* title;
    int width;
};

constexpr Column kWatts{Column::Kind::watts, "Watts", 12};
constexpr Column kCpu{Column::Kind::cpu, "CPU %", 7};
constexpr Column kGpu{Column::Kind::gpu, "GPU W", 7};
constexpr Column kWakeups{Column::Kind::wakeups, "Wake-ups/s", 10};
constexpr Column kDisk{Column::Kind::disk, "Disk", 10};
constexpr int kMinAppWidth = 12;

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length. 0xC0, 0xC1, 0xF5 and above, and stray
        // continuation bytes get 0 and are rejected.
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        // Every following byte must have the form 10xxxxxx.
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) { // no overlong forms or surrogates
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            // F0 followed by a byte below 0x90 is an overlong form, and F4 followed by 0x90 or
            // above is beyond U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        // C0 controls and DEL are caught as single bytes, and C1 controls (U+0080 to U+009F) as C2
        // followed by a byte below 0xA0.
        const bool control = ok && ((len == 1 && (c < 0x20 || c == 0x7F)) ||
                                    (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0));
        if (!ok || control) {
            out += '?';
            // A valid control character becomes one '?' as a whole. An invalid byte becomes '?'
            // and decoding resumes at the next byte.
            i += ok ? len : 1;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string appWattsText(const AppUsage& app)
{
    // A missing or non-finite figure shows as a dash, which the page's footnote explains.
    if (!app.watts || !std::isfinite(*app.watts)) return "—";
    return wattsText(*app.watts) + (app.energyEstimated ? " (est.)" : "");
}

std::string rateText(double b)
{
    // Anything below half a byte per second rounds to "0 B/s", and so does NaN.
    if (!std::isfinite(b) || b < 0.5) return "0 B/s";
    if (b < 1000) return format("%.0f B/s", b);
    static const char* const units[] = {"kB/s", "MB/s", "GB/s", "TB/s"};
    double v = b / 1000;
    size_t u = 0;
    // For example, 2,500,000 B/s gives 2500 kB, then 2.5, printed as "2.5 MB/s". 45,000 gives "45
    // kB/s". Values past TB/s stay in TB/s.
    while (v >= 1000 && u + 1 < std::size(units)) {
        v /= 1000;
        ++u;
    }
    // One decimal is kept below 10 and none from 10 up.
    return v < 10 ? format("%.1f %s", v, units[u]) : format("%.0f %s", v, units[u]);
}

views::Page appsPage(const AppsSample& sample, const Terminal& t, const AppsPageOptions& options)
{
    views::Page page;
    page.text = t.paint(Style::bold, "Apps using power now") + t.paint(Style::dim, format(" (over %.1f s)", sample.interval)) + "\n";

    // The app column takes what the terminal leaves; the least telling columns go first when it is narrow.
    std::vector<Column> columns{kWatts, kCpu, kGpu, kWakeups, kDisk};
    const auto fixed = [&] {
        // Two columns of indent plus each column's width and its separating space. All five
        // columns take 53, so at width 50 Disk and Wake-ups are dropped (31 left), and the app
        // column gets 19.
        int w = 2;
        for (const auto& c : columns) w += c.width + 1;
        return w;
    };
    while (columns.size() > 2 && t.width - fixed() < kMinAppWidth) columns.pop_back();
    // The app column never goes below 12, even when the row then runs past the terminal's width.
    const int appWidth = std::max(kMinAppWidth, t.width - fixed());

    Json list = Json::array();
    bool anyEstimated = false, anyAbsent = false, anyUncounted = false;
    if (sample.apps.empty()) {
        page.text += "  " + views::wrap("No app used the processor in this interval.", t.width - 2, "  ") + "\n";
    } else {
        std::string header = "  " + views::fit("App", appWidth);
        for (const auto& c : columns) header += " " + right(c.title, c.width);
        page.text += t.paint(Style::bold, header) + "\n";
    }
    int shown = 0;
    for (const AppUsage& a : sample.apps) {
        // The footnote flags cover every app, including those whose rows are cut by maxRows.
        anyEstimated = anyEstimated || (a.watts && a.energyEstimated);
        anyAbsent = anyAbsent || !a.watts;
        anyUncounted = anyUncounted || !a.activityMeasured;
        Json pids = Json::array();
        for (const int32_t pid : a.pids) pids.push_back(pid);
        list.push_back(Json{{"name", a.name},
                            {"pids", pids},
                            {"watts", a.watts ? num(*a.watts) : Json(nullptr)},
                            {"estimated", a.watts.has_value() && a.energyEstimated},
                            {"cpuPercent", num(a.cpuPercent, 1)},
                            {"gpuWatts", num(a.gpuWatts)},
                            {"wakeupsPerSecond", a.activityMeasured ? num(a.wakeupsPerSecond, 1) : Json(nullptr)},
                            {"diskBytesPerSecond", a.activityMeasured ? num(a.diskBytesPerSecond, 0) : Json(nullptr)},
                            {"bundlePath", a.bundlePath ? Json(*a.bundlePath) : Json(nullptr)},
                            {"icon", a.icon ? Json(*a.icon) : Json(nullptr)}});
        // The JSON keeps every app, while text rows stop at maxRows; a maxRows of 0 means no
        // limit.
        if (options.maxRows > 0 && shown >= options.maxRows) continue;
        ++shown;
        // Only the text is made printable; the JSON keeps the raw name.
        std::string row = "  " + views::fit(printable(a.name), appWidth);
        for (const auto& c : columns) {
            std::string cell;
            switch (c.kind) {
            case Column::Kind::watts:
                cell = right(appWattsText(a), c.width);
                // A missing figure is dim and an estimate is warn. A measured figure of 2.5 W or
                // more is bad.
                if (!a.watts) cell = t.paint(Style::dim, cell);
                else if (a.energyEstimated) cell = t.paint(Style::warn, cell);
                else if (*a.watts >= 2.5) cell = t.paint(Style::bad, cell);
                break;
            case Column::Kind::cpu: cell = right(format("%.1f", a.cpuPercent), c.width); break;
            case Column::Kind::gpu: cell = right(format("%.1f", a.gpuWatts), c.width); break;
            case Column::Kind::wakeups:
                // Unmeasured activity shows a dim dash instead of a zero that would mislead.
                cell = a.activityMeasured ? right(format("%.0f", a.wakeupsPerSecond), c.width) : t.paint(Style::dim, right("—", c.width));
                break;
            case Column::Kind::disk:
                cell = a.activityMeasured ? right(rateText(a.diskBytesPerSecond), c.width) : t.paint(Style::dim, right("—", c.width));
                break;
            }
            row += " " + cell;
        }
        page.text += row + "\n";
    }
    // Reports how many apps the row limit hid.
    if (shown < static_cast<int>(sample.apps.size()))
        page.text += t.paint(Style::dim, format("  … and %d more", static_cast<int>(sample.apps.size()) - shown)) + "\n";
    if (anyEstimated)
        page.text += "  " + views::wrap("(est.): estimated from the processor's measured energy by each app's share of CPU time.",
                                        t.width - 2, "  ") + "\n";
    if (anyAbsent) page.text += "  " + views::wrap("—: the system reports no energy figure for the app.", t.width - 2, "  ") + "\n";
    if (anyUncounted)
        page.text += "  " + views::wrap("— under wake-ups and disk: counted from the second sample that finds the app busy.", t.width - 2, "  ") + "\n";
    if (!options.footer.empty()) page.text += t.paint(Style::dim, "  " + options.footer) + "\n";
    // The JSON interval is rounded to two decimals, as the other numbers are.
    page.json = Json{{"interval", num(sample.interval)}, {"apps", list}};
    return page;
}

} // namespace tarvona::live
