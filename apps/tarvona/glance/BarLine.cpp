/*
 * Turns a Glance into the single line a status bar reads. The plain format is just the headline,
 * marked " (!)" only when a problem comes with a detail. The waybar format is a JSON object: a
 * short text of level and state word, the look's name as `alt` and first class, the headline and
 * detail as tooltip, extra classes for a problem or a stale snapshot, and the percentage when
 * known.
 */
#include "glance/BarLine.h"

#include "Foundation/Json.h"

namespace tarvona::desktop {

namespace {

// The few words a bar has room for, after the level.
std::string_view shortState(Look look)
{
    // On battery and unknown add no word, so the text is just the level, e.g. "79%".
    switch (look) {
    case Look::charging: return "charging";
    case Look::held: return "held";
    case Look::sailing: return "paused";
    case Look::discharging: return "discharging";
    case Look::heat: return "hot";
    case Look::full: return "full";
    case Look::onBattery:
    case Look::unknown: return {};
    }
    return {};
}

std::string shortText(const Glance& g)
{
    // Level 79 while charging gives "79% charging"; an unknown level gives "battery ?".
    std::string text = g.percent ? std::to_string(*g.percent) + "%" : std::string("battery ?");
    if (const auto word = shortState(g.look); !word.empty()) text += " " + std::string(word);
    return text;
}

} // namespace

std::optional<BarFormat> barFormatNamed(std::string_view name)
{
    if (name == "waybar") return BarFormat::waybar;
    if (name == "plain") return BarFormat::plain;
    // Any other name gives nothing.
    return std::nullopt;
}

std::string barLine(const Glance& g, BarFormat format)
{
    // A problem without a detail leaves the plain line unmarked.
    if (format == BarFormat::plain) return g.problem && !g.detail.empty() ? g.headline + " (!)" : g.headline;
    json::Json j = json::Json::object();
    j["text"] = shortText(g) + (g.problem ? " !" : "");
    j["alt"] = std::string(lookName(g.look));
    j["tooltip"] = g.detail.empty() ? g.headline : g.headline + "\n" + g.detail;
    json::Json classes = json::Json::array();
    classes.push_back(std::string(lookName(g.look)));
    if (g.problem) classes.push_back("problem");
    if (g.stale) classes.push_back("stale");
    j["class"] = std::move(classes);
    // Left out when the level is unknown, not written as null.
    if (g.percent) j["percentage"] = *g.percent;
    return json::dump(j);
}

} // namespace tarvona::desktop
