// VirtualMacPowerUIClient: the virtual Mac's charge-limit client. Each operation is one
// request; an unreachable machine, or one told to fail the client, makes it fail.
// make() gives no client when the machine says it has none. Not thread-safe.
#pragma once

#include <filesystem>
#include <memory>

#include "Platform/PowerUIClient.h"
#include "Foundation/Json.h"

namespace tarvona {

class VirtualMacPowerUIClient final : public PowerUIClient {
public:
    [[nodiscard]] static std::unique_ptr<PowerUIClient> make(const std::filesystem::path& root);

    [[nodiscard]] std::optional<uint64_t> isMCLCurrentlyEnabled() override;
    [[nodiscard]] std::optional<uint8_t> getMCLLimit() override;
    [[nodiscard]] bool setMCLLimit(uint8_t percent) override;
    [[nodiscard]] bool enableMCL() override;
    [[nodiscard]] bool disableMCL() override;

private:
    explicit VirtualMacPowerUIClient(std::filesystem::path root) : root_(std::move(root)) {}
    [[nodiscard]] std::optional<json::Json> call(const char* name, std::optional<int> argument = std::nullopt);
    std::filesystem::path root_;
};

} // namespace tarvona
