// AlertState: what the alert engine remembers between runs, so that each alert fires once
// per episode (low battery, charge limit) or once per cool-down (runaway app, hot battery).
//
// A plain value with member-wise equality; the application stores its JSON form between runs.
// Dates are written as the daemon's records write them: seconds since 2001-01-01T00:00:00Z.
// Decoding is strict and never throws: a missing or mistyped key fails the decode, and the
// caller starts over from AlertState{}.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Date.h"
#include "Foundation/Json.h"

namespace tarvona {

struct AlertState {
    bool lowFired = false;      // low-battery alert fired in this discharge episode
    bool criticalFired = false; // critical-battery alert fired in this episode
    bool limitFired = false;    // limit-reached alert fired while plugged in
    std::map<std::string, Date> lastRunaway; // app name -> when its runaway alert last fired
    std::optional<Date> lastHot;             // when the hot-battery alert last fired

    bool operator==(const AlertState&) const = default;

    // {"lowFired":…,"criticalFired":…,"limitFired":…,"lastRunaway":{name:date},"lastHot":date};
    // "lastHot" is left out when absent.
    [[nodiscard]] json::Json encode() const;
    [[nodiscard]] std::string encodedText() const;
    [[nodiscard]] static json::Decoded<AlertState> decode(const json::Json& j);
    // Parses and decodes a stored file's bytes.
    [[nodiscard]] static json::Decoded<AlertState> decodeText(std::string_view bytes);
};

} // namespace tarvona
