// IOReportSampler: energy channels of the platform's energy library, sampled on request and
// returned as the change since the previous sample.
//
// The library is reached through the ior_* layer, which loads it by path once per process; where
// it is missing or incomplete `isAvailable()` is false and `make` gives no sampler, so callers go
// on without energy figures. Channel names used by the product: group "Energy Model", channels
// "GPU Energy" and "CPU Energy". Not thread-safe: one owner calls `next()`. The first construction
// in a process must not race with another (it loads the library).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ior_object; // the ior_* layer's objects (CIOReport/ioreport_abi.h)

namespace tarvona {

struct IOReportChannelDelta {
    struct State {
        std::string name;
        int64_t residency = 0;
        bool operator==(const State&) const = default;
    };

    std::string group;
    std::string subgroup;
    std::string name;
    std::string unit;
    std::optional<int64_t> value; // simple integer channels only
    std::vector<State> states;    // state channels only, in state-index order

    // `value` in joules by the unit label ("J", "mJ", "uJ"/"µJ", "nJ", white space trimmed);
    // absent for any other label or without a value.
    [[nodiscard]] std::optional<double> joules() const;
    bool operator==(const IOReportChannelDelta&) const = default;
};

class IOReportSampler {
public:
    struct Delta {
        std::vector<IOReportChannelDelta> channels;
        double seconds = 0;
    };

    // Whether the energy library could be loaded with every function it must export.
    [[nodiscard]] static bool isAvailable();
    // A sampler subscribed to the groups; null when the library is unavailable, the list is
    // empty, no group has channels, or the subscription cannot be made.
    [[nodiscard]] static std::unique_ptr<IOReportSampler> make(const std::vector<std::string>& groups);

    ~IOReportSampler();
    IOReportSampler(const IOReportSampler&) = delete;
    IOReportSampler& operator=(const IOReportSampler&) = delete;

    // The channels changed since the previous call and the seconds between the two samples
    // (a clock that counts through sleep); absent on the first call and when a sample or delta
    // cannot be taken.
    [[nodiscard]] std::optional<Delta> next();

    // The channels of a delta from the ior_* layer, in the library's order (empty for null or a
    // delta without a channel list). State channels list every state, a state the library
    // leaves unnamed under its index in decimal.
    [[nodiscard]] static std::vector<IOReportChannelDelta> decode(const ior_object* delta);

private:
    struct Impl;
    explicit IOReportSampler(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The joules of the first channel with this name, 0 when there is none or it has no joules.
[[nodiscard]] double channelJoules(const std::vector<IOReportChannelDelta>& channels, const std::string& name);

} // namespace tarvona
