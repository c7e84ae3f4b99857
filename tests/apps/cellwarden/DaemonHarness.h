// Runs the real programs for the daemon's integration tests: a virtual Mac, cellwarden on it
// (as root, or as root in a user namespace when the tests are not root), and signed clients.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Json.h"
#include "Platform/sim/VirtualMacProcess.h"

namespace tarvona::testing {

// The programs of this build.
std::filesystem::path binary(const std::string& name);
// Signs this test program as the main application, so it may talk to the daemon.
void signThisProgram();

class Daemon {
public:
    // Starts `program` (default: the built cellwarden) on the machine at `root`; returns once the
    // daemon logged its start and its socket exists, or fails the test.
    Daemon(const std::filesystem::path& root, std::filesystem::path program = {});
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    [[nodiscard]] std::string log() const;
    // Waits until the log contains `text`; false after `timeout`.
    [[nodiscard]] bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const;
    void signal(int signo) const;
    // The exit status once the daemon exits within `timeout`; absent otherwise.
    [[nodiscard]] std::optional<int> waitExit(std::chrono::milliseconds timeout);
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    std::filesystem::path logPath_;
    pid_t pid_ = -1;
};

// The machine's state, and one SMC key's bytes in hex ("08").
json::Json state(const VirtualMacProcess& vmac);
std::string key(const VirtualMacProcess& vmac, const std::string& name);
// Polls `condition` on the machine's state every 20 ms; false after `timeout`.
template <class F> bool waitFor(const VirtualMacProcess& vmac, F condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition(state(vmac))) return true;
        ::usleep(20000);
    }
    return false;
}

struct RunResult {
    int status = -1;
    std::string output; // standard output and error
};
// Runs a program with TARVONA_VMAC_ROOT set to `root`.
RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& root);

} // namespace tarvona::testing
