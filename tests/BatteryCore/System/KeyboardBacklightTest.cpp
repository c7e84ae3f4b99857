// KeyboardBacklight over the fake brightness client: signature checks, defaults, clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BatteryCore/System/KeyboardBacklight.h"
#include "Platform/fake/FakeKeyboardLightService.h"

using namespace tarvona;
using Call = FakeKeyboardLightService::Call;

namespace {

struct Built {
    FakeKeyboardLightService* fake;
    std::unique_ptr<KeyboardBacklight> light;
};

Built build(const std::function<void(FakeKeyboardLightService&)>& setUp = {})
{
    auto fake = std::make_unique<FakeKeyboardLightService>();
    auto* raw = fake.get();
    if (setUp) setUp(*raw);
    return {raw, std::make_unique<KeyboardBacklight>(std::move(fake))};
}

} // namespace

TEST(KeyboardBacklight, WattsFollowLevelUnlessSuppressed)
{
    EXPECT_DOUBLE_EQ((KeyboardBacklightState{0.6, false, 0, false}.watts()), 0.3);
    EXPECT_DOUBLE_EQ((KeyboardBacklightState{0.6, false, 0, true}.watts()), 0.0);
}

TEST(KeyboardBacklight, ReadsEveryFieldFromAWellFormedClient)
{
    auto [fake, light] = build([](FakeKeyboardLightService& f) {
        f.ids = PropertyArray{PropertyValue(int64_t(42)), PropertyValue(int64_t(7))};
        f.brightness = 0.25f;
        f.autoBrightness = true;
        f.idleDim = 30;
        f.suppressed = true;
    });
    ASSERT_TRUE(light->isAvailable());
    EXPECT_EQ(light->read(), (KeyboardBacklightState{0.25, true, 30, true}));
    for (const auto& call : fake->calls) EXPECT_EQ(call.keyboard, 42u) << call.selector;
}

TEST(KeyboardBacklight, MissingOrMisshapenMethods)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> changes; // empty encoding: the method is missing
        std::optional<KeyboardBacklightState> expected;
    };
    const Case cases[] = {
        {"level getter returns a double", {{"brightnessForKeyboard:", "d24@0:8Q16"}}, std::nullopt},
        {"level getter missing", {{"brightnessForKeyboard:", ""}}, std::nullopt},
        {"level getter takes an object", {{"brightnessForKeyboard:", "f24@0:8@16"}}, std::nullopt},
        {"the other getters missing or misshapen",
         {{"isAutoBrightnessEnabledForKeyboard:", ""}, {"idleDimTimeForKeyboard:", "f24@0:8Q16"}, {"isBacklightSuppressedOnKeyboard:", "c24@0:8Q16"}},
         KeyboardBacklightState{0.5, false, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [fake, light] = build([&](FakeKeyboardLightService& f) {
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

TEST(KeyboardBacklight, UnavailableWithoutClientOrKeyboardId)
{
    const std::optional<PropertyArray> idLists[] = {std::nullopt, PropertyArray{}, PropertyArray{PropertyValue("kbd")}};
    for (const auto& ids : idLists) {
        auto [fake, light] = build([&](FakeKeyboardLightService& f) { f.ids = ids; });
        EXPECT_FALSE(light->isAvailable());
        EXPECT_EQ(light->read(), std::nullopt);
        light->setBrightness(0.5);
        light->setIdleDim(5);
        EXPECT_TRUE(fake->calls.empty());
    }
    KeyboardBacklight none(nullptr);
    EXPECT_FALSE(none.isAvailable());
    EXPECT_EQ(none.read(), std::nullopt);
    none.setBrightness(0.5);
}

TEST(KeyboardBacklight, SettersClampAndCheckTheirSignatures)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto [fake, light] = build();
    for (double level : {1.7, -0.2, nan, 0.25, 1.0}) light->setBrightness(level);
    for (double seconds : {-5.0, nan, 30.0}) light->setIdleDim(seconds);
    const std::vector<Call> expected = {
        {"setBrightness:forKeyboard:", 1.0, 1}, {"setBrightness:forKeyboard:", 0.0, 1}, {"setBrightness:forKeyboard:", 1.0, 1},
        {"setBrightness:forKeyboard:", 0.25, 1}, {"setBrightness:forKeyboard:", 1.0, 1},
        {"setIdleDimTime:forKeyboard:", 0.0, 1}, {"setIdleDimTime:forKeyboard:", 0.0, 1}, {"setIdleDimTime:forKeyboard:", 30.0, 1},
    };
    EXPECT_EQ(fake->calls, expected);

    auto [other, misshapen] = build([](FakeKeyboardLightService& f) {
        f.methods["setBrightness:forKeyboard:"] = "B32@0:8d16Q24"; // takes a double
        f.methods.erase("setIdleDimTime:forKeyboard:");
    });
    misshapen->setBrightness(0.5);
    misshapen->setIdleDim(10);
    EXPECT_TRUE(other->calls.empty());
}

TEST(KeyboardBacklight, SignatureIgnoresOnlyDigits)
{
    EXPECT_TRUE(KeyboardBacklight::signatureMatches("f24@0:8Q16", "f@:Q"));
    EXPECT_TRUE(KeyboardBacklight::signatureMatches("B28@0:8f16Q20", "B@:fQ"));
    EXPECT_FALSE(KeyboardBacklight::signatureMatches("Vf24@0:8Q16", "f@:Q"));
    EXPECT_FALSE(KeyboardBacklight::signatureMatches("", "f@:Q"));
}
