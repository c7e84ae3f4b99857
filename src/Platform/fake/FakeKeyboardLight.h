// A keyboard light whose levels a test sets directly, and which records the values it was
// asked to set. Not thread-safe.
#pragma once

#include <vector>

#include "Platform/KeyboardLight.h"

namespace tarvona {

class FakeKeyboardLight final : public KeyboardLight {
public:
    [[nodiscard]] bool present() override { return isPresent; }
    [[nodiscard]] std::optional<Levels> read() override { return isPresent ? levels : std::nullopt; }
    [[nodiscard]] bool canSetBrightness() override { return isPresent && settable; }
    void setBrightness(double level) override { brightnessSet.push_back(level); }
    void setIdleDim(double seconds) override { idleDimSet.push_back(seconds); }
    [[nodiscard]] Words words() const override { return {"none", "cannot set", "needs"}; }

    bool isPresent = true;
    bool settable = true;
    std::optional<Levels> levels = Levels{0.5, std::nullopt, std::nullopt, std::nullopt};
    std::vector<double> brightnessSet, idleDimSet;
};

} // namespace tarvona
