// A system-state source whose answers a test sets directly. Not thread-safe: set it up, then
// read.
#pragma once

#include <map>

#include "Platform/SystemStateSource.h"

namespace tarvona {

class FakeSystemStateSource final : public SystemStateSource {
public:
    // Each accessor returns its field by value, so a caller that changes the result leaves the
    // test's setup as it was.
    [[nodiscard]] PropertyDictionary rootDomainProperties() const override { return rootDomain; }
    [[nodiscard]] std::vector<Display> activeDisplays() const override { return displays; }
    [[nodiscard]] std::optional<float> brightness(uint32_t display) const override
    {
        // Every query is recorded in order, including the ones that return nullopt, so a test can
        // check which displays were asked.
        brightnessAsked.push_back(display);
        const auto it = brightnessByDisplay.find(display);
        return it == brightnessByDisplay.end() ? std::nullopt : std::optional<float>(it->second);
    }
    [[nodiscard]] int64_t thermalState() const override { return thermal; }
    [[nodiscard]] bool lowPowerMode() const override { return lowPower; }
    [[nodiscard]] std::optional<std::vector<ProcessAssertions>> assertionsByProcess() const override { return assertions; }
    [[nodiscard]] std::optional<PropertyValue> windowList() const override { return windows; }

    PropertyDictionary rootDomain;
    std::vector<Display> displays;
    std::map<uint32_t, float> brightnessByDisplay; // a display missing here reports an error
    // Mutable so that the const brightness query can append to it.
    mutable std::vector<uint32_t> brightnessAsked;
    int64_t thermal = 0;
    bool lowPower = false;
    std::optional<std::vector<ProcessAssertions>> assertions;
    std::optional<PropertyValue> windows;
};

} // namespace tarvona
