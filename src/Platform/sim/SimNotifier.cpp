/*
 * Records each notification as one JSON line appended to the machine's notifications log, creating
 * the .vmac folder first. Errors carry the path involved and the system's reason.
 */
#include "Platform/sim/SimNotifier.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Foundation/Date.h"
#include "Foundation/FileDescriptor.h"
#include "Foundation/Json.h"

namespace tarvona {

std::filesystem::path SimNotifier::logFile(const std::filesystem::path& machineRoot)
{
    return machineRoot / ".vmac" / "notifications.log";
}

std::expected<void, std::string> SimNotifier::post(const Notification& n)
{
    const auto file = logFile(root_);
    std::error_code ec;
    // The error_code overload turns a failure into a message rather than an exception. A folder
    // that already exists is not an error.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("cannot make " + file.parent_path().string() + ": " + ec.message());
    // JSON escapes line breaks, so one notification is always one line.
    json::Json entry{{"at", Date::now().sinceUnix()}, {"id", n.id}, {"title", n.title}, {"body", n.body}};
    // The action object is added only when the notification has one.
    if (n.action) entry["action"] = json::Json{{"label", n.action->label}, {"arguments", n.action->arguments}};
    const std::string line = json::dump(entry) + "\n";
    // With O_APPEND each write lands at the current end even with other writers. O_CLOEXEC keeps
    // the descriptor out of child processes, and 0644 applies only when the file is created.
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected("cannot open " + file.string() + ": " + std::strerror(errno));
    ssize_t n2;
    // A write interrupted by a signal is retried.
    do n2 = ::write(fd.get(), line.data(), line.size());
    while (n2 < 0 && errno == EINTR);
    // errno is saved before the message is built, since building the string may change it.
    const int saved = errno;
    // A short write is reported as a failure.
    if (n2 != static_cast<ssize_t>(line.size())) return std::unexpected("cannot write " + file.string() + ": " + std::strerror(saved));
    return {};
}

} // namespace tarvona
