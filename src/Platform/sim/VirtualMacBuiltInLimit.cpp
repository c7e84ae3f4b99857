/*
 * Maps BuiltInLimit onto a virtual Mac. held() reads the power manager's policy through
 * NativeChargeLimit under folders_. hold() and release() each make a fresh charge-limit client
 * from the machine root and hand it to AppleChargeLimit.
 */
#include "Platform/sim/VirtualMacBuiltInLimit.h"

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "Foundation/Format.h"
#include "Platform/sim/VirtualMacPowerUIClient.h"

namespace tarvona {

std::optional<int64_t> VirtualMacBuiltInLimit::held()
{
    // No readable policy gives nullopt. Otherwise the result is the policy's limit field.
    if (auto n = NativeChargeLimit::current(folders_)) return n->limit;
    return std::nullopt;
}

std::expected<void, std::string> VirtualMacBuiltInLimit::hold(int64_t percent)
{
    // folders_.vmacRoot must hold a value, since it is dereferenced unchecked. make() may return
    // null; that pointer is passed on as it is.
    auto client = VirtualMacPowerUIClient::make(*folders_.vmacRoot);
    if (!AppleChargeLimit::hold(client.get(), percent))
        return std::unexpected(format("the system's own charge limit could not be set to %lld%%", static_cast<long long>(percent)));
    return {};
}

std::expected<void, std::string> VirtualMacBuiltInLimit::release()
{
    auto client = VirtualMacPowerUIClient::make(*folders_.vmacRoot);
    if (!AppleChargeLimit::release(client.get())) return std::unexpected(std::string("the system's own charge limit could not be switched off"));
    return {};
}

} // namespace tarvona
