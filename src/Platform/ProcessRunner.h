// ProcessRunner: runs a program by path, without a shell, and collects what it prints.
//
// Used for the system tools the product calls (pmset, system_profiler, their Linux
// stand-ins). Arguments go straight to execve, so nothing in them is interpreted. The child
// gets /dev/null as standard input (and as standard error unless asked to keep it); standard
// output is captured up to a size bound; on time-out
// the child is killed with SIGKILL and always reaped, so no zombie is left behind. The child
// starts with no signal blocked and every signal at its default action, whatever the caller
// blocks or ignores.
// Thread-safe: no shared state (a caller must not also reap arbitrary children with wait(-1)).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarvona {

struct ProcessResult {
    // Exit status when the program exited normally; absent when killed by a signal or not run.
    std::optional<int> exitStatus;
    std::optional<int> signal;
    bool timedOut = false;
    bool launched = false;     // false: the program could not be started (see error)
    std::string output;        // standard output, possibly cut at the bound or by the time-out
    std::string error;         // why it could not be started
    [[nodiscard]] bool succeeded() const { return exitStatus && *exitStatus == 0; }
};

struct ProcessRunner {
    // Runs `path` with `args` (argv[1...]); waits at most `timeout`.
    [[nodiscard]] static ProcessResult run(const std::string& path, const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout,
                                           size_t maxOutputBytes = 4 << 20,
                                           bool keepStandardError = false);
};

} // namespace tarvona
