// A Mac's keyboard light over a fake brightness client: the backlight id, and the signature
// check before every call.
#include <gtest/gtest.h>

#include "Platform/fake/FakeMacKeyboardClient.h"
#include "Platform/sim/MacKeyboardLight.h"

using namespace tarvona;
using Call = FakeMacKeyboardClient::Call;

namespace {

// Keeps a raw pointer to the fake after ownership moves into the light, so tests can inspect its
// recorded calls. The pointer is only valid while light lives.
struct Built {
    FakeMacKeyboardClient* fake;
    std::unique_ptr<MacKeyboardLight> light;
};

// setUp runs on the fake before the light is constructed, so the light is built over a fake that
// is already configured.
Built build(const std::function<void(FakeMacKeyboardClient&)>& setUp = {})
{
    auto fake = std::make_unique<FakeMacKeyboardClient>();
    auto* raw = fake.get();
    if (setUp) setUp(*raw);
    return {raw, std::make_unique<MacKeyboardLight>(std::move(fake))};
}

} // namespace

TEST(MacKeyboardLight, ReadsEveryFieldFromAWellFormedClient)
{
    auto [fake, light] = build([](FakeMacKeyboardClient& f) {
        f.ids = PropertyArray{PropertyValue(int64_t(42)), PropertyValue(int64_t(7))};
        f.brightness = 0.25f;
        f.autoBrightness = true;
        f.idleDim = 30;
        f.suppressed = true;
    });
    ASSERT_TRUE(light->present());
    EXPECT_EQ(light->read(), (KeyboardLight::Levels{0.25, true, 30.0, true}));
    // Every recorded call must carry 42, the first entry of ids, which shows the light uses the
    // first id and not 7.
    for (const auto& call : fake->calls) EXPECT_EQ(call.keyboard, 42u) << call.selector;
}

TEST(MacKeyboardLight, MissingOrMisshapenMethods)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> changes; // empty encoding: the method is missing
        std::optional<KeyboardLight::Levels> expected;
    };
    // The level getter is required: if it is missing or its encoding differs, read gives nothing
    // at all. The other three getters are optional, and a bad one only empties its own field,
    // while the fake's default level 0.5 is still read.
    const Case cases[] = {
        {"level getter returns a double", {{"brightnessForKeyboard:", "d24@0:8Q16"}}, std::nullopt},
        {"level getter missing", {{"brightnessForKeyboard:", ""}}, std::nullopt},
        {"level getter takes an object", {{"brightnessForKeyboard:", "f24@0:8@16"}}, std::nullopt},
        {"the other getters missing or misshapen",
         {{"isAutoBrightnessEnabledForKeyboard:", ""}, {"idleDimTimeForKeyboard:", "f24@0:8Q16"}, {"isBacklightSuppressedOnKeyboard:", "c24@0:8Q16"}},
         KeyboardLight::Levels{0.5, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [fake, light] = build([&](FakeMacKeyboardClient& f) {
            f.autoBrightness = true;
            f.idleDim = 12;
            f.suppressed = true;
            for (const auto& [selector, types] : c.changes) {
                if (types.empty()) f.methods.erase(selector);
                else f.methods[selector] = types;
            }
        });
        EXPECT_EQ(light->read(), c.expected);
        if (!c.expected) {
            EXPECT_TRUE(fake->calls.empty()); // nothing is called through a bad method
        }
    }
}

TEST(MacKeyboardLight, NotPresentWithoutClientOrKeyboardId)
{
    // No id list, an empty list, and a list whose only entry is text all leave the light absent.
    // Its setters then must not reach the client.
    const std::optional<PropertyArray> idLists[] = {std::nullopt, PropertyArray{}, PropertyArray{PropertyValue("kbd")}};
    for (const auto& ids : idLists) {
        auto [fake, light] = build([&](FakeMacKeyboardClient& f) { f.ids = ids; });
        EXPECT_FALSE(light->present());
        EXPECT_EQ(light->read(), std::nullopt);
        light->setBrightness(0.5);
        light->setIdleDim(5);
        EXPECT_TRUE(fake->calls.empty());
    }
    // A null client is accepted and reads as absent.
    MacKeyboardLight none(nullptr);
    EXPECT_FALSE(none.present());
    EXPECT_EQ(none.read(), std::nullopt);
}

TEST(MacKeyboardLight, SettersCheckTheirSignatures)
{
    auto [fake, light] = build();
    EXPECT_TRUE(light->canSetBrightness());
    light->setBrightness(0.25);
    light->setIdleDim(30);
    // With the fake's default methods, both setters pass their value and keyboard id 1 through to
    // the client.
    EXPECT_EQ(fake->calls, (std::vector<Call>{{"setBrightness:forKeyboard:", 0.25, 1}, {"setIdleDimTime:forKeyboard:", 30.0, 1}}));

    // A second light over its own fake: its brightness setter takes a double and it has no
    // idle-dim setter. So canSetBrightness is false and neither call may reach the client.
    auto [other, misshapen] = build([](FakeMacKeyboardClient& f) {
        f.methods["setBrightness:forKeyboard:"] = "B32@0:8d16Q24"; // takes a double
        f.methods.erase("setIdleDimTime:forKeyboard:");
    });
    EXPECT_FALSE(misshapen->canSetBrightness());
    misshapen->setBrightness(0.5);
    misshapen->setIdleDim(10);
    EXPECT_TRUE(other->calls.empty());
}

TEST(MacKeyboardLight, SignatureIgnoresOnlyDigits)
{
    // The test expects digits to be dropped from the runtime encoding before the comparison, so
    // f24@0:8Q16 becomes f@:Q. Any other extra character, such as a leading V, makes the match
    // fail, and so does an empty encoding.
    EXPECT_TRUE(MacKeyboardLight::signatureMatches("f24@0:8Q16", "f@:Q"));
    EXPECT_TRUE(MacKeyboardLight::signatureMatches("B28@0:8f16Q20", "B@:fQ"));
    EXPECT_FALSE(MacKeyboardLight::signatureMatches("Vf24@0:8Q16", "f@:Q"));
    EXPECT_FALSE(MacKeyboardLight::signatureMatches("", "f@:Q"));
}
