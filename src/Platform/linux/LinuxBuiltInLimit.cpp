/*
 * Adapts LinuxChargeThreshold to the BuiltInLimit interface. Each call builds a fresh threshold
 * object, so every answer is read live from the tree under root_. Before hold or release first
 * changes anything, remember saves the batteries' current settings as JSON in file_. putBack
 * writes that snapshot back and deletes the file; release writes 100 and leaves the file in place.
 * When hold fails because the driver refused the value or kept another one, keptSteps tries 80,
 * 85, 90 and 95 so the message can say which of them stick.
 */
#include "Platform/linux/LinuxBuiltInLimit.h"

#include <array>

#include "Foundation/AtomicFile.h"
#include "Foundation/FileRead.h"
#include "Foundation/Format.h"

namespace tarvona {

namespace {

// The literal texts in hold name these same four values, so the two must change together.
constexpr std::array<int64_t, 4> kSteps = {80, 85, 90, 95};
constexpr size_t kRememberedBytes = 64 * 1024;

// Joins percentages as prose: {80} gives "80%", {80, 85} gives "80% and 85%", and {80, 85, 90}
// gives "80%, 85% and 90%".
std::string percentList(const std::vector<int64_t>& values)
{
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += i + 1 == values.size() ? " and " : ", ";
        out += std::to_string(values[i]) + "%";
    }
    return out;
}

} // namespace

LinuxBuiltInLimit::LinuxBuiltInLimit(std::filesystem::path root, std::filesystem::path stateFolder, SysfsWriter writer)
    : root_(std::move(root)), file_(std::move(stateFolder) / rememberedFile), writer_(writer)
{
}

// Absent when the end threshold is 100 or more, or when the driver has charge types and the
// current one is not Custom.
std::optional<int64_t> LinuxBuiltInLimit::held() { return threshold().inForce(); }

std::optional<LinuxChargeThreshold::Settings> LinuxBuiltInLimit::remembered() const
{
    // A missing or unreadable file, or one that decode rejects, means nothing is remembered.
    auto text = readFileBounded(file_, kRememberedBytes, FileRead{.followSymlinks = false});
    if (!text) return std::nullopt;
    return LinuxChargeThreshold::decode(*text);
}

void LinuxBuiltInLimit::remember(const LinuxChargeThreshold& threshold) const
{
    // Only the first change is remembered. While a decodable file exists it is kept, so the values
    // from before any hold survive later holds and releases.
    if (remembered()) return;
    std::error_code ec;
    // Errors are ignored here; if the folder cannot be made, the write below fails and nothing is
    // remembered.
    std::filesystem::create_directories(file_.parent_path(), ec);
    // Best effort: without it, turning the limit off lifts it instead of putting it back.
    (void)writeFileAtomically(file_, LinuxChargeThreshold::encode(threshold.settings()));
}

void LinuxBuiltInLimit::forget() const
{
    std::error_code ec;
    // The error_code overload does not throw, and a missing file is not an error.
    std::filesystem::remove(file_, ec);
}

// Each step is written to every battery and read back. A step that fails is undone inside
// LinuxChargeThreshold::hold, and the final restore undoes the last step that held.
std::vector<int64_t> LinuxBuiltInLimit::keptSteps(LinuxChargeThreshold& threshold) const
{
    const auto before = threshold.settings();
    std::vector<int64_t> kept;
    for (int64_t step : kSteps)
        if (threshold.hold(step)) kept.push_back(step);
    (void)threshold.restore(before);
    return kept;
}

std::expected<void, std::string> LinuxBuiltInLimit::hold(int64_t percent)
{
    auto t = threshold();
    if (!t.available())
        return std::unexpected(std::string("Kernel charge threshold not set: this battery's driver has no charge_control_end_threshold"));
    // When the asked limit is already in force, nothing is written and nothing is remembered.
    if (t.inForce() == percent) return {};
    remember(t);
    auto held = t.hold(percent);
    if (held) return {};
    std::string text = "Kernel charge threshold not set: " + held.error().description();
    using Kind = LinuxChargeThreshold::Failure::Kind;
    // Only these two kinds are worth probing; unavailable and notPermitted would fail every step
    // the same way.
    if (held.error().kind == Kind::refused || held.error().kind == Kind::notHeld) {
        // For example, a driver that keeps only 80 gives "...; of 80, 85, 90 and 95% this machine
        // holds 80% only".
        const auto kept = keptSteps(t);
        text += kept.empty() ? "; this machine holds none of 80, 85, 90 and 95%"
                             : "; of 80, 85, 90 and 95% this machine holds " + percentList(kept) + " only";
    }
    return std::unexpected(text);
}

std::expected<bool, std::string> LinuxBuiltInLimit::putBack()
{
    auto saved = remembered();
    // False means there was nothing to put back; this is not an error.
    if (!saved) return false;
    const bool back = threshold().restore(*saved);
    // The file is forgotten even when the driver did not keep the values, so the next change
    // remembers the thresholds as they are then.
    forget();
    if (!back) return std::unexpected(std::string("Kernel charge threshold not put back as it was: the driver did not keep it"));
    return true;
}

std::expected<void, std::string> LinuxBuiltInLimit::release()
{
    auto t = threshold();
    // With no limit in force there is nothing to lift, and no snapshot is written.
    if (!t.inForce()) return {};
    remember(t);
    if (auto r = t.release(); !r) return std::unexpected("Kernel charge threshold not lifted: " + r.error().description());
    return {};
}

} // namespace tarvona
