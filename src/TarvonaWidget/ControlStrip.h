// ControlStrip: the widget's three controls as the live window shows them, a row of buttons
// under the widget: the charge limit toggle (its state from the snapshot), "Charge to 100%
// Once" and "Open Tarvona". Where each button sits, what it says and which intent a click at a
// point runs. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TarvonaWidget/Controls.h"
#include "TarvonaWidget/View.h"

namespace tarvona::widget {

struct StripButton {
    enum class Kind { limit, full, open };
    Kind kind = Kind::limit;
    std::string label;
    double x = 0, y = 0, width = 0, height = 0; // points, in the window
    bool on = false;                            // the toggle's state
};

inline constexpr double kStripHeight = 34;
inline constexpr double kStripGap = 8; // between the widget and the strip, and around the window

// The buttons under a widget of `widget` size drawn at (kStripGap, kStripGap).
[[nodiscard]] std::vector<StripButton> controlStrip(Size widget, bool limitOn);
// The window's size for a widget of `widget` size, in points.
[[nodiscard]] Size liveWindowSize(Size widget);
// The button at a point, if any.
[[nodiscard]] std::optional<StripButton> buttonAt(const std::vector<StripButton>& strip, double x, double y);
// The link a click on the button opens: the toggle switches to the other state.
[[nodiscard]] std::string urlFor(const StripButton& button);

} // namespace tarvona::widget
