/*
 * Converts AlertState to and from JSON. Dates are written as seconds since the reference date.
 * Decoding goes through an ObjectReader, and its state is checked once at the end, after all
 * fields have been read.
 */
#include "BatteryCore/Alerts/AlertState.h"

namespace tarvona {

json::Json AlertState::encode() const
{
    json::Json j = json::Json::object();
    j["lowFired"] = lowFired;
    j["criticalFired"] = criticalFired;
    j["limitFired"] = limitFired;
    json::Json runaway = json::Json::object();
    // Each app name becomes an object key, in the map's sorted order.
    for (const auto& [name, date] : lastRunaway) runaway[name] = date.sinceReference();
    j["lastRunaway"] = std::move(runaway);
    if (lastHot) j["lastHot"] = lastHot->sinceReference();
    return j;
}

std::string AlertState::encodedText() const
{
    return json::dump(encode());
}

json::Decoded<AlertState> AlertState::decode(const json::Json& j)
{
    json::ObjectReader r(j, "AlertState");
    AlertState s;
    s.lowFired = r.required<bool>("lowFired");
    s.criticalFired = r.required<bool>("criticalFired");
    s.limitFired = r.required<bool>("limitFired");
    if (const json::Json* runaway = r.member("lastRunaway", true)) {
        if (!runaway->is_object()) r.fail("'lastRunaway' must be an object");
        else
            for (const auto& [name, value] : runaway->items()) {
                auto date = r.convert<Date>(value, "lastRunaway." + name);
                // Stops at the first runaway entry that does not convert to a Date.
                if (!date) break;
                s.lastRunaway[name] = *date;
            }
    }
    s.lastHot = r.optional<Date>("lastHot");
    // While the reader reports a failure, the partly filled state is dropped and the reader's
    // error is returned.
    if (!r.ok()) return std::unexpected(r.error());
    return s;
}

json::Decoded<AlertState> AlertState::decodeText(std::string_view bytes)
{
    auto doc = json::parse(bytes);
    // A JSON syntax error is passed through as the decode error.
    if (!doc) return std::unexpected(doc.error());
    return decode(*doc);
}

} // namespace tarvona
