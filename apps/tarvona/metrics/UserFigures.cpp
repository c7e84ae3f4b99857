/*
 * Collects the per-user part of the metrics from a history store and the shared health and
 * prediction views. It also moves that part across a process boundary as JSON and copies it into a
 * MetricsInput. userFigures builds the record, encode writes it, and decodeUserFigures reads it
 * back with size and finiteness checks. fill then places it into the input for render. Fields that
 * do not survive encoding (the forecasts' basis) are cleared when the record is built, so a
 * decoded record compares equal to the one encoded.
 */
#include "metrics/UserFigures.h"

#include <cmath>

#include "views/Gather.h"

namespace tarvona::metrics {

namespace {

// Passed to the JSON parser as its size limit, so a larger document from the user's process is
// refused before being parsed.
constexpr size_t kMaxDocument = 64 * 1024;
// Bounds each application name in bytes; a longer name fails the whole document.
constexpr size_t kMaxName = 1024;

template <class T>
std::unexpected<std::string> failed(const std::expected<T, HistoryStoreError>& r)
{
    // Used for both store queries, so either failure ends userFigures with the store's own error
    // description.
    return std::unexpected("Could not read the history: " + r.error().description());
}

bool finite(double v) { return std::isfinite(v); }

} // namespace

std::expected<UserFigures, std::string> userFigures(const HistoryStore* history, const std::optional<BatterySnapshot>& battery,
                                                    Date now, const Calendar& calendar)
{
    UserFigures f;
    // Without a history there are no totals and no applications, but the forecast and time-left
    // views are still asked below with a null store.
    if (history) {
        auto totals = history->runningTotals();
        if (!totals) return failed(totals);
        f.totals = *totals;
        auto top = history->topApps(now - kAppSpan, static_cast<int64_t>(topApps));
        if (!top) return failed(top);
        // Average power is energy over the span: 3000 J over the 600 s span gives 5 W.
        for (const AppTotal& a : *top) f.apps.push_back({a.app, a.joules / kAppSpan});
    }
    // The same figures `tarvona health` and `tarvona predict` show.
    const views::LiveState live{battery, 100, false};
    auto forecast = views::gatherHealth(history, live, now);
    if (!forecast) return std::unexpected(forecast.error());
    f.forecast = *forecast;
    // The basis is cleared because encode does not write it, so the value read back in the other
    // process is identical.
    if (f.forecast) f.forecast->basis.clear();
    // Time left is computed only on battery power; on the charger it stays absent and its gauge is
    // left out.
    if (battery && !battery->externalConnected) {
        auto predicted = views::gatherPredict(history, live, now, calendar);
        if (!predicted) return std::unexpected(predicted.error());
        f.timeLeft = predicted->timeLeft;
        if (f.timeLeft) f.timeLeft->basis.clear();
    }
    return f;
}

std::string encode(const UserFigures& f)
{
    json::Json j = json::Json::object();
    // Absent figures are left out of the object entirely, while "apps" is always written, possibly
    // as an empty list.
    if (f.totals) j["totals"] = {{"dischargedJoules", f.totals->dischargedJoules}, {"highChargeSeconds", f.totals->highChargeSeconds}};
    json::Json apps = json::Json::array();
    for (const AppPower& a : f.apps) apps.push_back({{"name", a.name}, {"watts", a.watts}});
    j["apps"] = std::move(apps);
    if (f.forecast) {
        json::Json fc = {{"health", f.forecast->health}};
        if (f.forecast->cyclesTo80) fc["cyclesTo80"] = *f.forecast->cyclesTo80;
        if (f.forecast->date80) fc["date80"] = f.forecast->date80->sinceUnix();
        if (f.forecast->lossPerMonth) fc["lossPerMonth"] = *f.forecast->lossPerMonth;
        j["forecast"] = std::move(fc);
    }
    if (f.timeLeft) j["timeLeft"] = {{"minutes", f.timeLeft->minutes}, {"low", f.timeLeft->low}, {"high", f.timeLeft->high}};
    return json::dump(j);
}

json::Decoded<UserFigures> decodeUserFigures(std::string_view bytes)
{
    // The parse is size-limited by kMaxDocument, and the top level must be an object.
    auto doc = json::parse(bytes, kMaxDocument);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(json::DecodeError{"the figures are not an object"});
    json::ObjectReader r(*doc, "figures");
    UserFigures f;
    f.totals = r.record<RunningTotals>("totals", false, [](const json::Json& t) -> json::Decoded<RunningTotals> {
        json::ObjectReader tr(t, "totals");
        RunningTotals v{tr.required<double>("dischargedJoules"), tr.required<double>("highChargeSeconds")};
        if (!tr.ok()) return std::unexpected(tr.error());
        if (!finite(v.dischargedJoules) || !finite(v.highChargeSeconds)) return std::unexpected(json::DecodeError{"not finite"});
        return v;
    });
    if (const json::Json* apps = r.member("apps", true)) {
        // A list longer than topApps fails the whole reader. Entries are never trimmed, so a
        // document that breaks the limit is not half accepted.
        if (!apps->is_array() || apps->size() > topApps) {
            r.fail("'apps' must be a list of at most " + std::to_string(topApps));
        } else {
            for (const json::Json& a : *apps) {
                json::ObjectReader ar(a, "app");
                AppPower p{ar.required<std::string>("name"), ar.required<double>("watts")};
                // A bad entry marks the outer reader failed; the final ok check then refuses the
                // whole document, not just that entry.
                if (!ar.ok()) r.fail(ar.error().message);
                else if (p.name.size() > kMaxName || !finite(p.watts)) r.fail("an app's name or power is out of bounds");
                else f.apps.push_back(std::move(p));
            }
        }
    }
    f.forecast = r.record<HealthForecast>("forecast", false, [](const json::Json& fc) -> json::Decoded<HealthForecast> {
        json::ObjectReader fr(fc, "forecast");
        HealthForecast v;
        v.health = fr.required<double>("health");
        v.cyclesTo80 = fr.optional<int64_t>("cyclesTo80");
        // date80 travels as seconds since 1970 as a double, matching encode's sinceUnix.
        if (auto d = fr.optional<double>("date80")) v.date80 = Date::fromUnix(*d);
        v.lossPerMonth = fr.optional<double>("lossPerMonth");
        if (!fr.ok()) return std::unexpected(fr.error());
        // NaN or infinity in any present field refuses the forecast, so render never receives a
        // non-finite figure from another process.
        const bool bad = !finite(v.health) || (v.date80 && !finite(v.date80->sinceUnix())) ||
                         (v.lossPerMonth && !finite(*v.lossPerMonth));
        if (bad) return std::unexpected(json::DecodeError{"not finite"});
        return v;
    });
    f.timeLeft = r.record<TimeEstimate>("timeLeft", false, [](const json::Json& t) -> json::Decoded<TimeEstimate> {
        json::ObjectReader tr(t, "timeLeft");
        TimeEstimate v;
        v.minutes = tr.required<int64_t>("minutes");
        v.low = tr.required<int64_t>("low");
        v.high = tr.required<int64_t>("high");
        if (!tr.ok()) return std::unexpected(tr.error());
        return v;
    });
    // Any failure recorded anywhere, whether in a member reader or an app entry, refuses the whole
    // record here.
    if (!r.ok()) return std::unexpected(r.error());
    return f;
}

// Overwrites all four history fields of the input, including clearing them when the figures had
// none.
void fill(MetricsInput& input, const UserFigures& f)
{
    input.totals = f.totals;
    input.apps = f.apps;
    input.forecast = f.forecast;
    input.timeLeft = f.timeLeft;
}

} // namespace tarvona::metrics
