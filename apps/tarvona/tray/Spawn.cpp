#include "tray/Spawn.h"

#include <csignal>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvona::desktop {

bool Spawner::spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                    std::function<void(std::optional<int>)> done)
{
    std::vector<char*> argv;
    const std::string path = program.string();
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int r = program.has_parent_path() ? posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ)
                                            : posix_spawnp(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (r != 0) return false;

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
