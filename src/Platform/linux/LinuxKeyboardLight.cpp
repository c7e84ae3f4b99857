/*
 * Drives the keyboard backlight through one of two sources, chosen once by source and cached in
 * source_. The first is UPower's KbdBacklight object on the system bus when it reports a positive
 * maximum. Otherwise it is the first *kbd_backlight LED, in name order under sys/class/leds, with
 * a positive max_brightness. max_ is stored together with the chosen source. read and
 * setBrightness convert between raw values and a 0..1 level with keyboardLevel and keyboardRaw.
 */
#include "Platform/linux/LinuxKeyboardLight.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "Foundation/FileRead.h"
#include "Platform/linux/LinuxSystemStateBus.h"

namespace tarvona {

namespace {

constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* kbdPath = "/org/freedesktop/UPower/KbdBacklight";
constexpr const char* kbdInterface = "org.freedesktop.UPower.KbdBacklight";

// Trailing newlines and spaces are trimmed, then the whole rest must parse as one integer; an
// empty or partly numeric text gives absent.
std::optional<int64_t> integer(const std::filesystem::path& file)
{
    auto text = readFileBounded(file, 8192);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (text->empty() || ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return v;
}

} // namespace

namespace linuxsystem {

// For example, raw 2 of max 3 gives about 0.667. A raw value above max clamps to 1, and a max of 0
// or less gives 0.
float keyboardLevel(int64_t raw, int64_t max)
{
    if (max <= 0) return 0;
    return static_cast<float>(std::clamp(static_cast<double>(raw) / static_cast<double>(max), 0.0, 1.0));
}

// For example, level 0.5 of max 3 gives llround(1.5) = 2. A NaN, zero or negative level gives 0,
// and a level above 1 clamps to max.
int64_t keyboardRaw(double level, int64_t max)
{
    if (max <= 0 || !(level > 0)) return 0;
    return std::clamp<int64_t>(std::llround(level * static_cast<double>(max)), 0, max);
}

} // namespace linuxsystem

LinuxKeyboardLight::LinuxKeyboardLight(Options options)
    : options_(std::move(options)), bus_(std::make_unique<LinuxSystemStateBus>(options_.busAddress, options_.timeout))
{
}

LinuxKeyboardLight::~LinuxKeyboardLight() = default;

LinuxKeyboardLight::Source LinuxKeyboardLight::source()
{
    // The choice is cached even when it is none, so a source that appears later is not found by
    // this object.
    if (source_) return *source_;
    // Set before probing so that every path below leaves a cached answer.
    source_ = Source::none;
    if (const auto max = bus_->callInt(upower, kbdPath, kbdInterface, "GetMaxBrightness"); max && *max > 0) {
        max_ = *max;
        return *(source_ = Source::upower);
    }
    const auto leds = options_.root / "sys/class/leds";
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // The scan stops at 256 entries or at the first directory error.
    for (std::filesystem::directory_iterator it(leds, ec), end; !ec && it != end && found.size() < 256; it.increment(ec))
        if (it->path().filename().string().ends_with("kbd_backlight")) found.push_back(it->path());
    // Sorted so the same LED is chosen each time, whatever order the directory lists.
    std::sort(found.begin(), found.end());
    for (const auto& led : found)
        if (const auto max = integer(led / "max_brightness"); max && *max > 0) {
            led_ = led;
            max_ = *max;
            return *(source_ = Source::led);
        }
    return *source_;
}

std::optional<KeyboardLight::Levels> LinuxKeyboardLight::read()
{
    std::optional<int64_t> raw;
    switch (source()) {
    case Source::upower: raw = bus_->callInt(upower, kbdPath, kbdInterface, "GetBrightness"); break;
    case Source::led: raw = integer(led_ / "brightness"); break;
    case Source::none: break;
    }
    // With no source, or an unreadable value, the levels are unknown.
    if (!raw) return std::nullopt;
    Levels l;
    l.brightness = static_cast<double>(linuxsystem::keyboardLevel(*raw, max_));
    return l;
}

void LinuxKeyboardLight::setBrightness(double level)
{
    const int64_t raw = linuxsystem::keyboardRaw(level, max_);
    switch (source()) {
    case Source::upower:
        // The UPower method takes a 32-bit value, so a larger raw value is not sent.
        if (raw <= INT32_MAX) (void)bus_->callWithInt(upower, kbdPath, kbdInterface, "SetBrightness", static_cast<int32_t>(raw));
        break;
    // The writer's errno is ignored, so a failed write goes unreported here.
    case Source::led: (void)options_.writer((led_ / "brightness").c_str(), std::to_string(raw).c_str()); break;
    case Source::none: break;
    }
}

KeyboardLight::Words LinuxKeyboardLight::words() const
{
    // Three fixed texts the caller shows; they name both sources searched and the permission the
    // LED file needs.
    return {"No keyboard backlight: UPower offers none and there is no *kbd_backlight LED under /sys/class/leds.",
            "The keyboard backlight cannot be set here.",
            "Writing the LED's brightness file in /sys/class/leds needs permission."};
}

} // namespace tarvona
