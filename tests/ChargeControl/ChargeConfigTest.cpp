/*
 * Checks ChargeConfig's JSON form, its clamping into range, its resume point and Low Power Mode
 * wish, and HelperStatus's JSON form. Encoding and decoding are tested as pairs: each fixed text
 * must come out of encode byte for byte and decode back to an equal value. Decoding only reads and
 * type-checks values; sanitized(now) is the separate step that clamps, so tests hand it
 * out-of-range values directly. Every ChargeConfig decode error must start with "ChargeConfig: "
 * and name the offending field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/HelperStatus.h"

using namespace tarvona;
using Phase = ChargeConfig::Calibration::Phase;

namespace {

// Sets every optional field so that one encoding covers every key. Weekdays go in as {6, 2} and
// encode as [2,6]. The dates carry fractions of .125 and .5, which a double holds exactly, so the
// round trip can compare for equality.
ChargeConfig everything()
{
    ChargeConfig c;
    c.limit = 80;
    c.sailRange = 7;
    c.dischargeTo = 50;
    c.led = ChargeConfig::LEDMode::off;
    c.heatLimit = 40;
    c.topUp = ChargeConfig::TopUp{{6, 2}, 7, 30, 95};
    c.calibration = ChargeConfig::Calibration{Phase::resting, Date::fromReference(800000000.125)};
    c.boost = ChargeConfig::Boost{100, Date::fromReference(800003600.5)};
    c.lowPowerAt = 20;
    c.nativeHold = 80;
    return c;
}

} // namespace

// limit, sailRange and led are always written, and other keys only when set, in one fixed order. A
// default config encodes limit 100 and sailRange 5, as the calibrating case shows.
TEST(ChargeConfigJson, EncodesExactlyAndRoundTrips)
{
    ChargeConfig limitOnly;
    limitOnly.limit = 80;
    ChargeConfig example = limitOnly;
    example.led = ChargeConfig::LEDMode::off;
    example.heatLimit = 40;
    example.nativeHold = 80;
    ChargeConfig calibrating;
    calibrating.calibration = ChargeConfig::Calibration{Phase::charging, std::nullopt};

    const struct {
        ChargeConfig config;
        const char* text;
    } cases[] = {
        {limitOnly, R"({"limit":80,"sailRange":5,"led":"system"})"},
        {example, R"({"limit":80,"sailRange":5,"led":"off","heatLimit":40,"nativeHold":80})"},
        {calibrating, R"({"limit":100,"sailRange":5,"led":"system","calibration":{"phase":"charging"}})"},
        {everything(),
         R"({"limit":80,"sailRange":7,"dischargeTo":50,"led":"off","heatLimit":40,)"
         R"("topUp":{"weekdays":[2,6],"hour":7,"minute":30,"target":95},)"
         R"("calibration":{"phase":"resting","restUntil":800000000.125},)"
         R"("boost":{"target":100,"until":800003600.5},"lowPowerAt":20,"nativeHold":80})"},
    };
    // SCOPED_TRACE tags each failure with the case's text, since all the cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.config.encode(), c.text);
        auto back = ChargeConfig::decode(c.text);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, c.config);
    }
}

// Unknown keys, even nested ones, are skipped. A null value reads as absent, so led falls back to
// system and heatLimit stays unset. Weekdays [7,1,7] become the set {1,7} and encode sorted.
TEST(ChargeConfigJson, ReadsAnyKeyOrderNullsAndUnknownKeysAndWeekdaysAsASet)
{
    auto c = ChargeConfig::decode(R"({"future":{"x":[1]},"led":null,"topUp":{"target":90,"minute":0,)"
                                  R"("hour":6,"weekdays":[7,1,7]},"limit":85,"heatLimit":null})");
    ASSERT_TRUE(c) << c.error().message;
    ChargeConfig want;
    want.limit = 85;
    want.topUp = ChargeConfig::TopUp{{1, 7}, 6, 0, 90};
    EXPECT_EQ(*c, want);
    EXPECT_EQ(c->encode(), R"({"limit":85,"sailRange":5,"led":"system","topUp":{"weekdays":[1,7],"hour":6,"minute":0,"target":90}})");
    // Out-of-range numbers are read as they are; bringing them into range is sanitizing's job.
    auto wild = ChargeConfig::decode(R"({"limit":-7,"sailRange":900,"nativeHold":97})");
    ASSERT_TRUE(wild);
    EXPECT_EQ(wild->limit, -7);
    EXPECT_EQ(wild->sailRange, 900);
    EXPECT_EQ(wild->nativeHold, 97);
}

// notEchoed is checked only when it is non-empty: for the escape-laden led and the unknown phase,
// the message names the field and the allowed values but must not copy the bad value. A 20-digit
// number, beyond int64, fails as a non-integer. A 70000-character padding string fails on size
// before its content matters.
TEST(ChargeConfigJson, RejectsMalformedDocumentsWithAClearError)
{
    // An error names the field, never the document's bytes (it reaches the status and the log).
    const struct {
        std::string doc;
        const char* error;
        std::string notEchoed = {};
    } cases[] = {
        {R"({"sailRange":5})", "missing 'limit'"},
        {R"({"limit":"80"})", "'limit' must be an integer"},
        {R"({"limit":80.5})", "'limit' must be an integer"},
        {R"({"limit":null})", "'limit' must be an integer"},
        {R"({"limit":80,"sailRange":true})", "'sailRange' must be an integer"},
        {R"({"limit":80,"led":"\u001b[2Jblue"})", "'led' must be one of: system, off", "blue"},
        {R"({"limit":80,"led":1})", "'led' must be a string"},
        {R"({"limit":80,"topUp":{"weekdays":[1],"hour":7,"target":95}})", "topUp: missing 'minute'"},
        {R"({"limit":80,"topUp":{"weekdays":1,"hour":7,"minute":0,"target":95}})", "'weekdays' must be an array"},
        {R"({"limit":80,"topUp":{"weekdays":[1,"2"],"hour":7,"minute":0,"target":95}})", "'weekdays' must be an array"},
        {R"({"limit":80,"topUp":[]})", "topUp: expected an object"},
        {R"({"limit":80,"boost":{"target":100}})", "boost: missing 'until'"},
        {R"({"limit":80,"boost":{"target":100,"until":"tomorrow"}})", "'until' must be a date"},
        {R"({"limit":80,"calibration":{"restUntil":1.0}})", "calibration: missing 'phase'"},
        {R"({"limit":80,"calibration":{"phase":"idle"}})", "calibration: 'phase' must be one of: discharging, charging, resting",
         "idle"},
        {R"({"limit":80,"lowPowerAt":99999999999999999999})", "'lowPowerAt' must be an integer"},
        {R"([80])", "expected an object"},
        {"\x89PNG\r\n\x1a\n", "not valid JSON"},
        {R"({"limit":80)", "not valid JSON"},
        {"", "not valid JSON"},
        {R"({"limit":80,"pad":")" + std::string(70000, 'x') + R"("})", "document too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc.substr(0, 80));
        auto r = ChargeConfig::decode(c.doc);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        // rfind(prefix, 0) can only match at position 0, so it is a starts-with test.
        EXPECT_EQ(r.error().message.rfind("ChargeConfig: ", 0), 0u) << r.error().message;
        if (!c.notEchoed.empty()) {
            EXPECT_EQ(r.error().message.find(c.notEchoed), std::string::npos) << r.error().message;
        }
    }
}

// Ranges shown here are limit 20 to 100, sailRange 1 to 20, dischargeTo 15 to 100 and heatLimit 30
// to 50. The int64 extremes, including the minimum written as -huge - 1, clamp without overflow.
// Top-up days outside 1 to 7 are dropped, and with none left the top-up is removed. Hour clamps to
// 23 and minute to 0..59, and the target is raised to the limit and capped at 100.
TEST(ChargeConfig, SanitizedBringsEveryFieldIntoRange)
{
    const Date now = Date::fromReference(800000000);
    constexpr int64_t huge = std::numeric_limits<int64_t>::max();
    using TopUp = ChargeConfig::TopUp;
    using Boost = ChargeConfig::Boost;
    // A boost is cut to end at most 48 h (172800 s) after now, and its target is raised to the
    // limit. A boost ending at or before now is dropped. A calibration whose rest end is in the
    // past is left as it is.
    const struct {
        const char* name;
        ChargeConfig in;
        ChargeConfig want;
    } cases[] = {
        {"low limit and sail", {.limit = 10, .sailRange = 0}, {.limit = 20, .sailRange = 1}},
        {"high limit and sail", {.limit = 150, .sailRange = 21}, {.limit = 100, .sailRange = 20}},
        {"extremes", {.limit = -huge - 1, .sailRange = huge, .dischargeTo = huge, .heatLimit = -huge},
         {.limit = 20, .sailRange = 20, .dischargeTo = 100, .heatLimit = 30}},
        {"discharge and heat", {.dischargeTo = 14, .heatLimit = 51}, {.dischargeTo = 15, .heatLimit = 50}},
        {"in-range values stay", {.limit = 80, .sailRange = 10, .dischargeTo = 15, .heatLimit = 30},
         {.limit = 80, .sailRange = 10, .dischargeTo = 15, .heatLimit = 30}},
        {"no valid weekday", {.topUp = TopUp{{0, 8}, 7, 0, 100}}, {}},
        {"invalid weekdays dropped", {.topUp = TopUp{{0, 2}, 7, 0, 100}}, {.topUp = TopUp{{2}, 7, 0, 100}}},
        {"top-up target raised to the limit, time clamped", {.limit = 80, .topUp = TopUp{{1}, 24, -1, 70}},
         {.limit = 80, .topUp = TopUp{{1}, 23, 0, 80}}},
        {"top-up target capped", {.limit = 80, .topUp = TopUp{{1}, 7, 60, 120}}, {.limit = 80, .topUp = TopUp{{1}, 7, 59, 100}}},
        {"boost cut to 48 h", {.limit = 80, .boost = Boost{90, now + 5 * 86400.0}},
         {.limit = 80, .boost = Boost{90, now + 172800.0}}},
        {"boost target raised to the limit", {.limit = 80, .boost = Boost{50, now + 60}}, {.limit = 80, .boost = Boost{80, now + 60}}},
        {"boost ending now is over", {.boost = Boost{100, now}}, {}},
        {"boost in the past is over", {.boost = Boost{100, now - 1}}, {}},
        {"calibration untouched", {.calibration = ChargeConfig::Calibration{Phase::resting, now - 99}},
         {.calibration = ChargeConfig::Calibration{Phase::resting, now - 99}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.in.sanitized(now), c.want);
    }

    // Low Power Mode is clamped; the system's own limit takes only the values it can hold.
    const struct {
        int64_t value;
        std::optional<int64_t> lowPowerAt, nativeHold;
    } numbers[] = {{4, 5, std::nullopt}, {5, 5, std::nullopt}, {79, 79, std::nullopt}, {80, 80, 80},
                   {85, 85, 85}, {95, 95, 95}, {96, 96, std::nullopt}, {97, 97, std::nullopt}, {101, 100, std::nullopt}};
    // lowPowerAt clamps into 5 to 100, so 4 becomes 5 and 101 becomes 100. nativeHold is not
    // clamped but dropped: of the tested values only 80, 85 and 95 survive.
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.value);
        const auto s = ChargeConfig{.lowPowerAt = n.value, .nativeHold = n.value}.sanitized(now);
        EXPECT_EQ(s.lowPowerAt, n.lowPowerAt);
        EXPECT_EQ(s.nativeHold, n.nativeHold);
    }
}

// resumeAt is limit minus sailRange with a floor of 15: 80 - 5 = 75, 36 - 20 = 16, 35 - 20 = 15,
// and 20 - 20 = 0 becomes 15. A limit of int64 min still yields 15 rather than an overflowed
// value.
TEST(ChargeConfig, ResumePointAndLowPowerWish)
{
    EXPECT_EQ((ChargeConfig{.limit = 80, .sailRange = 5}).resumeAt(), 75);
    EXPECT_EQ((ChargeConfig{.limit = 20, .sailRange = 20}).resumeAt(), 15);
    EXPECT_EQ((ChargeConfig{.limit = 35, .sailRange = 20}).resumeAt(), 15);
    EXPECT_EQ((ChargeConfig{.limit = 36, .sailRange = 20}).resumeAt(), 16);
    EXPECT_EQ((ChargeConfig{.limit = std::numeric_limits<int64_t>::min(), .sailRange = 1}).resumeAt(), 15);

    // lowPowerWanted is nullopt when no threshold is set. On battery it is true at or below the
    // threshold (20 at 20, 100 at 100) and false above it (20 at 21). Plugged in, it is false
    // whatever the level.
    const struct {
        std::optional<int64_t> lowPowerAt;
        int64_t percent;
        bool pluggedIn;
        std::optional<bool> want;
    } cases[] = {
        {std::nullopt, 5, false, std::nullopt}, {20, 20, false, true}, {20, 21, false, false},
        {20, 5, true, false}, {100, 100, false, true}, {100, 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ((ChargeConfig{.lowPowerAt = c.lowPowerAt}).lowPowerWanted(c.percent, c.pluggedIn), c.want);
    }
}

TEST(HelperStatusJson, WritesOptionalKeysOnlyWhenSetAndRoundTrips)
{
    HelperStatus fresh{"0.1.0", ChargeConfig{.limit = 80}, false, "Starting", std::nullopt, false, std::nullopt};
    EXPECT_EQ(fresh.encode(), R"({"version":"0.1.0","config":{"limit":80,"sailRange":5,"led":"system"},)"
                              R"("adapterCut":false,"reason":"Starting","pluggedIn":false})");
    HelperStatus busy{"0.1.0", everything(), true, "Battery 41 \u00b0C. Charging paused until it cools to 37 \u00b0C", 64, true,
                      "CHIE write failed: x"};
    const std::string text = busy.encode();
    EXPECT_NE(text.find(R"("reason":"Battery 41 °C. Charging paused until it cools to 37 °C","percent":64,"pluggedIn":true,"lastError":"CHIE write failed: x"})"),
              std::string::npos) << text;
    HelperStatus linux = fresh;
    linux.notes = {"This machine's firmware offers no charge control"};
    linux.systemLimit = 80;
    EXPECT_TRUE(linux.encode().ends_with(
        R"("pluggedIn":false,"notes":["This machine's firmware offers no charge control"],"systemLimit":80})"));
    // Each of the three statuses decodes back equal to itself, so omitted keys decode to the same
    // unset values they were encoded from.
    for (const auto& s : {fresh, busy, linux}) {
        auto back = HelperStatus::decode(s.encode());
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, s);
    }

    // Errors from the nested config surface through HelperStatus, as the missing 'limit' case
    // shows. pluggedIn is required, although percent is not.
    const struct {
        const char* doc;
        const char* error;
    } bad[] = {
        {R"({"version":"0.1.0","config":{"limit":80},"adapterCut":false,"reason":""})", "missing 'pluggedIn'"},
        {R"({"version":"0.1.0","config":{"sailRange":5},"adapterCut":false,"reason":"","pluggedIn":true})", "missing 'limit'"},
        {R"({"version":"0.1.0","config":{"limit":80},"adapterCut":0,"reason":"","pluggedIn":true})", "'adapterCut' must be a boolean"},
        {R"({"version":"0.1.0","config":{"limit":80},"adapterCut":false,"reason":"","percent":"64","pluggedIn":true})", "'percent' must be an integer"},
        {R"({"version":"0.1.0","config":{"limit":80},"adapterCut":false,"reason":"","pluggedIn":true,"notes":[1]})", "'notes' must be an array of strings"},
        {R"({"version":"0.1.0","config":{"limit":80},"adapterCut":false,"reason":"","pluggedIn":true,"systemLimit":"80"})", "'systemLimit' must be an integer"},
        {"", "not valid JSON"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.doc);
        auto r = HelperStatus::decode(b.doc);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(b.error), std::string::npos) << r.error().message;
    }
}
