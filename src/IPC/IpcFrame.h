// IpcFrame: the messages between the daemon and its clients, one SOCK_SEQPACKET packet each.
//
// A request names its selector (the message's name, "statusWithReply:") and carries a request
// id chosen by the client and an opaque payload; a reply carries the id it answers and either a
// data block, no string, or a string. Before the daemon closes a connection on its own it may
// send one last frame saying why (id 0): `refused` with a short reason when it will not serve
// this peer, `idle` when the connection went unused too long (nothing it sent was read since).
// A connection that asked to follow the daemon's state also gets `changed` frames, unasked,
// carrying the id of the request that asked. The layout is in docs/ipc.md. Frames are at most
// `kMaxFrame` bytes; the decoders reject anything else (wrong magic, short header, bad selector
// length, a reply kind we do not know), and never read past the bytes they are given.
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvona::ipc {

inline constexpr size_t kMaxFrame = 64 * 1024;
inline constexpr size_t kMaxSelector = 64;

struct Request {
    uint32_t id = 0;
    std::string selector;
    std::string payload;
    bool operator==(const Request&) const = default;
};

struct Reply {
    enum class Kind : uint8_t { data = 0, noString = 1, string = 2, refused = 3, idle = 4, changed = 5 };
    uint32_t id = 0;
    Kind kind = Kind::data;
    std::string payload; // the data block or the string
    bool operator==(const Reply&) const = default;
};

// Encoders return absent when the frame would exceed kMaxFrame or the selector is unusable.
[[nodiscard]] std::optional<std::string> encode(const Request& r);
[[nodiscard]] std::optional<std::string> encode(const Reply& r);
[[nodiscard]] std::optional<Request> decodeRequest(std::string_view frame);
[[nodiscard]] std::optional<Reply> decodeReply(std::string_view frame);

} // namespace tarvona::ipc
