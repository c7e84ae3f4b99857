/*
 * Places the live window's row of three equal buttons below a widget drawn at (kStripGap,
 * kStripGap), finds the button under a point with half-open edges so gaps hit nothing, and maps a
 * button to the intent URL it opens.
 */
#include "TarvonaWidget/ControlStrip.h"

namespace tarvona::widget {

std::vector<StripButton> controlStrip(Size widget, bool limitOn)
{
    const double y = kStripGap + widget.height + kStripGap;
    // The three buttons and their two inner gaps span exactly the widget's width: for a 170-point
    // widget each is (170 − 16) / 3 ≈ 51.3 wide, at x 8, 67.3 and 126.7, the last ending at 178 =
    // 8 + 170.
    const double w = (widget.width - 2 * kStripGap) / 3;
    std::vector<StripButton> strip = {
        {StripButton::Kind::limit, limitOn ? "Limit on" : "Limit off", 0, y, w, kStripHeight, limitOn},
        {StripButton::Kind::full, "Charge to 100%", 0, y, w, kStripHeight, false},
        {StripButton::Kind::open, "Tarvona", 0, y, w, kStripHeight, false},
    };
    for (size_t i = 0; i < strip.size(); ++i) strip[i].x = kStripGap + static_cast<double>(i) * (w + kStripGap);
    return strip;
}

Size liveWindowSize(Size widget) { return {widget.width + 2 * kStripGap, widget.height + 3 * kStripGap + kStripHeight}; }

std::optional<StripButton> buttonAt(const std::vector<StripButton>& strip, double x, double y)
{
    for (const auto& b : strip)
        if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return b;
    return std::nullopt;
}

std::string urlFor(const StripButton& b)
{
    switch (b.kind) {
    case StripButton::Kind::limit: return SetChargeLimitControlIntent{!b.on}.url();
    case StripButton::Kind::full: return OpenTarvonaLinkIntent{"full"}.url();
    case StripButton::Kind::open: return OpenTarvonaLinkIntent{"open"}.url();
    }
    return {};
}

} // namespace tarvona::widget
