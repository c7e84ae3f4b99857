// LinuxPlatformVersion: the product's platform level on Linux, a fixed 26.0.0 (see
// PlatformVersion.h for why). Features gated on a platform version are all available here.
#pragma once

#include "Platform/PlatformVersion.h"

namespace tarvona {

class LinuxPlatformVersion final : public PlatformVersion {
public:
    static constexpr OperatingSystemVersion kLevel{26, 0, 0};
    [[nodiscard]] OperatingSystemVersion current() const override { return kLevel; }
};

} // namespace tarvona
