#include "Platform/linux/SdBus.h"

#include <cstring>

namespace tarvona {

std::string BusError::text(int r) const
{
    if (error_.message && *error_.message) return error_.message;
    if (error_.name && *error_.name) return error_.name;
    return std::strerror(r < 0 ? -r : r);
}

std::expected<UniqueBus, int> openBus(BusKind kind, const std::string& address)
{
    sd_bus* raw = nullptr;
    int r;
    if (address.empty()) {
        r = kind == BusKind::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
        UniqueBus bus(raw);
        if (r < 0) return std::unexpected(r);
        return bus;
    }
    r = sd_bus_new(&raw);
    UniqueBus bus(raw);
    if (r >= 0) r = sd_bus_set_address(bus.get(), address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
    if (r >= 0) r = sd_bus_start(bus.get());
    if (r < 0) return std::unexpected(r);
    return bus;
}

} // namespace tarvona
