// JSON form of BatterySnapshot, AdapterInfo and AdapterInfo::PDProfile: one encoder (fields in
// record order, optionals written only when present, time points as seconds since 2001) and
// one strict decoder per record (required keys must be there with the right type; unknown
// keys are ignored). Pure functions, thread-safe; decoding never throws.
#pragma once

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "Foundation/Json.h"

namespace tarvona {

[[nodiscard]] json::Json toJson(const AdapterInfo::PDProfile& profile);
[[nodiscard]] json::Json toJson(const AdapterInfo& adapter);
[[nodiscard]] json::Json toJson(const BatterySnapshot& snapshot);

[[nodiscard]] json::Decoded<AdapterInfo::PDProfile> decodePDProfile(const json::Json& j);
[[nodiscard]] json::Decoded<AdapterInfo> decodeAdapterInfo(const json::Json& j);
[[nodiscard]] json::Decoded<BatterySnapshot> decodeBatterySnapshot(const json::Json& j);

} // namespace tarvona
