// KeyboardLight: the built-in keyboard's backlight as levels: its brightness (0 to 1), and where
// the machine has them, whether it follows ambient light, after how many idle seconds it dims
// and whether the system holds it off; and setting the brightness and the idle-dim time.
//
// Backends: the virtual Mac (its keyboard brightness client, whose methods are checked against
// the shapes the calls need before anything is called), Linux (UPower's keyboard backlight,
// else the kernel's *kbd_backlight LED: a brightness and nothing else), a fake for tests. A
// machine without a backlit keyboard has a light that is not `present`. Each backend words its
// own messages (`words`). Nothing throws; every call is bounded in time; a reading that cannot
// be had is absent and a change that cannot be made does nothing.
//
// Not thread-safe: KeyboardBacklight serialises its calls.
#pragma once

#include <optional>
#include <string>

namespace tarvona {

class KeyboardLight {
public:
    struct Levels {
        double brightness = 0;               // 0...1
        std::optional<bool> autoBrightness;  // absent: the machine has no such setting
        std::optional<double> idleDimSeconds;
        std::optional<bool> suppressed;
        bool operator==(const Levels&) const = default;
    };
    // For the user, in this machine's terms.
    struct Words {
        std::string none;      // there is no keyboard light to switch
        std::string cannotSet; // the level cannot be set here
        std::string needs;     // what a change that did not take may need ("" when nothing to say)
    };

    virtual ~KeyboardLight() = default;
    // A backlit keyboard exists and can be read.
    [[nodiscard]] virtual bool present() = 0;
    [[nodiscard]] virtual std::optional<Levels> read() = 0;
    [[nodiscard]] virtual bool canSetBrightness() = 0;
    // `level` within 0...1, `seconds` not negative (the caller clamps).
    virtual void setBrightness(double level) = 0;
    virtual void setIdleDim(double seconds) = 0;
    [[nodiscard]] virtual Words words() const = 0;
};

} // namespace tarvona
