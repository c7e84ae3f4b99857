/*
 * Reads the machine's SystemVersion.plist once in the constructor. The default version is replaced
 * only when every step succeeds.
 */
#include "Platform/sim/SimPlatformVersion.h"


#include "Foundation/FileRead.h"
#include "Foundation/PropertyValue.h"

namespace tarvona {

SimPlatformVersion::SimPlatformVersion(const std::filesystem::path& machineRoot)
{
    // The file is read up to 1 << 20 bytes (1 MiB). A missing, larger or unreadable file keeps
    // kDefault.
    const auto bytes = readFileBounded(versionFile(machineRoot), 1 << 20);
    if (!bytes) return;
    const auto plist = PropertyList::parse(*bytes);
    if (!plist || !plist->asDictionary()) return;
    const PropertyValue* v = lookup(*plist->asDictionary(), "ProductVersion");
    if (!v || !v->asString()) return;
    // A ProductVersion that is not a string, or that OperatingSystemVersion::parse rejects, keeps
    // the default.
    if (auto parsed = OperatingSystemVersion::parse(*v->asString())) version_ = *parsed;
}

std::filesystem::path SimPlatformVersion::versionFile(const std::filesystem::path& machineRoot)
{
    return machineRoot / "System/Library/CoreServices/SystemVersion.plist";
}

} // namespace tarvona
