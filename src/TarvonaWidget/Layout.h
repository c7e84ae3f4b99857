// Layout: sizes and places a view tree in a given size, the way a declarative view framework
// does: a parent proposes a size, a child answers with the size it takes, stacks hand out
// their space to the least flexible children first and share the rest among spacers, shapes
// and charts, frames and padding wrap their content.
//
// Text is measured through a TextMeasurer (PangoText in production), so the arithmetic here
// stays independent of fonts. Never fails: content that does not fit is truncated or
// overflows its parent, as on the platform. Thread-safe: pure over its inputs.
#pragma once

#include <optional>
#include <vector>

#include "TarvonaWidget/View.h"

namespace tarvona::widget {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    [[nodiscard]] double maxX() const { return x + width; }
    [[nodiscard]] double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

struct TextMetrics {
    double width = 0, height = 0;
    double baseline = 0; // from the top to the first line's baseline
    double scale = 1;    // font scale chosen to fit (minimumScaleFactor)
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The size of a text view offered `maxWidth` (absent: as wide as it likes).
    [[nodiscard]] virtual TextMetrics measure(const View& text, std::optional<double> maxWidth) const = 0;
};

struct LaidOut {
    const View* view = nullptr;
    Rect frame;   // the whole view with its modifiers; the background fills it
    Rect content; // the view itself, inside padding and frame alignment
    TextMetrics text;
    std::vector<LaidOut> children;
    std::vector<LaidOut> background; // zero or one

    // Depth-first search by view name.
    [[nodiscard]] const LaidOut* find(std::string_view name) const;
};

[[nodiscard]] LaidOut layout(const View& root, Size size, const TextMeasurer& measurer);

// The box a symbol occupies at a font: the font's size high, wide by the symbol's shape.
[[nodiscard]] Size symbolSize(const View& symbol);

} // namespace tarvona::widget
