#include "Platform/linux/LinuxUrlOpener.h"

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

} // namespace tarvona
