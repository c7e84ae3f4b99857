/*
 * Reads the virtual Mac's battery for BatteryService over one kept connection. read() sends op
 * "battery" through ask(), which holds lock_ and either reuses the stored socket or connects
 * afresh. A binary property list answer becomes a snapshot through AppleSmartBattery, and a JSON
 * answer becomes a Failure. A failed send or receive drops the socket, so the next read starts a
 * new connection.
 */
#include "Platform/sim/VirtualMacBatteryService.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "Platform/sim/AppleSmartBattery.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

constexpr int32_t kGeneralError = static_cast<int32_t>(0xE00002BC);
constexpr auto kTimeout = std::chrono::seconds(5);

// A kept connection is usable while the machine has not closed it and nothing unasked waits on it.
bool stillUsable(int fd)
{
    char probe;
    ssize_t n;
    do n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

std::expected<std::string, std::string> VirtualMacBatteryService::ask(std::string_view packet) const
{
    std::lock_guard g(lock_);
    if (socket_ && !stillUsable(socket_.get())) socket_.reset();
    if (!socket_) {
        auto fd = VirtualMac::connect(root_, kTimeout);
        if (!fd) return std::unexpected(fd.error());
        socket_ = std::move(*fd);
    }
    ssize_t sent;
    do sent = ::send(socket_.get(), packet.data(), packet.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    // A short or failed send drops the connection, so a half-written request can never be answered
    // on the next read. errno is saved before reset() can change it.
    if (sent != static_cast<ssize_t>(packet.size())) {
        const int e = errno;
        socket_.reset();
        return std::unexpected(std::string("send: ") + std::strerror(e));
    }
    auto answer = VirtualMac::receive(socket_.get());
    if (!answer) socket_.reset();
    return answer;
}

std::expected<BatterySnapshot, BatteryService::Failure> VirtualMacBatteryService::read() const
{
    auto bytes = ask(R"({"op":"battery"})");
    // A machine that cannot be reached is reported like one that has no battery: Failure{true, 0}.
    if (!bytes) return std::unexpected(Failure{true, 0});
    if (bytes->starts_with("bplist")) {
        auto value = PropertyList::parse(*bytes);
        if (!value || !value->asDictionary()) return std::unexpected(Failure{false, 0});
        return AppleSmartBattery::parse(*value->asDictionary());
    }
    auto j = json::parse(*bytes);
    if (!j || !j->is_object()) return std::unexpected(Failure{false, kGeneralError});
    if (j->value("error", std::string()) == "noBattery") return std::unexpected(Failure{true, 0});
    // A missing "code", or one that is not an integer, falls back to kGeneralError.
    const auto code = json::asInt(j->value("code", json::Json(kGeneralError)));
    return std::unexpected(Failure{false, static_cast<int32_t>(code.value_or(kGeneralError))});
}

} // namespace tarvona
