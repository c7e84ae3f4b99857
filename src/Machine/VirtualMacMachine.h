// VirtualMacMachine: the backends of a virtual Mac (tarvona-vmac) at the folders' root, reached
// over its socket and its files; every path a Mac names lies under that root. See Machine.
#pragma once

#include <memory>
#include <optional>

#include "Machine/Machine.h"

namespace tarvona {

// The Machine backend for the virtual Mac. The texts it shows users and several fixed answers are
// given inline below. Each service that reaches the machine (battery, SMC, system state, devices,
// signals, charge controls) is its own override.
class VirtualMacMachine final : public Machine {
public:
    explicit VirtualMacMachine(Folders folders);
    ~VirtualMacMachine() override;

    // The texts below are string literals, so any view returned of them stays valid for the whole
    // program.
    [[nodiscard]] std::string_view name() const override { return "the virtual Mac"; }
    [[nodiscard]] Wording wording() const override { return Wording::mac; }
    [[nodiscard]] std::string_view daemonKind() const override { return "launchd daemon"; }
    [[nodiscard]] std::string_view builtInLimitName() const override { return "the system's own charge limit"; }
    // False: as on a Mac, the application, not the daemon, keeps the system's own limit in step
    // with the configuration.
    [[nodiscard]] bool daemonKeepsBuiltInLimit() const override { return false; }
    [[nodiscard]] std::string_view noun() const override { return "Mac"; }
    // The hint names TARVONA_VMAC_ROOT, the variable Folders::forThisProcess reads to choose the
    // virtual Mac layout.
    [[nodiscard]] std::string_view startDaemonHint() const override
    {
        return "Start cellwarden for this virtual Mac (as root, with TARVONA_VMAC_ROOT set).";
    }
    [[nodiscard]] std::string_view startRecorderCommand() const override { return "tarvona record"; }
    // False: this machine keeps one history, not one per user.
    [[nodiscard]] bool historyPerUser() const override { return false; }
    [[nodiscard]] double speed() override;
    [[nodiscard]] const std::filesystem::path& root() const override { return root_; }
    [[nodiscard]] std::filesystem::path homeInsideRoot() const override;
    // No per-user runtime folder is offered on this machine.
    [[nodiscard]] std::optional<std::filesystem::path> userRuntime() const override { return std::nullopt; }
    [[nodiscard]] std::optional<std::filesystem::path> energyLibrary() const override;

    [[nodiscard]] const BatteryService& battery() override;
    [[nodiscard]] std::shared_ptr<SMCTransport> smc() override;
    // Empty: the virtual Mac exposes no charge attributes.
    [[nodiscard]] std::vector<ChargeAttributes> chargeAttributes() override { return {}; }
    // The battery's files sit directly at the machine's root, the same path root() returns.
    [[nodiscard]] std::filesystem::path batteryFolder() const override { return root_; }
    [[nodiscard]] std::unique_ptr<SystemStateSource> systemState() override;
    [[nodiscard]] std::unique_ptr<HIDDeviceRegistry> deviceRegistry() override;
    [[nodiscard]] std::vector<ConflictingTool> conflictingTools() override;
    [[nodiscard]] std::unique_ptr<PlatformVersion> platformVersion() override;

    [[nodiscard]] std::unique_ptr<PowerUIClient> chargeLimitClient() override;
    [[nodiscard]] std::unique_ptr<KeyboardLight> keyboardLight() override;
    [[nodiscard]] std::unique_ptr<Notifier> notifier() override;
    [[nodiscard]] std::unique_ptr<UrlOpener> urlOpener() override;
    [[nodiscard]] std::expected<std::unique_ptr<ProcessSignaller>, std::string> processSignaller() override;
    [[nodiscard]] std::shared_ptr<ChangeAuthorizer> changeAuthorizer() override;
    [[nodiscard]] std::expected<ChargeControls, std::string> chargeControls() override;
    [[nodiscard]] std::unique_ptr<BuiltInLimit> builtInLimit() override;
    [[nodiscard]] std::unique_ptr<LowPowerSwitch> lowPowerSwitch() override;
    [[nodiscard]] std::optional<std::string> nothingToHold() override { return std::nullopt; }

    [[nodiscard]] Events powerEvents(const SleepDelay& delay, std::function<void(const std::string&)> notice) override;

private:
    std::filesystem::path root_;
    std::optional<double> speed_;
    std::unique_ptr<BatteryService> battery_;
    // As a shared pointer, the transport stays alive for every holder of a copy, not only for this
    // machine.
    std::shared_ptr<SMCTransport> smc_;
};

} // namespace tarvona
