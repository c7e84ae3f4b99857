// ProcessQuit: asking one checked process to quit (SIGTERM), on the machine the command runs on.
//
// `quit` takes the facts the rules were checked on and acts only on that very incarnation: the
// machine's ProcessSignaller takes hold of the process (a pidfd on Linux), the process is read
// again from its /proc, and the signal goes only when the start time is the one checked and the
// rules still allow it, so a pid reused in between is never signalled. Failures come back as a
// text. Not thread-safe; one owner.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/ProcessSignaller.h"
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

// The processes the machine's signaller reaches.
[[nodiscard]] std::unique_ptr<ProcessQuitter> processQuitter(std::unique_ptr<ProcessSignaller> signaller);

} // namespace tarvona::live
