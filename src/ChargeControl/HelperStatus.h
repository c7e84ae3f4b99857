// HelperStatus: the daemon's answer to a status request.
//
// A plain value assembled by the daemon from its controller at the moment of the request and
// sent as compact JSON (keys in field order, `percent`, `lastError`, `notes` and `systemLimit`
// written only when set).
// Decoding is strict: a missing required key or a wrong type rejects the whole document.
// Copyable, comparable, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChargeControl/ChargeConfig.h"
#include "Foundation/Json.h"

namespace tarvona {

struct HelperStatus {
    std::string version;            // the daemon's version
    ChargeConfig config;            // the configuration in force
    bool adapterCut = false;        // the daemon holds the adapter disabled
    std::string reason;             // why, in words for the user
    std::optional<int64_t> percent; // absent before the first reading
    bool pluggedIn = false;         // external power at the last reading
    std::optional<std::string> lastError; // the last failed hardware action, if pending
    // What this machine cannot do that the user would otherwise expect, one sentence each
    // ("This machine's firmware offers no charge control"). Written only when not empty.
    std::vector<std::string> notes;
    // The built-in charge limit the machine holds at the last evaluation (percent), read from
    // the machine, not from the configuration: absent when none is in force.
    std::optional<int64_t> systemLimit;

    bool operator==(const HelperStatus&) const = default;

    [[nodiscard]] json::Json toJson() const;
    [[nodiscard]] std::string encode() const;
    [[nodiscard]] static json::Decoded<HelperStatus> fromJson(const json::Json& j);
    [[nodiscard]] static json::Decoded<HelperStatus> decode(std::string_view bytes);
};

} // namespace tarvona
