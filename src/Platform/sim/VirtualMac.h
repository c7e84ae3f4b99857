// VirtualMac: where a virtual Mac (tarvona-vmac) keeps its files, and how a process talks to
// it. The machine is found through its root folder only: TARVONA_VMAC_ROOT for programs,
// an explicit root for tests.
//
// Wire protocol (one SOCK_SEQPACKET socket at ROOT/.vmac/machine.sock, one message per packet):
//   - SMC: "SMC1" + u32 sequence + the 80-byte parameter block; the answer is "SMC1" + the same
//     sequence + i32 IOKit-style return code + the 80-byte block.
//   - everything else: a JSON object with "op"; the answer is a JSON object with "ok" (and
//     "error" when false), except op "battery", answered with a binary property list of the
//     battery service's properties (or a JSON error).
//   - op "subscribe" turns the connection into an event stream of {"event": ...} objects;
//     will-sleep events carry an "id" that the subscriber acknowledges with {"op":"ack","id":N}.
// Functions here are thread-safe (no shared state); each request uses its own connection.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/FileDescriptor.h"
#include "Foundation/Json.h"

namespace tarvona {

struct VirtualMac {
    static constexpr char smcTag[4] = {'S', 'M', 'C', '1'};
    static constexpr size_t smcRequestSize = 4 + 4 + 80;
    static constexpr size_t smcReplySize = 4 + 4 + 4 + 80;
    static constexpr size_t maxPacket = 1 << 20;

    [[nodiscard]] static std::filesystem::path socketPath(const std::filesystem::path& root);
    [[nodiscard]] static std::filesystem::path hidRegistryPath(const std::filesystem::path& root);
    // TARVONA_VMAC_ROOT, when set and not empty.
    [[nodiscard]] static std::optional<std::filesystem::path> rootFromEnvironment();

    // A connected socket to the machine, or the reason there is none.
    [[nodiscard]] static std::expected<UniqueFd, std::string> connect(const std::filesystem::path& root,
                                                                      std::chrono::milliseconds timeout);
    // Sends one packet and waits for one answer.
    [[nodiscard]] static std::expected<std::string, std::string> exchange(const std::filesystem::path& root,
                                                                          std::string_view packet,
                                                                          std::chrono::milliseconds timeout);
    // A JSON request; the answer's "ok" false becomes its "error" text.
    [[nodiscard]] static std::expected<json::Json, std::string> request(const std::filesystem::path& root,
                                                                        const json::Json& message,
                                                                        std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // One whole packet from a socket (blocking, within the socket's time-out).
    [[nodiscard]] static std::expected<std::string, std::string> receive(int fd);
};

} // namespace tarvona
