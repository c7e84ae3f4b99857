#include "Platform/linux/LinuxChargeThreshold.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Foundation/Format.h"

namespace tarvona {

namespace {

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
        if (kept)
            return format("the driver keeps charge_control_end_threshold at %lld%% when asked for %lld%%",
                          static_cast<long long>(*kept), static_cast<long long>(asked));
        return format("charge_control_end_threshold could not be read back after writing %lld%%", static_cast<long long>(asked));
    }
    return {};
}

LinuxChargeThreshold::LinuxChargeThreshold(std::filesystem::path root, SysfsWriter writer) : writer_(writer)
{
    for (const auto& b : PowerSupplyTree{std::move(root)}.batteries())
        if (PowerSupplyTree::number(b, kEnd)) batteries_.push_back(b);
}

bool LinuxChargeThreshold::customTypes(const std::filesystem::path& battery)
{
    const auto offered = PowerSupplyTree::choices(battery, kTypes);
    return std::find(offered.begin(), offered.end(), "Custom") != offered.end();
}

std::optional<int64_t> LinuxChargeThreshold::end() const
{
    if (batteries_.empty()) return std::nullopt;
    auto v = PowerSupplyTree::number(batteries_.front(), kEnd);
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
    if (customTypes(b) && PowerSupplyTree::choice(b, kTypes) != "Custom") return std::nullopt;
    return e;
}

int LinuxChargeThreshold::write(const std::filesystem::path& battery, const char* attribute, const std::string& text) const
{
    return writer_((battery / attribute).c_str(), text.c_str());
}

void LinuxChargeThreshold::restore(const std::vector<Saved>& saved) const
{
    // Best effort, in the order that drivers accept: the type, then a lower start before the end.
    for (const auto& s : saved) {
        if (s.chargeType) (void)write(s.battery, kTypes, *s.chargeType);
        if (s.start) (void)write(s.battery, kStart, std::to_string(*s.start));
        if (s.end) (void)write(s.battery, kEnd, std::to_string(*s.end));
        if (s.start) (void)write(s.battery, kStart, std::to_string(*s.start));
    }
}

std::expected<void, LinuxChargeThreshold::Failure> LinuxChargeThreshold::hold(int64_t percent)
{
    using F = Failure;
    if (batteries_.empty()) return std::unexpected(F{F::Kind::unavailable, percent, std::nullopt, 0});
    std::vector<Saved> saved;
    for (const auto& b : batteries_)
        saved.push_back({b, PowerSupplyTree::number(b, kEnd), PowerSupplyTree::number(b, kStart),
                         customTypes(b) ? PowerSupplyTree::choice(b, kTypes) : std::nullopt});

    auto fail = [&](F f) -> std::expected<void, F> {
        restore(saved);
        return std::unexpected(f);
    };
    for (const auto& s : saved) {
        if (s.chargeType && *s.chargeType != "Custom")
            if (int e = write(s.battery, kTypes, "Custom"))
                return fail(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, percent, std::nullopt, e});
        if (s.start && *s.start >= percent)
            if (int e = write(s.battery, kStart, std::to_string(std::max<int64_t>(percent - 5, 0))))
                return fail(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, percent, std::nullopt, e});
        if (int e = write(s.battery, kEnd, std::to_string(percent)))
            return fail(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, percent, std::nullopt, e});
        const auto back = PowerSupplyTree::number(s.battery, kEnd);
        if (back != percent) return fail(F{F::Kind::notHeld, percent, back, 0});
    }
    return {};
}

std::expected<void, LinuxChargeThreshold::Failure> LinuxChargeThreshold::release()
{
    using F = Failure;
    if (batteries_.empty()) return std::unexpected(F{F::Kind::unavailable, 100, std::nullopt, 0});
    for (const auto& b : batteries_) {
        if (int e = write(b, kEnd, "100"))
            return std::unexpected(F{permissionError(e) ? F::Kind::notPermitted : F::Kind::refused, 100, std::nullopt, e});
        if (PowerSupplyTree::number(b, kStart).value_or(0) > 0) (void)write(b, kStart, "0");
        if (customTypes(b) && PowerSupplyTree::choice(b, kTypes) == "Custom") {
            const auto offered = PowerSupplyTree::choices(b, kTypes);
            if (std::find(offered.begin(), offered.end(), "Standard") != offered.end()) (void)write(b, kTypes, "Standard");
        }
        const auto back = PowerSupplyTree::number(b, kEnd);
        if (back != 100) return std::unexpected(F{F::Kind::notHeld, 100, back, 0});
    }
    return {};
}

} // namespace tarvona
