#include "TarvonaWidget/PangoText.h"

#include <cmath>
#include <string_view>

#include <pango/pangocairo.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace tarvona::widget {

namespace {

const char* family(const Font& f)
{
    return f.rounded ? "Inter Display, Inter, DejaVu Sans" : "Inter, DejaVu Sans";
}

PangoWeight weight(Weight w)
{
    switch (w) {
    case Weight::regular: return PANGO_WEIGHT_NORMAL;
    case Weight::medium: return PANGO_WEIGHT_MEDIUM;
    case Weight::semibold: return PANGO_WEIGHT_SEMIBOLD;
    case Weight::bold: return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

constexpr double kUnit = PANGO_SCALE;

// More characters than any strip of the widget can show on one line, even in the narrowest
// glyphs at the smallest scale; the byte bound covers long clusters (emoji sequences).
constexpr size_t kOneLineCharacters = 512;
constexpr size_t kOneLineBytes = 16 * 1024;

size_t codePointStart(std::string_view s, size_t at)
{
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) --at;
    return at;
}

// Where a one-line text is cut: after its first kOneLineCharacters grapheme clusters, within
// kOneLineBytes, or at a code point when a single cluster is longer than that. pango measures
// and shapes a whole paragraph however little of it shows, and its integer units overflow
// for megabytes of text.
std::optional<size_t> oneLineCut(std::string_view s)
{
    if (s.size() <= kOneLineCharacters) return std::nullopt; // never more clusters than bytes
    // Enough beyond the byte bound that every code point starting within it is whole.
    const std::string_view head = s.substr(0, std::min(s.size(), kOneLineBytes + 4));
    size_t cut = 0;
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, head.data(), static_cast<int64_t>(head.size()), &status);
    UBreakIterator* clusters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(clusters, text, &status);
    if (U_SUCCESS(status)) {
        for (size_t n = 0; n < kOneLineCharacters; ++n) {
            const int32_t next = ubrk_next(clusters);
            if (next == UBRK_DONE || static_cast<size_t>(next) > kOneLineBytes) break;
            cut = static_cast<size_t>(next);
        }
    }
    ubrk_close(clusters);
    utext_close(text);
    if (cut == 0) cut = codePointStart(s, std::min(s.size(), kOneLineBytes));
    if (cut >= s.size()) return std::nullopt;
    return cut;
}

} // namespace

void PangoText::LayoutDeleter::operator()(PangoLayout* l) const { g_object_unref(l); }
void PangoText::ContextDeleter::operator()(PangoContext* c) const { g_object_unref(c); }

PangoText::PangoText()
{
    // A private font map: its metrics are set once here and never changed by anybody else.
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0); // 1 pt = 1 unit
    context_.reset(pango_font_map_create_context(map));
    g_object_unref(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_.get(), FALSE);
}

PangoText::~PangoText() = default;

PangoText::LayoutPtr PangoText::makeLayout(const View& text, std::optional<double> width, double scale) const
{
    LayoutPtr layout(pango_layout_new(context_.get()));
    PangoFontDescription* desc = pango_font_description_from_string(family(text.font));
    pango_font_description_set_weight(desc, weight(text.font.weight));
    pango_font_description_set_size(desc, static_cast<gint>(std::lround(text.font.pointSize() * scale * kUnit)));
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    if (text.font.monospacedDigits) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum 1"));
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
    }
    const auto cut = text.lineLimit == 1 ? oneLineCut(text.text) : std::nullopt;
    if (cut) {
        const std::string shown = text.text.substr(0, *cut) + "\u2026";
        pango_layout_set_text(layout.get(), shown.data(), static_cast<int>(shown.size()));
    } else {
        pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));
    }
    if (width) {
        // Rounded up: a text laid out at exactly its measured width must not be cut.
        pango_layout_set_width(layout.get(), static_cast<int>(std::ceil(*width * kUnit)) + 2);
        if (text.lineLimit == 1) {
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        } else {
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
            if (text.lineLimit > 1) pango_layout_set_height(layout.get(), -text.lineLimit);
        }
        if (text.centerLines) pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    }
    return layout;
}

TextMetrics PangoText::measure(const View& text, std::optional<double> maxWidth) const
{
    auto metrics = [&](std::optional<double> width, double scale) {
        LayoutPtr l = makeLayout(text, width, scale);
        PangoRectangle logical;
        pango_layout_get_extents(l.get(), nullptr, &logical);
        TextMetrics m;
        m.width = logical.width / kUnit;
        m.height = logical.height / kUnit;
        m.baseline = pango_layout_get_baseline(l.get()) / kUnit;
        m.scale = scale;
        return m;
    };
    TextMetrics natural = metrics(std::nullopt, 1);
    if (!maxWidth || natural.width <= *maxWidth) return natural;
    if (text.lineLimit == 1) {
        // Shrink towards the allowed scale first, then cut with an ellipsis.
        if (text.minimumScaleFactor < 1 && natural.width > 0) {
            const double scale = std::max(text.minimumScaleFactor, *maxWidth / natural.width);
            TextMetrics scaled = metrics(std::nullopt, scale);
            if (scaled.width <= *maxWidth + 0.01) return scaled;
            TextMetrics cut = metrics(maxWidth, scale);
            cut.width = std::min(cut.width, *maxWidth);
            return cut;
        }
        TextMetrics cut = metrics(maxWidth, 1);
        cut.width = std::min(cut.width, *maxWidth);
        return cut;
    }
    TextMetrics wrapped = metrics(maxWidth, 1);
    wrapped.width = std::min(wrapped.width, *maxWidth);
    return wrapped;
}

} // namespace tarvona::widget

// Fontconfig keeps its configuration for the life of the process and never frees it; that is
// not a leak of ours. Anything that lays out text links this file, so the leak checker of a
// sanitizer build learns it here (an unused function otherwise).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
