// BatteryService: one reading of the battery and its adapter, as the machine reports it.
//
// The backend fills a plain record (BatterySnapshot: every field but `timestamp`, which is the
// caller's) and says when it cannot: a machine without a battery is a state (`noBattery`), not an
// error of the reader; a battery that exists but cannot be read gives its code. Backends: the
// virtual Mac (its battery service's property dictionary, parsed inside that backend), Linux
// (the power_supply class read into the record directly), a fake for tests.
//
// A backend may keep what it needs to read (a connection) for the life of the process; reads
// are not thread-safe unless the backend says so: one thread reads.
#pragma once

#include <cstdint>
#include <expected>

#include "Platform/BatterySnapshot.h"

namespace tarvona {

class BatteryService {
public:
    struct Failure {
        bool noBattery = false; // no battery at all
        int32_t code = 0;       // otherwise: why it could not be read
        bool operator==(const Failure&) const = default;
    };

    virtual ~BatteryService() = default;
    [[nodiscard]] virtual std::expected<BatterySnapshot, Failure> read() const = 0;
};

} // namespace tarvona
