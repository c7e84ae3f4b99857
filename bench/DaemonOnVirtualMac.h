// Starting the real cellwarden on a virtual Mac for the whole-process benchmarks: as root when
// we are, else as root inside a user namespace; its standard error goes to cellwarden.log in the
// machine's root. Returns the daemon's pid, or -1 when it could not be started.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tarvona::bench {

inline pid_t startDaemon(const std::filesystem::path& root)
{
    std::vector<std::string> argv{std::string(TARVONA_BIN_DIR) + "/cellwarden"};
    if (::geteuid() != 0) argv.insert(argv.begin(), {"unshare", "--map-root-user"});
    const std::string env = "TARVONA_VMAC_ROOT=" + root.string();
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, (root / "cellwarden.log").c_str(), O_WRONLY | O_CREAT, 0644);
    pid_t pid = -1;
    ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

} // namespace tarvona::bench
