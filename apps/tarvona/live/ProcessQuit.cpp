#include "live/ProcessQuit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona::live {

namespace {

// The process read again must be the one checked, and still allowed.
std::expected<void, std::string> recheck(const std::filesystem::path& root, const ProcessFacts& checked, const Caller& caller)
{
    const auto now = readProcess(root, checked.pid);
    if (!now || now->startTime != checked.startTime)
        return std::unexpected("pid " + std::to_string(checked.pid) + " has already exited");
    if (auto why = quitRefusal(*now, caller)) return std::unexpected("pid " + std::to_string(checked.pid) + " is " + *why);
    return {};
}

class LinuxQuitter final : public ProcessQuitter {
public:
    std::expected<void, std::string> quit(const ProcessFacts& checked) override
    {
        const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, checked.pid, 0)));
        if (!pidfd) {
            if (errno == ESRCH) return std::unexpected("pid " + std::to_string(checked.pid) + " has already exited");
            return std::unexpected("cannot open pid " + std::to_string(checked.pid) + ": " + std::strerror(errno));
        }
        // From here the pidfd holds this incarnation: what /proc shows now is what gets the signal.
        if (auto ok = recheck(root_, checked, caller()); !ok) return ok;
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0) {
            if (errno == ESRCH) return std::unexpected("pid " + std::to_string(checked.pid) + " has already exited");
            return std::unexpected("cannot signal pid " + std::to_string(checked.pid) + ": " + std::strerror(errno));
        }
        return {};
    }
    const std::filesystem::path& root() const override { return root_; }
    Caller caller() const override { return Caller{static_cast<uint32_t>(::getuid()), static_cast<int32_t>(::getpid()), 1000}; }

private:
    std::filesystem::path root_ = "/";
};

class VirtualMacQuitter final : public ProcessQuitter {
public:
    explicit VirtualMacQuitter(std::filesystem::path root) : root_(std::move(root)) {}
    std::expected<void, std::string> quit(const ProcessFacts& checked) override
    {
        if (auto ok = recheck(root_, checked, caller()); !ok) return ok;
        auto answer = VirtualMac::request(root_, json::Json{{"op", "proc-stop"}, {"pid", checked.pid}}, std::chrono::seconds(5));
        if (!answer) return std::unexpected("the virtual Mac did not stop pid " + std::to_string(checked.pid) + ": " + answer.error());
        return {};
    }
    const std::filesystem::path& root() const override { return root_; }
    // The machine's user; no simulated process is this program.
    Caller caller() const override { return Caller{501, 0, 500}; }

private:
    std::filesystem::path root_;
};

} // namespace

std::unique_ptr<ProcessQuitter> linuxProcessQuitter() { return std::make_unique<LinuxQuitter>(); }

std::unique_ptr<ProcessQuitter> virtualMacProcessQuitter(const std::filesystem::path& machineRoot)
{
    return std::make_unique<VirtualMacQuitter>(machineRoot);
}

} // namespace tarvona::live
