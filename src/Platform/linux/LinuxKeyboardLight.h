// The keyboard backlight on Linux, offered as a keyboard brightness client with two methods,
// "brightnessForKeyboard:" and "setBrightness:forKeyboard:" (the level as a share of the
// maximum); Linux has no ambient-light following, idle-dim time or suppression for it, so those
// methods are missing and the reading defaults them.
//
// Where the backlight is, decided once when the ids are asked for: UPower's keyboard backlight
// (org.freedesktop.UPower.KbdBacklight: GetMaxBrightness, GetBrightness, SetBrightness) when it
// answers with a maximum above 0; else the first LED, in name order, under
// ROOT/sys/class/leds whose name ends in "kbd_backlight" and whose max_brightness is above 0;
// else none, and the id list is empty. Writing the LED's brightness needs the permission to
// write the sysfs file; a refused write changes nothing.
//
// D-Bus calls are bounded by the time-out (250 ms by default); an absent or slow UPower gives
// 0 or false for that call. Not thread-safe (KeyboardBacklight serialises its calls).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/KeyboardLightService.h"

namespace tarvona {

class LinuxSystemStateBus;

class LinuxKeyboardLight final : public KeyboardLightService {
public:
    struct Options {
        std::filesystem::path root = "/";
        std::string busAddress; // empty: the system bus
        std::chrono::milliseconds timeout{250};
    };
    explicit LinuxKeyboardLight(Options options);
    ~LinuxKeyboardLight() override;

    [[nodiscard]] std::optional<PropertyArray> copyKeyboardBacklightIDs() override;
    [[nodiscard]] std::optional<std::string> methodTypes(std::string_view selector) override;
    [[nodiscard]] float callFloat(std::string_view selector, uint64_t keyboard) override;
    [[nodiscard]] bool callBool(std::string_view, uint64_t) override { return false; }
    [[nodiscard]] double callDouble(std::string_view, uint64_t) override { return 0; }
    bool callSetFloat(std::string_view selector, float value, uint64_t keyboard) override;
    bool callSetDouble(std::string_view, double, uint64_t) override { return false; }

    enum class Source { none, upower, led };
    [[nodiscard]] Source source() const { return source_; }

private:
    Options options_;
    std::unique_ptr<LinuxSystemStateBus> bus_;
    Source source_ = Source::none;
    std::filesystem::path led_;
    int64_t max_ = 0;
};

namespace linuxsystem {
// The level a raw brightness stands for, and the raw brightness for a level (rounded, within
// 0...max). A maximum of 0 or below gives 0.
[[nodiscard]] float keyboardLevel(int64_t raw, int64_t max);
[[nodiscard]] int64_t keyboardRaw(double level, int64_t max);
} // namespace linuxsystem

} // namespace tarvona
