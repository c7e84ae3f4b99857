// VirtualMacBuiltInLimit: the system's own charge limit on a virtual Mac, as a Mac's daemon sees
// it: the limit in force is the lowest live policy in the power manager's charging-policy file
// (NativeChargeLimit, under the machine's root), read when asked but not live: the configuration's
// `nativeHold` stands in for it while the adapter is cut. Holding and releasing go through the
// machine's charge-limit client (AppleChargeLimit); on a Mac the application does that, so the
// daemon leaves them alone. There is nothing of the system's to put back. Not thread-safe.
#pragma once

#include "Platform/BuiltInLimit.h"
#include "Platform/Folders.h"

namespace tarvona {

class VirtualMacBuiltInLimit final : public BuiltInLimit {
public:
    explicit VirtualMacBuiltInLimit(Folders folders) : folders_(std::move(folders)) {}

    [[nodiscard]] std::optional<int64_t> held() override;
    [[nodiscard]] bool live() const override { return false; }
    [[nodiscard]] std::expected<void, std::string> hold(int64_t percent) override;
    [[nodiscard]] std::expected<void, std::string> release() override;
    [[nodiscard]] std::expected<bool, std::string> putBack() override { return false; }

private:
    Folders folders_;
};

} // namespace tarvona
