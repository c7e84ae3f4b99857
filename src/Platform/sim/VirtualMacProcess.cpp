/*
 * Starts a tarvona-vmac child in a fresh temporary root and ties its life to a move-only owner.
 * start() spawns the program, then polls 500 times at 20 ms intervals (10 s) until waitpid shows
 * it exited or state() gets an answer. release(), run by the destructor and by move assignment,
 * stops and reaps the child and removes the root. stop() alone keeps the root. request() and
 * state() use VirtualMac::request with its default time-out.
 */
#include "Platform/sim/VirtualMacProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Platform/sim/VirtualMac.h"

extern char** environ;

namespace tarvona {

std::expected<VirtualMacProcess, std::string> VirtualMacProcess::start(const std::filesystem::path& program,
                                                                       const std::vector<std::string>& arguments)
{
    char pattern[] = "/tmp/tarvona-vmac-XXXXXX"; // short: the socket path must fit in sun_path
    // mkdtemp fills in XXXXXX in place, so pattern then holds the created directory.
    if (!::mkdtemp(pattern)) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
    const std::filesystem::path root = pattern;

    std::vector<std::string> args = {program.string(), "run", "--root", root.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings in args, so args must outlive posix_spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno, hence strerror(rc). The root is
    // removed here because no owner exists yet to remove it.
    if (const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        return std::unexpected("cannot start " + program.string() + ": " + std::strerror(rc));
    }
    // From here the owner holds pid and root. On the time-out return, its destructor sends
    // SIGTERM, reaps the child and removes the root.
    VirtualMacProcess machine(pid, root);
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The child is already reaped, so pid_ is cleared to keep release() from signalling or
            // waiting on it again. The root is still removed by the destructor.
            machine.pid_ = -1;
            // The status is -1 when the child ended by a signal rather than by exiting.
            return std::unexpected("tarvona-vmac exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        }
        if (machine.state()) return machine;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unexpected(std::string("tarvona-vmac did not answer within 10 s"));
}

VirtualMacProcess::VirtualMacProcess(VirtualMacProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), root_(std::move(other.root_))
{
    other.root_.clear();
}

VirtualMacProcess& VirtualMacProcess::operator=(VirtualMacProcess&& other) noexcept
{
    if (this != &other) {
        // The machine this object already owned is stopped and its root removed before the other's
        // is taken over.
        release();
        pid_ = std::exchange(other.pid_, -1);
        root_ = std::move(other.root_);
        other.root_.clear();
    }
    return *this;
}

VirtualMacProcess::~VirtualMacProcess() { release(); }

void VirtualMacProcess::release()
{
    (void)stop();
    // The root is empty after a move or an earlier release(), so nothing is removed twice.
    if (!root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }
}

int VirtualMacProcess::stop()
{
    // pid_ is -1 after a stop or a move, so each child is signalled and reaped once.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Blocks until the child has exited, retrying only when a signal interrupts the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::expected<json::Json, std::string> VirtualMacProcess::request(const json::Json& message) const
{
    return VirtualMac::request(root_, message);
}

std::expected<json::Json, std::string> VirtualMacProcess::state() const
{
    auto answer = request({{"op", "state"}});
    if (!answer) return std::unexpected(answer.error());
    return (*answer)["state"];
}

} // namespace tarvona
