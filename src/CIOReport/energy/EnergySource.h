// EnergySource: what one energy library reads. EnergyLibrary.cpp turns it into the fourteen
// IOReport functions of ioreport_abi.h; each library (vmac/, linux/, and test doubles) links
// that file with one implementation of the two functions below.
//
// Readings are cumulative: a sample keeps every counter's raw value, and the delta of two
// samples measures each counter on its own (counterDelta, so wraps and resets are handled per
// counter) before the channel's counters are summed and scaled to the channel's unit.
// Thread-safety: the functions may be called from any thread; implementations keep no mutable
// state beyond what they document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CIOReport/ioreport_abi.h"

namespace tarvona::energy {

// One hardware counter feeding a channel.
struct Counter {
    std::string id;     // stable between readings: the counter's file, or a fixed name
    uint64_t value = 0; // cumulative, in the counter's own unit
    uint64_t range = 0; // wraps to 0 after this value; 0: never wraps
};

struct StateReading {
    std::optional<std::string> name; // absent: the library gives no name
    int64_t residency = 0;           // cumulative
};

// One channel as read now.
struct Reading {
    std::string group;
    std::string subgroup;
    std::string name;
    std::string unit;
    int32_t format = IOR_FORMAT_SIMPLE;
    std::vector<Counter> counters; // simple channels: summed into the value
    uint64_t divisor = 1;          // counter units per channel unit (µJ counters for a "mJ" channel: 1000)
    std::vector<StateReading> states;
};

// The channels this library can offer now (values unused). Called when a group is looked up.
[[nodiscard]] std::vector<Reading> offeredChannels();

// Every channel's current reading; absent when the source cannot be read at all (the sample
// fails). A channel whose counters are all unreadable is left out.
[[nodiscard]] std::optional<std::vector<Reading>> readChannels();

} // namespace tarvona::energy
