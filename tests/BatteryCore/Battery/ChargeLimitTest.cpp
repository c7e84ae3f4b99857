// The built-in charge limit: the policy archive reader and the charge-limit client rules.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "BatteryCore/Battery/NativeChargeLimit.h"
#include "Foundation/PropertyValue.h"
#include "Platform/Folders.h"
#include "Platform/fake/FakePowerUIClient.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

// A keyed archive whose "$objects" holds `objects` after "$null".
std::string archive(PropertyArray objects, PropertyList::Format format = PropertyList::Format::binary)
{
    // "$null" takes index 0, so ArchiveUID{n} in a case names the n-th object passed in; in the
    // first case UID 3 is "mcl".
    objects.insert(objects.begin(), PropertyValue("$null"));
    // The root points at UID 1, the first object given.
    const PropertyDictionary top{{"$archiver", "NSKeyedArchiver"}, {"$version", int64_t(100000)},
                                 {"$top", PropertyDictionary{{"root", ArchiveUID{1}}}}, {"$objects", objects}};
    return PropertyList::serialize(top, format);
}

// One policy entry; the terminated key is written only when a value is given, so its absence is
// tested too.
PropertyDictionary policy(PropertyValue soclimit, PropertyValue reason, std::optional<PropertyValue> terminated = std::nullopt)
{
    PropertyDictionary d{{"soclimit", std::move(soclimit)}, {"reason", std::move(reason)}};
    if (terminated) d.emplace("terminated", *terminated);
    return d;
}

} // namespace

TEST(NativeChargeLimit, Parse)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<NativeChargeLimit> expected;
    };
    // Worked: with limits 90 and 80 the lower one, 80, wins, and its reason is fetched through UID
    // 3. A real soclimit such as 79.5 counts as 100, so 95 wins over it, and a string soclimit
    // never counts. Entries drop out only when terminated is a true boolean, and of equal limits
    // the earlier one is kept. A reference out of range or to a non-string gives "unknown"; a
    // malformed, truncated or empty archive gives nothing.
    const std::vector<Case> cases = {
        {"lowest live limit, reason by reference",
         archive({policy(90, "first"), policy(80, ArchiveUID{3}), "mcl"}), NativeChargeLimit{80, "mcl"}},
        {"XML form", archive({policy(85, "optimized")}, PropertyList::Format::xml), NativeChargeLimit{85, "optimized"}},
        {"terminated policies are dropped",
         archive({policy(70, "old", true), policy(90, "live", false)}), NativeChargeLimit{90, "live"}},
        {"a terminated value that is not a boolean keeps the entry", archive({policy(75, "x", int64_t(1))}), NativeChargeLimit{75, "x"}},
        {"ties keep the earlier entry", archive({policy(80, "a"), policy(80, "b")}), NativeChargeLimit{80, "a"}},
        {"a real soclimit counts as 100", archive({policy(79.5, "real"), policy(95, "int")}), NativeChargeLimit{95, "int"}},
        {"only a non-integer soclimit", archive({policy("80", "text")}), std::nullopt},
        {"reference past the end", archive({policy(80, ArchiveUID{9})}), NativeChargeLimit{80, "unknown"}},
        {"reference to a non-string", archive({policy(80, ArchiveUID{1})}), NativeChargeLimit{80, "unknown"}},
        {"no soclimit anywhere", archive({PropertyDictionary{{"reason", "x"}}, "text"}), std::nullopt},
        {"objects not a list", PropertyList::serialize(PropertyDictionary{{"$objects", "no"}}, PropertyList::Format::binary), std::nullopt},
        {"top is a list", PropertyList::serialize(PropertyArray{1, 2}, PropertyList::Format::binary), std::nullopt},
        {"truncated", archive({policy(80, "x")}).substr(0, 40), std::nullopt},
        {"not a property list", "hello", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NativeChargeLimit::parse(c.bytes), c.expected) << c.what;
}

TEST(NativeChargeLimit, CurrentReadsThePolicyFile)
{
    // A temporary root laid out like a Mac's folders, so plistPath resolves inside it.
    const tarvona::testing::TempFolder root;
    const Folders folders = Folders::virtualMac(root.path());
    const auto path = folders.resolve(NativeChargeLimit::plistPath);
    // Before any file exists, the result is empty.
    EXPECT_FALSE(NativeChargeLimit::current(folders)); // no file

    std::filesystem::create_directories(path.parent_path());
    // Each write replaces the file, so every check sees only one shape of content.
    auto write = [&](const PropertyValue& v) { std::ofstream(path, std::ios::binary) << PropertyList::serialize(v, PropertyList::Format::binary); };
    const std::string a = archive({policy(85, "mcl")});
    // The policies key must hold data bytes containing an archive; the same bytes as a string, or
    // no policies key at all, read as nothing.
    write(PropertyDictionary{{"policies", PropertyData(a.begin(), a.end())}});
    EXPECT_EQ(NativeChargeLimit::current(folders), (NativeChargeLimit{85, "mcl"}));
    write(PropertyDictionary{{"policies", a}}); // a string, not data
    EXPECT_FALSE(NativeChargeLimit::current(folders));
    write(PropertyDictionary{{"other", 1}});
    EXPECT_FALSE(NativeChargeLimit::current(folders));
}

TEST(AppleChargeLimit, Steps)
{
    const std::vector<std::pair<int64_t, std::optional<int64_t>>> cases = {
        {79, std::nullopt}, {80, 80}, {84, 80}, {85, 85}, {94, 90}, {99, 95}, {100, std::nullopt}};
    for (const auto& [percent, step] : cases) EXPECT_EQ(AppleChargeLimit::step(percent), step) << percent;
}

TEST(AppleChargeLimit, ReadHoldRelease)
{
    // A null client makes every call fail.
    EXPECT_FALSE(AppleChargeLimit::read(nullptr));
    EXPECT_FALSE(AppleChargeLimit::hold(nullptr, 80));
    EXPECT_FALSE(AppleChargeLimit::release(nullptr));

    struct Case {
        const char* what;
        bool enabled;
        uint8_t limit;
        std::set<std::string> failing;
        std::function<bool(FakePowerUIClient&)> act;
        bool result;
        // Calls other than the two reads, in the order they were made.
        std::vector<std::string> writes; // the changing calls made
    };
    // Hold writes only what differs: a disabled client gets the limit and then enable, while an
    // enabled one at the same limit gets nothing. 87 is not itself a step, so hold refuses before
    // any write. A failed set stops before enable. If the state can't be read, both writes are
    // made. Release disables only when the limit is enabled.
    const std::vector<Case> cases = {
        {"hold sets and enables", false, 80, {}, [](auto& c) { return AppleChargeLimit::hold(&c, 90); }, true, {"setMCLLimit(90)", "enableMCL"}},
        {"hold at the enabled limit does nothing", true, 85, {}, [](auto& c) { return AppleChargeLimit::hold(&c, 85); }, true, {}},
        {"hold changes an enabled limit", true, 80, {}, [](auto& c) { return AppleChargeLimit::hold(&c, 95); }, true, {"setMCLLimit(95)"}},
        {"hold off-step", false, 80, {}, [](auto& c) { return AppleChargeLimit::hold(&c, 87); }, false, {}},
        {"hold with a failing set", false, 80, {"setMCLLimit"}, [](auto& c) { return AppleChargeLimit::hold(&c, 90); }, false, {"setMCLLimit(90)"}},
        {"hold with an unreadable state sets and enables", true, 80, {"getMCLLimit"},
         [](auto& c) { return AppleChargeLimit::hold(&c, 80); }, true, {"setMCLLimit(80)", "enableMCL"}},
        {"release when on", true, 80, {}, [](auto& c) { return AppleChargeLimit::release(&c); }, true, {"disableMCL"}},
        {"release when already off", false, 80, {}, [](auto& c) { return AppleChargeLimit::release(&c); }, true, {}},
        {"release with a failing disable", true, 80, {"disableMCL"}, [](auto& c) { return AppleChargeLimit::release(&c); }, false, {"disableMCL"}},
    };
    for (const auto& c : cases) {
        FakePowerUIClient client;
        client.enabled = c.enabled;
        client.limit = c.limit;
        client.failing = c.failing;
        EXPECT_EQ(c.act(client), c.result) << c.what;
        std::vector<std::string> writes;
        // Reads are dropped, so the comparison covers only calls that change the client.
        for (const auto& call : client.calls)
            if (call != "isMCLCurrentlyEnabled" && call != "getMCLLimit") writes.push_back(call);
        EXPECT_EQ(writes, c.writes) << c.what;
    }

    FakePowerUIClient client;
    client.enabled = true;
    client.limit = 85;
    EXPECT_EQ(AppleChargeLimit::read(&client), (AppleChargeLimit::State{true, 85}));
    // When the enabled flag can't be read, read returns no state.
    client.failing = {"isMCLCurrentlyEnabled"};
    EXPECT_FALSE(AppleChargeLimit::read(&client));
}
