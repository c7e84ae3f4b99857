/*
 * Wraps a PowerUIClient's charge-limit calls. read succeeds only when both the enabled query and
 * the limit query answer. hold sets the limit only when it differs, or when the state could not be
 * read, and enables it only when not already enabled. release disables the limit unless it is
 * known to be off already.
 */
#include "BatteryCore/Battery/AppleChargeLimit.h"

#include <algorithm>

namespace tarvona {

std::optional<int64_t> AppleChargeLimit::step(int64_t percent)
{
    if (percent < 80 || percent > 99) return std::nullopt;
    // Only 80...99 is accepted, rounded down to a multiple of 5 and capped at 95: 87 gives 85, 99
    // gives 95.
    return std::min<int64_t>(percent / 5 * 5, 95);
}

std::optional<AppleChargeLimit::State> AppleChargeLimit::read(PowerUIClient* client)
{
    if (!client) return std::nullopt;
    auto enabled = client->isMCLCurrentlyEnabled();
    if (!enabled) return std::nullopt;
    auto limit = client->getMCLLimit();
    if (!limit) return std::nullopt;
    return State{*enabled != 0, *limit};
}

bool AppleChargeLimit::hold(PowerUIClient* client, int64_t percent)
{
    // The requested percent must be exactly one of the allowed steps.
    if (std::find(steps.begin(), steps.end(), percent) == steps.end()) return false;
    if (!client) return false;
    auto s = read(client);
    // When the state cannot be read, the limit is set anyway.
    if ((!s || s->limit != percent) && !client->setMCLLimit(static_cast<uint8_t>(percent))) return false;
    if (s && s->enabled) return true;
    return client->enableMCL();
}

bool AppleChargeLimit::release(PowerUIClient* client)
{
    if (!client) return false;
    auto s = read(client);
    // When the state cannot be read, the limit is disabled anyway.
    if (!s || s->enabled) return client->disableMCL();
    return true;
}

} // namespace tarvona
