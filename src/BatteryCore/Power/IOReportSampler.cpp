/*
 * Wraps the ior_* layer. make subscribes to named groups. Each call to next takes a sample and
 * decodes its difference from the previous one into channel values, with the seconds elapsed on a
 * boot-time clock. Impl holds the subscription handle and the last sample with its time, both
 * released through the custom deleters. joules converts a channel's integer by its unit label, and
 * channelJoules picks one channel by name. A caller needs two successful calls to next before the
 * first delta appears.
 */
#include "BatteryCore/Power/IOReportSampler.h"

#include <ctime>

#include "CIOReport/ioreport.h"

namespace tarvona {

namespace {

// Lets unique_ptr free handles with ior_destroy and objects with ior_release.
struct HandleCloser {
    void operator()(ior_handle* h) const { ior_destroy(h); }
};
struct ObjectReleaser {
    void operator()(ior_object* o) const { ior_release(o); }
};
using Object = std::unique_ptr<ior_object, ObjectReleaser>;

// A clock that keeps counting while the machine sleeps, so an interval spanning a sleep
// is as long as the energy it holds.
timespec boottime()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts;
}

double secondsBetween(const timespec& from, const timespec& to)
{
    // The nanosecond part may be negative, and the sum is still right. Example: from 5.9 s to 7.1
    // s gives 2 + (−0.8) = 1.2.
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

// A null C string becomes an empty string.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::string_view trimmed(std::string_view s)
{
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // Example: "  mJ\n" becomes "mJ". A string of only white space becomes empty.
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

} // namespace

// last stays absent until the first successful sample.
struct IOReportSampler::Impl {
    std::unique_ptr<ior_handle, HandleCloser> handle;
    struct Last {
        Object sample;
        timespec time{};
    };
    std::optional<Last> last;
};

std::optional<double> IOReportChannelDelta::joules() const
{
    if (!value) return std::nullopt;
    const auto v = static_cast<double>(*value);
    const std::string_view u = trimmed(unit);
    if (u == "J") return v;
    if (u == "mJ") return v / 1e3;
    // The second label uses the micro sign. Example: 2,500,000 uJ gives 2.5 J.
    if (u == "uJ" || u == "\u00B5J") return v / 1e6;
    if (u == "nJ") return v / 1e9;
    // An unknown label gives no joules, which channelJoules reports as 0.
    return std::nullopt;
}

bool IOReportSampler::isAvailable() { return ior_available() != 0; }

std::unique_ptr<IOReportSampler> IOReportSampler::make(const std::vector<std::string>& groups)
{
    if (!isAvailable() || groups.empty()) return nullptr;
    // These pointers borrow from the strings in groups and are used only during ior_create.
    std::vector<const char*> names;
    names.reserve(groups.size());
    for (const auto& g : groups) names.push_back(g.c_str());
    auto impl = std::make_unique<Impl>();
    impl->handle.reset(ior_create(names.data(), names.size()));
    if (!impl->handle) return nullptr;
    return std::unique_ptr<IOReportSampler>(new IOReportSampler(std::move(impl)));
}

IOReportSampler::IOReportSampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IOReportSampler::~IOReportSampler() = default;

std::optional<IOReportSampler::Delta> IOReportSampler::next()
{
    // The sample is owned here and released on every path that does not store it.
    Object sample(ior_sample(impl_->handle.get()));
    if (!sample) return std::nullopt; // the previous sample stays the start of the interval
    const timespec now = boottime();
    auto& last = impl_->last;
    // The first sample only sets the start of the interval.
    if (!last) {
        last = Impl::Last{std::move(sample), now};
        return std::nullopt;
    }
    // The delta needs the previous sample still alive, which is why last is replaced only
    // afterwards.
    Object delta(ior_delta(last->sample.get(), sample.get()));
    std::optional<Delta> result;
    if (delta) result = Delta{decode(delta.get()), secondsBetween(last->time, now)};
    // A failed delta still moves the start: the next interval begins at this call.
    last = Impl::Last{std::move(sample), now};
    return result;
}

std::vector<IOReportChannelDelta> IOReportSampler::decode(const ior_object* delta)
{
    std::vector<IOReportChannelDelta> out;
    const ior_object* channels = ior_channels(delta);
    const size_t count = ior_array_count(channels);
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const ior_object* ch = ior_array_at(channels, i);
        IOReportChannelDelta d;
        const int32_t format = ior_format(ch);
        // State channels fill states and simple channels fill value. A channel of any other format
        // gets only its names and unit.
        if (format == IOR_FORMAT_STATE) {
            const int32_t n = ior_state_count(ch);
            for (int32_t s = 0; s < n; ++s) {
                const char* name = ior_state_name(ch, s);
                // A state the library leaves unnamed is listed under its decimal index.
                d.states.push_back({name ? std::string(name) : std::to_string(s), ior_state_residency(ch, s)});
            }
        }
        d.group = text(ior_group(ch));
        d.subgroup = text(ior_subgroup(ch));
        d.name = text(ior_name(ch));
        d.unit = text(ior_unit(ch));
        if (format == IOR_FORMAT_SIMPLE) d.value = ior_int_value(ch);
        out.push_back(std::move(d));
    }
    return out;
}

double channelJoules(const std::vector<IOReportChannelDelta>& channels, const std::string& name)
{
    // Only the first channel with the name counts, even if it has no joules.
    for (const auto& c : channels)
        if (c.name == name) return c.joules().value_or(0);
    return 0;
}

} // namespace tarvona
