/*
 * Models a virtual Mac's CPU and GPU energy and publishes the running totals to a file under root_
 * for the energy library to read. advance splits a load between CPU and GPU and adds millijoules;
 * publish rewrites the file only when the whole-millijoule totals change. install links the energy
 * library into place, handle takes JSON requests that fix or release the GPU load, and state
 * reports the model as JSON.
 */
#include "EnergyModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "CIOReport/EnergyCounters.h"

namespace tarvona {

namespace {

constexpr double kCpuShare = 0.45;
constexpr double kGpuShare = 0.15;
constexpr double kMaxGpuWatts = 300;

// Negative values become 0 and the rest are floored. Values from 1.8e19 up, just below 2^64,
// saturate at UINT64_MAX, so the cast never overflows.
uint64_t wholeMillijoules(double mj)
{
    return mj >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(std::floor(std::max(0.0, mj)));
}

} // namespace

std::optional<std::string> EnergyModel::install(const std::filesystem::path& program)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path bin = program.parent_path();
    std::optional<fs::path> library;
    // Tries ../lib, then ../lib/tarvona, relative to the program's directory; the first regular
    // file found wins, and its canonical path becomes the link target.
    for (const fs::path& candidate : {bin / "../lib/libtarvona-energy-vmac.so", bin / "../lib/tarvona/libtarvona-energy-vmac.so"})
        if (fs::is_regular_file(candidate, ec)) {
            library = fs::weakly_canonical(candidate, ec);
            break;
        }
    // The energy file is written before the library check, so it exists even on a machine with no
    // library.
    publish();
    if (!library) return std::nullopt; // a Mac without the energy library: no channels
    const fs::path target = root_ / kLibraryPath;
    fs::create_directories(target.parent_path(), ec);
    // Any old file or link is removed first, because create_symlink fails on an existing path.
    // Each call resets ec, so only create_symlink's outcome decides whether an error is returned.
    fs::remove(target, ec);
    fs::create_symlink(*library, target, ec);
    if (ec) return "cannot install " + target.string() + ": " + ec.message();
    installed_ = true;
    return std::nullopt;
}

void EnergyModel::advance(double seconds, double loadWatts, bool asleep)
{
    // Zero, negative, NaN and infinite durations are ignored.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    const double load = std::max(0.0, loadWatts);
    // With 100 W in auto mode: GPU 15 W and CPU min(45, 85) = 45 W, so 40 W goes to neither. With
    // the GPU fixed at 80 W: CPU min(45, 20) = 20 W. Asleep, the GPU gets 0 W.
    const double gpu = asleep ? 0.0 : std::min(load, gpuWatts_.value_or(kGpuShare * load));
    const double cpu = std::min(kCpuShare * load, load - gpu);
    lastCpuWatts_ = cpu;
    lastGpuWatts_ = gpu;
    cpuMillijoules_ += cpu * seconds * 1000.0;
    gpuMillijoules_ += gpu * seconds * 1000.0;
    publish();
}

void EnergyModel::publish()
{
    const std::pair now{wholeMillijoules(cpuMillijoules_), wholeMillijoules(gpuMillijoules_)};
    if (published_ == now) return;
    // Written beside and renamed over, so the library never reads half a file.
    const std::filesystem::path file = root_ / energy::kVmacEnergyFile;
    const std::filesystem::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << energy::formatVmacEnergy({now.first, now.second});
        // On a failed write, published_ keeps its old value, so the next publish tries again.
        if (!out.flush()) return;
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) return;
    // published_ is updated only after the rename, so the file and the record never disagree.
    published_ = now;
}

std::optional<json::Json> EnergyModel::handle(const json::Json& request)
{
    // Returns nothing for any other op.
    if (request.value("op", std::string()) != "set-gpu-load") return std::nullopt;
    // "auto": true drops the fixed value, and the GPU goes back to its share of the load.
    if (request.value("auto", false)) {
        gpuWatts_.reset();
        return json::Json{{"ok", true}};
    }
    const auto it = request.find("watts");
    const auto watts = it == request.end() ? std::nullopt : json::asDouble(*it);
    // !(w >= 0) also rejects NaN. The accepted range is 0 to 300 W, both ends included.
    if (!watts || !(*watts >= 0) || *watts > kMaxGpuWatts)
        return json::Json{{"ok", false}, {"error", "GPU load must be between 0 and 300 W, or auto"}};
    gpuWatts_ = *watts;
    return json::Json{{"ok", true}};
}

json::Json EnergyModel::state() const
{
    return json::Json{
        {"library", installed_},
        {"cpuMillijoules", wholeMillijoules(cpuMillijoules_)},
        {"gpuMillijoules", wholeMillijoules(gpuMillijoules_)},
        {"cpuWatts", lastCpuWatts_},
        {"gpuWatts", lastGpuWatts_},
        {"gpuLoad", gpuWatts_ ? json::Json(*gpuWatts_) : json::Json("auto")},
    };
}

} // namespace tarvona
