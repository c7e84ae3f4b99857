/*
 * Turns a WidgetSnapshot into JSON and back, reads and writes it as a size-bounded file, and
 * supplies the built-in sample, the widget's looser equality and the projected charge level.
 * Encoding sends every double through `number`, which refuses non-finite values and writes whole
 * values as integers. Decoding uses one json::ObjectReader per object: every read is recorded
 * against it, and only the reader's final ok() decides whether a value comes back. `parse` and
 * `load` share one byte bound, and `save` encodes completely before it touches the disk.
 */
#include "TarvonaShared/WidgetSnapshot.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/AtomicFile.h"
#include "Foundation/FileRead.h"
#include "Foundation/Format.h"

namespace tarvona {

namespace {

// A real snapshot is a few kilobytes; a day of history at one point a minute stays far below.
constexpr size_t kMaxFileBytes = 4 << 20;

// 2^53: doubles below this magnitude with no fraction are written as JSON integers, as the
// platform's encoder writes them (31.0 -> 31).
constexpr double kExactIntegerLimit = 9007199254740992.0;

// JSON has no NaN or infinity: nlohmann would write null, which reads back as absent or
// makes the whole document unreadable. Refused instead, so `save` reports it.
json::Json number(double v)
{
    if (!std::isfinite(v)) throw std::domain_error("a number in the widget snapshot is not finite");
    // trunc equals v only for whole values. The magnitude test keeps the cast inside int64_t and
    // exact, so a value such as 1e300 stays a double.
    if (v == std::trunc(v) && std::fabs(v) < kExactIntegerLimit) return static_cast<int64_t>(v);
    return v;
}

std::optional<Date> decodeTime(json::ObjectReader& r, std::string_view key)
{
    const auto v = r.required<double>(key);
    // A missing or mistyped key has already failed the reader here.
    if (!r.ok()) return std::nullopt;
    // Non-finite values fail the reader too. Every nullopt from this function therefore comes with
    // a failed reader, which lets decodePoint and decode dereference the result after a single
    // ok() test.
    if (!std::isfinite(v)) {
        r.fail("'" + std::string(key) + "' must be a finite number");
        return std::nullopt;
    }
    return Date::fromUnix(v);
}

json::Decoded<WidgetSnapshot::App> decodeApp(const json::Json& j)
{
    // Every field is read before the single ok() test, and the reader carries any fault out as the
    // error.
    json::ObjectReader r(j, "app");
    WidgetSnapshot::App a;
    a.name = r.required<std::string>("name");
    a.watts = r.required<double>("watts");
    a.icon = r.optional<std::string>("icon");
    if (!r.ok()) return std::unexpected(r.error());
    return a;
}

json::Decoded<WidgetSnapshot::Point> decodePoint(const json::Json& j)
{
    json::ObjectReader r(j, "point");
    WidgetSnapshot::Point p;
    // The time is kept in a local and stored only after ok(), because it is nullopt whenever the
    // reader has failed.
    const auto t = decodeTime(r, "t");
    p.p = r.required<int64_t>("p");
    if (!r.ok()) return std::unexpected(r.error());
    p.t = *t;
    return p;
}

template <class T, class F>
json::Decoded<std::vector<T>> decodeArray(const json::Json& j, F decodeOne)
{
    // Anything other than an array fails at once. The first element that does not decode ends the
    // whole array with its error, so a partial list is never returned.
    if (!j.is_array()) return std::unexpected(json::DecodeError{"expected an array"});
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        auto v = decodeOne(e);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

} // namespace

std::string_view WidgetSnapshot::modeName(Mode mode)
{
    switch (mode) {
    case Mode::charging: return "charging";
    case Mode::onBattery: return "onBattery";
    case Mode::held: return "held";
    case Mode::full: return "full";
    case Mode::sailing: return "sailing";
    }
    // Reached only by a value outside the five enumerators.
    return "onBattery";
}

std::optional<WidgetSnapshot::Mode> WidgetSnapshot::modeNamed(std::string_view name)
{
    // Tries each mode's name in turn, so this stays the exact inverse of modeName. A name that is
    // unknown or cased differently gives nullopt, which decode turns into an error.
    for (Mode m : {Mode::charging, Mode::onBattery, Mode::held, Mode::full, Mode::sailing})
        if (modeName(m) == name) return m;
    return std::nullopt;
}

std::string_view WidgetSnapshot::description(SaveError error)
{
    switch (error) {
    case SaveError::folderCreationFailed: return "The widget folder could not be created.";
    case SaveError::encodingFailed: return "The widget snapshot could not be encoded.";
    case SaveError::writeFailed: return "The widget snapshot could not be written.";
    }
    // Reached only by a value outside the three enumerators.
    return "The widget snapshot could not be saved.";
}

std::filesystem::path WidgetSnapshot::folder(const Folders& folders)
{
    return folders.userProduct / "Widget";
}

std::filesystem::path WidgetSnapshot::fileURL(const Folders& folders)
{
    return folder(folders) / "snapshot.json";
}

std::optional<std::filesystem::path> WidgetSnapshot::iconURL(const Folders& folders, std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos
        || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return folder(folders) / "icons" / std::string(name);
}

json::Json WidgetSnapshot::encode() const
{
    // Optional values are written only when present, and integer fields go in directly. Doubles
    // and times go through number, which may throw.
    json::Json j = json::Json::object();
    j["updated"] = number(updated.sinceUnix());
    j["percent"] = percent;
    j["mode"] = std::string(modeName(mode));
    j["status"] = status;
    if (minutesLeft) j["minutesLeft"] = *minutesLeft;
    if (watts) j["watts"] = number(*watts);
    j["limit"] = limit;
    // topApps is written even when empty, and decode reads it with the flag set. history is
    // written only when present and is read with the flag cleared.
    json::Json apps = json::Json::array();
    for (const auto& a : topApps) {
        json::Json o = json::Json::object();
        o["name"] = a.name;
        o["watts"] = number(a.watts);
        if (a.icon) o["icon"] = *a.icon;
        apps.push_back(std::move(o));
    }
    j["topApps"] = std::move(apps);
    if (health) j["health"] = number(*health);
    if (cycles) j["cycles"] = *cycles;
    if (temperature) j["temperature"] = number(*temperature);
    if (adapterWatts) j["adapterWatts"] = number(*adapterWatts);
    if (insight) j["insight"] = *insight;
    if (history) {
        json::Json points = json::Json::array();
        for (const auto& p : *history) {
            json::Json o = json::Json::object();
            o["t"] = number(p.t.sinceUnix());
            o["p"] = p.p;
            points.push_back(std::move(o));
        }
        j["history"] = std::move(points);
    }
    return j;
}

json::Decoded<WidgetSnapshot> WidgetSnapshot::decode(const json::Json& j)
{
    // Reads go on after a fault. Only the ok() test at the end decides whether a snapshot is
    // returned.
    json::ObjectReader r(j, "snapshot");
    WidgetSnapshot s;
    const auto updated = decodeTime(r, "updated");
    s.percent = r.required<int64_t>("percent");
    const auto mode = r.required<std::string>("mode");
    // The name is checked only when every read so far succeeded, so a missing or mistyped mode is
    // not also reported as unknown.
    if (r.ok()) {
        if (auto m = modeNamed(mode)) s.mode = *m;
        else r.fail("unknown mode '" + mode + "'");
    }
    s.status = r.required<std::string>("status");
    s.minutesLeft = r.optional<int64_t>("minutesLeft");
    s.watts = r.optional<double>("watts");
    s.limit = r.required<int64_t>("limit");
    if (auto apps = r.record<std::vector<App>>("topApps", true,
                                               [](const json::Json& a) { return decodeArray<App>(a, decodeApp); }))
        s.topApps = std::move(*apps);
    s.health = r.optional<double>("health");
    s.cycles = r.optional<int64_t>("cycles");
    s.temperature = r.optional<double>("temperature");
    s.adapterWatts = r.optional<double>("adapterWatts");
    s.insight = r.optional<std::string>("insight");
    s.history = r.record<std::vector<Point>>("history", false,
                                             [](const json::Json& a) { return decodeArray<Point>(a, decodePoint); });
    if (!r.ok()) return std::unexpected(r.error());
    // Safe to dereference: decodeTime returns nullopt only with the reader failed, and that case
    // has already returned above.
    s.updated = *updated;
    return s;
}

json::Decoded<WidgetSnapshot> WidgetSnapshot::parse(std::string_view bytes)
{
    // Uses the same byte bound as load, so bytes from elsewhere are held to the limit a file is.
    auto j = json::parse(bytes, kMaxFileBytes);
    if (!j) return std::unexpected(j.error());
    return decode(*j);
}

std::optional<WidgetSnapshot> WidgetSnapshot::load(const std::filesystem::path& file)
{
    // Missing, unreadable or oversized files and every decoding fault all collapse into nullopt;
    // the reason is not kept.
    const auto bytes = readFileBounded(file, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    auto s = parse(*bytes);
    if (!s) return std::nullopt;
    return std::move(*s);
}

std::expected<void, WidgetSnapshot::SaveError> WidgetSnapshot::save(const std::filesystem::path& file) const
{
    // Encoded first: a snapshot that cannot be written leaves no trace, not even a folder.
    std::string bytes;
    try {
        // Catches the domain_error from number and anything else encoding throws, while no folder
        // or file exists yet.
        bytes = json::dump(encode());
    } catch (...) {
        return std::unexpected(SaveError::encodingFailed);
    }

    // A bare file name has an empty parent, so the current folder stands in to give
    // create_directories a path.
    const std::filesystem::path dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing folder is not an error; create_directories sets ec only on a real failure.
    if (ec) return std::unexpected(SaveError::folderCreationFailed);

    // The writer makes it again every minute or two: no disk sync (see Durability::replaced).
    if (!writeFileAtomically(file, bytes, 0644, Durability::replaced)) return std::unexpected(SaveError::writeFailed);
    return {};
}

WidgetSnapshot WidgetSnapshot::sample(Date now)
{
    WidgetSnapshot s;
    s.updated = now;
    // A fixed battery state of 72 % on battery with 320 minutes left, which matches the 5 h 20 m
    // in the status text.
    s.percent = 72;
    s.mode = Mode::onBattery;
    s.status = "On battery \u00b7 5 h 20 m left";
    s.minutesLeft = 320;
    s.watts = 6.4;
    s.limit = 80;
    s.topApps = {{"Safari", 1.8, std::nullopt}, {"Xcode", 1.1, std::nullopt}, {"Mail", 0.3, std::nullopt}};
    s.health = 0.94;
    s.cycles = 212;
    s.temperature = 31.0;
    s.insight = "Safari is using a lot of power";
    std::vector<Point> points;
    points.reserve(48);
    // Builds 48 points half an hour apart, oldest first, with h running from 23.5 hours back down
    // to 0. The level is flat at 80 before 14 h, falls 3 per hour to 65 at 9 h, climbs 7 per hour
    // to 79 at 7 h, then falls 1 per hour to 72 now. For example, h = 10 gives 80 - 4·3 = 68.
    for (int i = 0; i < 48; ++i) {
        const double h = (47 - i) * 0.5;
        double v = 0;
        if (h > 14) v = 80;
        else if (h > 9) v = 80 - (14 - h) * 3;
        else if (h > 7) v = 65 + (9 - h) * 7;
        else v = 79 - (7 - h);
        const int64_t p = std::clamp<int64_t>(truncClamped(v), 5, 100);
        points.push_back({now - h * 3600, p});
    }
    s.history = std::move(points);
    return s;
}

const WidgetSnapshot& WidgetSnapshot::placeholder(Date now)
{
    // A function-local static is initialised once, even under concurrent first calls; every later
    // `now` is ignored.
    static const WidgetSnapshot value = sample(now);
    return value;
}

bool WidgetSnapshot::sameContent(const WidgetSnapshot& other) const
{
    // Works on copies. On both, the fields the widget ignores are cleared or coarsened, then the
    // defaulted operator== compares what remains.
    WidgetSnapshot a = *this, b = other;
    a.updated = b.updated = Date();
    a.history.reset();
    b.history.reset();
    // The 1 W tolerance applies only when both have a value, so present and absent still differ.
    // It is not transitive: 6.0 and 6.8 match, 6.8 and 7.6 match, but 6.0 and 7.6 do not.
    if (a.watts && b.watts && std::fabs(*a.watts - *b.watts) < 1.0) {
        a.watts.reset();
        b.watts.reset();
    }
    for (auto* s : {&a, &b}) {
        // App power is rounded into half-watt steps, not compared within a tolerance. So 1.6 and
        // 1.7 both become 1.5, while 1.74 and 1.76 differ (1.5 against 2.0).
        for (auto& app : s->topApps) app.watts = std::round(app.watts * 2) / 2;
        if (s->temperature) s->temperature = std::round(*s->temperature);
        s->adapterWatts.reset();
    }
    return a == b;
}

int64_t WidgetSnapshot::projectedPercent(Date time) const
{
    // Without a positive minutesLeft there is no rate to project with, so the recorded level
    // stands.
    if (!minutesLeft || *minutesLeft < 1) return percent;
    const double elapsed = (time - updated) / 60.0;
    const double f = elapsed / static_cast<double>(*minutesLeft);
    switch (mode) {
    case Mode::charging: {
        // The gap in double: limit - percent may not fit in 64 bits.
        // In doubles: limit - percent and percent + d may not fit in 64 bits. Ordinary
        // values stay far below 2^53, where this is exact.
        const double gap = static_cast<double>(limit) - static_cast<double>(percent);
        // For example, percent 50, limit 80, minutesLeft 60, and 30 minutes later: f = 0.5, gap
        // 30, d = 15, giving 65. f is capped at 1, and the result never passes the limit.
        const double d = std::round(std::min(f, 1.0) * gap);
        return std::min(roundClamped(static_cast<double>(percent) + d), limit);
    }
    case Mode::onBattery: {
        // For example, percent 40, minutesLeft 80, and 20 minutes later: f = 0.25, giving 30. Once
        // minutesLeft has passed, f exceeds 1 and the result is held at 0.
        const int64_t v = roundClamped((1 - f) * static_cast<double>(percent));
        return v < 0 ? 0 : v;
    }
    case Mode::held:
    case Mode::full:
    // These modes hold the level steady, so no projection is made.
    case Mode::sailing: return percent;
    }
    return percent;
}

} // namespace tarvona
