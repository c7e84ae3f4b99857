// Machine: the machine a program runs on, as the backends of its platform seams.
//
// The one place that turns the folders of a run into backends. `forThisProcess()` chooses
// once: the virtual Mac when TARVONA_VMAC_ROOT is set, else this Linux machine, whose files lie
// under TARVONA_LINUX_ROOT ("/" unless set; tests point it at a fake tree). A program's main()
// makes one and hands it (or what it takes from it) down, as LevelDB's Env is passed in; no
// other code asks which kind of machine it is on. Whatever differs between machines is a
// backend, a capability or a word here.
//
// Each backend is made when it is asked for, so a command that never reads the battery opens
// nothing for it; `battery()` and `smc()` are made once and kept, the others belong to the
// caller. A backend that cannot be had is a null pointer (no SMC on Linux, no keyboard light
// client) or says why (`processSignaller`). Nothing here throws.
//
// Thread-safety: make and use it on one thread; the backends say what they allow.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/System/Conflicts.h"
#include "CSMC/SMCTransport.h"
#include "Platform/BatteryService.h"
#include "Platform/BuiltInLimit.h"
#include "Platform/ChangeAuthorizer.h"
#include "Platform/ChargeSwitch.h"
#include "Platform/Folders.h"
#include "Platform/HIDDeviceRegistry.h"
#include "Platform/KeyboardLight.h"
#include "Platform/LowPowerSwitch.h"
#include "Platform/Notifier.h"
#include "Platform/PlatformVersion.h"
#include "Platform/PowerEvents.h"
#include "Platform/PowerUIClient.h"
#include "Platform/ProcessSignaller.h"
#include "Platform/SystemStateSource.h"
#include "Platform/UrlOpener.h"
#include "Platform/Wording.h"

namespace tarvona {

class Machine {
public:
    // This process's machine, from the environment (TARVONA_VMAC_ROOT, TARVONA_LINUX_ROOT, the
    // user's folders). Only programs' main() call this.
    [[nodiscard]] static std::unique_ptr<Machine> forThisProcess();
    // The machine `folders` describe: the virtual Mac at `folders.vmacRoot` when set, else Linux
    // under `folders.linuxRoot` (tests).
    [[nodiscard]] static std::unique_ptr<Machine> forFolders(Folders folders);

    virtual ~Machine() = default;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    [[nodiscard]] const Folders& folders() const { return folders_; }

    // --- What it is ------------------------------------------------------------------------
    // Words for the user: "the virtual Mac" | "this machine".
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Whose words texts for the user are written in (a Mac's, or Linux's).
    [[nodiscard]] virtual Wording wording() const = 0;
    // The service manager that runs the daemon, for messages: "launchd daemon" | "systemd service".
    [[nodiscard]] virtual std::string_view daemonKind() const = 0;
    // The built-in charge limit, for messages: "the system's own charge limit" | "the
    // battery's charge threshold in sysfs".
    [[nodiscard]] virtual std::string_view builtInLimitName() const = 0;
    // What texts call the machine itself: "Mac" ("your Mac's power") | "computer".
    [[nodiscard]] virtual std::string_view noun() const = 0;
    // How the user starts the daemon here, as a sentence for messages that find it not running.
    [[nodiscard]] virtual std::string_view startDaemonHint() const = 0;
    // The command that starts recording the history here (the widget and the views say it
    // while there is none).
    [[nodiscard]] virtual std::string_view startRecorderCommand() const = 0;
    // Who brings the built-in limit in step with the configuration: the application (as on a
    // Mac), or the daemon (on Linux only root may write the kernel's threshold).
    [[nodiscard]] virtual bool daemonKeepsBuiltInLimit() const = 0;
    // Whether each user keeps a history of their own in their home, so that root exporting the
    // machine's figures reads the console user's (Linux); on the virtual Mac the one user's
    // history lies under the machine's root, whoever reads it.
    [[nodiscard]] virtual bool historyPerUser() const = 0;
    // Simulated seconds per real second (1 for a real machine, read once).
    [[nodiscard]] virtual double speed() = 0;
    // The file system the machine's processes, tools and files are under: ROOT/proc, ROOT/usr.
    [[nodiscard]] virtual const std::filesystem::path& root() const = 0;
    // The user's home as a path inside root().
    [[nodiscard]] virtual std::filesystem::path homeInsideRoot() const = 0;
    // The user's runtime folder ($XDG_RUNTIME_DIR), where the machine has one.
    [[nodiscard]] virtual std::optional<std::filesystem::path> userRuntime() const = 0;
    // The energy library to load for the energy readings; absent: none found.
    [[nodiscard]] virtual std::optional<std::filesystem::path> energyLibrary() const = 0;

    // --- Readings ----------------------------------------------------------------------------
    [[nodiscard]] virtual const BatteryService& battery() = 0;
    // The System Management Controller's transport; null where the machine has none.
    [[nodiscard]] virtual std::shared_ptr<SMCTransport> smc() = 0;
    // Where there is no SMC: the kernel's charge-control attributes of each battery, which stand
    // in for its keys. An attribute the driver does not offer has no value.
    struct ChargeAttributes {
        std::string battery;                // "BAT0"
        std::filesystem::path folder;       // its folder in sysfs
        std::vector<std::pair<std::string, std::optional<std::string>>> attributes; // name, value
        bool operator==(const ChargeAttributes&) const = default;
    };
    // Empty where the machine has an SMC, or no battery.
    [[nodiscard]] virtual std::vector<ChargeAttributes> chargeAttributes() = 0;
    // Where the batteries' folders are looked for (said when there is none).
    [[nodiscard]] virtual std::filesystem::path batteryFolder() const = 0;
    [[nodiscard]] virtual std::unique_ptr<SystemStateSource> systemState() = 0;
    [[nodiscard]] virtual std::unique_ptr<HIDDeviceRegistry> deviceRegistry() = 0;
    // Other charge-control tools installed here that would fight this one.
    [[nodiscard]] virtual std::vector<ConflictingTool> conflictingTools() = 0;
    [[nodiscard]] virtual std::unique_ptr<PlatformVersion> platformVersion() = 0;

    // --- Acting ------------------------------------------------------------------------------
    // The built-in charge limit's client, where the application keeps it in step; null otherwise.
    [[nodiscard]] virtual std::unique_ptr<PowerUIClient> chargeLimitClient() = 0;
    // The keyboard light (not present where there is none).
    [[nodiscard]] virtual std::unique_ptr<KeyboardLight> keyboardLight() = 0;
    [[nodiscard]] virtual std::unique_ptr<Notifier> notifier() = 0;
    [[nodiscard]] virtual std::unique_ptr<UrlOpener> urlOpener() = 0;
    // Signals to the machine's processes, or why they cannot be reached from here.
    [[nodiscard]] virtual std::expected<std::unique_ptr<ProcessSignaller>, std::string> processSignaller() = 0;

    // --- The daemon's ------------------------------------------------------------------------
    // Who may change the charge settings.
    [[nodiscard]] virtual std::shared_ptr<ChangeAuthorizer> changeAuthorizer() = 0;
    struct ChargeControls {
        std::unique_ptr<ChargeSwitch> chargeSwitch;
        std::unique_ptr<ChargeLight> light; // null: no charge light to keep dark
    };
    // The charge switch and light, or why there are none, for the log ("SMC unavailable: ...").
    [[nodiscard]] virtual std::expected<ChargeControls, std::string> chargeControls() = 0;
    // The machine's own charge limit; null where it has none.
    [[nodiscard]] virtual std::unique_ptr<BuiltInLimit> builtInLimit() = 0;
    [[nodiscard]] virtual std::unique_ptr<LowPowerSwitch> lowPowerSwitch() = 0;
    // Why the daemon has nothing to hold here, for the log, or absent: a machine without a
    // battery on Linux is said once and then left alone (a Mac's daemon runs and reports the
    // battery unreadable instead).
    [[nodiscard]] virtual std::optional<std::string> nothingToHold() = 0;

    // --- Events ------------------------------------------------------------------------------
    // Who holds back sleep while the subscriber gets ready for it, in the words the system
    // shows (logind lists them): "cellwarden", "restore charging before sleep".
    struct SleepDelay {
        std::string who, why;
    };
    struct Events {
        std::unique_ptr<PowerEvents> events; // absent when nothing could be subscribed to
        bool followsSleep = false;           // sleep messages arrive (and wait for allowSleep)
        std::vector<std::string> problems;   // one text per source that failed, for the log
    };
    // Power-source changes and the sleep / wake cycle. `notice` hears about a source that goes
    // away and comes back (may be empty).
    [[nodiscard]] virtual Events powerEvents(const SleepDelay& delay, std::function<void(const std::string&)> notice) = 0;

protected:
    explicit Machine(Folders folders) : folders_(std::move(folders)) {}

private:
    Folders folders_;
};

} // namespace tarvona
