/*
 * Draws named symbols as cairo paths. Each Shape pairs a name with its width-to-height aspect and
 * a function that draws in a box whose height is one unit. drawSymbol looks up the name, fits that
 * box into the target rect at its aspect, centres it, scales so one unit is the box's height, sets
 * the colour and calls the function. An unknown name draws and measures as app.dashed, while
 * isKnownSymbol reports whether the name is in the table.
 */
#include "TarvonaWidget/Symbols.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <cairo.h>

namespace tarvona::widget {

namespace {

// Every symbol is drawn in a box one unit high and `aspect` units wide.
struct Shape {
    std::string_view name;
    double aspect;
    void (*draw)(cairo_t*);
};

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // The radius is kept within half the width and half the height, so a 0.22-wide bar with radius
    // 0.15 gets 0.11.
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A lightning bolt in the box (x, y, w, h).
void boltPath(cairo_t* cr, double x, double y, double w, double h)
{
    // Six vertices given as fractions of the box, traced in order and closed into one polygon.
    const double pts[][2] = {{0.66, 0.0}, {0.06, 0.57}, {0.47, 0.57}, {0.32, 1.0}, {0.94, 0.40}, {0.53, 0.40}};
    cairo_new_sub_path(cr);
    // The first cairo_line_to starts the sub-path at that point, because the new sub-path has no
    // current point.
    for (const auto& p : pts) cairo_line_to(cr, x + p[0] * w, y + p[1] * h);
    cairo_close_path(cr);
}

void batteryOutline(cairo_t* cr)
{
    cairo_set_line_width(cr, 0.075);
    // The body is stroked as an outline, and the terminal nub to its right is filled.
    roundedRect(cr, 0.06, 0.22, 1.46, 0.56, 0.15);
    cairo_stroke(cr);
    roundedRect(cr, 1.57, 0.40, 0.09, 0.20, 0.04);
    cairo_fill(cr);
}

void batteryLevel(cairo_t* cr, double fraction)
{
    batteryOutline(cr);
    // A fraction of zero or less draws only the outline.
    if (fraction <= 0) return;
    // The level's width is 1.28 times the fraction, so battery.25percent fills 0.32 units from x
    // 0.15; at full it reaches 1.43, inside the body edge at 1.52.
    roundedRect(cr, 0.15, 0.31, 1.28 * fraction, 0.38, 0.07);
    cairo_fill(cr);
}

void battery0(cairo_t* cr) { batteryLevel(cr, 0); }
void battery25(cairo_t* cr) { batteryLevel(cr, 0.25); }
void battery50(cairo_t* cr) { batteryLevel(cr, 0.5); }
void battery75(cairo_t* cr) { batteryLevel(cr, 0.75); }
void battery100(cairo_t* cr) { batteryLevel(cr, 1); }

void battery100Bolt(cairo_t* cr)
{
    // The outline with a bold bolt standing in it: reads as "charging" at caption sizes too.
    batteryOutline(cr);
    // The bolt fills the body's right part, from x 0.55 to 0.97 and y 0.27 to 0.73.
    boltPath(cr, 0.55, 0.27, 0.42, 0.46);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 0.03);
    // Stroking with the path kept and then filling thickens the bolt by half the 0.03 line on each
    // side, and the round join softens its points.
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
}

void boltFill(cairo_t* cr)
{
    // The bolt fills the 0.62-wide box with a 0.02 margin on every side.
    boltPath(cr, 0.02, 0.02, 0.58, 0.96);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 0.04);
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
}

void boltOutline(cairo_t* cr)
{
    // Only stroked, so the bolt shows as an outline drawn in 0.08-wide lines.
    boltPath(cr, 0.05, 0.04, 0.52, 0.92);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 0.08);
    cairo_stroke(cr);
}

void checkmark(cairo_t* cr)
{
    cairo_move_to(cr, 0.12, 0.55);
    cairo_line_to(cr, 0.40, 0.84);
    cairo_line_to(cr, 0.88, 0.16);
    cairo_set_line_width(cr, 0.14);
    // Round caps and joins soften the stroke's two ends and its corner.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

void pauseFill(cairo_t* cr)
{
    // Two bars 0.22 wide with a 0.16 gap between them, filled together in one call.
    roundedRect(cr, 0.10, 0.10, 0.22, 0.80, 0.06);
    roundedRect(cr, 0.48, 0.10, 0.22, 0.80, 0.06);
    cairo_fill(cr);
}

void heartFill(cairo_t* cr)
{
    // Starts at the bottom tip at x 0.55, climbs the left lobe, dips at the centre to y 0.24 and
    // comes down the right lobe; the shape mirrors about x 0.55 across a box 1.1 wide.
    cairo_move_to(cr, 0.55, 0.92);
    cairo_curve_to(cr, 0.25, 0.72, 0.05, 0.56, 0.05, 0.36);
    cairo_curve_to(cr, 0.05, 0.20, 0.17, 0.08, 0.31, 0.08);
    cairo_curve_to(cr, 0.42, 0.08, 0.50, 0.15, 0.55, 0.24);
    cairo_curve_to(cr, 0.60, 0.15, 0.68, 0.08, 0.79, 0.08);
    cairo_curve_to(cr, 0.93, 0.08, 1.05, 0.20, 1.05, 0.36);
    cairo_curve_to(cr, 1.05, 0.56, 0.85, 0.72, 0.55, 0.92);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void arrowHead(cairo_t* cr, double cx, double cy, double r, double angle)
{
    // A triangle at the end of an arc, pointing along the clockwise tangent.
    const double px = cx + r * std::cos(angle), py = cy + r * std::sin(angle);
    const double tx = -std::sin(angle), ty = std::cos(angle); // clockwise tangent (y down)
    const double nx = std::cos(angle), ny = std::sin(angle);
    const double len = 0.20, half = 0.14;
    // The tip lies 0.20 along the tangent from the arc's end, and the base spans 0.14 to either
    // side along the radius, across the line's end.
    cairo_move_to(cr, px + tx * len, py + ty * len);
    cairo_line_to(cr, px + nx * half, py + ny * half);
    cairo_line_to(cr, px - nx * half, py - ny * half);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void cycleArrows(cairo_t* cr)
{
    const double cx = 0.60, cy = 0.50, r = 0.34;
    cairo_set_line_width(cr, 0.09);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The two 118° arcs, 200° to 318° and 20° to 138°, face each other; with y pointing down,
    // angles grow clockwise, so each arrowhead points on from the end of its arc.
    const double a0 = 200 * M_PI / 180, a1 = 318 * M_PI / 180;
    cairo_arc(cr, cx, cy, r, a0, a1);
    cairo_stroke(cr);
    arrowHead(cr, cx, cy, r, a1);
    const double b0 = 20 * M_PI / 180, b1 = 138 * M_PI / 180;
    // The previous stroke and fill cleared the path, so this arc starts without a line joining it
    // to the first.
    cairo_arc(cr, cx, cy, r, b0, b1);
    cairo_stroke(cr);
    arrowHead(cr, cx, cy, r, b1);
}

void thermometer(cairo_t* cr)
{
    cairo_set_line_width(cr, 0.07);
    roundedRect(cr, 0.16, 0.04, 0.18, 0.64, 0.09);
    cairo_stroke(cr);
    // The bulb overlaps the bottom of the tube, and the filled column links it up to y 0.38.
    cairo_arc(cr, 0.25, 0.78, 0.17, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 0.215, 0.38, 0.07, 0.40);
    cairo_fill(cr);
}

void appDashed(cairo_t* cr)
{
    roundedRect(cr, 0.08, 0.08, 0.84, 0.84, 0.22);
    const double dash[] = {0.13, 0.085};
    // Dash lengths are in the scaled unit space, so the pattern grows with the symbol.
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 0.075);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

void lightbulbFill(cairo_t* cr)
{
    // Glass: a circle narrowing into the neck.
    cairo_move_to(cr, 0.24, 0.70);
    cairo_curve_to(cr, 0.22, 0.58, 0.06, 0.50, 0.06, 0.34);
    cairo_curve_to(cr, 0.06, 0.16, 0.20, 0.03, 0.36, 0.03);
    cairo_curve_to(cr, 0.52, 0.03, 0.66, 0.16, 0.66, 0.34);
    cairo_curve_to(cr, 0.66, 0.50, 0.50, 0.58, 0.48, 0.70);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Two stacked bands under the glass form the base, filled together in one call.
    roundedRect(cr, 0.23, 0.75, 0.26, 0.08, 0.04);
    roundedRect(cr, 0.26, 0.87, 0.20, 0.09, 0.045);
    cairo_fill(cr);
}

void batteryBlock(cairo_t* cr, bool filled)
{
    // The two terminals on top are filled first, before the block's path is built.
    roundedRect(cr, 0.22, 0.10, 0.18, 0.14, 0.04);
    roundedRect(cr, 0.85, 0.10, 0.18, 0.14, 0.04);
    cairo_fill(cr);
    roundedRect(cr, 0.06, 0.22, 1.13, 0.70, 0.14);
    if (filled) {
        // The bolt as a hole in the block.
        boltPath(cr, 0.45, 0.32, 0.34, 0.50);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        return;
    }
    // The outline version strokes the block and fills the bolt on its own.
    cairo_set_line_width(cr, 0.075);
    cairo_stroke(cr);
    boltPath(cr, 0.45, 0.32, 0.34, 0.50);
    cairo_fill(cr);
}

void batteryBlockFill(cairo_t* cr) { batteryBlock(cr, true); }
void batteryBlockOutline(cairo_t* cr) { batteryBlock(cr, false); }

void gauge(cairo_t* cr)
{
    const double cx = 0.55, cy = 0.52, r = 0.44;
    cairo_set_line_width(cr, 0.075);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_stroke(cr);
    // Seven dots at 45° steps from 135° to 405° cover a 270° sweep on a 0.31 radius, inside the
    // 0.44 ring.
    for (int i = 0; i <= 6; ++i) {
        const double a = (135 + i * 45) * M_PI / 180;
        cairo_arc(cr, cx + 0.31 * std::cos(a), cy + 0.31 * std::sin(a), 0.035, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    // The needle sits a third of the way along the sweep: 135 + 0.33 × 270 ≈ 224.1°.
    const double needle = (135 + 0.33 * 270) * M_PI / 180;
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + 0.26 * std::cos(needle), cy + 0.26 * std::sin(needle));
    cairo_set_line_width(cr, 0.08);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, 0.08, 0, 2 * M_PI);
    cairo_fill(cr);
}

// The lookup table; shape scans it in order and takes the first entry whose name matches.
constexpr Shape kShapes[] = {
    {"battery.0percent", 1.72, battery0},
    {"battery.25percent", 1.72, battery25},
    {"battery.50percent", 1.72, battery50},
    {"battery.75percent", 1.72, battery75},
    {"battery.100percent", 1.72, battery100},
    {"battery.100percent.bolt", 1.72, battery100Bolt},
    {"bolt.fill", 0.62, boltFill},
    {"bolt", 0.62, boltOutline},
    {"checkmark", 1.0, checkmark},
    {"pause.fill", 0.8, pauseFill},
    {"heart.fill", 1.1, heartFill},
    {"arrow.triangle.2.circlepath", 1.2, cycleArrows},
    {"thermometer.medium", 0.5, thermometer},
    {"app.dashed", 1.0, appDashed},
    {"lightbulb.fill", 0.72, lightbulbFill},
    {"bolt.batteryblock.fill", 1.25, batteryBlockFill},
    {"bolt.batteryblock", 1.25, batteryBlockOutline},
    {"gauge.with.dots.needle.33percent", 1.1, gauge},
};

const Shape& shape(std::string_view name)
{
    for (const auto& s : kShapes)
        if (s.name == name) return s;
    // An unknown name falls back to app.dashed; the last return is reached only when that entry is
    // absent too.
    for (const auto& s : kShapes)
        if (s.name == "app.dashed") return s;
    return kShapes[0];
}

} // namespace

double symbolAspect(std::string_view name) { return shape(name).aspect; }

bool isKnownSymbol(std::string_view name)
{
    for (const auto& s : kShapes)
        if (s.name == name) return true;
    return false;
}

void drawSymbol(cairo_t* cr, std::string_view name, double x, double y, double width, double height, SymbolColor color)
{
    const Shape& s = shape(name);
    // The lookup comes first, but nothing is drawn for an empty or negative box.
    if (height <= 0 || width <= 0) return;
    cairo_save(cr);
    cairo_new_path(cr); // the path is not part of the saved state; start clean
    // The unit is the largest box height that fits: a battery (aspect 1.72) in a 34×14 rect gets
    // min(14, 34/1.72 ≈ 19.8) = 14, which is 24.08 wide, leaving 4.96 on each side.
    const double unit = std::min(height, width / s.aspect);
    cairo_translate(cr, x + (width - unit * s.aspect) / 2, y + (height - unit) / 2);
    cairo_scale(cr, unit, unit);
    // The colour is set before the draw function runs, so each fill and stroke in it uses that
    // colour.
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    s.draw(cr);
    // Restore undoes the transform and any line width, cap, join, dash or fill rule that the shape
    // set.
    cairo_restore(cr);
}

} // namespace tarvona::widget
