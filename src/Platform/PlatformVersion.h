// PlatformVersion: the operating-system version that decides which features a program offers
// (the widget's controls need 26.0.0 or later).
//
// Backends: the virtual Mac reads the machine's SystemVersion.plist (ProductVersion), as a Mac
// reports its version; Linux reports the product's own platform level, a fixed 26.0.0, because
// everything the controls need (xdg-open and the URL handler) exists there; the fake is set by
// the test. A reader never fails: a missing or unreadable version gives the backend's default.
// Thread-safe: immutable after construction.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tarvona {

struct OperatingSystemVersion {
    int major = 0, minor = 0, patch = 0;

    auto operator<=>(const OperatingSystemVersion&) const = default;
    // "26", "26.1", "26.1.2"; absent for anything else.
    [[nodiscard]] static std::optional<OperatingSystemVersion> parse(std::string_view text);
    [[nodiscard]] std::string text() const; // "26.0.0"
};

class PlatformVersion {
public:
    virtual ~PlatformVersion() = default;
    [[nodiscard]] virtual OperatingSystemVersion current() const = 0;
    [[nodiscard]] bool isAtLeast(OperatingSystemVersion v) const { return current() >= v; }
};

} // namespace tarvona
