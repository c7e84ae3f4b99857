// HelperXPC: the two messages between the daemon and its clients.
//
// `statusWithReply:` carries no argument and is answered with the JSON form of HelperStatus (an
// empty block if encoding failed). `applyWithConfig:withReply:` carries the JSON form of
// ChargeConfig and is answered with nothing on success or with `invalidConfig` when the data
// does not decode. Payloads are compact JSON with time points as seconds since 2001. The
// transport lives elsewhere; this header only fixes the names both sides use. Constants only.
#pragma once

#include <string_view>

namespace tarvona::HelperXPC {

inline constexpr std::string_view statusSelector = "statusWithReply:";
inline constexpr std::string_view applySelector = "applyWithConfig:withReply:";
// The daemon's reply when an applied configuration does not decode.
inline constexpr std::string_view invalidConfig = "invalid config";

} // namespace tarvona::HelperXPC
