// The power manager's charging-policy archive: parsing never crashes and gives the same answer
// for the same bytes. The reason may be any string the archive holds, the empty one included
// (it is "unknown" only when there is none).
#include "FuzzDriver.h"

#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "Foundation/PropertyValue.h"

using namespace tarvona;

void fuzzOne(std::string_view bytes)
{
    if (auto limit = NativeChargeLimit::parse(bytes)) {
        const auto again = NativeChargeLimit::parse(bytes);
        FUZZ_CHECK(again && again->limit == limit->limit && again->reason == limit->reason);
    }
}

std::vector<std::string> fuzzSeeds()
{
    auto policy = [](int64_t limit, bool terminated, PropertyValue reason) {
        return PropertyValue(PropertyDictionary{{"soclimit", PropertyValue(limit)},
                                                {"terminated", PropertyValue(terminated)},
                                                {"reason", std::move(reason)}});
    };
    const PropertyValue archive(PropertyDictionary{
        {"$archiver", PropertyValue("NSKeyedArchiver")},
        {"$objects", PropertyValue(PropertyArray{PropertyValue("$null"), policy(80, false, PropertyValue(ArchiveUID{3})),
                                                 policy(90, true, PropertyValue("mcl")), PropertyValue("optimizedCharging"),
                                                 policy(85, false, PropertyValue(ArchiveUID{99})),
                                                 policy(70, false, PropertyValue(""))})},
        {"$top", PropertyValue(PropertyDictionary{{"root", PropertyValue(ArchiveUID{1})}})}});
    return {PropertyList::serialize(archive, PropertyList::Format::binary),
            PropertyList::serialize(archive, PropertyList::Format::xml)};
}
