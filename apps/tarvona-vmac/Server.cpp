/*
 * Runs one machine's single-threaded service loop on a Unix seqpacket socket. listen refuses to
 * start when another machine answers at the path, binds the socket and routes SIGTERM and SIGINT
 * to a signalfd. run polls the signal fd, the listener and every client, ticks the machine by the
 * elapsed monotonic time on each pass, and hands each packet to serve. A sleep request opens a
 * PendingSleep that collects acknowledgements from the subscribers of that moment; finishSleep
 * closes it when all have answered, at the deadline, or when a wake arrives first.
 */
#include "Server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "Foundation/Date.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

constexpr double kSleepAckTimeout = 5.0; // seconds of wall time, whatever the speed-up

double monotonic()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

Server::~Server()
{
    // Clients are closed first. The socket file is unlinked only when this server holds a
    // listening socket, so a failed listen never removes another machine's socket.
    clients_.clear();
    if (listenFd_) {
        listenFd_.reset();
        ::unlink(path_.c_str());
    }
    signalFd_.reset();
}

std::optional<std::string> Server::listen()
{
    const std::string path = path_.string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return "socket path too long (" + std::to_string(path.size()) + " bytes): " + path;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // A machine that answers within 500 ms at the root two directories above the socket means the
    // path is in use; only a socket that does not answer is removed as stale.
    if (auto probe = VirtualMac::connect(path_.parent_path().parent_path(), std::chrono::milliseconds(500))) {
        probe->reset();
        return "a virtual Mac is already running at " + path;
    }
    ::unlink(path.c_str()); // a socket left by a machine that is gone

    // The listener is non-blocking, so accept can drain it until nothing is pending.
    listenFd_.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listenFd_) return std::string("socket: ") + std::strerror(errno);
    if (::bind(listenFd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_.get(), 64) != 0) {
        const std::string e = std::strerror(errno);
        listenFd_.reset();
        return "cannot listen on " + path + ": " + e;
    }
    ::chmod(path.c_str(), 0666); // every user may read the machine; writes are checked per peer

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocking these signals stops their default termination and delivers them to the signalfd
    // that run polls; SIGPIPE is ignored so a vanished peer cannot kill the process.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signalFd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    std::signal(SIGPIPE, SIG_IGN);
    return std::nullopt;
}

int Server::run()
{
    double last = monotonic();
    (void)machine_.takePowerSourceChange();
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({signalFd_.get(), POLLIN, 0});
        fds.push_back({listenFd_.get(), POLLIN, 0});
        for (const auto& c : clients_) fds.push_back({c.fd.get(), POLLIN, 0});
        // The 100 ms timeout keeps the machine ticking and the sleep deadline checked while no
        // client speaks.
        const int n = ::poll(fds.data(), fds.size(), 100);
        if (n < 0 && errno != EINTR) return 1;

        const double now = monotonic();
        machine_.tick(now - last);
        last = now;

        if (fds[0].revents & POLLIN) return 0;
        if (fds[1].revents & POLLIN) accept();
        std::vector<int> gone;
        // Gone clients are dropped after this loop, because drop erases from clients_ while the
        // loop is still looking clients up in it.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd.get() == fds[i].fd; });
            if (it != clients_.end() && !serve(*it)) gone.push_back(it->fd.get());
        }
        for (int fd : gone) drop(fd);
        // A sleep completes when every awaited subscriber has acknowledged or at the deadline, and
        // counts as timed out only if some were still waiting.
        if (sleep_ && (sleep_->waiting.empty() || monotonic() >= sleep_->deadline)) finishSleep(!sleep_->waiting.empty());
        if (machine_.takePowerSourceChange()) broadcast({{"event", "powerSourceChanged"}});
    }
}

void Server::accept()
{
    for (;;) {
        UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        // Only a peer running as uid 0 is privileged; serve passes this flag with each SMC block.
        const bool root = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
        clients_.push_back({std::move(fd), root, false});
    }
}

// Sends without blocking and ignores the result, so a peer whose buffer is full loses the message.
void Server::reply(int fd, const std::string& bytes)
{
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Server::broadcast(const json::Json& event)
{
    const std::string bytes = json::dump(event);
    for (const auto& c : clients_)
        if (c.subscriber) reply(c.fd, bytes);
}

void Server::drop(int fd)
{
    // A dropped client no longer holds up a pending sleep, and its descriptor number is forgotten
    // so that finishSleep cannot reply to whatever reuses it.
    if (sleep_) {
        sleep_->waiting.erase(fd);
        if (sleep_->replyFd == fd) sleep_->replyFd = -1;
    }
    std::erase_if(clients_, [&](const Client& c) { return c.fd.get() == fd; }); // closes it
    machine_.subscribers = static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.subscriber; }));
}

bool Server::serve(Client& client)
{
    char probe;
    // Peeking with MSG_TRUNC gives the next packet's full length without consuming it. EAGAIN or
    // EINTR keeps the client, and 0 means the peer closed.
    const ssize_t size = ::recv(client.fd.get(), &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) return errno == EAGAIN || errno == EINTR;
    if (size == 0) return false;
    // An oversized packet is read into a buffer of maxPacket bytes, but MSG_TRUNC still reports
    // its full size: a packet of maxPacket + 1 bytes is consumed and refused.
    std::string packet(static_cast<size_t>(std::min<ssize_t>(size, VirtualMac::maxPacket)), '\0');
    const ssize_t got = ::recv(client.fd.get(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (got <= 0) return false;
    if (static_cast<size_t>(got) > VirtualMac::maxPacket) {
        reply(client.fd, R"({"ok":false,"error":"request too large"})");
        return true;
    }

    // The answer echoes the tag and request bytes 4 to 7, puts the return code at bytes 8 to 11
    // and the output block from byte 12. Only a packet of exactly smcRequestSize reaches the
    // machine.
    if (packet.size() >= 4 && std::memcmp(packet.data(), VirtualMac::smcTag, 4) == 0) {
        // A controller that receives a block of the wrong size refuses it as a bad argument.
        unsigned char answer[VirtualMac::smcReplySize] = {};
        std::memcpy(answer, VirtualMac::smcTag, 4);
        if (packet.size() >= 8) std::memcpy(answer + 4, packet.data() + 4, 4);
        csmc_return_t kr = CSMC_BAD_ARGUMENT;
        if (packet.size() == VirtualMac::smcRequestSize) {
            csmc_param_block in{}, out{};
            std::memcpy(&in, packet.data() + 8, sizeof in);
            kr = machine_.smc(in, out, client.privileged);
            std::memcpy(answer + 12, &out, sizeof out);
        }
        std::memcpy(answer + 8, &kr, 4);
        reply(client.fd, std::string(reinterpret_cast<const char*>(answer), sizeof answer));
        return true;
    }

    auto request = json::parse(packet, VirtualMac::maxPacket);
    if (!request || !request->is_object()) {
        reply(client.fd, R"({"ok":false,"error":"malformed request"})");
        return true;
    }
    const std::string op = request->value("op", std::string());
    if (op == "subscribe") {
        client.subscriber = true;
        machine_.subscribers = static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.subscriber; }));
        reply(client.fd, R"({"ok":true})");
    } else if (op == "ack") {
        // An ack for an unknown or stale id, from a client not awaited, or repeated, is ignored;
        // no ack gets a reply.
        const auto id = json::asInt(request->value("id", json::Json()));
        if (id && *id >= 0) acknowledge(client.fd.get(), static_cast<uint64_t>(*id));
    } else if (op == "sleep") {
        if (machine_.asleep()) reply(client.fd, R"({"ok":true,"alreadyAsleep":true})");
        else if (sleep_) reply(client.fd, R"({"ok":false,"error":"the machine is already going to sleep"})");
        else beginSleep(client.fd.get());
    } else if (op == "wake") {
        // A pending sleep is completed first, as timed out: the machine is then asleep, so the
        // wake is broadcast, and the sleeper gets its answer before that broadcast.
        if (sleep_) finishSleep(true);
        const bool wasAsleep = machine_.asleep();
        machine_.setAsleep(false);
        if (wasAsleep) broadcast({{"event", "systemHasPoweredOn"}});
        reply(client.fd, R"({"ok":true})");
    } else if (op == "battery") {
        auto props = machine_.batteryProperties();
        if (auto* d = std::get_if<PropertyDictionary>(&props)) reply(client.fd, PropertyList::serialize(*d, PropertyList::Format::binary));
        else reply(client.fd, json::dump(std::get<json::Json>(props)));
    } else if (auto energy = machine_.energy().handle(*request)) {
        reply(client.fd, json::dump(*energy));
    } else {
        reply(client.fd, json::dump(machine_.handle(*request)));
    }
    return true;
}

void Server::beginSleep(int replyFd)
{
    PendingSleep p;
    p.id = nextSleepId_++;
    p.deadline = monotonic() + kSleepAckTimeout;
    p.replyFd = replyFd;
    // Only the subscribers of this moment are awaited; with none, run finishes the sleep on its
    // next pass and it does not count as timed out.
    for (const auto& c : clients_)
        if (c.subscriber) p.waiting.insert(c.fd.get());
    Machine::SleepRecord record;
    record.id = p.id;
    record.requestedAt = Date::now().sinceReference();
    record.subscribers = static_cast<int>(p.waiting.size());
    // The record begins before the broadcast, so acknowledgements find it.
    machine_.beginSleep(record);
    sleep_ = p;
    broadcast({{"event", "systemWillSleep"}, {"id", p.id}});
}

void Server::acknowledge(int fd, uint64_t id)
{
    if (!sleep_ || sleep_->id != id || !sleep_->waiting.erase(fd)) return;
    if (auto* r = machine_.currentSleep()) r->acknowledgedAt.push_back(Date::now().sinceReference());
}

void Server::finishSleep(bool timedOut)
{
    if (!sleep_) return;
    auto* r = machine_.currentSleep();
    if (r) {
        r->timedOut = timedOut;
        r->sleptAt = Date::now().sinceReference();
    }
    machine_.setAsleep(true);
    // replyFd is -1 once the requesting client has been dropped, and then no answer is sent.
    if (sleep_->replyFd >= 0)
        reply(sleep_->replyFd, json::dump(json::Json{{"ok", true}, {"acknowledged", r ? r->acknowledgedAt.size() : 0},
                                                     {"subscribers", r ? r->subscribers : 0}, {"timedOut", timedOut}}));
    sleep_.reset();
}

} // namespace tarvona
