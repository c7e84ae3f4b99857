// ProcessSignaller: asking one process of this machine to quit (SIGTERM), acting only on the
// incarnation a caller has checked.
//
// `terminate` first takes hold of the process (on Linux a pidfd, so the pid cannot be reused
// under us), then runs the caller's `stillTheOne` check against what the machine shows now, and
// signals only when that check passes. Processes are read under `root()` (ROOT/proc), and
// `caller()` says who this program counts as there. Backends: Linux (this kernel's processes),
// the virtual Mac (its simulated process table, asked to stop the pid). Failures come back as a
// text. Not thread-safe; one owner.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvona {

class ProcessSignaller {
public:
    struct Caller {
        uint32_t uid = 0;
        int32_t pid = 0;             // 0: no process there is this program
        uint32_t firstUserUid = 1000; // accounts below this are the system's
    };
    using Check = std::function<std::expected<void, std::string>()>;

    virtual ~ProcessSignaller() = default;
    [[nodiscard]] virtual const std::filesystem::path& root() const = 0;
    [[nodiscard]] virtual Caller caller() const = 0;
    [[nodiscard]] virtual std::expected<void, std::string> terminate(int32_t pid, const Check& stillTheOne) = 0;
};

} // namespace tarvona
