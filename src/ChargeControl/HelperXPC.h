// HelperXPC: the messages between the daemon and its clients.
//
// `statusWithReply:` carries no argument and is answered with the JSON form of HelperStatus (an
// empty block if encoding failed). `applyWithConfig:withReply:` carries the JSON form of
// ChargeConfig and is answered with nothing on success, with `invalidConfig` when the data
// does not decode, or with a text starting `notSaved` when it was applied but not stored.
// `subscribeWithReply:` (no argument) is answered like a status request and keeps the
// connection open: each time the status changes the daemon pushes it again, unasked, as a
// `changed` frame with that request's id (clients that never send it never see one).
// Payloads are compact JSON with time points as seconds since 2001. The
// transport lives elsewhere; this header only fixes the names both sides use. Constants only.
#pragma once

#include <string_view>

namespace tarvona::HelperXPC {

inline constexpr std::string_view statusSelector = "statusWithReply:";
inline constexpr std::string_view applySelector = "applyWithConfig:withReply:";
inline constexpr std::string_view subscribeSelector = "subscribeWithReply:";
// The daemon's reply when an applied configuration does not decode.
inline constexpr std::string_view invalidConfig = "invalid config";
// How the daemon's reply begins when it took a configuration but could not store it (the
// setting is in force until the daemon restarts). Earlier clients report it as a refusal.
inline constexpr std::string_view notSaved = "Configuration not saved: ";

} // namespace tarvona::HelperXPC
