/*
 * Pins ChargerCheck::evaluate, which turns what is known of the attached charger into one verdict
 * with a title and a detail text. Its other inputs are the system's draw, the peak draw of the
 * last day and whether the adapter is cut. The decision table walks each verdict's boundary with
 * exact texts. A second test covers the figures derived alongside, and a third renders the same
 * rules with "computer" in place of Mac and adds mains adapters.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Battery/ChargerCheck.h"

using namespace tarvona;
using V = ChargerCheck::Verdict;

namespace {

using Profiles = std::vector<AdapterInfo::PDProfile>;

// A USB-C PD charger with a 5 V step and a top profile of `mV` at `mA`.
AdapterInfo pd(std::optional<int64_t> watts, int64_t mV = 20'000, int64_t mA = 3'000)
{
    AdapterInfo a;
    a.watts = watts;
    // The 5 V entry is always there, so the top voltage, not the number of profiles, separates the
    // cases.
    a.profiles = {{5'000, 3'000}, {mV, mA}};
    return a;
}

// Without profiles, whether the charger counts as PD rests on its description, and the given
// voltage, if any, is the only one known.
AdapterInfo plain(std::optional<int64_t> watts, std::optional<std::string> description = std::nullopt,
                  std::optional<int64_t> voltage = std::nullopt)
{
    AdapterInfo a;
    a.watts = watts;
    a.description = std::move(description);
    a.voltage = voltage;
    return a;
}

// Appended to several details when a peak is given; 14.6 W shows rounded to 15.
const std::string peak15 = " Your Mac has drawn up to 15 W from it in the last day.";
const char* good20V = "Delivering 20 V. Enough for this Mac.";
const char* slowText = "It works, but a 30 W or stronger USB-C charger fills the battery noticeably faster.";
// Used for every cable-limit case, so all of them describe the same 20 V, 3 A profile.
const char* cableText = "The charger offers 3 A at 20 V. If your charger is rated above 60 W, the cable is the limit: "
                        "USB-C cables without an e-marker chip carry at most 60 W. A 100 W or 240 W cable lifts it.";

} // namespace

TEST(ChargerCheck, DecisionTable)
{
    struct Case {
        const char* name;
        AdapterInfo adapter;
        std::optional<double> systemWatts;
        std::optional<double> peak;
        bool cut;
        V verdict;
        std::string title;
        std::string detail;
    };
    // Rated only 5 W, yet with a 100 W draw the wireless case is still good: being wireless
    // decides before the draw is compared.
    AdapterInfo wireless = plain(5);
    wireless.isWireless = true;
    // Profiles 5 V, 20 V at 3 A, then 20 V at 2.25 A; the first 20 V entry is the one judged.
    AdapterInfo firstOfEquals = pd(60);
    firstOfEquals.profiles.push_back({20'000, 2'250}); // a later 20 V profile does not replace the first
    // The two 20 V entries reversed, so 2.25 A is judged and no cap is found.
    AdapterInfo laterHigher = pd(60, 20'000, 2'250);
    laterHigher.profiles.push_back({20'000, 3'000});

    // Traced boundaries: on a 30 W charger a 28.6 W draw can't keep up while 28.5 W can, and a cut
    // adapter skips the draw. A 20 V-class profile (19.5 V counts) at 2,950 to 3,050 mA caps a
    // charger rated 61 W or less at 60 W, however low the rating; 62 W shows it delivers more. A
    // rated PD charger topping out lower, at 9 V or 14.9 V (printed 14), is phone-size. Under 30 W
    // is slow. Unrated PD chargers are neither slow nor phone-size, and not-PD and phone-size
    // details omit the peak.
    const Case cases[] = {
        {"wireless, peak 14.6 W", wireless, 100.0, 14.6, false, V::good, "Wireless charger",
         "Charging over a wireless pad." + peak15},
        {"draw 28.6 W on 30 W", pd(30, 20'000, 1'500), 28.6, std::nullopt, false, V::cantKeepUp,
         "Charger can't keep up",
         "Your Mac is using 29 W but this charger supplies 30 W, so the battery covers the rest. A stronger "
         "charger fixes this."},
        {"draw 28.5 W on 30 W keeps up", pd(30, 20'000, 1'500), 28.5, std::nullopt, false, V::good,
         "30 W USB-C charger", good20V},
        {"adapter cut: the draw is the battery's", pd(30, 20'000, 1'500), 50.0, std::nullopt, true, V::good,
         "30 W USB-C charger", good20V},
        {"not PD, 12 W, peak ignored", plain(12, "USB charger"), std::nullopt, 14.6, false, V::notPD,
         "Basic USB charger",
         "This charger doesn't use USB-C Power Delivery, so the Mac only gets 12 W. Any USB-C PD charger of 30 W "
         "or more is much faster."},
        {"not PD, no rating", plain(std::nullopt), std::nullopt, std::nullopt, false, V::notPD, "Basic USB charger",
         "This charger doesn't use USB-C Power Delivery, so the Mac only gets a little power. Any USB-C PD "
         "charger of 30 W or more is much faster."},
        {"PD by description only", plain(20, "USB-C 20W PD"), std::nullopt, std::nullopt, false, V::slow,
         "Slow charger (20 W)", slowText},
        {"pd found ignoring case", plain(20, "Usb-C Pd adapter"), std::nullopt, 14.6, false, V::slow,
         "Slow charger (20 W)", slowText + peak15},
        {"phone charger, 9 V top, peak ignored", pd(20, 9'000, 2'220), std::nullopt, 14.6, false, V::phoneCharger,
         "Phone-size charger (20 W)",
         "It tops out at 9 V, so it can't reach the 20 V a Mac charges best at. Expect slow charging, and "
         "draining under heavy use."},
        {"14.9 V truncates to 14", pd(45, 14'900, 3'000), std::nullopt, std::nullopt, false, V::phoneCharger,
         "Phone-size charger (45 W)",
         "It tops out at 14 V, so it can't reach the 20 V a Mac charges best at. Expect slow charging, and "
         "draining under heavy use."},
        {"19.5 V counts as 20 V class", pd(45, 19'500, 3'000), std::nullopt, std::nullopt, false, V::cableLimit,
         "Capped at 60 W", cableText},
        {"PD without rating is never slow or phone", pd(std::nullopt, 9'000, 2'000), std::nullopt, std::nullopt,
         false, V::good, "USB-C charger", "Delivering 9 V. Enough for this Mac."},
        {"20 V 3 A rated 60 W, peak", pd(60), std::nullopt, 14.6, false, V::cableLimit, "Capped at 60 W",
         cableText + peak15},
        {"rated 61 W still capped", pd(61), std::nullopt, std::nullopt, false, V::cableLimit, "Capped at 60 W",
         cableText},
        {"rated 62 W proves more", pd(62), std::nullopt, std::nullopt, false, V::good, "62 W USB-C charger", good20V},
        {"rated 96 W", pd(96), std::nullopt, std::nullopt, false, V::good, "96 W USB-C charger", good20V},
        {"2,950 mA is 3 A", pd(60, 20'000, 2'950), std::nullopt, std::nullopt, false, V::cableLimit,
         "Capped at 60 W", cableText},
        {"2,949 mA is not", pd(60, 20'000, 2'949), std::nullopt, std::nullopt, false, V::good, "60 W USB-C charger",
         good20V},
        {"3,050 mA is 3 A", pd(60, 20'000, 3'050), std::nullopt, std::nullopt, false, V::cableLimit,
         "Capped at 60 W", cableText},
        {"3,051 mA is not", pd(60, 20'000, 3'051), std::nullopt, std::nullopt, false, V::good, "60 W USB-C charger",
         good20V},
        {"first of equal voltages decides", firstOfEquals, std::nullopt, std::nullopt, false, V::cableLimit,
         "Capped at 60 W", cableText},
        {"first of equal voltages decides (2)", laterHigher, std::nullopt, std::nullopt, false, V::good,
         "60 W USB-C charger", good20V},
        {"20 V at 2.25 A rated 45 W", pd(45, 20'000, 2'250), std::nullopt, std::nullopt, false, V::good,
         "45 W USB-C charger", good20V},
        {"29 W is slow, with peak", pd(29, 20'000, 1'450), std::nullopt, 14.6, false, V::slow, "Slow charger (29 W)",
         slowText + peak15},
        {"30 W is not slow", pd(30, 20'000, 1'500), std::nullopt, std::nullopt, false, V::good, "30 W USB-C charger",
         good20V},
        {"no profiles: 20 V known but not offered as a profile", plain(60, "PD", 20'000), std::nullopt,
         std::nullopt, false, V::good, "60 W USB-C charger", good20V},
        {"no profiles, no voltage", plain(60, "PD"), std::nullopt, std::nullopt, false, V::good,
         "60 W USB-C charger", "Delivering full power. Enough for this Mac."},
    };
    for (const auto& c : cases) {
        // systemWatts is the live draw, peak the highest draw of the last day; cut makes evaluate
        // ignore the draw.
        const auto r = ChargerCheck::evaluate(c.adapter, c.systemWatts, c.peak, c.cut);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(rawValue(r->verdict), rawValue(c.verdict)) << c.name;
        EXPECT_EQ(r->title, c.title) << c.name;
        EXPECT_EQ(r->detail, c.detail) << c.name;
        // rated is the adapter's own watts unchanged, including when they are absent.
        EXPECT_EQ(r->rated, c.adapter.watts) << c.name;
    }
}

TEST(ChargerCheck, DerivedFigures)
{
    // Without an adapter there is no result, even when the draws are known.
    EXPECT_FALSE(ChargerCheck::evaluate(std::nullopt, 10.0, 10.0, false).has_value());

    // maxVolts comes from the profiles: the 20,500 mV top entry gives 20.5.
    const auto fromProfiles = ChargerCheck::evaluate(pd(96, 20'500, 4'700), std::nullopt, std::nullopt, false);
    EXPECT_EQ(fromProfiles->maxVolts, 20.5);
    EXPECT_FALSE(fromProfiles->isProblem());
    // Without profiles the adapter's own voltage is used, 5,000 mV giving 5.0; this non-PD charger
    // counts as a problem.
    const auto fromVoltage = ChargerCheck::evaluate(plain(12, std::nullopt, 5'000), std::nullopt, std::nullopt, false);
    EXPECT_EQ(fromVoltage->maxVolts, 5.0);
    EXPECT_TRUE(fromVoltage->isProblem());
    // No profiles and no voltage leave maxVolts empty.
    EXPECT_EQ(ChargerCheck::evaluate(plain(std::nullopt), std::nullopt, std::nullopt, false)->maxVolts, std::nullopt);
}

TEST(ChargerCheck, ElsewhereTheTextsNameTheComputerAndAMainsAdapterIsNotAUsbCharger)
{
    struct Case {
        const char* name;
        AdapterInfo adapter;
        std::optional<double> systemWatts;
        std::optional<double> peak;
        V verdict;
        std::string title;
        std::string detail;
    };
    // A mains adapter with neither a rating nor PD data still rates good, titled without watts.
    AdapterInfo mains = plain(std::nullopt, "AC");
    mains.isMains = true;
    // With a rating the title carries it, and the draw is still compared: 70 W against 65 W can't
    // keep up.
    AdapterInfo ratedMains = plain(65, "ADP1");
    ratedMains.isMains = true;
    const Case cases[] = {
        {"mains adapter, nothing known", mains, std::nullopt, 14.6, V::good, "Power adapter",
         "Running from the computer's own power adapter. The kernel reports no USB Power Delivery details for it, "
         "so there is nothing to check. Your computer has drawn up to 15 W from it in the last day."},
        {"mains adapter with a rating", ratedMains, 20.0, std::nullopt, V::good, "65 W power adapter",
         "Running from the computer's own power adapter. The kernel reports no USB Power Delivery details for it, "
         "so there is nothing to check."},
        {"mains adapter that cannot keep up", ratedMains, 70.0, std::nullopt, V::cantKeepUp, "Charger can't keep up",
         "Your computer is using 70 W but this charger supplies 65 W, so the battery covers the rest. A stronger "
         "charger fixes this."},
        {"USB without PD", plain(10, "ucsi-source-psy-USBC000:001"), std::nullopt, std::nullopt, V::notPD,
         "Basic USB charger",
         "This charger doesn't use USB-C Power Delivery, so the computer only gets 10 W. Any USB-C PD charger of "
         "30 W or more is much faster."},
        {"phone-size", pd(20, 9'000, 2'220), std::nullopt, std::nullopt, V::phoneCharger, "Phone-size charger (20 W)",
         "It tops out at 9 V, so it can't reach the 20 V a computer charges best at. Expect slow charging, and "
         "draining under heavy use."},
        {"good PD", pd(96), std::nullopt, std::nullopt, V::good, "96 W USB-C charger",
         "Delivering 20 V. Enough for this computer."},
    };
    for (const auto& c : cases) {
        // The last argument is the word that every detail uses for the machine, the peak sentence
        // included.
        const auto r = ChargerCheck::evaluate(c.adapter, c.systemWatts, c.peak, false, "computer");
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(rawValue(r->verdict), rawValue(c.verdict)) << c.name;
        EXPECT_EQ(r->title, c.title) << c.name;
        EXPECT_EQ(r->detail, c.detail) << c.name;
    }
}
