#include "Platform/linux/LinuxUrlOpener.h"

#include <cerrno>
#include <sys/wait.h>
#include <thread>

#include "Platform/ProcessRunner.h"

namespace tarvona {

LinuxUrlOpener::LinuxUrlOpener(std::string program, std::chrono::milliseconds timeout)
    : program_(std::move(program)), timeout_(timeout)
{
}

std::expected<void, UrlOpener::Error> LinuxUrlOpener::open(const std::string& url)
{
    const ProcessResult r = ProcessRunner::run(program_, {url}, timeout_, 64 << 10);
    if (!r.launched) return std::unexpected(Error::launchFailed);
    if (!r.succeeded()) return std::unexpected(Error::openFailed);
    return {};
}

std::expected<void, UrlOpener::Error> LinuxUrlOpener::handOver(const std::string& url)
{
    // Its output goes where ours does: a browser's complaints belong in the caller's journal.
    const auto pid = ProcessRunner::spawn(program_, {url}, {.inputFromNull = true, .errorToNull = false});
    if (!pid) return std::unexpected(Error::launchFailed);
    // Reaped by a thread of its own, so no zombie is left whatever loop (or none) the caller runs.
    std::thread([pid = *pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

} // namespace tarvona
