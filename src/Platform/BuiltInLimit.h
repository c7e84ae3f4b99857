// BuiltInLimit: the charge limit the machine itself can hold, without the daemon cutting the
// adapter: on a Mac the system's own limit (its charging policy, 80 to 95 %), on Linux the
// kernel's charge_control_end_threshold.
//
// `held()` is what the machine holds at this moment. Where it is read `live` (the kernel's
// threshold), a configuration's `nativeHold` never stands in for it: the status says what is
// held, not what was asked. `hold` and `release` keep it in step with the configuration, with
// the failure in the machine's words: a limit the driver rounds or refuses is not held, and the
// text says what the driver keeps. `release` lifts it (a boost, a top-up or a calibration wants
// to charge past it); `putBack` gives back what the machine had before this product first
// changed it (the user turned the limit off; the package is removed). On a Mac the application
// keeps the limit in step (Machine::daemonKeepsBuiltInLimit says who) and there is nothing of
// the system's to put back.
//
// Backends: the virtual Mac (its charging-policy file and its limit client), Linux
// (LinuxBuiltInLimit), a fake for tests. Reads never fail. Not thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tarvona {

class BuiltInLimit {
public:
    virtual ~BuiltInLimit() = default;
    // The limit in percent the machine holds now; absent when none is in force or unreadable.
    [[nodiscard]] virtual std::optional<int64_t> held() = 0;
    // `held()` reads the machine as it is at this moment.
    [[nodiscard]] virtual bool live() const = 0;
    [[nodiscard]] virtual std::expected<void, std::string> hold(int64_t percent) = 0;
    // No limit: the battery may charge to 100 %.
    [[nodiscard]] virtual std::expected<void, std::string> release() = 0;
    // What the machine had before this product first changed it, written back; false when
    // nothing was remembered (nothing is written then).
    [[nodiscard]] virtual std::expected<bool, std::string> putBack() = 0;
};

} // namespace tarvona
