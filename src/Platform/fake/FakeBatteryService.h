// FakeBatteryService: a battery for tests that answers with whatever it holds: a reading, or a
// failure (no battery, or a code). Counts reads.
#pragma once

#include "Platform/BatteryService.h"

namespace tarvona {

class FakeBatteryService final : public BatteryService {
public:
    std::expected<BatterySnapshot, Failure> answer = BatterySnapshot{};
    mutable int reads = 0;

    [[nodiscard]] std::expected<BatterySnapshot, Failure> read() const override
    {
        ++reads;
        return answer;
    }
};

} // namespace tarvona
