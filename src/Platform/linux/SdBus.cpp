/*
 * Opens sd-bus connections for two owner types from one template, and turns an sd_bus_error into
 * text. open() either uses the library's system or user bus constructors, or builds a client
 * connection to a given address step by step. The raw pointer goes into its owner before any
 * result is checked, so a half-built connection is released on every error path.
 */
#include "Platform/linux/SdBus.h"

#include <cstring>

namespace tarvona {

std::string BusError::text(int r) const
{
    // The error's message comes first, then its name, then the errno text; r may have either sign,
    // so -13 and 13 give the same strerror text.
    if (error_.message && *error_.message) return error_.message;
    if (error_.name && *error_.name) return error_.name;
    return std::strerror(r < 0 ? -r : r);
}

namespace {

template <class Bus>
std::expected<Bus, int> open(BusKind kind, const std::string& address, const std::string& description)
{
    sd_bus* raw = nullptr;
    int r;
    if (address.empty()) {
        if (description.empty()) r = kind == BusKind::system ? sd_bus_open_system(&raw) : sd_bus_open_user(&raw);
        else
            r = kind == BusKind::system ? sd_bus_open_system_with_description(&raw, description.c_str())
                                        : sd_bus_open_user_with_description(&raw, description.c_str());
        Bus bus(raw);
        // bus already owns raw here, so a handle set despite the failure is still released.
        if (r < 0) return std::unexpected(r);
        return bus;
    }
    r = sd_bus_new(&raw);
    Bus bus(raw);
    if (r >= 0) r = sd_bus_set_address(bus.get(), address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus.get(), 1);
    if (r >= 0 && !description.empty()) r = sd_bus_set_description(bus.get(), description.c_str());
    if (r >= 0) r = sd_bus_start(bus.get());
    if (r < 0) return std::unexpected(r);
    return bus;
}

} // namespace

std::expected<UniqueBus, int> openBus(BusKind kind, const std::string& address) { return open<UniqueBus>(kind, address, {}); }

std::expected<UniqueFlushingBus, int> openFlushingBus(BusKind kind, const std::string& address, const std::string& description)
{
    return open<UniqueFlushingBus>(kind, address, description);
}

} // namespace tarvona
