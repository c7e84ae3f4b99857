// A registry whose services a test sets directly. Not thread-safe: set it up, then read.
#pragma once

#include "Platform/HIDDeviceRegistry.h"

namespace tarvona {

class FakeHIDDeviceRegistry final : public HIDDeviceRegistry {
public:
    FakeHIDDeviceRegistry() = default;
    explicit FakeHIDDeviceRegistry(std::vector<PropertyDictionary> list) : list(std::move(list)) {}
    [[nodiscard]] std::vector<PropertyDictionary> services() const override { return list; }

    std::vector<PropertyDictionary> list;
};

} // namespace tarvona
