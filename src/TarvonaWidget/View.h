// View: the widget's small declarative view framework. A view is a value: a tree of rows,
// columns, overlays, texts, symbols, images, capsules, rounded rectangles, spacers and charts,
// each with optional modifiers (padding, frame, background, opacity), built by pure functions
// from a timeline entry. Layout.h sizes and places the tree; Renderer.h draws it with cairo.
//
// The tree is what the tests inspect: every block names its nodes ("LevelBar.fill") so that a
// test can find them without depending on the tree's shape. Colours are named (the system's
// colours and the four content levels) and resolved to pixels only when drawing.
// Plain values; thread-safe to share once built.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Date.h"

namespace tarvona::widget {

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// tertiaryFill is the system fill style at its tertiary level (the widget's container).
enum class ColorName { primary, secondary, tertiary, quaternary, green, orange, red, blue, tertiaryFill };
[[nodiscard]] std::string_view colorName(ColorName c);

// A colour as the views name it: a named colour at an opacity, or the standard gradient that
// the platform derives from a tint colour.
struct Paint {
    ColorName color = ColorName::primary;
    double opacity = 1;
    bool gradient = false;
    bool operator==(const Paint&) const = default;
};

enum class TextStyle { caption2, caption, callout, title2, fixed };
enum class Weight { regular, medium, semibold, bold };

struct Font {
    TextStyle style = TextStyle::caption;
    double size = 0; // points, for TextStyle::fixed
    Weight weight = Weight::regular;
    bool rounded = false;
    bool monospacedDigits = false;

    [[nodiscard]] static Font of(TextStyle style, Weight weight = Weight::regular);
    [[nodiscard]] static Font system(double size, Weight weight, bool rounded = false);
    [[nodiscard]] Font monospaced() const { Font f = *this; f.monospacedDigits = true; return f; }
    // Point sizes of the semantic styles, as the desktop platform sets them.
    [[nodiscard]] double pointSize() const;
    bool operator==(const Font&) const = default;
};

enum class HAlignment { leading, center, trailing };
enum class VAlignment { top, center, bottom, firstTextBaseline };

struct Insets {
    double top = 0, leading = 0, bottom = 0, trailing = 0;
    [[nodiscard]] static Insets all(double v) { return {v, v, v, v}; }
    [[nodiscard]] static Insets vertical(double v) { return {v, 0, v, 0}; }
    [[nodiscard]] static Insets horizontal(double v) { return {0, v, 0, v}; }
    bool operator==(const Insets&) const = default;
};

// Decoded RGBA pixels of an icon (premultiplied ARGB32, as cairo keeps them).
struct Bitmap {
    int width = 0, height = 0, stride = 0;
    std::vector<unsigned char> data;
};

// A chart of charge over time, ready to draw: the series in time order, its domain, the
// optional dashed limit rule, the axis marks with their labels, and the horizontal grid.
struct ChartSpec {
    struct Point {
        double t = 0; // seconds since 1970
        double p = 0; // percent
        bool operator==(const Point&) const = default;
    };
    struct AxisMark {
        double t = 0;
        std::string label;
        bool operator==(const AxisMark&) const = default;
    };
    std::vector<Point> points;
    double domainStart = 0, domainEnd = 0;
    double yMin = 0, yMax = 100;
    std::vector<double> yGrid;
    std::optional<double> limitRule;
    std::vector<AxisMark> xMarks;
    std::string xLabel, yLabel;
};

struct View {
    enum class Kind { column, row, overlay, text, symbol, image, capsule, roundedRectangle, spacer, chart };

    Kind kind = Kind::spacer;
    std::string name; // the block or part this node is ("ModeLabel", "LevelBar.fill")

    // Stacks.
    std::vector<View> children;
    double spacing = 0;
    HAlignment hAlignment = HAlignment::center; // column, overlay
    VAlignment vAlignment = VAlignment::center; // row, overlay

    // Text (content) and symbol (symbol name).
    std::string text;
    Font font;
    Paint paint; // text and symbol colour, shape fill
    int lineLimit = 0; // 0: as many lines as needed
    double minimumScaleFactor = 1;
    bool centerLines = false; // wrapped lines centred

    // Shapes.
    double cornerRadius = 0;
    // Width as a fraction of the offered width, never below minWidth (bars).
    std::optional<double> widthFraction;
    double minWidth = 0;
    // Inside an overlay: leading edge at offsetFraction × overlay width + offset.
    std::optional<double> offsetFraction;
    double offset = 0;

    // Spacers.
    double minLength = 0;

    std::shared_ptr<const Bitmap> image;
    std::shared_ptr<const ChartSpec> chart;

    // Modifiers, applied in this order: padding, frame, background, opacity.
    Insets padding;
    std::optional<double> frameWidth, frameHeight;
    bool fillWidth = false, fillHeight = false; // frame(maxWidth/maxHeight: infinity)
    HAlignment frameHAlignment = HAlignment::center;
    VAlignment frameVAlignment = VAlignment::center;
    std::shared_ptr<const View> background;
    double opacity = 1;

    // Builders.
    [[nodiscard]] static View column(HAlignment alignment, double spacing, std::vector<View> children);
    [[nodiscard]] static View row(VAlignment alignment, double spacing, std::vector<View> children);
    [[nodiscard]] static View overlay(HAlignment alignment, std::vector<View> children);
    [[nodiscard]] static View label(std::string text, Font font, Paint paint = {});
    [[nodiscard]] static View symbol(std::string name, Font font, Paint paint = {});
    [[nodiscard]] static View bitmap(std::shared_ptr<const Bitmap> image);
    [[nodiscard]] static View capsule(Paint paint);
    [[nodiscard]] static View roundedRectangle(double radius, Paint paint);
    [[nodiscard]] static View spacer(double minLength = 0);
    [[nodiscard]] static View plot(std::shared_ptr<const ChartSpec> chart);

    // Modifiers.
    [[nodiscard]] View named(std::string n) &&;
    [[nodiscard]] View withPadding(Insets insets) &&;
    [[nodiscard]] View withFrame(std::optional<double> width, std::optional<double> height,
                                 HAlignment h = HAlignment::center, VAlignment v = VAlignment::center) &&;
    [[nodiscard]] View withMaxFrame(bool width, bool height, HAlignment h = HAlignment::center,
                                    VAlignment v = VAlignment::center) &&;
    [[nodiscard]] View withBackground(View background) &&;
    [[nodiscard]] View withOpacity(double opacity) &&;
    [[nodiscard]] View withLineLimit(int lines, double minimumScale = 1) &&;

    // Queries, depth first in drawing order (backgrounds included).
    [[nodiscard]] const View* find(std::string_view name) const;
    [[nodiscard]] std::vector<const View*> findAll(std::string_view name) const;
    // Every text shown, in drawing order.
    [[nodiscard]] std::vector<std::string> texts() const;
};

} // namespace tarvona::widget
