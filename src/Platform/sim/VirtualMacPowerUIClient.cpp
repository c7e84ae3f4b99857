/*
 * Carries each charge-limit call to the virtual Mac as one request {"op":"powerui","call":name},
 * adding "value" when there is an argument. The answer's "value" member is read back, with a 5 s
 * limit. make() asks "exists" first and gives a client only when that answer is true.
 */
#include "Platform/sim/VirtualMacPowerUIClient.h"

#include "Platform/sim/VirtualMac.h"

namespace tarvona {

std::unique_ptr<PowerUIClient> VirtualMacPowerUIClient::make(const std::filesystem::path& root)
{
    auto answer = VirtualMac::request(root, json::Json{{"op", "powerui"}, {"call", "exists"}}, std::chrono::seconds(5));
    // An unreachable machine, an error answer, or a "value" that is false or missing all give no
    // client.
    if (!answer || !answer->value("value", false)) return nullptr;
    return std::unique_ptr<PowerUIClient>(new VirtualMacPowerUIClient(root));
}

std::optional<json::Json> VirtualMacPowerUIClient::call(const char* name, std::optional<int> argument)
{
    json::Json message{{"op", "powerui"}, {"call", name}};
    if (argument) message["value"] = *argument;
    auto answer = VirtualMac::request(root_, message, std::chrono::seconds(5));
    if (!answer) return std::nullopt;
    // A missing "value" becomes a null Json, which each caller's type check below turns into
    // failure.
    return answer->value("value", json::Json());
}

std::optional<uint64_t> VirtualMacPowerUIClient::isMCLCurrentlyEnabled()
{
    auto v = call("isMCLCurrentlyEnabled");
    if (!v || !v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
}

std::optional<uint8_t> VirtualMacPowerUIClient::getMCLLimit()
{
    auto v = call("getMCLLimit");
    // Values above 255 do not fit uint8_t, so they count as unreadable instead of wrapping; 300
    // gives nullopt, not 44.
    if (!v || !v->is_number_unsigned() || v->get<uint64_t>() > 255) return std::nullopt;
    return static_cast<uint8_t>(v->get<uint64_t>());
}

bool VirtualMacPowerUIClient::setMCLLimit(uint8_t percent)
{
    auto v = call("setMCLLimit", percent);
    // Only a literal boolean true counts as success; 1 or "true" fail.
    return v && v->is_boolean() && v->get<bool>();
}

bool VirtualMacPowerUIClient::enableMCL()
{
    auto v = call("enableMCL");
    return v && v->is_boolean() && v->get<bool>();
}

bool VirtualMacPowerUIClient::disableMCL()
{
    auto v = call("disableMCL");
    return v && v->is_boolean() && v->get<bool>();
}

} // namespace tarvona
