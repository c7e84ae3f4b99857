// Glance: the battery at a glance, as the desktop shows it (the tray's icon and tooltip, a
// status bar's line): the level, what the charger is doing, a one-line headline and, when the
// daemon is missing or refuses us, what is wrong and what to do about it.
//
//   headline  "79% · Charging · 80% in 26 min · Using 20 W"
//
// What the daemon says (its status, pushed on every change) decides the level and the state;
// the widget snapshot that the recorder writes adds the time left, the power and the apps, and
// stands in for the daemon when it cannot be asked. A snapshot more than two hours old adds
// nothing but its level (and only when nothing fresher is known). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChargeControl/HelperStatus.h"
#include "Foundation/Date.h"
#include "Platform/Wording.h"
#include "TarvonaShared/WidgetSnapshot.h"

namespace tarvona::desktop {

// What the charger is doing, as the icon draws it.
enum class Look { charging, held, sailing, discharging, heat, onBattery, full, unknown };
// "charging", "held", "sailing", "discharging", "heat", "on-battery", "full", "unknown": the
// class a status bar styles by.
[[nodiscard]] std::string_view lookName(Look look);

// The daemon as last heard from.
struct Daemon {
    enum class Kind {
        following,  // it answers and pushes its changes
        connecting, // not heard from yet
        notRunning, // nothing listens on its socket
        refused,    // it will not serve this program (the reason in `detail`)
        tooOld,     // it answers but does not push changes
        unreachable // anything else (the client's text in `detail`)
    };
    Kind kind = Kind::connecting;
    std::string detail;
    bool operator==(const Daemon&) const = default;
};

struct GlanceInput {
    Daemon daemon;
    std::optional<HelperStatus> status;     // the daemon's last word while following
    std::optional<WidgetSnapshot> snapshot; // the recorder's last snapshot, if readable
    Date now;
    Wording wording = Wording::linuxMachine; // how to start the daemon is worded for this machine
};

struct Glance {
    std::optional<int64_t> percent;
    Look look = Look::unknown;
    std::string state;    // "Charging", "Held at 80%", "Discharging to 50%", ...
    std::string headline; // "79% · Charging · 80% in 26 min · Using 20 W"
    // Why the state is what it is (the daemon's reason), or what is wrong with the daemon and
    // what to do; a note the daemon sends about this machine follows on its own line.
    std::string detail;
    bool problem = false; // the daemon is missing, refuses us, or reports a failure
    bool stale = false;   // nothing fresher than a two-hour-old snapshot
    bool operator==(const Glance&) const = default;
};

[[nodiscard]] Glance glance(const GlanceInput& in);

// "26 min", "1 h 5 min".
[[nodiscard]] std::string minutesText(int64_t minutes);

// What to do when the daemon is missing on this kind of machine.
[[nodiscard]] std::string startDaemonHint(Wording wording);

} // namespace tarvona::desktop
