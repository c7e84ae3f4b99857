// SimPlatformVersion: the virtual Mac's system version, read once from
// <machine root>/System/Library/CoreServices/SystemVersion.plist (ProductVersion), where a Mac
// keeps it. A machine without the file, or with an unreadable one, reports 26.0.0, the level
// the virtual Mac models by default.
#pragma once

#include <filesystem>

#include "Platform/PlatformVersion.h"

namespace tarvona {

class SimPlatformVersion final : public PlatformVersion {
public:
    static constexpr OperatingSystemVersion kDefault{26, 0, 0};
    explicit SimPlatformVersion(const std::filesystem::path& machineRoot);
    [[nodiscard]] static std::filesystem::path versionFile(const std::filesystem::path& machineRoot);
    [[nodiscard]] OperatingSystemVersion current() const override { return version_; }

private:
    OperatingSystemVersion version_ = kDefault;
};

} // namespace tarvona
