// ProcessQuit: asking one checked process to quit (SIGTERM), on the machine the command runs on.
//
// `quit` takes the facts the rules were checked on and acts only on that very incarnation: on
// Linux it opens a pidfd for the pid, reads the process again from /proc, and signals through
// the pidfd only when the start time is the one checked and the rules still allow it, so a pid
// reused in between is never signalled. On the virtual Mac the machine's own process table is
// asked to stop the pid after the same re-check under its root. Failures come back as a text.
// Not thread-safe; one owner.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "live/QuitRules.h"

namespace tarvona::live {

class ProcessQuitter {
public:
    virtual ~ProcessQuitter() = default;
    [[nodiscard]] virtual std::expected<void, std::string> quit(const ProcessFacts& checked) = 0;
    // Where the processes are read (ROOT/proc) and who counts as the caller there.
    [[nodiscard]] virtual const std::filesystem::path& root() const = 0;
    [[nodiscard]] virtual Caller caller() const = 0;
};

// This kernel's processes, read under "/".
[[nodiscard]] std::unique_ptr<ProcessQuitter> linuxProcessQuitter();
// The virtual Mac's simulated processes; its user is uid 501, system accounts below 500.
[[nodiscard]] std::unique_ptr<ProcessQuitter> virtualMacProcessQuitter(const std::filesystem::path& machineRoot);

} // namespace tarvona::live
