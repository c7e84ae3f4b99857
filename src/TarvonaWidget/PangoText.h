// PangoText: measures and lays out the widget's texts with pango, in layout points.
//
// One pango context with unhinted metrics, so that a text measures the same at every output
// scale and on PNG and SVG surfaces alike; the renderer draws with layouts from the same
// context. Fonts: Inter (Inter Display for the rounded figures) with DejaVu Sans as the
// fallback, as installed by scripts/setup; pango substitutes whatever exists.
// Not thread-safe: one instance per thread.
#pragma once

#include <memory>

#include "TarvonaWidget/Layout.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace tarvona::widget {

class PangoText final : public TextMeasurer {
public:
    PangoText();
    ~PangoText() override;
    PangoText(const PangoText&) = delete;
    PangoText& operator=(const PangoText&) = delete;

    [[nodiscard]] TextMetrics measure(const View& text, std::optional<double> maxWidth) const override;

    struct LayoutDeleter {
        void operator()(PangoLayout* l) const;
    };
    using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;
    // A layout of the text at a font scale, wrapped or ellipsized to `width` as the view asks.
    [[nodiscard]] LayoutPtr makeLayout(const View& text, std::optional<double> width, double scale) const;

private:
    struct ContextDeleter {
        void operator()(PangoContext* c) const;
    };
    std::unique_ptr<PangoContext, ContextDeleter> context_;
};

} // namespace tarvona::widget
