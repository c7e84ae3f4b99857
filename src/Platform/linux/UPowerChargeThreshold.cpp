#include "Platform/linux/UPowerChargeThreshold.h"

#include <vector>

#include <systemd/sd-bus.h>

namespace tarvona {

namespace {

struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};
struct Message {
    sd_bus_message* m = nullptr;
    ~Message() { sd_bus_message_unref(m); }
};
struct Error {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~Error() { sd_bus_error_free(&e); }
};

} // namespace

bool upowerChargeThresholdEnabled(const std::optional<std::string>& busAddress)
{
    Bus b;
    if (!busAddress) {
        if (sd_bus_open_system(&b.bus) < 0) return false;
    } else if (sd_bus_new(&b.bus) < 0 || sd_bus_set_address(b.bus, busAddress->c_str()) < 0 ||
               sd_bus_set_bus_client(b.bus, 1) < 0 || sd_bus_start(b.bus) < 0) {
        return false;
    }
    // A missing or stuck UPower must not hold up the command that asked.
    sd_bus_set_method_call_timeout(b.bus, 500 * 1000);
    Error error;
    Message reply;
    if (sd_bus_call_method(b.bus, "org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.UPower",
                           "EnumerateDevices", &error.e, &reply.m, nullptr) < 0)
        return false;
    std::vector<std::string> devices;
    if (sd_bus_message_enter_container(reply.m, 'a', "o") <= 0) return false;
    const char* path = nullptr;
    while (sd_bus_message_read(reply.m, "o", &path) > 0 && devices.size() < 64) devices.emplace_back(path);
    for (const auto& device : devices) {
        Error e;
        int enabled = 0;
        if (sd_bus_get_property_trivial(b.bus, "org.freedesktop.UPower", device.c_str(), "org.freedesktop.UPower.Device",
                                        "ChargeThresholdEnabled", &e.e, 'b', &enabled) >= 0 &&
            enabled)
            return true;
    }
    return false;
}

} // namespace tarvona
