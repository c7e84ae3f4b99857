/*
 * Draws a laid-out view tree with cairo. Painter walks each LaidOut node: backgrounds first, then
 * the node's own content by kind, then its children, resolving named colours for the light or dark
 * appearance. render checks the size and scale, lays out the root and creates a surface: a PNG
 * image surface scaled by options.scale, or an SVG stream in points. It draws through draw, which
 * clips to the rounded tile, and appendBytes collects the output bytes in memory. A cairo error on
 * the context or the surface becomes drawingFailed, and writeFileAtomically turns a failed write
 * into writeFailed.
 */
#include "TarvonaWidget/Renderer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "Foundation/AtomicFile.h"
#include "Foundation/Format.h"
#include "TarvonaWidget/Chart.h"
#include "TarvonaWidget/Symbols.h"

namespace tarvona::widget {

namespace {

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

Rgba hex(unsigned v, double a = 1)
{
    // Unpacks 0xRRGGBB into components from 0 to 1: 0xff8000 gives r 1, g 128/255 ≈ 0.502 and b 0.
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, a};
}

// The system colours of each appearance.
Rgba resolve(ColorName c, Appearance a)
{
    // The grey levels share one ink, white in dark and black in light, and differ only in alpha;
    // the tints are fixed per appearance.
    const bool dark = a == Appearance::dark;
    const double ink = dark ? 1.0 : 0.0;
    switch (c) {
    case ColorName::primary: return {ink, ink, ink, 0.85};
    case ColorName::secondary: return {ink, ink, ink, dark ? 0.55 : 0.50};
    case ColorName::tertiary: return {ink, ink, ink, dark ? 0.25 : 0.26};
    case ColorName::quaternary: return {ink, ink, ink, dark ? 0.12 : 0.10};
    case ColorName::green: return dark ? hex(0x30d158) : hex(0x34c759);
    case ColorName::orange: return dark ? hex(0xff9f0a) : hex(0xff9500);
    case ColorName::red: return dark ? hex(0xff453a) : hex(0xff3b30);
    case ColorName::blue: return dark ? hex(0x0a84ff) : hex(0x007aff);
    case ColorName::tertiaryFill: return dark ? hex(0x2a2a2c) : hex(0xf2f2f4);
    }
    // Reached only for a value outside the enum; it gives opaque black from Rgba's defaults.
    return {};
}

Rgba resolve(const Paint& p, Appearance a)
{
    Rgba c = resolve(p.color, a);
    // The paint's opacity multiplies the colour's own alpha: light secondary (0.50) at opacity 0.5
    // draws at 0.25.
    c.a *= p.opacity;
    return c;
}

void roundedRect(cairo_t* cr, const Rect& r, double radius)
{
    // The radius is clamped to half the shorter side, so a 40×20 rect with radius 30 gets 10 and
    // its short ends become semicircles. A zero or negative radius gives a plain rectangle.
    radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    // A new sub-path keeps the first arc from being joined by a line to any current point; the
    // arcs run clockwise from the top-right corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.x + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void setPaint(cairo_t* cr, const Paint& paint, const Rect& r, Appearance a)
{
    const Rgba c = resolve(paint, a);
    if (!paint.gradient) {
        cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
        return;
    }
    // The platform's gradient of a tint: a little lighter at the top, the tint at the bottom.
    cairo_pattern_t* g = cairo_pattern_create_linear(0, r.y, 0, r.maxY());
    // Each channel moves 28 % of the way toward 1 at the top and is scaled by 0.94 at the bottom,
    // with alpha unchanged: 0.5 becomes 0.64 at the top and 0.47 at the bottom.
    cairo_pattern_add_color_stop_rgba(g, 0, c.r + (1 - c.r) * 0.28, c.g + (1 - c.g) * 0.28, c.b + (1 - c.b) * 0.28, c.a);
    cairo_pattern_add_color_stop_rgba(g, 1, c.r * 0.94, c.g * 0.94, c.b * 0.94, c.a);
    cairo_set_source(cr, g);
    // The context holds its own reference to the pattern, so the pattern can be released at once.
    cairo_pattern_destroy(g);
}

class Painter {
public:
    // Holds the context, the text measurer and the appearance for one pass over the tree; it keeps
    // only references, so it lives only as long as the call that builds it.
    Painter(cairo_t* cr, const PangoText& text, Appearance a) : cr_(cr), text_(text), a_(a) {}

    void node(const LaidOut& n)
    {
        const View& v = *n.view;
        // A view with zero opacity draws nothing, not even its background or its children.
        if (v.opacity <= 0) return;
        const bool group = v.opacity < 1;
        // Below full opacity, the view and its subtree are drawn into a group that is painted once
        // with that alpha, so overlapping parts do not compound their transparency.
        if (group) cairo_push_group(cr_);
        for (const auto& b : n.background) node(b);
        const Rect& r = n.content;
        switch (v.kind) {
        case View::Kind::text: text(n); break;
        case View::Kind::symbol: {
            const Rgba c = resolve(v.paint, a_);
            drawSymbol(cr_, v.text, r.x, r.y, r.width, r.height, {c.r, c.g, c.b, c.a});
            break;
        }
        case View::Kind::image: image(v, r); break;
        case View::Kind::capsule:
        case View::Kind::roundedRectangle:
            if (v.paint.opacity > 0 && r.width > 0 && r.height > 0) {
                // A capsule's radius is half its shorter side, which gives full round ends; other
                // rounded rectangles use the view's cornerRadius.
                roundedRect(cr_, r, v.kind == View::Kind::capsule ? std::min(r.width, r.height) / 2 : v.cornerRadius);
                setPaint(cr_, v.paint, r, a_);
                cairo_fill(cr_);
            }
            break;
        case View::Kind::chart:
            if (v.chart) chart(*v.chart, r);
            break;
        default: break;
        }
        // Children draw after the view's own content, so they sit on top of it.
        for (const auto& c : n.children) node(c);
        if (group) {
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, v.opacity);
        }
    }

private:
    void text(const LaidOut& n)
    {
        const View& v = *n.view;
        if (n.content.width <= 0) return;
        // The layout is built at the laid-out width and font scale, so it wraps the same way the
        // measurement did.
        auto layout = text_.makeLayout(v, n.content.width, n.text.scale);
        const Rgba c = resolve(v.paint, a_);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
        cairo_save(cr_);
        // The clip is the frame grown by 2 points on each side, so glyphs that overhang slightly
        // still show but text cannot spill far past its frame.
        cairo_rectangle(cr_, n.frame.x - 2, n.frame.y - 2, n.frame.width + 4, n.frame.height + 4);
        cairo_clip(cr_);
        cairo_move_to(cr_, n.content.x, n.content.y);
        pango_cairo_show_layout(cr_, layout.get());
        cairo_restore(cr_);
    }

    void image(const View& v, const Rect& r)
    {
        // Skips a missing or empty bitmap and a zero-sized target, because the scale below divides
        // by the image size.
        if (!v.image || v.image->width <= 0 || v.image->height <= 0 || r.width <= 0 || r.height <= 0) return;
        // cairo wants mutable pixels; the bitmap is shared and stays untouched.
        std::vector<unsigned char> pixels = v.image->data;
        cairo_surface_t* s = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, v.image->width,
                                                                 v.image->height, v.image->stride);
        cairo_save(cr_);
        cairo_translate(cr_, r.x, r.y);
        // Maps the bitmap's pixel grid onto the target rect: a 64-pixel-wide image in a 32-point
        // rect is scaled by 0.5.
        cairo_scale(cr_, r.width / v.image->width, r.height / v.image->height);
        cairo_set_source_surface(cr_, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BEST);
        cairo_rectangle(cr_, 0, 0, v.image->width, v.image->height);
        cairo_fill(cr_);
        cairo_restore(cr_);
        // The surface wraps `pixels` without owning them, so it is destroyed here, before the
        // vector goes out of scope.
        cairo_surface_destroy(s);
    }

    void chart(const ChartSpec& spec, const Rect& r)
    {
        constexpr double kLabelBand = 14;
        // The bottom kLabelBand points hold the hour labels, the plot starts 2 points down, and
        // its height is at least 1. A 100-point-high chart gets a plot 84 high, from y+2 to y+86.
        const Rect plot{r.x, r.y + 2, r.width, std::max(r.height - kLabelBand - 2, 1.0)};
        // Spans below 1 are raised to 1, so X and Y never divide by zero.
        const double span = std::max(spec.domainEnd - spec.domainStart, 1.0);
        const double ySpan = std::max(spec.yMax - spec.yMin, 1.0);
        auto X = [&](double t) { return plot.x + (t - spec.domainStart) / span * plot.width; };
        // Y inverts the axis: yMin maps to the plot's bottom and yMax to its top.
        auto Y = [&](double p) { return plot.maxY() - (p - spec.yMin) / ySpan * plot.height; };

        const Rgba grid = resolve(ColorName::quaternary, a_);
        cairo_set_line_width(cr_, 0.5);
        cairo_set_source_rgba(cr_, grid.r, grid.g, grid.b, grid.a);
        for (double g : spec.yGrid) {
            // Rounding and then adding a quarter point puts each 0.5-wide grid line on a single
            // pixel row at 2x.
            cairo_move_to(cr_, plot.x, std::round(Y(g)) + 0.25);
            cairo_line_to(cr_, plot.maxX(), std::round(Y(g)) + 0.25);
        }
        for (const auto& m : spec.xMarks) {
            cairo_move_to(cr_, X(m.t), plot.y);
            // Mark lines run 3 points past the plot's bottom, toward the labels.
            cairo_line_to(cr_, X(m.t), plot.maxY() + 3);
        }
        // One stroke draws every grid and mark line together in the grid colour.
        cairo_stroke(cr_);

        // Hour labels below the plot, each starting at its mark; one that would collide with
        // the previous label or run off the edge is left out.
        View label = View::label("", Font::of(TextStyle::caption2), {ColorName::secondary});
        // Starting far to the left lets the first label pass the collision test.
        double lastEnd = -1e9;
        const Rgba lc = resolve(label.paint, a_);
        for (const auto& m : spec.xMarks) {
            label.text = m.label;
            const TextMetrics tm = text_.measure(label, std::nullopt);
            const double x = X(m.t) + 2;
            // A label needs a 4-point gap after the previous one and may overrun the right edge by
            // at most half a point.
            if (x < lastEnd + 4 || x + tm.width > r.maxX() + 0.5) continue;
            auto layout = text_.makeLayout(label, std::nullopt, 1);
            cairo_set_source_rgba(cr_, lc.r, lc.g, lc.b, lc.a);
            cairo_move_to(cr_, x, plot.maxY() + 2);
            pango_cairo_show_layout(cr_, layout.get());
            lastEnd = x + tm.width;
        }

        cairo_save(cr_);
        cairo_rectangle(cr_, plot.x, plot.y - 2, plot.width, plot.height + 2);
        // The clip holds the curve and its fill inside the plot plus 2 points above it, so a
        // stroke at the top value is not cut off.
        cairo_clip(cr_);
        // A column per device pixel, but at least two per point, so a vector or 1x picture keeps
        // the detail of a 2x screen: finer detail cannot show, and every extra segment makes
        // cairo's fill of the area slower.
        double dx = plot.width, dy = 0;
        cairo_user_to_device_distance(cr_, &dx, &dy);
        // A 150-point plot drawn at scale 3 is 450 device pixels wide and gets 450 columns; in SVG
        // or at 1x its device width is 150, so the floor of 300 columns applies.
        const double deviceWidth = std::max(std::hypot(dx, dy), 2 * plot.width);
        const size_t columns =
            std::isfinite(deviceWidth) ? static_cast<size_t>(std::clamp(std::ceil(deviceWidth), 1.0, 65536.0)) : 1;
        // thinnedSeries gets the column count and the domain, and its output goes through
        // monotoneCurve to cubic segments in data units, which X and Y then map into the plot.
        const auto segments = monotoneCurve(thinnedSeries(spec.points, spec.domainStart, spec.domainStart + span, columns));
        if (!segments.empty()) {
            auto curve = [&] {
                for (const auto& s : segments)
                    cairo_curve_to(cr_, X(s.c1x), Y(s.c1y), X(s.c2x), Y(s.c2y), X(s.x1), Y(s.y1));
            };
            const Rgba green = resolve(ColorName::green, a_);
            // The fill area starts on the yMin baseline under the first point, rises to it,
            // follows the curve, drops back to the baseline and closes along the bottom.
            cairo_move_to(cr_, X(segments.front().x0), Y(spec.yMin));
            cairo_line_to(cr_, X(segments.front().x0), Y(segments.front().y0));
            curve();
            cairo_line_to(cr_, X(segments.back().x1), Y(spec.yMin));
            cairo_close_path(cr_);
            cairo_pattern_t* g = cairo_pattern_create_linear(0, plot.y, 0, plot.maxY());
            // The fill fades from 0.35 alpha at the plot's top to 0.02 at its bottom.
            cairo_pattern_add_color_stop_rgba(g, 0, green.r, green.g, green.b, 0.35);
            cairo_pattern_add_color_stop_rgba(g, 1, green.r, green.g, green.b, 0.02);
            cairo_set_source(cr_, g);
            cairo_fill(cr_);
            cairo_pattern_destroy(g);

            // The curve is traced again without the baseline edges, so the stroke draws only the
            // line.
            cairo_move_to(cr_, X(segments.front().x0), Y(segments.front().y0));
            curve();
            cairo_set_source_rgba(cr_, green.r, green.g, green.b, 1);
            cairo_set_line_width(cr_, 1.5);
            cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
            cairo_stroke(cr_);
        }
        if (spec.limitRule) {
            const Rgba c = resolve(ColorName::secondary, a_);
            const double dash[] = {3, 3};
            // Dashes of 3 points on and 3 off for the limit line.
            cairo_set_dash(cr_, dash, 2, 0);
            cairo_set_line_width(cr_, 1);
            cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
            // Rounding and then adding half a point centres the 1-point line on whole pixel rows.
            const double y = std::round(Y(*spec.limitRule)) + 0.5;
            cairo_move_to(cr_, plot.x, y);
            cairo_line_to(cr_, plot.maxX(), y);
            cairo_stroke(cr_);
            cairo_set_dash(cr_, nullptr, 0, 0);
        }
        cairo_restore(cr_);
    }

    cairo_t* cr_;
    const PangoText& text_;
    Appearance a_;
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    // Cairo's write callback: the closure is the std::string that collects the output, and every
    // call reports success.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

// A value outside the enum falls through to the generic message.
std::string_view description(RenderError e)
{
    switch (e) {
    case RenderError::invalidSize: return "The picture size is not valid.";
    case RenderError::drawingFailed: return "The widget could not be drawn.";
    case RenderError::writeFailed: return "The picture could not be written.";
    }
    return "The widget could not be rendered.";
}

std::optional<ImageFormat> imageFormatFor(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    // Lower-casing the extension lets "FILE.PNG" and "a.Svg" match; a name without an extension
    // gives an empty string and no format.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png") return ImageFormat::png;
    if (ext == ".svg") return ImageFormat::svg;
    return std::nullopt;
}

LaidOut Renderer::layout(const View& root, Size size) const
{
    return widget::layout(root, size, text_);
}

void Renderer::draw(cairo_t* cr, const LaidOut& laidOut, Size size, const RenderOptions& options) const
{
    cairo_save(cr);
    // Clipping to the rounded tile leaves the corners transparent; save and restore keep the clip
    // from reaching the caller.
    roundedRect(cr, {0, 0, size.width, size.height}, options.cornerRadius);
    cairo_clip(cr);
    Painter(cr, text_, options.appearance).node(laidOut);
    cairo_restore(cr);
}

std::expected<std::string, RenderError> Renderer::render(const View& root, Size size, ImageFormat format,
                                                         const RenderOptions& options) const
{
    // Sizes must be in (0, 4096] points and the scale in (0, 8]; the negated form also rejects
    // NaN.
    if (!(size.width > 0 && size.height > 0 && size.width <= 4096 && size.height <= 4096)
        || !(options.scale > 0 && options.scale <= 8))
        return std::unexpected(RenderError::invalidSize);
    const LaidOut laidOut = layout(root, size);
    std::string bytes;
    cairo_surface_t* surface = nullptr;
    if (format == ImageFormat::png) {
        // PNG pixels are points times scale, rounded: 170 points at scale 2 give 340 pixels.
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(size.width * options.scale)),
                                             static_cast<int>(std::lround(size.height * options.scale)));
    } else {
        // The SVG stream sends output into `bytes` through appendBytes as cairo produces it, at
        // the size in points.
        surface = cairo_svg_surface_create_for_stream(appendBytes, &bytes, size.width, size.height);
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
    }
    cairo_t* cr = cairo_create(surface);
    // Only the PNG surface is in pixels, so only it needs the scale to keep drawing in points.
    if (format == ImageFormat::png) cairo_scale(cr, options.scale, options.scale);
    draw(cr, laidOut, size, options);
    // The status is read before the context is destroyed, because drawing errors are recorded on
    // the context.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (format == ImageFormat::png && drawn) {
        // Pending drawing is flushed before the pixels are encoded; a failed encode empties the
        // bytes, so it counts as a failure.
        cairo_surface_flush(surface);
        if (cairo_surface_write_to_png_stream(surface, appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) bytes.clear();
    }
    // Finishing writes the SVG's remaining output into `bytes`, so it has to come before the bytes
    // are checked.
    cairo_surface_finish(surface);
    // Empty output also counts as a failure.
    const bool ok = drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && !bytes.empty();
    cairo_surface_destroy(surface);
    if (!ok) return std::unexpected(RenderError::drawingFailed);
    return bytes;
}

std::expected<void, RenderError> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    // Wraps the boolean result of the Foundation function in the typed error.
    if (!tarvona::writeFileAtomically(file, bytes)) return std::unexpected(RenderError::writeFailed);
    return {};
}

} // namespace tarvona::widget
