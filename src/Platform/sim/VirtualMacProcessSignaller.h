// VirtualMacProcessSignaller: asks a virtual Mac's process table to stop one of its simulated
// processes, after the caller's check against the machine's ROOT/proc (see ProcessSignaller).
// The machine's user is uid 501; system accounts are below 500; no simulated process is this
// program. Not thread-safe.
#pragma once

#include "Platform/ProcessSignaller.h"

namespace tarvona {

class VirtualMacProcessSignaller final : public ProcessSignaller {
public:
    explicit VirtualMacProcessSignaller(std::filesystem::path machineRoot) : root_(std::move(machineRoot)) {}
    [[nodiscard]] const std::filesystem::path& root() const override { return root_; }
    [[nodiscard]] Caller caller() const override { return Caller{501, 0, 500}; }
    [[nodiscard]] std::expected<void, std::string> terminate(int32_t pid, const Check& stillTheOne) override;

private:
    std::filesystem::path root_;
};

} // namespace tarvona
