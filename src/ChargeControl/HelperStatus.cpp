/*
 * Converts a HelperStatus to and from its JSON wire form. decode parses the bytes within a size
 * limit and passes the tree to fromJson. fromJson reads every field through one ObjectReader and
 * checks ok() only once, after all fields have been read.
 */
#include "ChargeControl/HelperStatus.h"

namespace tarvona {

json::Json HelperStatus::toJson() const
{
    // The four keys that every status carries go in first. Optional fields are added only when
    // they hold a value, so an absent reading or error produces no key at all rather than a null.
    json::Json j{{"version", version}, {"config", config.toJson()}, {"adapterCut", adapterCut}, {"reason", reason}};
    if (percent) j["percent"] = *percent;
    j["pluggedIn"] = pluggedIn;
    if (lastError) j["lastError"] = *lastError;
    if (!notes.empty()) j["notes"] = notes;
    if (systemLimit) j["systemLimit"] = *systemLimit;
    return j;
}

std::string HelperStatus::encode() const { return json::dump(toJson()); }

json::Decoded<HelperStatus> HelperStatus::fromJson(const json::Json& j)
{
    json::ObjectReader r(j, "HelperStatus");
    HelperStatus s;
    s.version = r.required<std::string>("version");
    if (auto c = r.record<ChargeConfig>("config", true, ChargeConfig::fromJson)) s.config = std::move(*c);
    s.adapterCut = r.required<bool>("adapterCut");
    s.reason = r.required<std::string>("reason");
    s.percent = r.optional<int64_t>("percent");
    s.pluggedIn = r.required<bool>("pluggedIn");
    s.lastError = r.optional<std::string>("lastError");
    s.systemLimit = r.optional<int64_t>("systemLimit");
    // A missing or null notes member leaves notes empty. A non-array, or the first non-string
    // element, is reported through r.fail and stops the loop before the final ok() check.
    if (const json::Json* notes = r.member("notes", false); notes && !notes->is_null()) {
        if (!notes->is_array()) r.fail("'notes' must be an array of strings");
        else
            for (const auto& n : *notes) {
                auto text = json::asString(n);
                if (!text) {
                    r.fail("'notes' must be an array of strings");
                    break;
                }
                s.notes.push_back(std::move(*text));
            }
    }
    if (!r.ok()) return std::unexpected(r.error());
    return s;
}

json::Decoded<HelperStatus> HelperStatus::decode(std::string_view bytes)
{
    auto doc = json::parse(bytes, kChargeDocumentMaxBytes);
    if (!doc) return std::unexpected(json::DecodeError{"HelperStatus: " + doc.error().message});
    return fromJson(*doc);
}

} // namespace tarvona
