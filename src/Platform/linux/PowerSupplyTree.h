// PowerSupplyTree: the power_supply class of a Linux sysfs tree (ROOT/sys/class/power_supply),
// read as plain text attributes. The root is a parameter so tests lay out fake trees.
// Reads never fail: a missing attribute is absent. Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvona {

struct PowerSupplyTree {
    std::filesystem::path root = "/";

    [[nodiscard]] std::filesystem::path classDir() const { return root / "sys/class/power_supply"; }
    // Supplies by name, sorted.
    [[nodiscard]] std::vector<std::filesystem::path> supplies() const;
    // The system battery: the first "Battery" supply that is not a device's (scope=Device).
    [[nodiscard]] std::optional<std::filesystem::path> battery() const;
    // Mains and USB supplies (the adapter side).
    [[nodiscard]] std::vector<std::filesystem::path> adapters() const;

    [[nodiscard]] static std::optional<std::string> text(const std::filesystem::path& supply, const char* attribute);
    [[nodiscard]] static std::optional<int64_t> number(const std::filesystem::path& supply, const char* attribute);
    // The selected word of a choice attribute ("auto [force-discharge]" -> "force-discharge").
    [[nodiscard]] static std::optional<std::string> choice(const std::filesystem::path& supply, const char* attribute);
};

} // namespace tarvona
