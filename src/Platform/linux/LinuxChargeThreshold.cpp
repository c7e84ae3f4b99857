/*
 * Wraps the end threshold, start threshold and charge type of each system battery whose
 * charge_control_end_threshold reads as a number. That battery list is fixed when the object is
 * made. Reads take the first battery as representative, while hold and release walk every battery
 * in the same order. settings takes a snapshot of the three values per battery, restore writes a
 * snapshot back by battery name, and encode/decode turn a snapshot into {"batteries":[...]} JSON
 * so it can outlive the process. hold takes a snapshot before writing and, on any failure,
 * restores it before returning; release keeps no snapshot and does not roll back.
 */
#include "Platform/linux/LinuxChargeThreshold.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Foundation/Format.h"
#include "Foundation/Json.h"

namespace tarvona {

namespace {

// Attribute file names inside each battery's directory.
constexpr const char* kEnd = "charge_control_end_threshold";
constexpr const char* kStart = "charge_control_start_threshold";
constexpr const char* kTypes = "charge_types";

bool permissionError(int e) { return e == EACCES || e == EPERM || e == EROFS; }

} // namespace

std::string LinuxChargeThreshold::Failure::description() const
{
    switch (kind) {
    case Kind::unavailable: return "this battery's driver has no charge_control_end_threshold";
    case Kind::notPermitted: return "writing charge_control_end_threshold requires root";
    case Kind::refused:
        return format("the driver refused charge_control_end_threshold %lld%% (%s)", static_cast<long long>(asked), std::strerror(error));
    case Kind::notHeld:
        // An absent kept means the end threshold could not be read back at all.
        if (kept)
            return format("the driver keeps charge_control_end_threshold at %lld%% when asked for %lld%%",
                          static_cast<long long>(*kept), static_cast<long long>(asked));
        return format("charge_control_end_threshold could not be read back after writing %lld%%", static_cast<long long>(asked));
    }
    return {};
}

LinuxChargeThreshold::LinuxChargeThreshold(std::filesystem::path root, SysfsWriter writer) : root_(std::move(root)), writer_(writer)
{
    // Only batteries whose end threshold reads as a number are handled; the others are ignored by
    // every method.
    for (const auto& b : PowerSupplyTree{root_}.batteries())
        if (PowerSupplyTree::number(b, kEnd)) batteries_.push_back(b);
}

// True when the driver lists "Custom" among charge_types; only then does the charge type matter to
// inForce, settings and release.
bool LinuxChargeThreshold::customTypes(const std::filesystem::path& battery)
{
    const auto offered = PowerSupplyTree::choices(battery, kTypes);
    return std::find(offered.begin(), offered.end(), "Custom") != offered.end();
}

std::optional<int64_t> LinuxChargeThreshold::end() const
{
    if (batteries_.empty()) return std::nullopt;
    auto v = PowerSupplyTree::number(batteries_.front(), kEnd);
    // Values outside 0..100 are treated like unreadable ones.
    if (!v || *v < 0 || *v > 100) return std::nullopt;
    return v;
}

std::optional<int64_t> LinuxChargeThreshold::start() const
{
    if (batteries_.empty()) return std::nullopt;
    auto v = PowerSupplyTree::number(batteries_.front(), kStart);
    if (!v || *v < 0 || *v > 100) return std::nullopt;
    return v;
}

std::optional<int64_t> LinuxChargeThreshold::inForce() const
{
    auto e = end();
    if (!e || *e >= 100) return std::nullopt;
    const auto& b = batteries_.front();
    // Where the driver has charge types, thresholds apply only in Custom, so an end of 80 under
    // another type counts as no limit.
    if (customTypes(b) && PowerSupplyTree::choice(b, kTypes) != "Custom") return std::nullopt;
    return e;
}

int LinuxChargeThreshold::write(const std::filesystem::path& battery, const char* attribute, const std::string& text) const
{
    // Returns the writer's errno, or 0 on success.
    return writer_((battery / attribute).c_str(), text.c_str());
}

LinuxChargeThreshold::Settings LinuxChargeThreshold::settings() const
{
    Settings out;
    for (const auto& b : batteries_)
        out.push_back({b.filename().string(), PowerSupplyTree::number(b, kEnd), PowerSupplyTree::number(b, kStart),
                       customTypes(b) ? PowerSupplyTree::choice(b, kTypes) : std::nullopt});
    return out;
}

bool LinuxChargeThreshold::restore(const Settings& saved) const
{
    // Best effort, in the order that drivers accept: the type, then a lower start before the end.
    bool all = true;
    for (const auto& s : saved) {
        const auto battery = PowerSupplyTree{root_}.classDir() / s.battery;
        // Saved names that are no longer among batteries_ are skipped and do not make the result
        // false.
        if (std::find(batteries_.begin(), batteries_.end(), battery) == batteries_.end()) continue;
        if (s.chargeType) (void)write(battery, kTypes, *s.chargeType);
        if (s.start) (void)write(battery, kStart, std::to_string(*s.start));
        if (s.end) (void)write(battery, kEnd, std::to_string(*s.end));
        // The second start write covers a saved start above the current end, which the first write
        // could not set. For example, going from 60/55 back to 90/85, start 85 is refused while
        // the end is 60, end 90 is then accepted, and start 85 goes through now.
        if (s.start) (void)write(battery, kStart, std::to_string(*s.start));
        // Only the end threshold decides the result; a start or type that did not stick is not
        // reported.
        if (s.end && PowerSupplyTree::number(battery, kEnd) != s.end) all = false;
    }
    return all;
}

std::string LinuxChargeThreshold::encode(const Settings& settings)
{
    // Fields that were unreadable are left out, so decode reads them back as absent.
    json::Json list = json::Json::array();
    for (const auto& s : settings) {
        json::Json j{{"battery", s.battery}};
        if (s.end) j["end"] = *s.end;
        if (s.start) j["start"] = *s.start;
        if (s.chargeType) j["chargeType"] = *s.chargeType;
        list.push_back(std::move(j));
    }
    return json::dump(json::Json{{"batteries", std::move(list)}});
}

std::optional<LinuxChargeThreshold::Settings> LinuxChargeThreshold::decode(std::string_view text)
{
    // The parse is capped at 64 KiB, the same bound used when the remembered file is read.
    auto doc = json::parse(text, 64 * 1024);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto it = doc->find("batteries");
    if (it == doc->end() || !it->is_array()) return std::nullopt;
    Settings out;
    for (const auto& entry : *it) {
        json::ObjectReader r(entry, "threshold");
        Setting s;
        s.battery = r.required<std::string>("battery");
        s.end = r.optional<int64_t>("end");
        s.start = r.optional<int64_t>("start");
        s.chargeType = r.optional<std::string>("chargeType");
        // A name is a supply's directory name, never a path.
        if (!r.ok() || s.battery.empty() || s.battery.find('/') != std::string::npos || s.battery == "." || s.battery == "..")
            return std::nullopt;
        // A single bad entry rejects the whole list instead of dropping that entry.
        out.push_back(std::move(s));
    }
    return out;
}

std::expected<void, LinuxChargeThreshold::Failure> LinuxChargeThreshold::hold(int64_t percent)
{
    using F = Failure;
    if (batteries_.empty()) return std::unexpected(F{F::Kind::unavailable, percent, std::nullopt, 0});
    // settings walks batteries_ in order, so saved[i] belongs to batteries_[i] in the loop below.
    const Settings saved = settings();

    // Restores every battery, including those already written in earlier loop rounds.
    auto fail = [&](F f) -> std::expected<void, F> {
        restore(saved);
        return std::unexpected(f);
    };
    for (size_t i = 0; i < batteries_.size(); ++i) {
        const Setting& s = saved[i];
        const auto& battery = batteries_[i];
        if (s.chargeType && *s.chargeType != "Custom")
            if (int e = write(battery, kTypes, "Custom"))
                return fail(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, percent, std::nullopt, e});
        // The start is lowered to 5 below the limit, but not below 0: holding 80 with start 85
        // writes 75, and holding 3 writes 0.
        if (s.start && *s.start >= percent)
            if (int e = write(battery, kStart, std::to_string(std::max<int64_t>(percent - 5, 0))))
                return fail(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, percent, std::nullopt, e});
        if (int e = write(battery, kEnd, std::to_string(percent)))
            return fail(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, percent, std::nullopt, e});
        const auto back = PowerSupplyTree::number(battery, kEnd);
        // An unreadable value also fails here, since an absent back never equals percent.
        if (back != percent) return fail(F{F::Kind::notHeld, percent, back, 0});
    }
    return {};
}

std::expected<void, LinuxChargeThreshold::Failure> LinuxChargeThreshold::release()
{
    using F = Failure;
    // asked is 100 because releasing means writing 100.
    if (batteries_.empty()) return std::unexpected(F{F::Kind::unavailable, 100, std::nullopt, 0});
    for (const auto& b : batteries_) {
        // A failure returns at once; batteries earlier in the list stay released.
        if (int e = write(b, kEnd, "100"))
            return std::unexpected(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, 100, std::nullopt, e});
        // A missing start reads as 0 and is skipped; a refused start write is ignored.
        if (PowerSupplyTree::number(b, kStart).value_or(0) > 0) (void)write(b, kStart, "0");
        if (customTypes(b) && PowerSupplyTree::choice(b, kTypes) == "Custom") {
            const auto offered = PowerSupplyTree::choices(b, kTypes);
            // Standard is written only if the driver offers it; otherwise the type stays Custom.
            if (std::find(offered.begin(), offered.end(), "Standard") != offered.end()) (void)write(b, kTypes, "Standard");
        }
        const auto back = PowerSupplyTree::number(b, kEnd);
        // Only the end threshold is checked after the writes.
        if (back != 100) return std::unexpected(F{F::Kind::notHeld, 100, back, 0});
    }
    return {};
}

} // namespace tarvona
