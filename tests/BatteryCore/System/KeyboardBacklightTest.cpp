// KeyboardBacklight over a fake keyboard light: what a machine does not know, clamping, and a
// light that is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BatteryCore/System/KeyboardBacklight.h"
#include "Platform/fake/FakeKeyboardLight.h"

using namespace tarvona;

namespace {

// Bundles the fake with the light that owns it; the raw pointer stays valid only as long as
// `light` holds the fake, so tests inspect the fake only while the light lives.
struct Built {
    FakeKeyboardLight* fake;
    std::unique_ptr<KeyboardBacklight> light;
};

// `setUp` runs on the fake before ownership passes to KeyboardBacklight, so whatever the
// constructor reads from the light already reflects the test's settings.
Built build(const std::function<void(FakeKeyboardLight&)>& setUp = {})
{
    auto fake = std::make_unique<FakeKeyboardLight>();
    auto* raw = fake.get();
    if (setUp) setUp(*raw);
    return {raw, std::make_unique<KeyboardBacklight>(std::move(fake))};
}

} // namespace

TEST(KeyboardBacklight, WattsFollowLevelUnlessSuppressed)
{
    // A level of 0.6 gives 0.3 W, half a watt per full level, while the same level with the last
    // field true gives 0 W.
    EXPECT_DOUBLE_EQ((KeyboardBacklightState{0.6, false, 0, false}.watts()), 0.3);
    EXPECT_DOUBLE_EQ((KeyboardBacklightState{0.6, false, 0, true}.watts()), 0.0);
}

TEST(KeyboardBacklight, LevelsTheMachineDoesNotKnowReadAsDefaults)
{
    struct Case {
        const char* what;
        std::optional<KeyboardLight::Levels> levels;
        std::optional<KeyboardBacklightState> expected;
    };
    // Levels the fake leaves unset come back as false or 0 in the state, while a fake with no
    // reading at all gives no state.
    const Case cases[] = {
        {"every level known", KeyboardLight::Levels{0.25, true, 30.0, true}, KeyboardBacklightState{0.25, true, 30, true}},
        {"only the brightness", KeyboardLight::Levels{0.75, std::nullopt, std::nullopt, std::nullopt},
         KeyboardBacklightState{0.75, false, 0, false}},
        {"no reading", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case builds a new fake and light, so one case's levels cannot leak into the next.
        auto [fake, light] = build([&](FakeKeyboardLight& f) { f.levels = c.levels; });
        EXPECT_EQ(light->read(), c.expected);
    }
}

TEST(KeyboardBacklight, NothingReachesALightThatIsNotThere)
{
    // Covers both kinds of missing light: a fake that reports itself absent, whose setters must
    // record nothing, and, further down, a null light, which must answer and accept calls without
    // failing.
    auto [fake, light] = build([](FakeKeyboardLight& f) { f.isPresent = false; });
    EXPECT_FALSE(light->isAvailable());
    EXPECT_FALSE(light->canSetBrightness());
    EXPECT_EQ(light->read(), std::nullopt);
    light->setBrightness(0.5);
    light->setIdleDim(5);
    EXPECT_TRUE(fake->brightnessSet.empty());
    EXPECT_TRUE(fake->idleDimSet.empty());

    KeyboardBacklight none(nullptr);
    EXPECT_FALSE(none.isAvailable());
    EXPECT_EQ(none.read(), std::nullopt);
    none.setBrightness(0.5);
}

TEST(KeyboardBacklight, SettersClamp)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto [fake, light] = build();
    for (double level : {1.7, -0.2, nan, 0.25, 1.0}) light->setBrightness(level);
    for (double seconds : {-5.0, nan, 30.0}) light->setIdleDim(seconds);
    // Brightness is clamped into 0 to 1 and NaN becomes 1.0; idle dim clamps negatives to 0 and
    // NaN becomes 0.0, and values in range pass through unchanged.
    EXPECT_EQ(fake->brightnessSet, (std::vector<double>{1.0, 0.0, 1.0, 0.25, 1.0}));
    EXPECT_EQ(fake->idleDimSet, (std::vector<double>{0.0, 0.0, 30.0}));
}
