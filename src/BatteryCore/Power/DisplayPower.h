// DisplayPower: the built-in display's share of the system's power, modelled from the panel's
// brightness. Used wherever power is split by component (the insight cards' breakdown, the
// report's and the day comparison's display energy), so it sits below all of them.
//
// A pure function: never fails (an unusable brightness counts as a dark panel), callable from any
// thread.
#pragma once

#include <optional>

namespace tarvona {

// The built-in display's power at brightness b (0...1): 4.4 b^2 + 0.6 W when b > 0; 0 when the
// brightness is unknown, not finite, not above 0, or the lid is closed.
[[nodiscard]] double displayWatts(std::optional<double> brightness, bool lidClosed = false);

} // namespace tarvona
