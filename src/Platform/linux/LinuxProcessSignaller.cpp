/*
 * Sends SIGTERM through a pidfd, in a fixed order: open the pid, run the caller's check, then
 * signal that pidfd. A pid reused after the check therefore never receives the signal.
 */
#include "Platform/linux/LinuxProcessSignaller.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

ProcessSignaller::Caller LinuxProcessSignaller::caller() const
{
    // The caller is this process's own uid and pid.
    return Caller{static_cast<uint32_t>(::getuid()), static_cast<int32_t>(::getpid()), 1000};
}

std::expected<void, std::string> LinuxProcessSignaller::terminate(int32_t pid, const Check& stillTheOne)
{
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) {
        // ESRCH here means no process has this pid.
        if (errno == ESRCH) return std::unexpected("pid " + std::to_string(pid) + " has already exited");
        return std::unexpected("cannot open pid " + std::to_string(pid) + ": " + std::strerror(errno));
    }
    // From here the pidfd holds this incarnation: what /proc shows now is what gets the signal.
    if (auto ok = stillTheOne(); !ok) return ok;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0) {
        // ESRCH now means the process exited after the check passed.
        if (errno == ESRCH) return std::unexpected("pid " + std::to_string(pid) + " has already exited");
        return std::unexpected("cannot signal pid " + std::to_string(pid) + ": " + std::strerror(errno));
    }
    return {};
}

} // namespace tarvona
