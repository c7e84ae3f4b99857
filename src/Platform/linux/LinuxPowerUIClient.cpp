/*
 * Implements the charge-limit calls on one LinuxChargeThreshold. A requested limit is kept in
 * pending_ and written through hold() only while a threshold is in force. Every write result
 * passes through done(), so lastFailure_ always matches the latest write command.
 */
#include "Platform/linux/LinuxPowerUIClient.h"

namespace tarvona {

namespace {
constexpr uint8_t kDefaultLimit = 80;
}

std::unique_ptr<PowerUIClient> LinuxPowerUIClient::make(const std::filesystem::path& root, SysfsWriter writer)
{
    return open(root, writer);
}

std::unique_ptr<LinuxPowerUIClient> LinuxPowerUIClient::open(const std::filesystem::path& root, SysfsWriter writer)
{
    LinuxChargeThreshold threshold(root, writer);
    // No battery offers a threshold, so no client exists.
    if (!threshold.available()) return nullptr;
    return std::unique_ptr<LinuxPowerUIClient>(new LinuxPowerUIClient(std::move(threshold)));
}

bool LinuxPowerUIClient::done(std::expected<void, LinuxChargeThreshold::Failure> r)
{
    if (r) {
        lastFailure_.reset();
        return true;
    }
    lastFailure_ = r.error();
    return false;
}

std::optional<uint64_t> LinuxPowerUIClient::isMCLCurrentlyEnabled()
{
    if (!threshold_.end()) return std::nullopt;
    return threshold_.inForce() ? 1 : 0;
}

std::optional<uint8_t> LinuxPowerUIClient::getMCLLimit()
{
    if (!threshold_.end()) return std::nullopt;
    if (auto t = threshold_.inForce()) return static_cast<uint8_t>(*t);
    // While the limit is off, the value reported is the one a later enableMCL would write: the
    // pending request, else 80.
    return pending_.value_or(kDefaultLimit);
}

bool LinuxPowerUIClient::setMCLLimit(uint8_t percent)
{
    if (percent < 1 || percent > 100 || !threshold_.end()) return false;
    pending_ = percent;
    // While the limit is off, the request is only stored; enableMCL writes it.
    if (!threshold_.inForce()) return true;
    return done(threshold_.hold(percent));
}

bool LinuxPowerUIClient::enableMCL()
{
    if (!threshold_.end()) return false;
    if (threshold_.inForce() && !pending_) return true;
    return done(threshold_.hold(pending_.value_or(kDefaultLimit)));
}

bool LinuxPowerUIClient::disableMCL() { return done(threshold_.release()); }

} // namespace tarvona
