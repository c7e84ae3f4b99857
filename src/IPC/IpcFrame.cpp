/*
 * Turns requests and replies into byte frames and back. A request frame is a 4-byte magic, a
 * 4-byte little-endian id, one selector-length byte, the selector, then the payload. A reply frame
 * puts a kind byte in place of the length byte and has no selector. The decoders check size
 * bounds, magic, selector and kind before they build anything.
 */
#include "IPC/IpcFrame.h"

#include <algorithm>

namespace tarvona::ipc {

namespace {

constexpr std::string_view kRequestMagic = "TVQ1";
constexpr std::string_view kReplyMagic = "TVR1";
constexpr size_t kHeader = 9; // magic, id, one byte (selector length or reply kind)

void putId(std::string& out, uint32_t id)
{
    // Least significant byte first: id 0x01020304 is written as bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((id >> (8 * i)) & 0xff));
}

uint32_t getId(std::string_view f)
{
    uint32_t id = 0;
    // Reads bytes 4 to 7, so callers check for at least kHeader bytes first. The uint8_t cast
    // keeps a high byte from sign-extending into other bits.
    for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(static_cast<uint8_t>(f[4 + i])) << (8 * i);
    return id;
}

bool validSelector(std::string_view s)
{
    // Printable ASCII with no space, at most 64 bytes, so the length always fits in one byte.
    return !s.empty() && s.size() <= kMaxSelector &&
           std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

} // namespace

std::optional<std::string> encode(const Request& r)
{
    // With a 16-byte selector the payload may be at most 65536 - 9 - 16 = 65511 bytes.
    if (!validSelector(r.selector) || kHeader + r.selector.size() + r.payload.size() > kMaxFrame) return std::nullopt;
    std::string out(kRequestMagic);
    putId(out, r.id);
    out.push_back(static_cast<char>(r.selector.size()));
    out += r.selector;
    out += r.payload;
    return out;
}

std::optional<std::string> encode(const Reply& r)
{
    if (kHeader + r.payload.size() > kMaxFrame) return std::nullopt;
    if ((r.kind == Reply::Kind::noString || r.kind == Reply::Kind::idle) && !r.payload.empty()) return std::nullopt;
    std::string out(kReplyMagic);
    putId(out, r.id);
    out.push_back(static_cast<char>(r.kind));
    out += r.payload;
    return out;
}

std::optional<Request> decodeRequest(std::string_view f)
{
    if (f.size() < kHeader || f.size() > kMaxFrame || f.substr(0, 4) != kRequestMagic) return std::nullopt;
    const size_t n = static_cast<uint8_t>(f[8]);
    // A length byte pointing past the frame's end is rejected. A length of 0 fails validSelector
    // below.
    if (f.size() < kHeader + n) return std::nullopt;
    std::string_view selector = f.substr(kHeader, n);
    if (!validSelector(selector)) return std::nullopt;
    return Request{getId(f), std::string(selector), std::string(f.substr(kHeader + n))};
}

std::optional<Reply> decodeReply(std::string_view f)
{
    if (f.size() < kHeader || f.size() > kMaxFrame || f.substr(0, 4) != kReplyMagic) return std::nullopt;
    const uint8_t kind = static_cast<uint8_t>(f[8]);
    // Kinds above changed (5) are unknown here.
    if (kind > static_cast<uint8_t>(Reply::Kind::changed)) return std::nullopt;
    Reply r{getId(f), static_cast<Reply::Kind>(kind), std::string(f.substr(kHeader))};
    // noString and idle frames must carry no payload, as the encoder requires.
    if ((r.kind == Reply::Kind::noString || r.kind == Reply::Kind::idle) && !r.payload.empty()) return std::nullopt;
    return r;
}

} // namespace tarvona::ipc
