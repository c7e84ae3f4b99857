// FakeBatteryService: a battery service for tests that answers with whatever it holds: a
// property dictionary, or a failure (no battery, or an IOKit-style code). Counts reads.
#pragma once

#include "Platform/BatteryService.h"

namespace tarvona {

class FakeBatteryService final : public BatteryService {
public:
    std::expected<PropertyDictionary, Failure> answer = PropertyDictionary{};
    mutable int reads = 0;

    [[nodiscard]] std::expected<PropertyDictionary, Failure> properties() const override
    {
        ++reads;
        return answer;
    }
};

} // namespace tarvona
