// Fakes of the daemon's charge controls for tests: a charge switch whose kind, state and
// failures a test sets (and whose writes it records), a built-in limit that holds what it is
// told to (or refuses with a given text), and a Low Power Mode switch that records its calls.
// Not thread-safe.
#pragma once

#include <vector>

#include "Platform/BuiltInLimit.h"
#include "Platform/ChargeSwitch.h"
#include "Platform/LowPowerSwitch.h"

namespace tarvona {

class FakeChargeSwitch final : public ChargeSwitch {
public:
    [[nodiscard]] std::optional<bool> isCut() override { return cutNow; }
    [[nodiscard]] std::expected<void, std::string> set(bool cut) override
    {
        writes.push_back(cut);
        if (failure) return std::unexpected(*failure);
        cutNow = cut;
        return {};
    }
    [[nodiscard]] Cut cut() override { return kind; }
    [[nodiscard]] std::optional<bool> adapterPresent() override { return adapter; }
    [[nodiscard]] std::optional<double> batteryTemperature(std::optional<double> reported) override { return reported; }
    [[nodiscard]] std::string restoredLine() const override { return "restored the fake switch"; }

    Cut kind = Cut::discharge;
    bool cutNow = false;
    std::optional<bool> adapter;
    std::optional<std::string> failure; // every write fails with this text
    std::vector<bool> writes;
};

class FakeBuiltInLimit final : public BuiltInLimit {
public:
    [[nodiscard]] std::optional<int64_t> held() override { return holding; }
    [[nodiscard]] bool live() const override { return isLive; }
    [[nodiscard]] std::expected<void, std::string> hold(int64_t percent) override
    {
        calls.push_back("hold " + std::to_string(percent));
        if (refusal) return std::unexpected(*refusal);
        holding = percent;
        return {};
    }
    [[nodiscard]] std::expected<void, std::string> release() override
    {
        calls.push_back("release");
        holding.reset();
        return {};
    }
    [[nodiscard]] std::expected<bool, std::string> putBack() override
    {
        calls.push_back("put back");
        if (!original) return false;
        holding = *original;
        original.reset();
        return true;
    }

    std::optional<int64_t> holding;
    bool isLive = true;
    std::optional<std::string> refusal; // hold fails with this text
    std::optional<std::optional<int64_t>> original; // what putBack gives back, when remembered
    std::vector<std::string> calls;
};

class FakeLowPowerSwitch final : public LowPowerSwitch {
public:
    [[nodiscard]] std::expected<void, std::string> set(bool on) override
    {
        calls.push_back(on);
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::vector<bool> calls;
    std::optional<std::string> failure;
};

} // namespace tarvona
