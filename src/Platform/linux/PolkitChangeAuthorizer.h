// PolkitChangeAuthorizer: who may change the charge settings on Linux, the way power settings
// are decided there. Root always may. Anyone else is asked of polkit's authority on the system
// bus (CheckAuthorization for the action `org.tarvona.cellwarden.configure`, the subject being
// the peer process by pid, start time and uid, without user interaction); the shipped policy
// (packaging/polkit/) allows the user of the active local session and refuses the rest. When
// polkit cannot be asked (no bus, not running, no answer within the time-out) only root may.
// The console user is the user of seat0's active session (logind).
//
// Thread-safety: calls may come from several threads; the bus connection is used under a lock
// and made again when it breaks. A call blocks for at most the time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/ChangeAuthorizer.h"
#include "Platform/linux/SdBus.h"


namespace tarvona {

class PolkitChangeAuthorizer final : public ChangeAuthorizer {
public:
    static constexpr std::string_view actionId = "org.tarvona.cellwarden.configure";

    struct Options {
        std::string busAddress;           // empty: the system bus
        uint64_t timeoutMicroseconds = 2'000'000;
        std::filesystem::path procRoot = "/proc";
    };
    PolkitChangeAuthorizer() : PolkitChangeAuthorizer(Options{}) {}
    explicit PolkitChangeAuthorizer(Options options);
    ~PolkitChangeAuthorizer() override;
    PolkitChangeAuthorizer(const PolkitChangeAuthorizer&) = delete;
    PolkitChangeAuthorizer& operator=(const PolkitChangeAuthorizer&) = delete;

    [[nodiscard]] std::optional<std::string> refusal(const Requester& who) override;
    [[nodiscard]] std::optional<uid_t> consoleUser() override;

    // The process's start time in clock ticks since boot: field 22 of /proc/<pid>/stat, whose
    // second field (the command name in parentheses) may itself hold spaces and parentheses.
    [[nodiscard]] static std::optional<uint64_t> startTime(std::string_view statText);

private:
    Options options_;
    std::mutex lock_;
    UniqueBus bus_; // made on first use, again after it broke
};

} // namespace tarvona
