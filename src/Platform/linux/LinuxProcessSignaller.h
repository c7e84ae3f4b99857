// LinuxProcessSignaller: SIGTERM to one of this kernel's processes through a pidfd, so the
// process checked is the one signalled (see ProcessSignaller). Reads /proc under "/" only:
// signals reach this kernel's own processes. Not thread-safe.
#pragma once

#include "Platform/ProcessSignaller.h"

namespace tarvona {

class LinuxProcessSignaller final : public ProcessSignaller {
public:
    [[nodiscard]] const std::filesystem::path& root() const override { return root_; }
    [[nodiscard]] Caller caller() const override;
    [[nodiscard]] std::expected<void, std::string> terminate(int32_t pid, const Check& stillTheOne) override;

private:
    std::filesystem::path root_ = "/";
};

} // namespace tarvona
