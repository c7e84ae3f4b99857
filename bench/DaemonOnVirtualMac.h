// Starting the real cellwarden on a virtual Mac for the whole-process benchmarks: as root when
// we are, else as root inside a user namespace; its standard error goes to cellwarden.log in the
// machine's root. Returns the daemon's pid, or -1 when it could not be started.
// `DaemonOnVirtualMac::start` does the whole set-up the IPC benchmarks share: this program signed
// with the build's key (the daemon talks only to signed clients), a fresh virtual Mac, the daemon
// on it and its socket in place; the daemon is stopped when the session goes.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChargeControl/HelperClient.h"
#include "IPC/CodeSignature.h"
#include "Platform/Folders.h"
#include "Platform/sim/VirtualMacProcess.h"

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

struct DaemonOnVirtualMac {
    VirtualMacProcess vmac;
    pid_t daemon;
    std::filesystem::path socket;

    DaemonOnVirtualMac(VirtualMacProcess machine, pid_t pid, std::filesystem::path path)
        : vmac(std::move(machine)), daemon(pid), socket(std::move(path))
    {
    }
    DaemonOnVirtualMac(const DaemonOnVirtualMac&) = delete;
    DaemonOnVirtualMac& operator=(const DaemonOnVirtualMac&) = delete;
    DaemonOnVirtualMac(DaemonOnVirtualMac&& other) noexcept
        : vmac(std::move(other.vmac)), daemon(std::exchange(other.daemon, -1)), socket(std::move(other.socket))
    {
    }
    ~DaemonOnVirtualMac()
    {
        if (daemon <= 0) return;
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, nullptr, 0);
    }

    static std::expected<DaemonOnVirtualMac, std::string> start()
    {
        auto key = codesign::readSecretKey(std::string(TARVONA_BIN_DIR) + "/../signing/team.key");
        if (!key || !codesign::sign(std::filesystem::read_symlink("/proc/self/exe"), TARVONA_BUNDLE_PREFIX ".mac",
                                    TARVONA_TEAM_ID, *key))
            return std::unexpected("cannot sign this program with the build's key");
        auto machine = VirtualMacProcess::start(std::string(TARVONA_BIN_DIR) + "/tarvona-vmac", {"--percent", "60"});
        if (!machine) return std::unexpected(machine.error());
        const std::filesystem::path root = machine->root();
        DaemonOnVirtualMac session(std::move(*machine), startDaemon(root), HelperClient::socketPath(Folders::virtualMac(root)));
        for (int i = 0; i < 200 && !std::filesystem::exists(session.socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return session;
    }
};

} // namespace tarvona::bench
