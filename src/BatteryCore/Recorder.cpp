/*
 * Each tick reads the SMC keys and the battery and appends per-tick watt readings to the window's
 * vectors and running totals. `flush` averages those into one minute-stamped PowerSample, then
 * samples the applications and writes their energy rows. It clears the window only after both
 * writes succeed. `prime` discards one sample from each source, so every later sample covers a
 * measured interval.
 */
#include "BatteryCore/Recorder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/System/SystemState.h"
#include "Foundation/Format.h"

namespace tarvona {

namespace {

constexpr int64_t kHighCharge = 95;   // % on external power that counts as sitting near full

// An empty window gives an absent average rather than 0, so a minute with no readings of a kind
// stores no value for it.
std::optional<double> mean(const std::vector<double>& values)
{
    if (values.empty()) return std::nullopt;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Any read error (missing key or I/O) and a value with no number both become absent, which lets
// `tick` fall back to the battery's telemetry.
std::optional<double> keyNumber(const SMC& smc, SMCKey key)
{
    auto value = smc.read(key);
    if (!value) return std::nullopt;
    return value->number();
}

// Whole-system power without the SMC: the battery's own telemetry, else the drain while on
// battery.
std::optional<double> systemWattsFrom(const BatterySnapshot& s)
{
    // Zero counts as no reading. The value is divided by 1000, e.g. 12500 gives 12.5.
    if (s.systemLoad && *s.systemLoad >= 1) return static_cast<double>(*s.systemLoad) / 1000.0;
    // Amperage is negative while discharging, so dividing by a negative constant gives a positive
    // figure, e.g. -1500 and 11400 give 17.1.
    if (!s.externalConnected && s.amperage < 0)
        return static_cast<double>(s.amperage) * static_cast<double>(s.voltage) / -1'000'000.0;
    return std::nullopt;
}

} // namespace

// The lambda owns the sampler through the shared_ptr. The interval comes from the first usage, so
// an empty result leaves it absent and `flush` uses `flushInterval`.
Recorder::AppSource Recorder::appsOf(std::shared_ptr<ProcessSampler> sampler)
{
    return [sampler = std::move(sampler)] {
        AppSample sample;
        const auto usages = sampler->next();
        if (!usages.empty()) sample.interval = usages.front().interval;
        sample.apps = sampler->groupByApp(usages);
        return sample;
    };
}

Recorder::GpuSource Recorder::gpuOf(std::shared_ptr<IOReportSampler> sampler)
{
    return [sampler = std::move(sampler)]() -> std::optional<GpuDelta> {
        auto delta = sampler->next();
        if (!delta) return std::nullopt;
        return GpuDelta{channelJoules(delta->channels, "GPU Energy"), delta->seconds};
    };
}

Recorder::Recorder(HistoryStore& store, double flushInterval, const BatteryService& battery, std::optional<SMC> smc,
                   AppSource apps, GpuSource gpu, const SystemStateSource& system)
    : store_(store), flushInterval_(flushInterval), smc_(std::move(smc)), battery_(battery), processes_(std::move(apps)),
      gpu_(std::move(gpu)), system_(system)
{
    prime();
}

// The results are thrown away; the call only sets each source's baseline.
void Recorder::prime()
{
    if (processes_) (void)processes_();
    if (gpu_) (void)gpu_();
}

// Clearing `lastReading_` keeps the gap from counting toward the totals. `heldRows_`, `latest_`
// and `latestApps_` survive the restart.
void Recorder::restartWindow()
{
    systemW_.clear();
    batteryW_.clear();
    adapterW_.clear();
    gpuJoules_ = gpuSeconds_ = 0;
    windowStart_.reset();
    lastReading_.reset();
    windowTotals_ = {};
    prime();
}

std::expected<bool, HistoryStoreError> Recorder::tick(Date now)
{
    // The window opens on the first tick after construction or `restartWindow`.
    if (!windowStart_) windowStart_ = now;

    std::optional<double> pstr, pdtr, temperature;
    if (smc_) {
        pstr = keyNumber(*smc_, SMCKey("PSTR"));
        pdtr = keyNumber(*smc_, SMCKey("PDTR"));
        temperature = smc_->batteryTemperature();
    }

    const BatteryReader reader(battery_);
    // A failed raw read clears `latest_`, so the flush condition below fails and the window stays
    // open.
    if (auto properties = reader.rawProperties()) latest_ = BatteryReader::parse(*properties, temperature, now);
    else latest_.reset();

    // PSTR wins when present. Otherwise the battery snapshot supplies the figure, and with neither
    // the tick adds nothing to `systemW_`.
    latestSystemWatts_ = pstr ? pstr : (latest_ ? systemWattsFrom(*latest_) : std::nullopt);
    if (latestSystemWatts_) systemW_.push_back(*latestSystemWatts_);

    if (pdtr) {
        latestAdapterWatts_ = pdtr;
        adapterW_.push_back(*pdtr);
    } else if (latest_ && latest_->systemPowerIn) {
        // Shown live, but only the SMC's adapter readings enter the stored average.
        latestAdapterWatts_ = static_cast<double>(*latest_->systemPowerIn) / 1000.0;
    } else {
        latestAdapterWatts_.reset();
    }

    if (latest_) {
        // Signed battery power: negative while discharging.
        const double watts = static_cast<double>(latest_->voltage) * static_cast<double>(latest_->amperage) / 1'000'000.0;
        batteryW_.push_back(watts);
        // `now > *lastReading_` skips a clock that went backwards. The gap is capped, e.g. with a
        // 60 s interval a 300 s stall counts 60 s.
        if (lastReading_ && now > *lastReading_) {
            const double seconds = std::min(now - *lastReading_, flushInterval_);
            // E.g. -10 W held for 5 s adds 50 J.
            if (watts < 0) windowTotals_.dischargedJoules += -watts * seconds;
            if (latest_->externalConnected && latest_->percent >= kHighCharge) windowTotals_.highChargeSeconds += seconds;
        }
        lastReading_ = now;
    }

    if (gpu_) {
        if (auto delta = gpu_()) {
            gpuJoules_ += delta->joules;
            gpuSeconds_ += delta->seconds;
        }
    }

    // The window must have lasted `flushInterval` and this tick must have a battery reading.
    if (windowStart_ && now - *windowStart_ >= flushInterval_ && latest_) {
        const BatterySnapshot snapshot = *latest_;
        if (auto flushed = flush(now, snapshot); !flushed) return std::unexpected(flushed.error());
        return true;
    }
    return false;
}

std::expected<void, HistoryStoreError> Recorder::flush(Date at, const BatterySnapshot& snapshot)
{
    const SystemState state = SystemStateReader(system_).read();
    // Floors to the minute, e.g. 125.7 s since the Unix epoch becomes 120.
    const Date minute = Date::fromUnix(std::floor(at.sinceUnix() / 60.0) * 60.0);

    PowerSample sample;
    sample.time = minute;
    sample.percent = snapshot.percent;
    sample.isCharging = snapshot.isCharging;
    sample.externalConnected = snapshot.externalConnected;
    sample.temperature = snapshot.temperature;
    sample.systemWatts = mean(systemW_);
    sample.batteryWatts = mean(batteryW_);
    sample.adapterWatts = mean(adapterW_);
    sample.brightness = state.builtInBrightness;
    // GPU power is total joules over total seconds, left absent when no delta arrived.
    if (gpuSeconds_ > 0) sample.gpuWatts = gpuJoules_ / gpuSeconds_;
    sample.externalDisplays = state.externalDisplays;
    sample.lidClosed = state.lidClosed.value_or(false);
    sample.lowPowerMode = state.lowPowerMode;
    // On failure nothing is cleared, so the totals and averages go out with the next attempt.
    if (auto written = store_.insert(sample, windowTotals_); !written) return std::unexpected(written.error());
    windowTotals_ = {};   // counted now, whatever becomes of the apps' rows

    // The applications are sampled only after the sample is written. Without a source the row list
    // stays empty apart from held rows.
    AppSample apps = processes_ ? processes_() : AppSample{};
    latestApps_ = std::move(apps.apps);
    const double d = apps.interval.value_or(flushInterval_);

    // Rows of an earlier flush whose batch failed go in with this one, so their energy is not lost.
    std::vector<AppEnergy> rows = std::move(heldRows_);
    // Resets the moved-from vector to a known empty state.
    heldRows_.clear();
    for (const auto& app : latestApps_) {
        const bool drew = app.watts && *app.watts > 0;
        // `!(x > 0)` also skips a NaN CPU figure.
        if (!drew && !(app.cpuPercent > 0)) continue;
        AppEnergy row;
        row.time = minute;
        row.app = app.name;
        // E.g. 2 W and 50 % CPU over 60 s give 120 J and 30 CPU seconds; 3.5 wakeups/s gives 210.
        row.joules = app.watts.value_or(0) * d;
        row.cpuSeconds = app.cpuPercent / 100.0 * d;
        row.wakeups = truncClamped(app.wakeupsPerSecond * d);
        row.estimated = app.energyEstimated;
        rows.push_back(std::move(row));
    }
    if (!rows.empty()) {
        if (auto written = store_.insert(rows); !written) {
            // The sampler has moved on, so these minutes' rows exist only here now.
            if (rows.size() <= kMaxHeldRows) heldRows_ = std::move(rows);
            return std::unexpected(written.error());
        }
    }

    // Reached only after both writes succeed. The new window starts at `at`, not at the floored
    // minute.
    systemW_.clear();
    batteryW_.clear();
    adapterW_.clear();
    gpuJoules_ = gpuSeconds_ = 0;
    windowStart_ = at;
    return {};
}

} // namespace tarvona
