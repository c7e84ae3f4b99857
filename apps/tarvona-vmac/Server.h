// Server: serves one Machine on its Unix socket until SIGTERM or SIGINT: SMC parameter
// blocks, JSON requests, the battery property list, and the event stream with the sleep
// handshake (a will-sleep waits for every subscriber's acknowledgement, at most 5 s).
// One thread, one poll loop; the physics advance with the wall clock between requests.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Foundation/FileDescriptor.h"
#include "Machine.h"

namespace tarvona {

class Server {
public:
    Server(Machine& machine, std::filesystem::path socketPath) : machine_(machine), path_(std::move(socketPath)) {}
    ~Server();
    // Binds the socket; an error text when another machine serves it or it cannot be made.
    [[nodiscard]] std::optional<std::string> listen();
    // Serves until SIGTERM / SIGINT; returns the exit status.
    int run();

private:
    struct Client {
        UniqueFd fd;
        bool privileged = false;
        bool subscriber = false;
    };
    struct PendingSleep {
        uint64_t id = 0;
        double deadline = 0;
        std::set<int> waiting;
        int replyFd = -1;
    };
    void accept();
    bool serve(Client& client); // false: the client is gone
    void reply(int fd, const std::string& bytes);
    void reply(const UniqueFd& fd, const std::string& bytes) { reply(fd.get(), bytes); }
    void broadcast(const json::Json& event);
    void beginSleep(int replyFd);
    void finishSleep(bool timedOut);
    void acknowledge(int fd, uint64_t id);
    void drop(int fd);

    Machine& machine_;
    std::filesystem::path path_;
    UniqueFd listenFd_;
    UniqueFd signalFd_;
    std::vector<Client> clients_;
    std::optional<PendingSleep> sleep_;
    uint64_t nextSleepId_ = 1;
};

} // namespace tarvona
