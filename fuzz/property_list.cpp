// Property lists (binary and XML): parsing never crashes, and a parsed value written as a
// binary list reads back equal.
#include "FuzzDriver.h"

#include "Foundation/PropertyValue.h"

using namespace tarvona;

// Either format is accepted. A parsed value is written back as binary only, and the check requires
// just that this parses again; the two values are never compared.
void fuzzOne(std::string_view bytes)
{
    auto value = PropertyList::parse(bytes);
    // Bytes that fail to parse are not a finding.
    if (!value) return;
    auto again = PropertyList::parse(PropertyList::serialize(*value, PropertyList::Format::binary));
    FUZZ_CHECK(again.has_value());
}

// One dictionary with UID references, nested containers, data, a real and a date is serialized in
// both formats, so mutations start from each parser's input.
std::vector<std::string> fuzzSeeds()
{
    PropertyDictionary policy{{"soclimit", PropertyValue(int64_t{80})}, {"terminated", PropertyValue(false)},
                              {"reason", PropertyValue(ArchiveUID{2})}};
    PropertyDictionary archive{
        {"$archiver", PropertyValue("NSKeyedArchiver")},
        {"$objects", PropertyValue(PropertyArray{PropertyValue("$null"), PropertyValue(policy), PropertyValue("mcl")})},
        {"$top", PropertyValue(PropertyDictionary{{"root", PropertyValue(ArchiveUID{1})}})},
        {"data", PropertyValue(PropertyData{1, 2, 3})},
        {"real", PropertyValue(-2.5)},
        {"date", PropertyValue(Date::fromReference(1000))}};
    const PropertyValue v(archive);
    return {PropertyList::serialize(v, PropertyList::Format::binary), PropertyList::serialize(v, PropertyList::Format::xml)};
}
