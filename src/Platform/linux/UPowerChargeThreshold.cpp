/*
 * Asks UPower on the system bus, or at a given address, for its devices and reports whether any of
 * them has ChargeThresholdEnabled set; any failure along the way gives false.
 */
#include "Platform/linux/UPowerChargeThreshold.h"

#include <vector>

#include "Platform/linux/SdBus.h"

namespace tarvona {

bool upowerChargeThresholdEnabled(const std::optional<std::string>& busAddress)
{
    auto bus = openBus(BusKind::system, busAddress.value_or(""));
    if (!bus) return false;
    // A missing or stuck UPower must not hold up the command that asked.
    sd_bus_set_method_call_timeout(bus->get(), 500 * 1000);
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus->get(), "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                                     "EnumerateDevices", error.get(), &raw, nullptr);
    const UniqueBusMessage reply(raw);
    if (r < 0) return false;
    std::vector<std::string> devices;
    // A reply that cannot be entered as an array of object paths gives false.
    if (sd_bus_message_enter_container(reply.get(), 'a', "o") <= 0) return false;
    const char* path = nullptr;
    while (sd_bus_message_read(reply.get(), "o", &path) > 0 && devices.size() < 64) devices.emplace_back(path);
    for (const auto& device : devices) {
        BusError e;
        int enabled = 0;
        // A device whose property read fails, for example one lacking the property, is skipped
        // rather than ending the search.
        if (sd_bus_get_property_trivial(bus->get(), "org.freedesktop.UPower", device.c_str(), "org.freedesktop.UPower.Device",
                                        "ChargeThresholdEnabled", e.get(), 'b', &enabled) >= 0 &&
            enabled)
            return true;
    }
    return false;
}

} // namespace tarvona
