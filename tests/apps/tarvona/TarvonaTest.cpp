#include <gtest/gtest.h>

#include "control/StatusText.h"
#include "command/TarvonaUrl.h"

using namespace tarvona;

namespace {

const Date kNow = Date::fromReference(800'000'000); // Saturday 2026-05-09 06:13:20 UTC

// Only the limit is set and everything else keeps its default, so the whole-config comparisons
// below catch any other field a command touches.
ChargeConfig limited(int64_t limit)
{
    ChargeConfig c;
    c.limit = limit;
    return c;
}

} // namespace

TEST(TarvonaUrl, KnowsTheFourLinksAndRefusesEverythingElse)
{
    // The scheme is matched ignoring case but the command is not. A trailing slash, a query, a
    // missing or extra path part, a missing // or another scheme is refused.
    struct Case { const char* url; std::optional<TarvonaUrl::Command> command; } cases[] = {
        {"tarvona://limit/on", TarvonaUrl::Command::limitOn},
        {"tarvona://limit/off", TarvonaUrl::Command::limitOff},
        {"tarvona://full", TarvonaUrl::Command::full},
        {"tarvona://open", TarvonaUrl::Command::open},
        {"TARVONA://full", TarvonaUrl::Command::full},
        {"tarvona://FULL", {}},
        {"tarvona://full/", {}},
        {"tarvona://full?x=1", {}},
        {"tarvona://limit", {}},
        {"tarvona://limit/on/now", {}},
        {"tarvona:full", {}},
        {"https://full", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto r = TarvonaUrl::parse(c.url);
        // The parse result is turned into an optional to compare with the case, and every refusal
        // must come with a message.
        EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.command) << c.url;
        if (!r) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

TEST(TarvonaUrl, EachCommandChangesOnlyWhatItSays)
{
    ChargeConfig boosted = limited(80);
    boosted.boost = ChargeConfig::Boost{100, kNow + 3600};
    ChargeConfig expired = limited(80);
    expired.boost = ChargeConfig::Boost{100, kNow - 1};
    // full24 is what full should produce: a boost to 100% ending 24 hours after kNow.
    ChargeConfig full24 = limited(80);
    full24.boost = ChargeConfig::Boost{100, kNow + 24 * 3600};
    // limitOn sets 80 only when there is no limit, that is 100, and keeps any other limit. full
    // turns a running boost off, while an expired boost counts as none, so a new day's boost
    // starts.
    struct Case { const char* what; TarvonaUrl::Command command; ChargeConfig before, after; } cases[] = {
        {"on from no limit", TarvonaUrl::Command::limitOn, limited(100), limited(80)},
        {"on keeps a limit", TarvonaUrl::Command::limitOn, limited(90), limited(90)},
        {"off", TarvonaUrl::Command::limitOff, limited(80), limited(100)},
        {"full starts a day's boost", TarvonaUrl::Command::full, limited(80), full24},
        {"full again cancels it", TarvonaUrl::Command::full, boosted, limited(80)},
        {"an ended boost is no boost", TarvonaUrl::Command::full, expired, full24},
        {"open changes nothing", TarvonaUrl::Command::open, boosted, boosted},
    };
    for (const auto& c : cases) EXPECT_EQ(TarvonaUrl::applied(c.command, c.before, kNow), c.after) << c.what;
}

TEST(StatusText, ShowsTheLimitInForceTheAdapterAsItIsAndLocalTimes)
{
    // Both calendars are UTC and differ only in locale, so the same top-up prints in 12-hour and
    // 24-hour form.
    const Calendar us("UTC", "en_US"), gb("UTC", "en_GB");
    auto status = [](ChargeConfig c, bool plugged, bool cut) {
        HelperStatus s;
        s.version = "0.1.0";
        s.config = std::move(c);
        s.percent = 70;
        s.pluggedIn = plugged;
        s.adapterCut = cut;
        return s;
    };
    ChargeConfig boost = limited(80);
    boost.boost = ChargeConfig::Boost{100, kNow + 4 * 3600}; // 10:13 UTC
    ChargeConfig topUp = limited(80);
    topUp.topUp = ChargeConfig::TopUp{{7}, 7, 30, 95}; // Saturdays 07:30: window open at 06:13
    struct Case { const char* what; HelperStatus s; const Calendar& cal; std::vector<std::string> lines; } cases[] = {
        {"unplugged", status(limited(80), false, false), us, {"Adapter: not connected", "Limit: 80%, charging resumes at 75%"}},
        {"held off", status(limited(80), true, true), us, {"Adapter: held off by cellwarden"}},
        {"in use", status(limited(100), true, false), us, {"Adapter: in use", "Limit: 100%, charging fully"}},
        {"boost", status(boost, true, false), us,
         {"Limit: 80%, raised to 100% for one-time boost\n", "Boost: 100% until May 9, 10:13\u202fAM"}},
        {"top-up window", status(topUp, true, false), us,
         {"Limit: 80%, raised to 95% for your schedule, charging resumes at 94%", "Top-up: Sat at 7:30\u202fAM to 95%"}},
        {"24-hour locale", status(topUp, true, false), gb, {"Top-up: Sat at 07:30 to 95%"}},
    };
    for (const auto& c : cases) {
        const std::string text = statusText(c.s, c.cal, kNow);
        for (const auto& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << c.what << ": " << l << "\n" << text;
    }
}

TEST(StatusText, ShowsThePowerAndTheTimeLeftAsTheBatteryReportsThem)
{
    const Calendar utc("UTC", "en_US");
    HelperStatus s;
    s.version = "0.1.0";
    s.percent = 70;
    // Voltage is in millivolts and current in milliamps, so -700 mA at 12 V is 8.4 W out of the
    // battery and 1500 mA is 18 W into it. The load is in milliwatts: 20 000 for 20 W.
    auto reading = [](int64_t mA, std::optional<int64_t> toEmpty, std::optional<int64_t> toFull, std::optional<int64_t> loadMW) {
        BatterySnapshot b;
        b.voltage = 12'000;
        b.amperage = mA;
        b.timeToEmpty = toEmpty;
        b.timeToFull = toFull;
        b.systemLoad = loadMW;
        return b;
    };
    // A 200-minute estimate prints as 3 h 20 min. With no load reported, the power drawn on
    // battery equals the battery's own 8.4 W.
    struct Case {
        const char* what;
        int64_t limit;
        BatterySnapshot battery;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"on battery", 80, reading(-700, 200, std::nullopt, std::nullopt),
         {"Power: 8.4 W drawn, 8.4 W from the battery\n", "Time left: 3 h 20 min\n"}, {"Time to full"}},
        {"charging to 100", 100, reading(1500, std::nullopt, 45, 20'000),
         {"Power: 20 W drawn, 18 W into the battery\n", "Time to full: 45 min\n"}, {"Time left"}},
        {"charging to a limit: the battery's estimate to 100 % would mislead", 80, reading(1500, std::nullopt, 45, 20'000),
         {"Power: 20 W drawn, 18 W into the battery\n"}, {"Time to full", "Time left"}},
        {"resting", 80, reading(0, std::nullopt, std::nullopt, 9'000), {"Power: 9.0 W drawn\n"}, {"battery\n", "Time"}},
    };
    for (auto& c : cases) {
        s.config = limited(c.limit);
        // Plugged in is taken from the current's sign, so zero, the resting case, counts as
        // plugged in.
        s.pluggedIn = c.battery.amperage >= 0;
        const std::string text = statusText(s, utc, kNow, c.battery);
        for (const auto& l : c.shown) EXPECT_NE(text.find(l), std::string::npos) << c.what << ": " << l << "\n" << text;
        for (const auto& l : c.hidden) EXPECT_EQ(text.find(l), std::string::npos) << c.what << ": " << l << "\n" << text;
    }
    // Without a reading (no battery) there is no power line at all.
    EXPECT_EQ(statusText(s, utc, kNow).find("Power:"), std::string::npos);
}
