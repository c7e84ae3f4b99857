// PrivateBus: a dbus-daemon of the test's own in a temporary folder, with a policy that lets
// anyone own any name, so tests can stand in for system services without touching the real bus.
//
// Failure: when dbus-daemon cannot be started, `address` stays empty (the test's own calls then
// fail and report it). `kill` ends the daemon at once (a bus that vanishes mid-test); the
// destructor does the same. Thread rules: one owner.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Foundation/FileDescriptor.h"
#include "support/TempFolder.h"

extern char** environ;

namespace tarvona::testing {

struct PrivateBus {
    const TempFolder folder; // removed after the daemon has gone
    const std::filesystem::path dir = folder.path();
    pid_t pid = -1;
    std::string address;

    PrivateBus()
    {
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir / "socket").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        const UniqueFd reader(out[0]);
        UniqueFd writer(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writer.get(), 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string config = "--config-file=" + (dir / "bus.conf").string();
        const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=3", nullptr};
        if (posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        writer.reset();
        for (char c; pid > 0;) {
            pollfd p{reader.get(), POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1 || ::read(reader.get(), &c, 1) != 1 || c == '\n') break;
            address += c;
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    void kill()
    {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~PrivateBus() { kill(); }
};

} // namespace tarvona::testing
