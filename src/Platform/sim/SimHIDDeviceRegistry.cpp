#include "Platform/sim/SimHIDDeviceRegistry.h"

#include "Foundation/FileRead.h"


namespace tarvona {

namespace {

// A handful of peripherals fits in a few kilobytes; anything this large is not the machine's.
constexpr std::uintmax_t maxFileBytes = 1 << 20;

} // namespace

SimHIDDeviceRegistry::SimHIDDeviceRegistry(std::filesystem::path machineRoot)
    : file_(std::move(machineRoot) / relativePath)
{
}

std::vector<PropertyDictionary> SimHIDDeviceRegistry::services() const
{
    const auto bytes = readFileBounded(file_, maxFileBytes);
    if (!bytes) return {};
    const auto plist = PropertyList::parse(*bytes);
    const PropertyArray* array = plist ? plist->asArray() : nullptr;
    if (!array) return {};
    std::vector<PropertyDictionary> out;
    for (const auto& element : *array)
        if (const auto* dict = element.asDictionary()) out.push_back(*dict);
    return out;
}

} // namespace tarvona
