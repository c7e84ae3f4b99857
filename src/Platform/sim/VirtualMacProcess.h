// VirtualMacProcess: a tarvona-vmac machine started for a test, a benchmark or a demo, in a
// fresh temporary root, and stopped (SIGTERM, reaped, root removed) when the object goes.
//
// start() returns once the machine answers requests, or the reason it did not (program
// missing, exited, no answer within 10 s). Move-only; one owner thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Foundation/Json.h"

namespace tarvona {

class VirtualMacProcess {
public:
    // Runs `program run --root <temp> <arguments...>`.
    [[nodiscard]] static std::expected<VirtualMacProcess, std::string> start(const std::filesystem::path& program,
                                                                             const std::vector<std::string>& arguments = {});
    VirtualMacProcess(VirtualMacProcess&& other) noexcept;
    VirtualMacProcess& operator=(VirtualMacProcess&& other) noexcept;
    VirtualMacProcess(const VirtualMacProcess&) = delete;
    VirtualMacProcess& operator=(const VirtualMacProcess&) = delete;
    ~VirtualMacProcess();

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // A request to the machine (the ops tarvona-vmac ctl sends); "ok" false becomes the error.
    [[nodiscard]] std::expected<json::Json, std::string> request(const json::Json& message) const;
    // The machine's state object (as `tarvona-vmac ctl state` prints it).
    [[nodiscard]] std::expected<json::Json, std::string> state() const;
    // SIGTERM and reap; returns the exit status (or -1). The root stays until destruction.
    int stop();

private:
    VirtualMacProcess(pid_t pid, std::filesystem::path root) : pid_(pid), root_(std::move(root)) {}
    void release();
    pid_t pid_ = -1;
    std::filesystem::path root_;
};

} // namespace tarvona
