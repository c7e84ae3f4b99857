// ChargerCheck: a verdict on the power adapter that is plugged in, with a title and a sentence
// or two that explain it: a good USB-C Power Delivery charger, one too weak, a phone-size
// charger that cannot reach 20 V, a cable that caps a strong charger at 60 W, a charger that
// cannot keep up with what the Mac draws, one without Power Delivery, or the machine's own
// mains adapter (which says nothing about USB or its rating, so it is taken as it is).
//
// A pure function of the adapter reading and three figures from the application. Thread-safe
// (no shared state); it cannot fail: no adapter gives no verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "BatteryCore/Battery/BatterySnapshot.h"

namespace tarvona {

struct ChargerCheck {
    enum class Verdict { good, slow, phoneCharger, cableLimit, cantKeepUp, notPD };
    // A mains adapter is `good` (nothing it reports can show it weak) unless it cannot keep up.

    Verdict verdict = Verdict::good;
    std::string title;
    std::string detail;
    std::optional<int64_t> rated;  // the adapter's rating, W
    std::optional<double> maxVolts; // the highest voltage it offers, V

    [[nodiscard]] bool isProblem() const { return verdict != Verdict::good; }
    bool operator==(const ChargerCheck&) const = default;

    // systemWatts: what the Mac draws now; peakAdapterWatts: the most it drew from this adapter
    // in the last day; adapterCut: the charge controller has the adapter disconnected, so the
    // draw comes from the battery and says nothing about the charger. `noun`: what the texts
    // call the machine ("Mac": "Your Mac is using ..."; "computer" on Linux).
    [[nodiscard]] static std::optional<ChargerCheck> evaluate(const std::optional<AdapterInfo>& adapter,
                                                              std::optional<double> systemWatts,
                                                              std::optional<double> peakAdapterWatts,
                                                              bool adapterCut, std::string_view noun = "Mac");
};

// "good", "slow", "phoneCharger", "cableLimit", "cantKeepUp", "notPD".
[[nodiscard]] std::string_view rawValue(ChargerCheck::Verdict verdict);

} // namespace tarvona
