/*
 * Builds the glance from the daemon's state, its last status and the recorder's snapshot. While
 * following with a status, the daemon decides the level, look, limit and detail; otherwise the
 * snapshot stands in for level, look and limit, and `daemonDetail` explains what is wrong. The
 * snapshot's time left and power are used only when it is at most two hours old. `lookOf` maps the
 * daemon's reason or the snapshot's mode to a Look, `stateText` words it, and the headline joins
 * the parts with a middle dot.
 */
#include "glance/Glance.h"

#include <cmath>

#include "Foundation/Format.h"

namespace tarvona::desktop {

namespace {

// The widget dims a snapshot this old; past it its time left and power are no longer news.
constexpr double kStaleAfter = 7200;
constexpr std::string_view kDot = " \u00b7 ";

// Unplugged is always on battery. With the adapter held off, the prefix of the daemon's reason
// picks the look, so rewording a reason changes the look; a reason that matches no prefix reads as
// held. Plugged in, "Held at" means held, then 100 % or more means full, else charging.
Look lookOf(const HelperStatus& s, int64_t percent)
{
    const std::string& r = s.reason;
    if (!s.pluggedIn) return Look::onBattery;
    if (s.adapterCut) {
        if (r.starts_with("Battery ")) return Look::heat; // "Battery 41 °C. Charging paused until it cools ..."
        if (r.starts_with("Discharging") || r.starts_with("Calibrating 1/3")) return Look::discharging;
        if (r.starts_with("Limit ") || r.starts_with("Running on battery")) return Look::sailing;
        return Look::held;
    }
    if (r.starts_with("Held at")) return Look::held;
    if (percent >= 100) return Look::full;
    return Look::charging;
}

Look lookOf(WidgetSnapshot::Mode mode)
{
    switch (mode) {
    case WidgetSnapshot::Mode::charging: return Look::charging;
    case WidgetSnapshot::Mode::onBattery: return Look::onBattery;
    case WidgetSnapshot::Mode::held: return Look::held;
    case WidgetSnapshot::Mode::full: return Look::full;
    case WidgetSnapshot::Mode::sailing: return Look::sailing;
    }
    // Reached only by a mode value outside the named ones.
    return Look::unknown;
}

// The limit the daemon holds the battery at now: a running boost raises it.
int64_t limitInForce(const ChargeConfig& c, Date now)
{
    if (c.boost && c.boost->until > now && c.boost->target > c.limit) return c.boost->target;
    return c.limit;
}

std::string stateText(Look look, const std::optional<HelperStatus>& status, int64_t limit)
{
    switch (look) {
    case Look::charging: return "Charging";
    // Limit 80 gives "Held at 80%"; a limit of 100 reads "Not charging".
    case Look::held: return limit >= 100 ? "Not charging" : format("Held at %lld%%", static_cast<long long>(limit));
    case Look::sailing: return "Paused at limit";
    case Look::discharging: {
        // Without the daemon's status, or with no discharge level set, the calibration's discharge
        // target is named.
        const auto target = status && status->config.dischargeTo ? *status->config.dischargeTo
                                                                   : ChargeConfig::Calibration::dischargeTarget;
        return format("Discharging to %lld%%", static_cast<long long>(target));
    }
    case Look::heat: return "Paused while hot";
    case Look::onBattery: return "On battery";
    case Look::full: return "Charged";
    case Look::unknown: return {};
    }
    return {};
}

std::string daemonDetail(const Daemon& d, Wording wording)
{
    switch (d.kind) {
    case Daemon::Kind::following: return {};
    case Daemon::Kind::connecting: return "Asking the charge daemon\u2026";
    case Daemon::Kind::notRunning: return "The charge daemon is not running. " + startDaemonHint(wording);
    case Daemon::Kind::refused: return "The charge daemon refused this program: " + d.detail;
    case Daemon::Kind::tooOld:
        return std::string("The charge daemon does not send its changes: it is older than this program. Restart it ") +
               (wording == Wording::linuxMachine ? "(sudo systemctl restart cellwarden)" : "for this virtual Mac") + " once both are updated.";
    case Daemon::Kind::unreachable: return "The charge daemon cannot be reached: " + d.detail;
    }
    return {};
}

} // namespace

std::string_view lookName(Look look)
{
    switch (look) {
    case Look::charging: return "charging";
    case Look::held: return "held";
    case Look::sailing: return "sailing";
    case Look::discharging: return "discharging";
    case Look::heat: return "heat";
    case Look::onBattery: return "on-battery";
    case Look::full: return "full";
    case Look::unknown: return "unknown";
    }
    return "unknown";
}

std::string minutesText(int64_t minutes)
{
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string startDaemonHint(Wording wording)
{
    if (wording == Wording::linuxMachine) return "Start it with: sudo systemctl enable --now cellwarden.socket";
    return "Start cellwarden for this virtual Mac (as root, with TARVONA_VMAC_ROOT set).";
}

Glance glance(const GlanceInput& in)
{
    Glance g;
    // Following needs both the state and a status; either alone falls back to the snapshot.
    const bool following = in.daemon.kind == Daemon::Kind::following && in.status;
    const std::optional<WidgetSnapshot>& snap = in.snapshot;
    const bool fresh = snap && in.now - snap->updated <= kStaleAfter;

    // The daemon's level wins; else the snapshot's is used, however old.
    if (following && in.status->percent) g.percent = *in.status->percent;
    else if (snap) g.percent = snap->percent;
    // Stale only when the level came from an old snapshot: a known daemon level never marks the
    // glance stale.
    g.stale = !(following && in.status->percent) && snap && !fresh;

    // With neither source the limit stays 100 and the look unknown.
    int64_t limit = 100;
    if (following) {
        limit = limitInForce(in.status->config, in.now);
        // An unknown level is passed as 0, so it can never read as full.
        g.look = lookOf(*in.status, g.percent.value_or(0));
    } else if (snap) {
        limit = snap->limit;
        g.look = lookOf(snap->mode);
    }
    g.state = stateText(g.look, following ? in.status : std::nullopt, limit);

    std::vector<std::string> parts;
    if (g.percent) parts.push_back(std::to_string(*g.percent) + "%");
    if (!g.state.empty()) parts.push_back(g.state);
    // Time is added only when the daemon's look and the snapshot's mode agree and at least a
    // minute is left. Limit 80 and 26 minutes give "80% in 26 min"; limit 100 gives "Full in 26
    // min".
    if (fresh && snap->minutesLeft && *snap->minutesLeft >= 1) {
        const int64_t m = *snap->minutesLeft;
        if (g.look == Look::charging && snap->mode == WidgetSnapshot::Mode::charging)
            parts.push_back(snap->limit >= 100 ? "Full in " + minutesText(m)
                                               : format("%lld%% in ", static_cast<long long>(snap->limit)) + minutesText(m));
        else if (g.look == Look::onBattery && snap->mode == WidgetSnapshot::Mode::onBattery)
            parts.push_back(minutesText(m) + " left");
    }
    if (fresh && snap->watts && std::isfinite(*snap->watts)) parts.push_back("Using " + wattsText(*snap->watts));
    // With nothing to show, the headline is the program's name alone.
    if (parts.empty()) parts.push_back("Tarvona");
    // Parts are joined with a middle dot: "79% · Charging · Using 20 W".
    for (size_t i = 0; i < parts.size(); ++i) g.headline += (i ? std::string(kDot) : std::string()) + parts[i];

    if (following) {
        g.detail = in.status->reason;
        // Only a last error from the daemon marks a problem while following.
        if (in.status->lastError) {
            g.problem = true;
            g.detail += "\n" + *in.status->lastError;
        }
        for (const auto& note : in.status->notes) g.detail += "\n" + note;
    } else {
        g.detail = daemonDetail(in.daemon, in.wording);
        // Only the first, not yet answered connection is not a problem.
        g.problem = in.daemon.kind != Daemon::Kind::connecting;
    }
    return g;
}

} // namespace tarvona::desktop
