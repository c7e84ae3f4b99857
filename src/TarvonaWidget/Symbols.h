// Symbols: the widget's symbol images, drawn as vector paths by our own code (battery levels,
// bolt, checkmark, pause, heart, cycle arrows, thermometer, dashed app square, lightbulb,
// battery block, gauge). Each symbol has a width-to-height ratio and draws itself into any
// box of that shape in one colour. An unknown name draws the dashed app square.
// Thread-safe: no state.
#pragma once

#include <string_view>

typedef struct _cairo cairo_t;

namespace tarvona::widget {

struct SymbolColor {
    double r = 0, g = 0, b = 0, a = 1;
};

// Width over height of the symbol's box.
[[nodiscard]] double symbolAspect(std::string_view name);
[[nodiscard]] bool isKnownSymbol(std::string_view name);
void drawSymbol(cairo_t* cr, std::string_view name, double x, double y, double width, double height, SymbolColor color);

} // namespace tarvona::widget
