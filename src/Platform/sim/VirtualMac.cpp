/*
 * Talks to a virtual Mac through a Unix seqpacket socket under its root. Each exchange opens a
 * fresh connection, sends one packet, reads one answer packet and then closes. request() layers
 * JSON and the {"ok", "error"} envelope over exchange(), which joins connect() and receive().
 * Every failure becomes a text, from socket errors up to the machine's own error string.
 */
#include "Platform/sim/VirtualMac.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvona {

std::filesystem::path VirtualMac::socketPath(const std::filesystem::path& root) { return root / ".vmac/machine.sock"; }

std::filesystem::path VirtualMac::hidRegistryPath(const std::filesystem::path& root)
{
    return root / ".vmac/registry/AppleDeviceManagementHIDEventService.plist";
}

std::optional<std::filesystem::path> VirtualMac::rootFromEnvironment()
{
    const char* r = std::getenv("TARVONA_VMAC_ROOT");
    // An unset or empty variable means there is no virtual Mac.
    if (!r || !*r) return std::nullopt;
    return std::filesystem::path(r);
}

std::expected<UniqueFd, std::string> VirtualMac::connect(const std::filesystem::path& root, std::chrono::milliseconds timeout)
{
    const std::string path = socketPath(root).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries, so one recv returns one whole answer.
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    timeval tv{};
    // The milliseconds are split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    // These values bound each send and receive.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        return std::unexpected("no virtual Mac at " + root.string() + " (" + std::strerror(e) + ")");
    }
    return fd;
}

std::expected<std::string, std::string> VirtualMac::receive(int fd)
{
    for (;;) {
        char probe;
        // On Linux, MSG_PEEK with MSG_TRUNC returns the full packet length without consuming the
        // packet, so the buffer can be sized exactly.
        const ssize_t size = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC);
        if (size < 0 && errno == EINTR) continue;
        // EAGAIN is what the receive time-out produces, so it is reported as no answer in time.
        if (size < 0) return std::unexpected(errno == EAGAIN ? std::string("the virtual Mac did not answer in time")
                                                             : std::string("receive: ") + std::strerror(errno));
        if (size == 0) return std::unexpected(std::string("the virtual Mac closed the connection"));
        // The size is checked before the buffer is allocated, so an oversized packet is never read
        // in.
        if (static_cast<size_t>(size) > maxPacket) return std::unexpected(std::string("answer too large"));
        std::string buf(static_cast<size_t>(size), '\0');
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        // An interrupted read goes back to peeking the same packet again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::string("receive: ") + std::strerror(errno));
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
}

std::expected<std::string, std::string> VirtualMac::exchange(const std::filesystem::path& root, std::string_view packet,
                                                             std::chrono::milliseconds timeout)
{
    auto fd = connect(root, timeout);
    if (!fd) return std::unexpected(fd.error());
    std::expected<std::string, std::string> answer;
    // MSG_NOSIGNAL makes a closed peer fail with an error instead of raising SIGPIPE. A partial
    // send counts as a failure.
    if (::send(fd->get(), packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
        answer = std::unexpected(std::string("send: ") + std::strerror(errno));
    else
        answer = receive(fd->get());
    // The socket is closed when fd goes out of scope.
    return answer;
}

std::expected<json::Json, std::string> VirtualMac::request(const std::filesystem::path& root, const json::Json& message,
                                                           std::chrono::milliseconds timeout)
{
    auto bytes = exchange(root, json::dump(message), timeout);
    if (!bytes) return std::unexpected(bytes.error());
    // The parse is bounded by the same maxPacket limit as the packet.
    auto j = json::parse(*bytes, maxPacket);
    if (!j || !j->is_object()) return std::unexpected(std::string("the virtual Mac sent a malformed answer"));
    // An "ok" that is missing or false fails the request with the machine's "error" text, or with
    // "request failed" when there is no such string.
    if (!j->value("ok", false)) {
        auto it = j->find("error");
        return std::unexpected(it != j->end() && it->is_string() ? it->get<std::string>() : std::string("request failed"));
    }
    return std::move(*j);
}

} // namespace tarvona
