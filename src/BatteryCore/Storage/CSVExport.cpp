/*
 * Builds CSV text from history records. Each exporter writes a fixed header, then one line per
 * record, with absent values as empty fields and booleans as 1 or 0. Decimals pass through
 * number(), which forces a dot separator, and only application names go through quoted().
 */
#include "BatteryCore/Storage/CSVExport.h"

#include <optional>

#include "Foundation/Format.h"

namespace tarvona::CSVExport {

namespace {

// Fixed-point with "." whatever LC_NUMERIC the host program set: these patterns never group
// digits, so a comma can only be a decimal separator.
std::string number(const char* pattern, double v)
{
    std::string s = format(pattern, v);
    // Under a decimal-comma locale "3,50" becomes "3.50". Otherwise one value would split into two
    // columns.
    for (char& c : s)
        if (c == ',') c = '.';
    return s;
}
// An absent value still emits an empty field, so every line keeps the header's column count.
std::string fixed(const char* pattern, std::optional<double> v) { return v ? number(pattern, *v) : std::string(); }
std::string flag(bool b) { return b ? "1" : "0"; }
std::string integer(int64_t v) { return std::to_string(v); }

} // namespace

std::string quoted(std::string_view field)
{
    // A carriage return splits a row in spreadsheets just as a line feed does.
    if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
    // The whole field is wrapped in quotes and each inner quote is doubled: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string samples(std::span<const PowerSample> rows)
{
    std::string out = "time,percent,charging,plugged_in,mac_watts,battery_watts,charger_watts,temperature_c,"
                      "brightness,gpu_watts,low_power_mode\n";
    for (const PowerSample& s : rows) {
        // Field order must match the header line above. The external display count and lid state
        // are not written.
        out += s.time.iso8601() + ',' + integer(s.percent) + ',' + flag(s.isCharging) + ',' +
               flag(s.externalConnected) + ',' + fixed("%.2f", s.systemWatts) + ',' + fixed("%.2f", s.batteryWatts) +
               ',' + fixed("%.2f", s.adapterWatts) + ',' + fixed("%.1f", s.temperature) + ',' +
               fixed("%.2f", s.brightness) + ',' + fixed("%.2f", s.gpuWatts) + ',' + flag(s.lowPowerMode) + '\n';
    }
    return out;
}

std::string hours(std::span<const HourDetail> rows)
{
    std::string out = "hour,minutes_recorded,minutes_on_battery,minutes_charging,avg_percent,min_percent,"
                      "max_percent,battery_used_wh,avg_brightness\n";
    for (const HourDetail& h : rows) {
        // The average percent and discharge are plain doubles, so they use number() and never come
        // out empty.
        out += h.start.iso8601() + ',' + integer(h.minutes) + ',' + integer(h.batteryMinutes) + ',' +
               integer(h.chargingMinutes) + ',' + number("%.1f", h.avgPercent) + ',' + integer(h.minPercent) + ',' +
               integer(h.maxPercent) + ',' + number("%.3f", h.dischargeWh) + ',' + fixed("%.2f", h.brightness) + '\n';
    }
    return out;
}

std::string apps(std::span<const AppTotal> rows)
{
    std::string out = "app,energy_wh,cpu_seconds,wakeups\n";
    for (const AppTotal& a : rows)
        out += quoted(a.app) + ',' + number("%.3f", a.joules / 3600.0) + ',' + number("%.0f", a.cpuSeconds) + ',' +
               integer(a.wakeups) + '\n';
    return out;
}

} // namespace tarvona::CSVExport
