#include "Platform/sim/SimPlatformVersion.h"

#include <fstream>
#include <iterator>

#include "Foundation/PropertyValue.h"

namespace tarvona {

SimPlatformVersion::SimPlatformVersion(const std::filesystem::path& machineRoot)
{
    std::error_code ec;
    const auto file = versionFile(machineRoot);
    if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > (1 << 20)) return;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto plist = PropertyList::parse(bytes);
    if (!plist || !plist->asDictionary()) return;
    const PropertyValue* v = lookup(*plist->asDictionary(), "ProductVersion");
    if (!v || !v->asString()) return;
    if (auto parsed = OperatingSystemVersion::parse(*v->asString())) version_ = *parsed;
}

std::filesystem::path SimPlatformVersion::versionFile(const std::filesystem::path& machineRoot)
{
    return machineRoot / "System/Library/CoreServices/SystemVersion.plist";
}

} // namespace tarvona
