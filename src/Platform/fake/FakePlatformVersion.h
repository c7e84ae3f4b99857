// FakePlatformVersion: reports whatever version the test sets.
#pragma once

#include "Platform/PlatformVersion.h"

namespace tarvona {

class FakePlatformVersion final : public PlatformVersion {
public:
    explicit FakePlatformVersion(OperatingSystemVersion v) : version(v) {}
    OperatingSystemVersion version;
    [[nodiscard]] OperatingSystemVersion current() const override { return version; }
};

} // namespace tarvona
