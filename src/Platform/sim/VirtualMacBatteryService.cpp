#include "Platform/sim/VirtualMacBatteryService.h"

#include "Platform/sim/AppleSmartBattery.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {
constexpr int32_t kGeneralError = static_cast<int32_t>(0xE00002BC);
}

std::expected<BatterySnapshot, BatteryService::Failure> VirtualMacBatteryService::read() const
{
    auto bytes = VirtualMac::exchange(root_, R"({"op":"battery"})", std::chrono::seconds(5));
    if (!bytes) return std::unexpected(Failure{true, 0});
    if (bytes->starts_with("bplist")) {
        auto value = PropertyList::parse(*bytes);
        if (!value || !value->asDictionary()) return std::unexpected(Failure{false, 0});
        return AppleSmartBattery::parse(*value->asDictionary());
    }
    auto j = json::parse(*bytes);
    if (!j || !j->is_object()) return std::unexpected(Failure{false, kGeneralError});
    if (j->value("error", std::string()) == "noBattery") return std::unexpected(Failure{true, 0});
    const auto code = json::asInt(j->value("code", json::Json(kGeneralError)));
    return std::unexpected(Failure{false, static_cast<int32_t>(code.value_or(kGeneralError))});
}

} // namespace tarvona
