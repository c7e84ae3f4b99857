// What the fleet test needs around the real programs: starting them with their own logs and
// stopping them (TERM, then KILL, always reaped), a free local port, and plain HTTP GETs to
// their APIs. Test code only; one thread.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvona::testing {

// A program started for the test, stopped when the object goes.
class Program {
public:
    // The child gets this process's environment followed by `extraEnv`, reads stdin from
    // /dev/null, and appends both stdout and stderr to `log`. If the spawn fails, `pid_` stays -1,
    // so started() is false and stop() does nothing.
    Program(const std::vector<std::string>& argv, const std::filesystem::path& log, const std::vector<std::string>& extraEnv = {})
        : log_(log)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // These pointers refer into `argv` and `env`, which outlive the spawn call.
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Stderr is duplicated from the already opened stdout, so both streams go to the same log
        // file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Copying is disabled because two copies would stop and reap the same pid.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    // Still running (not exited since it was started).
    [[nodiscard]] bool running()
    {
        // Reaps without blocking. On exit it stores the exit code, or 128 plus the signal number
        // (SIGTERM, 15, gives 143), and forgets the pid, so later calls return false without
        // waiting again.
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Waits for the program to end by itself; its exit status, or absent after `limit`.
    [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds limit)
    {
        // Polls running() every 20 ms. It returns empty if the program is still running once
        // `limit` has passed, and -1 if it was never started.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running()) {
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exitStatus_;
    }
    void stop()
    {
        // Sends SIGTERM and allows ten seconds for the program to exit. After that it sends
        // SIGKILL and waits for the child, so the child is always reaped.
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        if (!wait(std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    // Reads the whole file on each call; it returns an empty string if the file does not exist.
    [[nodiscard]] std::string log() const
    {
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// A port nobody listens on right now (the kernel's choice for an ephemeral bind).
inline int freePort()
{
    // Binding loopback with port 0 (the struct is zeroed) lets the kernel pick a port. The socket
    // is closed before returning, so the port is unused when the caller gets it. The result is -1
    // if bind or getsockname fails.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

struct HttpReply {
    // A default reply has status 0, which never equals 200, so it can stand in when no reply came.
    int status = 0;
    std::string body;
};

// GET http://127.0.0.1:port/target with HTTP/1.0 (the server closes after its answer); absent
// when nothing answers within `limit`.
inline std::optional<HttpReply> httpGet(int port, const std::string& target,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return std::nullopt;
    }
    // HTTP/1.0 makes the server close the connection after its answer, so the reply ends at end of
    // stream.
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(s);
        return std::nullopt;
    }
    std::string response;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is recomputed each round, so `limit` bounds the whole exchange, not each
        // read. A timeout discards anything already received.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{s, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            ::close(s);
            return std::nullopt;
        }
        char chunk[8192];
        const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
        // A return of zero means the server has closed the connection, which ends the reply.
        if (n <= 0) break;
        response.append(chunk, static_cast<size_t>(n));
    }
    ::close(s);
    // The status is the number after the first space: "HTTP/1.0 200 OK" gives atoi("200 OK") =
    // 200. The body is everything after the first blank line, with no handling of Content-Length
    // or chunking.
    const size_t space = response.find(' ');
    const size_t bodyAt = response.find("\r\n\r\n");
    if (space == std::string::npos || bodyAt == std::string::npos) return std::nullopt;
    return HttpReply{std::atoi(response.c_str() + space + 1), response.substr(bodyAt + 4)};
}

inline std::string urlEncode(const std::string& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Letters, digits and - _ . ~ are kept as they are; every other byte becomes %XX in
        // uppercase hex. For example, '{' is 123: 123 >> 4 = 7 and 123 & 15 = 11, giving "%7B".
        // The loop variable is unsigned char so isalnum never receives a negative value.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace tarvona::testing
