// The keyboard backlight on Linux: its brightness as a share of the maximum, read and set.
// Linux has no ambient-light following, idle-dim time or suppression for it, so those levels
// are unknown and setting the idle-dim time does nothing.
//
// Where the backlight is, decided once, on first use: UPower's keyboard backlight
// (org.freedesktop.UPower.KbdBacklight: GetMaxBrightness, GetBrightness, SetBrightness) when it
// answers with a maximum above 0; else the first LED, in name order, under
// ROOT/sys/class/leds whose name ends in "kbd_backlight" and whose max_brightness is above 0;
// else none (not present). Writing the LED's brightness needs the permission to
// write the sysfs file (through the SysfsWriter); a refused write changes nothing.
//
// D-Bus calls are bounded by the time-out (250 ms by default); an absent or slow UPower gives
// 0 or false for that call. Not thread-safe (KeyboardBacklight serialises its calls).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/KeyboardLight.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

class LinuxSystemStateBus;

class LinuxKeyboardLight final : public KeyboardLight {
public:
    struct Options {
        std::filesystem::path root = "/";
        std::string busAddress; // empty: the system bus
        std::chrono::milliseconds timeout{250};
        SysfsWriter writer = {}; // how the LED's brightness is written
    };
    explicit LinuxKeyboardLight(Options options);
    ~LinuxKeyboardLight() override;

    [[nodiscard]] bool present() override { return source() != Source::none; }
    [[nodiscard]] std::optional<Levels> read() override;
    [[nodiscard]] bool canSetBrightness() override { return present(); }
    void setBrightness(double level) override;
    void setIdleDim(double) override {}
    [[nodiscard]] Words words() const override;

    enum class Source { none, upower, led };
    [[nodiscard]] Source source();

private:
    Options options_;
    std::unique_ptr<LinuxSystemStateBus> bus_;
    std::optional<Source> source_;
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
