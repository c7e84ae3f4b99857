// NativeChargeLimit: the charge limit the system itself holds, read from the power manager's
// stored charging policies (a keyed archive inside a property list).
//
// Pure reading: `parse` takes the archive bytes, `current` a file path (the Mac path
// resolved through Folders by the caller). Malformed, truncated or missing input gives
// absent, never an error. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvona {

struct Folders;

struct NativeChargeLimit {
    int64_t limit = 0;      // percent
    std::string reason;     // the system's name for why, "unknown" when it gives none

    static constexpr const char* plistPath = "/Library/Preferences/com.apple.powerd.charging.plist";

    // The policy file at `path`: its "policies" data parsed as an archive.
    [[nodiscard]] static std::optional<NativeChargeLimit> current(const std::filesystem::path& path);
    // The policy file of this machine (under the virtual Mac's root there; absent on Linux).
    [[nodiscard]] static std::optional<NativeChargeLimit> current(const Folders& folders);
    // The lowest live "soclimit" among the archive's objects.
    [[nodiscard]] static std::optional<NativeChargeLimit> parse(std::string_view archive);

    bool operator==(const NativeChargeLimit&) const = default;
};

} // namespace tarvona
