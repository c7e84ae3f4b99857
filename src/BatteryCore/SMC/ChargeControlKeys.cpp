/*
 * Each catalogue list is a function-local static built on its first call and returned by
 * reference, so every caller shares one immutable copy. Initialisation of such statics is
 * thread-safe in C++.
 */
#include "BatteryCore/SMC/ChargeControlKeys.h"

namespace tarvona {

const std::vector<ChargeControlKeys::Entry>& ChargeControlKeys::charging()
{
    // Probe results come out in this order.
    static const std::vector<Entry> v = {
        {"CHTE", "Charging inhibit (Apple Silicon, macOS 15+ firmware)"},
        {"CH0B", "Charging inhibit (older Apple Silicon firmware)"},
        {"CH0C", "Charging inhibit (older Apple Silicon firmware)"},
        {"CHIE", "Adapter disable / force discharge (newer firmware)"},
        {"CH0I", "Adapter disable / force discharge (older firmware)"},
        {"CH0J", "Adapter-related (older firmware)"},
        {"CH0K", "Adapter-related (older firmware)"},
        {"CHWA", "Fixed 80% limit (older Apple Silicon)"},
        {"BCLM", "Charge level max (Intel only)"},
    };
    return v;
}

const std::vector<ChargeControlKeys::Entry>& ChargeControlKeys::led()
{
    static const std::vector<Entry> v = {{"ACLC", "MagSafe LED control"}};
    return v;
}

const std::vector<ChargeControlKeys::Entry>& ChargeControlKeys::temperature()
{
    static const std::vector<Entry> v = {
        {"TB0T", "Battery temperature sensor 0"},
        {"TB1T", "Battery temperature sensor 1"},
        {"TB2T", "Battery temperature sensor 2"},
    };
    return v;
}

const std::vector<ChargeControlKeys::Entry>& ChargeControlKeys::cellVoltage()
{
    static const std::vector<Entry> v = {
        {"BC1V", "Cell 1 voltage (mV)"},
        {"BC2V", "Cell 2 voltage (mV)"},
        {"BC3V", "Cell 3 voltage (mV)"},
    };
    return v;
}

const std::vector<ChargeControlKeys::Entry>& ChargeControlKeys::all()
{
    // Built from the other four lists on first call, keeping their order and duplicating their
    // entries.
    static const std::vector<Entry> v = [] {
        std::vector<Entry> a;
        for (const auto* list : {&charging(), &led(), &temperature(), &cellVoltage()}) a.insert(a.end(), list->begin(), list->end());
        return a;
    }();
    return v;
}

} // namespace tarvona
