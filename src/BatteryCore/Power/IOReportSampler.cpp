// Placeholder until the ior_* layer lands: no energy library, so no sampler.
#include "BatteryCore/Power/IOReportSampler.h"

namespace tarvona {

struct IOReportSampler::Impl {};

std::optional<double> IOReportChannelDelta::joules() const { return std::nullopt; }

bool IOReportSampler::isAvailable() { return false; }

std::unique_ptr<IOReportSampler> IOReportSampler::make(const std::vector<std::string>&) { return nullptr; }

IOReportSampler::IOReportSampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IOReportSampler::~IOReportSampler() = default;

std::optional<IOReportSampler::Delta> IOReportSampler::next() { return std::nullopt; }

double channelJoules(const std::vector<IOReportChannelDelta>& channels, const std::string& name)
{
    for (const auto& c : channels)
        if (c.name == name) return c.joules().value_or(0);
    return 0;
}

} // namespace tarvona
