#include "Platform/linux/LinuxHIDDeviceRegistry.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>

namespace tarvona {

namespace {

// One sysfs attribute's first line, without its newline. sysfs values are short; the bound
// keeps a stray regular file in a fake or odd tree from being read whole.
std::optional<std::string> attribute(const std::filesystem::path& dir, const char* name)
{
    std::ifstream in(dir / name);
    if (!in) return std::nullopt;
    std::string line(4096, '\0');
    in.getline(line.data(), static_cast<std::streamsize>(line.size()));
    if (in.bad()) return std::nullopt;
    line.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\0' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<int64_t> integer(const std::string& text)
{
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

} // namespace

LinuxHIDDeviceRegistry::LinuxHIDDeviceRegistry(std::filesystem::path root) : root_(std::move(root)) {}

std::vector<PropertyDictionary> LinuxHIDDeviceRegistry::services() const
{
    const auto classDir = root_ / "sys/class/power_supply";
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());

    std::vector<PropertyDictionary> out;
    for (const auto& dir : entries) {
        if (attribute(dir, "scope") != "Device") continue;
        PropertyDictionary dict;
        if (auto model = attribute(dir, "model_name")) dict["Product"] = *model;
        if (auto capacity = attribute(dir, "capacity"))
            if (auto v = integer(*capacity)) dict["BatteryPercent"] = *v;
        out.push_back(std::move(dict));
    }
    return out;
}

} // namespace tarvona
