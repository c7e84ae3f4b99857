/*
 * Implements the configuration's enumeration names, range clamping, derived thresholds and its
 * JSON round trip. Each fromJson passes every key through one json::ObjectReader, then checks ok()
 * once, so any bad member rejects the whole record. sanitized works apart from decoding and brings
 * out-of-range numbers back inside the Range constants.
 */
#include "ChargeControl/ChargeConfig.h"

#include <algorithm>

namespace tarvona {

namespace {

// Unsanitized values can be anything a document held; keep the arithmetic defined.
int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t r;
    // __builtin_sub_overflow reports overflow instead of wrapping. The result then saturates
    // toward the true difference's sign: subtracting a negative `b` overflowed upward, so the
    // result is INT64_MAX.
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

std::optional<int64_t> clampOptional(const std::optional<int64_t>& v, int64_t lower, int64_t upper)
{
    // An absent value stays absent rather than becoming a bound.
    if (!v) return std::nullopt;
    return std::clamp(*v, lower, upper);
}

// A value that is none of `allowed` is named by its key, never echoed: the error reaches the
// status and the log, and the file's bytes are whatever someone put there.
template <class E, class Named>
std::optional<E> readEnum(json::ObjectReader& r, std::string_view key, bool required, Named named, std::string_view allowed)
{
    // Returns nothing without calling `named` when the key is absent or the reader has already
    // failed.
    auto name = required ? std::optional(r.required<std::string>(key)) : r.optional<std::string>(key);
    if (!name || !r.ok()) return std::nullopt;
    auto value = named(*name);
    if (!value) r.fail("'" + std::string(key) + "' must be one of: " + std::string(allowed));
    return value;
}

} // namespace

std::string_view text(ChargeConfig::LEDMode mode)
{
    return mode == ChargeConfig::LEDMode::off ? "off" : "system";
}

std::string_view text(ChargeConfig::Calibration::Phase phase)
{
    using Phase = ChargeConfig::Calibration::Phase;
    switch (phase) {
    case Phase::discharging: return "discharging";
    case Phase::charging: return "charging";
    case Phase::resting: return "resting";
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer; it maps
    // to the first phase.
    return "discharging";
}

std::optional<ChargeConfig::LEDMode> ledModeNamed(std::string_view name)
{
    // Names are matched through text, so the two directions agree; the match is exact and
    // case-sensitive.
    for (auto m : ChargeConfig::allLEDModes)
        if (text(m) == name) return m;
    return std::nullopt;
}

std::optional<ChargeConfig::Calibration::Phase> phaseNamed(std::string_view name)
{
    using Phase = ChargeConfig::Calibration::Phase;
    for (auto p : {Phase::discharging, Phase::charging, Phase::resting})
        if (text(p) == name) return p;
    return std::nullopt;
}

// --- sanitizing and derived values ---------------------------------------------------------

ChargeConfig ChargeConfig::sanitized(Date now) const
{
    ChargeConfig c = *this;
    // Out-of-range numbers are clamped rather than rejected: a limit of 120 becomes 100 and a sail
    // range of 0 becomes 1. The limit is clamped first because the top-up and boost targets below
    // use c.limit.
    c.limit = limitRange.clamp(limit);
    c.sailRange = sailRangeRange.clamp(sailRange);
    c.dischargeTo = clampOptional(dischargeTo, 15, 100);
    c.heatLimit = clampOptional(heatLimit, heatLimitRange.lower, heatLimitRange.upper);
    if (c.topUp) {
        // Days outside 1...7 are dropped, and a top-up with no valid day left is removed entirely.
        std::erase_if(c.topUp->weekdays, [](int64_t d) { return d < 1 || d > 7; });
        if (c.topUp->weekdays.empty()) {
            c.topUp.reset();
        } else {
            // The target is raised to at least the clamped limit and capped at 100: limit 80 with
            // target 70 gives 80.
            c.topUp->target = std::min<int64_t>(std::max(c.topUp->target, c.limit), 100);
            c.topUp->hour = std::clamp<int64_t>(c.topUp->hour, 0, 23);
            c.topUp->minute = std::clamp<int64_t>(c.topUp->minute, 0, 59);
        }
    }
    if (c.boost) {
        c.boost->target = std::min<int64_t>(std::max(c.boost->target, c.limit), 100);
        // A boost ends at most 48 hours after `now`, and one whose end is not after `now` is
        // dropped, including one ending exactly at `now`.
        c.boost->until = std::min(c.boost->until, now + Boost::maxDuration);
        if (!(c.boost->until > now)) c.boost.reset();
    }
    c.lowPowerAt = clampOptional(lowPowerAt, 5, 100);
    // A nativeHold outside 80...95 is cleared; one inside that span is kept as it is.
    if (c.nativeHold && (*c.nativeHold < 80 || *c.nativeHold > 95)) c.nativeHold.reset();
    return c;
}

int64_t ChargeConfig::resumeAt() const
{
    // The limit minus the sail band, floored at 15: limit 80 with sail 5 gives 75, and limit 20
    // with sail 10 gives 15. The saturating subtraction keeps unsanitized extremes defined.
    return std::max<int64_t>(saturatingSub(limit, sailRange), 15);
}

std::optional<bool> ChargeConfig::lowPowerWanted(int64_t percent, bool pluggedIn) const
{
    if (!lowPowerAt) return std::nullopt;
    if (pluggedIn) return false;
    // A threshold of 100 or more wants Low Power Mode at any charge on battery. Otherwise it is
    // wanted only at or below the threshold: threshold 20 is met at 20 % but not at 21 %.
    return *lowPowerAt >= 100 || percent <= *lowPowerAt;
}

// --- JSON -------------------------------------------------------------------------------------

json::Json ChargeConfig::TopUp::toJson() const
{
    json::Json days = json::Json::array();
    for (int64_t d : weekdays) days.push_back(d);
    // Weekdays come out in ascending order because the set keeps them sorted.
    return json::Json{{"weekdays", std::move(days)}, {"hour", hour}, {"minute", minute}, {"target", target}};
}

json::Decoded<ChargeConfig::TopUp> ChargeConfig::TopUp::fromJson(const json::Json& j)
{
    json::ObjectReader r(j, "");
    TopUp t;
    if (const json::Json* days = r.member("weekdays", true)) {
        if (!days->is_array()) {
            r.fail("'weekdays' must be an array of integers");
        } else {
            // Duplicates collapse in the set, so [2,2,3] decodes as {2,3}. The first non-integer
            // stops the loop and fails the record.
            for (const auto& d : *days) {
                auto v = json::asInt(d);
                if (!v) {
                    r.fail("'weekdays' must be an array of integers");
                    break;
                }
                t.weekdays.insert(*v);
            }
        }
    }
    // The reads continue after a failure; only the ok() check below decides, so no partly filled
    // record is returned.
    t.hour = r.required<int64_t>("hour");
    t.minute = r.required<int64_t>("minute");
    t.target = r.required<int64_t>("target");
    if (!r.ok()) return std::unexpected(r.error());
    return t;
}

json::Json ChargeConfig::Boost::toJson() const
{
    // `until` is written as seconds since the reference date.
    return json::Json{{"target", target}, {"until", until.sinceReference()}};
}

json::Decoded<ChargeConfig::Boost> ChargeConfig::Boost::fromJson(const json::Json& j)
{
    json::ObjectReader r(j, "");
    Boost b;
    b.target = r.required<int64_t>("target");
    b.until = r.required<Date>("until");
    if (!r.ok()) return std::unexpected(r.error());
    return b;
}

json::Json ChargeConfig::Calibration::toJson() const
{
    json::Json j{{"phase", text(phase)}};
    // restUntil is written only when set, so a record without it reads back as absent.
    if (restUntil) j["restUntil"] = restUntil->sinceReference();
    return j;
}

json::Decoded<ChargeConfig::Calibration> ChargeConfig::Calibration::fromJson(const json::Json& j)
{
    json::ObjectReader r(j, "");
    Calibration c;
    // An unknown phase fails the reader inside readEnum. The phase then stays discharging, but the
    // ok() check rejects the record.
    if (auto p = readEnum<Phase>(r, "phase", true, phaseNamed, "discharging, charging, resting")) c.phase = *p;
    c.restUntil = r.optional<Date>("restUntil");
    if (!r.ok()) return std::unexpected(r.error());
    return c;
}

json::Json ChargeConfig::toJson() const
{
    json::Json j{{"limit", limit}, {"sailRange", sailRange}};
    if (dischargeTo) j["dischargeTo"] = *dischargeTo;
    j["led"] = text(led);
    if (heatLimit) j["heatLimit"] = *heatLimit;
    if (topUp) j["topUp"] = topUp->toJson();
    if (calibration) j["calibration"] = calibration->toJson();
    if (boost) j["boost"] = boost->toJson();
    if (lowPowerAt) j["lowPowerAt"] = *lowPowerAt;
    if (nativeHold) j["nativeHold"] = *nativeHold;
    return j;
}

std::string ChargeConfig::encode() const { return json::dump(toJson()); }

json::Decoded<ChargeConfig> ChargeConfig::fromJson(const json::Json& j)
{
    json::ObjectReader r(j, "ChargeConfig");
    ChargeConfig c;
    c.limit = r.required<int64_t>("limit");
    // Absent optional keys fall back to the struct's defaults: sail range 5, light under system
    // control.
    c.sailRange = r.optional<int64_t>("sailRange").value_or(5);
    c.dischargeTo = r.optional<int64_t>("dischargeTo");
    c.led = readEnum<LEDMode>(r, "led", false, ledModeNamed, "system, off").value_or(LEDMode::system);
    c.heatLimit = r.optional<int64_t>("heatLimit");
    // Each nested record is optional at this level and is read by its own fromJson.
    c.topUp = r.record<TopUp>("topUp", false, TopUp::fromJson);
    c.calibration = r.record<Calibration>("calibration", false, Calibration::fromJson);
    c.boost = r.record<Boost>("boost", false, Boost::fromJson);
    c.lowPowerAt = r.optional<int64_t>("lowPowerAt");
    // nativeHold is taken as written; range checking happens only in sanitized.
    c.nativeHold = r.optional<int64_t>("nativeHold");
    if (!r.ok()) return std::unexpected(r.error());
    return c;
}

json::Decoded<ChargeConfig> ChargeConfig::decode(std::string_view bytes)
{
    // The size cap is passed to the parser. An oversized input therefore fails like any parse
    // error, with the record name prefixed to the message.
    auto doc = json::parse(bytes, kChargeDocumentMaxBytes);
    if (!doc) return std::unexpected(json::DecodeError{"ChargeConfig: " + doc.error().message});
    return fromJson(*doc);
}

} // namespace tarvona
