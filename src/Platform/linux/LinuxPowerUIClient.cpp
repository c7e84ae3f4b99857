#include "Platform/linux/LinuxPowerUIClient.h"

#include <fstream>

#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

namespace {
constexpr uint8_t kDefaultLimit = 80;
}

std::unique_ptr<PowerUIClient> LinuxPowerUIClient::make(const std::filesystem::path& root)
{
    const auto bat = PowerSupplyTree{root}.battery();
    if (!bat || !PowerSupplyTree::number(*bat, "charge_control_end_threshold")) return nullptr;
    return std::unique_ptr<PowerUIClient>(new LinuxPowerUIClient(*bat / "charge_control_end_threshold"));
}

std::optional<int64_t> LinuxPowerUIClient::threshold() const
{
    auto v = PowerSupplyTree::number(file_.parent_path(), file_.filename().c_str());
    if (!v || *v < 0 || *v > 100) return std::nullopt;
    return v;
}

bool LinuxPowerUIClient::write(int64_t value) const
{
    std::ofstream f(file_);
    if (!f) return false;
    f << value << '\n';
    f.flush();
    return static_cast<bool>(f);
}

std::optional<uint64_t> LinuxPowerUIClient::isMCLCurrentlyEnabled()
{
    auto t = threshold();
    if (!t) return std::nullopt;
    return *t < 100 ? 1 : 0;
}

std::optional<uint8_t> LinuxPowerUIClient::getMCLLimit()
{
    auto t = threshold();
    if (!t) return std::nullopt;
    if (*t >= 100) return pending_.value_or(kDefaultLimit);
    return static_cast<uint8_t>(*t);
}

bool LinuxPowerUIClient::setMCLLimit(uint8_t percent)
{
    if (percent < 1 || percent > 100) return false;
    auto t = threshold();
    if (!t) return false;
    pending_ = percent;
    return *t >= 100 ? true : write(percent);
}

bool LinuxPowerUIClient::enableMCL()
{
    auto t = threshold();
    if (!t) return false;
    if (*t < 100 && !pending_) return true;
    return write(pending_.value_or(kDefaultLimit));
}

bool LinuxPowerUIClient::disableMCL() { return write(100); }

} // namespace tarvona
