/*
 * Classifies the plugged-in adapter by testing a fixed sequence of cases and returning at the
 * first match: wireless, a draw above what the charger supplies, mains without PD, no PD at all,
 * no 20 V profile, a 3 A cable cap, a low rating, and otherwise good. The volts and current these
 * checks use come from the adapter's highest-voltage PD profile, or from its reported voltage when
 * it lists no profiles. Each verdict carries a title and detail built from the machine noun and,
 * for some verdicts, the peak draw of the last day.
 */
#include "BatteryCore/Battery/ChargerCheck.h"

#include <algorithm>

#include "Foundation/Format.h"

namespace tarvona {

namespace {

// A 20 V-class profile: anything from 19.5 V up.
constexpr int64_t twentyVoltClassMV = 19'500;
// What a 20 V profile offers through a cable without an e-marker: 3 A, within tolerance.
constexpr int64_t cableCapMinMA = 2'950;
// The tolerance band around 3 A: a top profile offering 2950 to 3050 mA counts as cable-capped.
constexpr int64_t cableCapMaxMA = 3'050;
// Ratings up to here are explained by that cable cap; above it the rating proves more.
constexpr int64_t cableCapMaxRating = 61;
// Ratings of 29 W or less are slow, which is why the texts recommend 30 W or more.
constexpr int64_t slowRating = 29;
// The charger can't keep up once the system draws more than 95% of its rating; for a 60 W charger
// that means more than 57 W.
constexpr double keepUpFraction = 0.95;

std::string lld(int64_t v)
{
    return format("%lld", static_cast<long long>(v));
}

// "PD" in any case. No letter outside ASCII folds to 'p' or 'd', so ASCII folding finds exactly
// what full Unicode folding would, without the daemon loading ICU.
bool mentionsPD(std::string_view description)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Each description character is lowercased before comparison, so "PD", "Pd" and "pd" all
    // match, including inside a longer word.
    return !std::ranges::search(description, std::string_view("pd"), {}, lower, {}).empty();
}

} // namespace

std::string_view rawValue(ChargerCheck::Verdict verdict)
{
    using V = ChargerCheck::Verdict;
    switch (verdict) {
    case V::good: return "good";
    case V::slow: return "slow";
    case V::phoneCharger: return "phoneCharger";
    case V::cableLimit: return "cableLimit";
    case V::cantKeepUp: return "cantKeepUp";
    case V::notPD: return "notPD";
    }
    // Reached only for a value outside the enum's named cases.
    return "good";
}

std::optional<ChargerCheck> ChargerCheck::evaluate(const std::optional<AdapterInfo>& adapter,
                                                   std::optional<double> systemWatts,
                                                   std::optional<double> peakAdapterWatts, bool adapterCut,
                                                   std::string_view noun)
{
    // No adapter reading gives no verdict at all.
    if (!adapter) return std::nullopt;
    const AdapterInfo& a = *adapter;

    std::optional<double> maxVolts;
    int64_t imax = 0;
    bool lacks20V = true;
    if (!a.profiles.empty()) {
        const AdapterInfo::PDProfile* top = &a.profiles.front();
        for (const auto& p : a.profiles)
            if (p.voltage > top->voltage) top = &p; // first among equals stays
        // Profile voltages are in millivolts, so 20000 becomes 20.0 V.
        maxVolts = static_cast<double>(top->voltage) / 1000.0;
        imax = top->maxCurrent;
        // Without profiles, lacks20V stays true, so the cable-cap case can only fire for an
        // adapter that lists PD profiles.
        lacks20V = top->voltage < twentyVoltClassMV;
    } else if (a.voltage) {
        maxVolts = static_cast<double>(*a.voltage) / 1000.0;
    }
    const std::optional<int64_t> W = a.watts;
    // A description that mentions PD counts as Power Delivery even when no profiles are listed.
    const bool pd = !a.profiles.empty() || (a.description && mentionsPD(*a.description));
    const std::string machine(noun);
    // The peak sentence is appended to only some verdicts, and it is empty when no peak is known.
    const std::string peak = peakAdapterWatts
        ? " Your " + machine + " has drawn up to " + lld(roundClamped(*peakAdapterWatts)) + " W from it in the last day."
        : std::string();

    ChargerCheck c;
    c.rated = W;
    c.maxVolts = maxVolts;
    const auto result = [&](Verdict v, std::string title, std::string detail) {
        c.verdict = v;
        c.title = std::move(title);
        c.detail = std::move(detail);
        return c;
    };

    // Wireless is checked first, so a wireless pad is good whatever the draw.
    if (a.isWireless) return result(Verdict::good, "Wireless charger", "Charging over a wireless pad." + peak);
    // Skipped when adapterCut is set or either figure is missing; for example, 58 W drawn on a 60
    // W charger exceeds 57 W and gives cantKeepUp.
    if (systemWatts && W && !adapterCut && *systemWatts > static_cast<double>(*W) * keepUpFraction)
        return result(Verdict::cantKeepUp, "Charger can't keep up",
                      "Your " + machine + " is using " + lld(roundClamped(*systemWatts)) + " W but this charger supplies " +
                          lld(*W) + " W, so the battery covers the rest. A stronger charger fixes this.");
    // A mains adapter without PD signs is good; one with PD profiles or a PD description falls
    // through to the USB checks.
    if (a.isMains && !pd)
        return result(Verdict::good, W ? lld(*W) + " W power adapter" : std::string("Power adapter"),
                      "Running from the " + machine + "'s own power adapter. The kernel reports no USB Power Delivery "
                      "details for it, so there is nothing to check." + peak);
    if (!pd)
        return result(Verdict::notPD, "Basic USB charger",
                      "This charger doesn't use USB-C Power Delivery, so the " + machine + " only gets " +
                          (W ? lld(*W) + " W" : std::string("a little power")) +
                          ". Any USB-C PD charger of 30 W or more is much faster.");
    // Needs both volts and a rating; for example, a top profile of 9000 mV gives 9.0 V, which is
    // below 19.5, so the verdict is phoneCharger.
    if (maxVolts && W && *maxVolts < 19.5)
        return result(Verdict::phoneCharger, "Phone-size charger (" + lld(*W) + " W)",
                      "It tops out at " + lld(truncClamped(*maxVolts)) + " V, so it can't reach the 20 V a " +
                          machine + " charges best at. Expect slow charging, and draining under heavy use.");
    // For example, a top profile of 20000 mV at 3000 mA on a 60 W rating gives cableLimit, while a
    // 65 W rating passes on, because it is above 61 W.
    if (!lacks20V && imax >= cableCapMinMA && imax <= cableCapMaxMA && W && *W <= cableCapMaxRating)
        return result(Verdict::cableLimit, "Capped at 60 W",
                      "The charger offers 3 A at 20 V. If your charger is rated above 60 W, the cable is the "
                      "limit: USB-C cables without an e-marker chip carry at most 60 W. A 100 W or 240 W cable "
                      "lifts it." + peak);
    // Reached only by PD adapters that passed every check above; a 20 W rating is slow.
    if (W && *W <= slowRating)
        return result(Verdict::slow, "Slow charger (" + lld(*W) + " W)",
                      "It works, but a 30 W or stronger USB-C charger fills the battery noticeably faster." + peak);
    // Generic wording is used when the rating or the voltage is unknown.
    return result(Verdict::good, W ? lld(*W) + " W USB-C charger" : std::string("USB-C charger"),
                  "Delivering " + (maxVolts ? lld(truncClamped(*maxVolts)) + " V" : std::string("full power")) +
                      ". Enough for this " + machine + "." + peak);
}

} // namespace tarvona
