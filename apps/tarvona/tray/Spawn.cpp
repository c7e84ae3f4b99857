#include "tray/Spawn.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/ProcessRunner.h"

namespace tarvona::desktop {

bool Spawner::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::function<void(std::optional<int>)> done)
{
    // Its streams are ours (the tray's journal); a bare name is looked up on PATH.
    const auto started = ProcessRunner::spawn(program.string(), args,
                                              {.inputFromNull = false, .errorToNull = false, .searchPath = !program.has_parent_path()});
    if (!started) return false;
    const pid_t pid = *started;

    Child& c = children_.emplace_back();
    c.pid = pid;
    c.done = std::move(done);
    c.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    auto it = std::prev(children_.end());
    if (!c.pidfd) { // no pidfd (an old kernel): reap now, waiting, rather than leave a zombie
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (c.done) c.done(WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt);
        children_.erase(it);
        return true;
    }
    c.source = loop_.onReadable(c.pidfd.get(), [this, it](uint32_t) {
        int status = 0;
        if (::waitpid(it->pid, &status, WNOHANG) != it->pid) return;
        auto done = std::move(it->done);
        children_.erase(it);
        if (done) done(WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt);
    });
    return true;
}

std::filesystem::path siblingProgram(const std::string& name)
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / name;
        if (std::filesystem::is_regular_file(beside, ec)) return beside;
    }
    return name;
}

} // namespace tarvona::desktop
