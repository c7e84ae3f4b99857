#include "Platform/linux/LinuxKeyboardLight.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Foundation/FileRead.h"
#include "Platform/linux/LinuxSystemStateBus.h"

namespace tarvona {

namespace {

constexpr const char* upower = "org.freedesktop.UPower";
constexpr const char* kbdPath = "/org/freedesktop/UPower/KbdBacklight";
constexpr const char* kbdInterface = "org.freedesktop.UPower.KbdBacklight";
constexpr uint64_t keyboardId = 1;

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

// Writes a sysfs attribute in one write; false when the kernel or the permissions refuse.
bool writeAttribute(const std::filesystem::path& file, const std::string& value)
{
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return false;
    return ::write(fd.get(), value.data(), value.size()) == static_cast<ssize_t>(value.size());
}

} // namespace

namespace linuxsystem {

float keyboardLevel(int64_t raw, int64_t max)
{
    if (max <= 0) return 0;
    return static_cast<float>(std::clamp(static_cast<double>(raw) / static_cast<double>(max), 0.0, 1.0));
}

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

std::optional<PropertyArray> LinuxKeyboardLight::copyKeyboardBacklightIDs()
{
    source_ = Source::none;
    if (const auto max = bus_->callInt(upower, kbdPath, kbdInterface, "GetMaxBrightness"); max && *max > 0) {
        source_ = Source::upower;
        max_ = *max;
        return PropertyArray{PropertyValue(keyboardId)};
    }
    const auto leds = options_.root / "sys/class/leds";
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(leds, ec), end; !ec && it != end && found.size() < 256; it.increment(ec))
        if (it->path().filename().string().ends_with("kbd_backlight")) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    for (const auto& led : found)
        if (const auto max = integer(led / "max_brightness"); max && *max > 0) {
            source_ = Source::led;
            led_ = led;
            max_ = *max;
            return PropertyArray{PropertyValue(keyboardId)};
        }
    return PropertyArray{};
}

std::optional<std::string> LinuxKeyboardLight::methodTypes(std::string_view selector)
{
    if (source_ == Source::none) return std::nullopt;
    if (selector == "brightnessForKeyboard:") return "f24@0:8Q16";
    if (selector == "setBrightness:forKeyboard:") return "B28@0:8f16Q20";
    return std::nullopt;
}

float LinuxKeyboardLight::callFloat(std::string_view selector, uint64_t keyboard)
{
    if (selector != "brightnessForKeyboard:" || keyboard != keyboardId) return 0;
    std::optional<int64_t> raw;
    if (source_ == Source::upower) raw = bus_->callInt(upower, kbdPath, kbdInterface, "GetBrightness");
    else if (source_ == Source::led) raw = integer(led_ / "brightness");
    return raw ? linuxsystem::keyboardLevel(*raw, max_) : 0;
}

bool LinuxKeyboardLight::callSetFloat(std::string_view selector, float value, uint64_t keyboard)
{
    if (selector != "setBrightness:forKeyboard:" || keyboard != keyboardId) return false;
    const int64_t raw = linuxsystem::keyboardRaw(static_cast<double>(value), max_);
    if (source_ == Source::upower)
        return raw <= INT32_MAX && bus_->callWithInt(upower, kbdPath, kbdInterface, "SetBrightness", static_cast<int32_t>(raw));
    if (source_ == Source::led) return writeAttribute(led_ / "brightness", std::to_string(raw));
    return false;
}

} // namespace tarvona
