// LinuxMachine: the backends of this Linux machine: sysfs, procfs and the tools under the
// folders' Linux root ("/" unless TARVONA_LINUX_ROOT names a test tree), logind, polkit,
// UPower and the notification service on the buses. See Machine.
#pragma once

#include <memory>
#include <optional>

#include "Machine/Machine.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

// Final: nothing derives from it. The fixed texts for messages are inline here, and the backends
// are made in the .cpp file.
class LinuxMachine final : public Machine {
public:
    // `runtime`: the user's $XDG_RUNTIME_DIR, when set. `writer`: how sysfs is written (tests
    // hand in a driver's rules).
    LinuxMachine(Folders folders, std::optional<std::filesystem::path> runtime, SysfsWriter writer = {});
    ~LinuxMachine() override;

    [[nodiscard]] std::string_view name() const override { return "this machine"; }
    [[nodiscard]] Wording wording() const override { return Wording::linuxMachine; }
    [[nodiscard]] std::string_view daemonKind() const override { return "systemd service"; }
    [[nodiscard]] std::string_view builtInLimitName() const override { return "the battery's charge threshold in sysfs"; }
    // True: the daemon writes the kernel's threshold itself, which is why chargeLimitClient
    // returns null.
    [[nodiscard]] bool daemonKeepsBuiltInLimit() const override { return true; }
    [[nodiscard]] std::string_view noun() const override { return "computer"; }
    [[nodiscard]] std::string_view startDaemonHint() const override
    {
        return "Start it with: sudo systemctl enable --now cellwarden.socket";
    }
    [[nodiscard]] std::string_view startRecorderCommand() const override
    {
        return "systemctl --user enable --now tarvona-record.service";
    }
    [[nodiscard]] bool historyPerUser() const override { return true; }
    // A real machine runs in real time, so this is always 1, unlike the virtual Mac, which asks
    // its simulator.
    [[nodiscard]] double speed() override { return 1; }
    // A reference into folders(), valid as long as the machine is; every backend in the .cpp file
    // is built on it.
    [[nodiscard]] const std::filesystem::path& root() const override { return folders().linuxRoot; }
    // Returned unchanged, whereas the virtual Mac makes the home relative to its own root.
    [[nodiscard]] std::filesystem::path homeInsideRoot() const override { return folders().home; }
    // Absent unless forThisProcess found an absolute XDG_RUNTIME_DIR; forFolders always leaves it
    // absent.
    [[nodiscard]] std::optional<std::filesystem::path> userRuntime() const override { return runtime_; }
    [[nodiscard]] std::optional<std::filesystem::path> energyLibrary() const override;

    [[nodiscard]] const BatteryService& battery() override;
    // Linux has no SMC, so this is always null and chargeAttributes stand in for its keys.
    [[nodiscard]] std::shared_ptr<SMCTransport> smc() override { return nullptr; }
    [[nodiscard]] std::vector<ChargeAttributes> chargeAttributes() override;
    [[nodiscard]] std::filesystem::path batteryFolder() const override;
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
    [[nodiscard]] std::optional<std::string> nothingToHold() override;

    [[nodiscard]] Events powerEvents(const SleepDelay& delay, std::function<void(const std::string&)> notice) override;

private:
    std::optional<std::filesystem::path> runtime_;
    // Default-constructed when none is passed; handed to each backend that writes sysfs.
    SysfsWriter writer_;
    // Null until battery() is first called.
    std::unique_ptr<BatteryService> battery_;
};

} // namespace tarvona
