// IOReportSampler over the ior_* layer: loading once per process, subscribing, sampling and
// decoding, against a fixture library whose channels grow by known steps.
#include <gtest/gtest.h>

#include <filesystem>

#include "BatteryCore/Power/IOReportSampler.h"
#include "support/TempFolder.h"
#include "CIOReport/ChildProcess.h"
#include "CIOReport/ioreport.h"

using namespace tarvona;
using tarvona::testing::Checks;
using tarvona::testing::inChild;

namespace {

// The incomplete library lacks one of the functions the ior_* layer needs, so loading it must
// leave the layer unavailable.
const std::string fixtureLibrary = TARVONA_TEST_LIB_DIR "/libtarvona-energy-fixture.so";
const std::string incompleteLibrary = TARVONA_TEST_LIB_DIR "/libtarvona-energy-incomplete.so";

// Returns a pointer to the first channel with that name, pointing into `channels`, or null when
// none matches.
const IOReportChannelDelta* find(const std::vector<IOReportChannelDelta>& channels, const std::string& name)
{
    for (const auto& c : channels)
        if (c.name == name) return &c;
    return nullptr;
}

// Joins names in order with commas, so a comparison checks both the order and any duplicates.
std::string names(const std::vector<IOReportChannelDelta>& channels)
{
    std::string s;
    for (const auto& c : channels) s += (s.empty() ? "" : ",") + c.name;
    return s;
}

} // namespace

TEST(IOReportSampler, FirstCallPrimesThenEachCallGivesTheChange)
{
    // Each case runs in its own child because the layer loads a library only once per process.
    EXPECT_EQ(inChild([] {
        Checks c;
        ior_set_library_path(fixtureLibrary.c_str());
        auto sampler = IOReportSampler::make({"Energy Model"});
        if (!c.expect(IOReportSampler::isAvailable() && sampler != nullptr, "no sampler")) return c.failures;
        // The first call only takes the starting reading and gives no delta.
        c.expect(!sampler->next(), "the first call returned a delta");
        for (int round = 0; round < 2; ++round) {
            const auto d = sampler->next();
            if (!c.expect(d.has_value(), "no delta")) break;
            c.expect(d->seconds > 0, "seconds not positive");
            // The fixture reports GPU before CPU, and every interval grows GPU by 1500 mJ, which
            // is 1.5 J, and CPU by 0.7 J, so exact comparisons hold.
            c.expect(names(d->channels) == "GPU Energy,CPU Energy", "channels " + names(d->channels));
            const auto* gpu = find(d->channels, "GPU Energy");
            if (!c.expect(gpu != nullptr, "no GPU Energy")) break;
            c.expect(gpu->group == "Energy Model" && gpu->subgroup.empty() && gpu->unit == "mJ", "GPU channel texts");
            c.expect(gpu->value == 1500 && gpu->joules() == 1.5 && gpu->states.empty(), "GPU value");
            c.expect(channelJoules(d->channels, "CPU Energy") == 0.7, "CPU joules");
        }
        return c.failures;
    }), "");
}

TEST(IOReportSampler, GroupsWithoutChannelsAreSkipped)
{
    EXPECT_EQ(inChild([] {
        Checks c;
        ior_set_library_path(fixtureLibrary.c_str());
        // An empty list, or a list naming only unknown groups, gives no sampler; an unknown group
        // alongside a known one is skipped.
        c.expect(IOReportSampler::make({}) == nullptr, "an empty group list subscribed");
        c.expect(IOReportSampler::make({"No Such Group"}) == nullptr, "an unknown group subscribed");
        auto sampler = IOReportSampler::make({"Energy Model", "No Such Group"});
        if (!c.expect(sampler != nullptr, "Energy Model with an unknown group failed")) return c.failures;
        (void)sampler->next();
        const auto d = sampler->next();
        c.expect(d && names(d->channels) == "GPU Energy,CPU Energy", "not Energy Model alone");
        // A group named twice plus a second group yields four channels, two from each group, with
        // no duplicates.
        auto both = IOReportSampler::make({"Test States", "Energy Model", "Test States"});
        if (!c.expect(both != nullptr, "no sampler of merged groups")) return c.failures;
        (void)both->next();
        const auto all = both->next();
        c.expect(all && all->channels.size() == 4, "merged groups did not give each channel once");
        return c.failures;
    }), "");
}

TEST(IOReportSampler, DecodesStateAndOtherFormats)
{
    EXPECT_EQ(inChild([] {
        Checks c;
        ior_set_library_path(fixtureLibrary.c_str());
        auto sampler = IOReportSampler::make({"Test States"});
        if (!c.expect(sampler != nullptr, "no sampler")) return c.failures;
        (void)sampler->next();
        const auto d = sampler->next();
        if (!c.expect(d && d->channels.size() == 2, "not two channels")) return c.failures;
        const auto* states = find(d->channels, "Residency");
        // States keep the fixture's order, and a state channel has residencies but no single value
        // and no unit.
        const std::vector<IOReportChannelDelta::State> expected = {{"IDLE", 10}, {"1", 20}, {"ON", 30}};
        c.expect(states && states->states == expected && !states->value, "state residencies");
        c.expect(states && states->subgroup == "Cluster" && states->unit.empty(), "state channel texts");
        const auto* histogram = find(d->channels, "Histogram");
        // A channel of another format carries neither a value nor states, so it has no joules.
        c.expect(histogram && !histogram->value && histogram->states.empty() && !histogram->joules(), "other format");
        return c.failures;
    }), "");
}

TEST(IOReportSampler, FailedSampleKeepsTheStartOfTheInterval)
{
    EXPECT_EQ(inChild([] {
        Checks c;
        ior_set_library_path(fixtureLibrary.c_str());
        auto sampler = IOReportSampler::make({"Energy Model"});
        if (!c.expect(sampler != nullptr, "no sampler")) return c.failures;
        (void)sampler->next(); // reading 1
        ::setenv("TARVONA_FIXTURE_FAIL", "1", 1);
        c.expect(!sampler->next(), "a failed sample gave a delta"); // reading 2 fails
        ::unsetenv("TARVONA_FIXTURE_FAIL");
        const auto d = sampler->next(); // reading 3, measured from reading 1
        // 3.0 J is two intervals of 1.5 J, showing the failed sample did not move the start of the
        // interval.
        c.expect(d && channelJoules(d->channels, "GPU Energy") == 3.0, "not measured from the last good sample");
        return c.failures;
    }), "");
}

TEST(IOReportSampler, MissingLibraryIsUnavailableAndNotTriedAgain)
{
    tarvona::testing::TempFolder folder;
    const auto path = folder / "libIOReport.dylib";
    EXPECT_EQ(inChild([&] {
        Checks c;
        // Setting the path succeeds, returning 0, before any load; once a load has been tried the
        // path is fixed and setting it returns -1.
        c.expect(ior_set_library_path(path.c_str()) == 0, "path refused");
        c.expect(!IOReportSampler::isAvailable(), "available without a library");
        // Placing the library at the path only after the failed attempt shows that a failed load
        // is final for the process.
        std::filesystem::copy_file(fixtureLibrary, path);
        c.expect(!IOReportSampler::isAvailable(), "the load was tried again");
        c.expect(IOReportSampler::make({"Energy Model"}) == nullptr, "a sampler without a library");
        c.expect(ior_set_library_path(fixtureLibrary.c_str()) == -1, "the path changed after the load");
        return c.failures;
    }), "");
}

TEST(IOReportSampler, LibraryLackingAFunctionIsUnavailable)
{
    EXPECT_EQ(inChild([] {
        Checks c;
        ior_set_library_path(incompleteLibrary.c_str());
        c.expect(!IOReportSampler::isAvailable(), "an incomplete library is available");
        c.expect(IOReportSampler::make({"Energy Model"}) == nullptr, "a sampler over an incomplete library");
        // With no library loaded, each layer call returns null even here.
        c.expect(ior_sample(nullptr) == nullptr && ior_channels(nullptr) == nullptr && ior_name(nullptr) == nullptr,
                 "the layer answered without a library");
        return c.failures;
    }), "");
}
