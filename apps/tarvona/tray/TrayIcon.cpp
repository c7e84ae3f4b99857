#include "tray/TrayIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <cairo.h>

namespace tarvona::desktop {

namespace {

struct Rgb {
    double r, g, b;
};

// Readable on the dark panels most hosts draw, and on light ones thanks to the dark rim.
constexpr Rgb kOutline{0.88, 0.88, 0.88};
constexpr Rgb kRim{0.10, 0.10, 0.10};
constexpr Rgb kGreen{0.20, 0.78, 0.35};
constexpr Rgb kBlue{0.04, 0.52, 1.00};
constexpr Rgb kOrange{1.00, 0.62, 0.04};
constexpr Rgb kRed{1.00, 0.27, 0.23};
constexpr Rgb kNeutral{0.88, 0.88, 0.88};

Rgb fillColor(const IconLook& l)
{
    switch (l.look) {
    case Look::charging:
    case Look::full: return kGreen;
    case Look::held:
    case Look::sailing: return kBlue;
    case Look::discharging: return kOrange;
    case Look::heat: return kRed;
    case Look::onBattery:
    case Look::unknown: {
        const int64_t p = l.percent.value_or(100);
        return p <= 10 ? kRed : p <= 20 ? kOrange : kNeutral;
    }
    }
    return kNeutral;
}

void set(cairo_t* cr, Rgb c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The mark over the battery, centred at (cx, cy), about `s` tall; white on a dark rim.
void mark(cairo_t* cr, Look look, double cx, double cy, double s, double lw)
{
    cairo_new_path(cr);
    switch (look) {
    case Look::charging: // a bolt
        cairo_move_to(cr, cx + 0.10 * s, cy - 0.50 * s);
        cairo_line_to(cr, cx - 0.28 * s, cy + 0.08 * s);
        cairo_line_to(cr, cx - 0.02 * s, cy + 0.08 * s);
        cairo_line_to(cr, cx - 0.10 * s, cy + 0.50 * s);
        cairo_line_to(cr, cx + 0.28 * s, cy - 0.08 * s);
        cairo_line_to(cr, cx + 0.02 * s, cy - 0.08 * s);
        cairo_close_path(cr);
        break;
    case Look::held:
    case Look::sailing: // a pause
        cairo_rectangle(cr, cx - 0.26 * s, cy - 0.40 * s, 0.17 * s, 0.80 * s);
        cairo_rectangle(cr, cx + 0.09 * s, cy - 0.40 * s, 0.17 * s, 0.80 * s);
        break;
    case Look::discharging: // an arrow down
        cairo_move_to(cr, cx - 0.10 * s, cy - 0.45 * s);
        cairo_line_to(cr, cx + 0.10 * s, cy - 0.45 * s);
        cairo_line_to(cr, cx + 0.10 * s, cy + 0.02 * s);
        cairo_line_to(cr, cx + 0.30 * s, cy + 0.02 * s);
        cairo_line_to(cr, cx, cy + 0.45 * s);
        cairo_line_to(cr, cx - 0.30 * s, cy + 0.02 * s);
        cairo_line_to(cr, cx - 0.10 * s, cy + 0.02 * s);
        cairo_close_path(cr);
        break;
    case Look::heat: // a thermometer
        cairo_rectangle(cr, cx - 0.08 * s, cy - 0.45 * s, 0.16 * s, 0.60 * s);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy + 0.25 * s, 0.20 * s, 0, 2 * M_PI);
        break;
    case Look::full: // a tick
        cairo_move_to(cr, cx - 0.35 * s, cy);
        cairo_line_to(cr, cx - 0.10 * s, cy + 0.28 * s);
        cairo_line_to(cr, cx + 0.35 * s, cy - 0.30 * s);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        set(cr, kRim);
        cairo_set_line_width(cr, 0.34 * s);
        cairo_stroke_preserve(cr);
        set(cr, {1, 1, 1});
        cairo_set_line_width(cr, 0.18 * s);
        cairo_stroke(cr);
        return;
    case Look::onBattery:
    case Look::unknown: return;
    }
    set(cr, kRim);
    cairo_set_line_width(cr, lw);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    set(cr, {1, 1, 1});
    cairo_fill(cr);
}

} // namespace

cairo_surface_t* drawIcon(const IconLook& l, int size)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    const double lw = std::max(1.0, std::round(s / 16));
    // A battery lying down: body, terminal nub at the right.
    const double x = 0.5 * lw + s * 0.02, w = s * 0.84, h = s * 0.56, y = (s - h) / 2;
    const double nubW = s * 0.09, nubH = h * 0.42;

    // Dark rim first, then the light outline inside it, so the shape reads on any panel.
    roundedRect(cr, x, y, w, h, s * 0.10);
    cairo_rectangle(cr, x + w, (s - nubH) / 2, nubW, nubH);
    set(cr, kRim, 0.85);
    cairo_set_line_width(cr, lw + 1.5);
    cairo_stroke(cr);
    roundedRect(cr, x, y, w, h, s * 0.10);
    set(cr, kOutline);
    cairo_set_line_width(cr, lw);
    cairo_stroke(cr);
    cairo_rectangle(cr, x + w + lw / 2, (s - nubH) / 2, nubW - lw / 2, nubH);
    cairo_fill(cr);

    // The level: the inside, filled from the left in proportion.
    const double inset = lw * 1.5;
    const double innerW = w - 2 * inset, innerH = h - 2 * inset;
    if (l.percent) {
        const double level = std::clamp<double>(static_cast<double>(*l.percent), 0, 100) / 100;
        const double fillW = level > 0 ? std::max(1.0, std::round(innerW * level)) : 0;
        if (fillW > 0) {
            cairo_rectangle(cr, x + inset, y + inset, fillW, innerH);
            set(cr, fillColor(l));
            cairo_fill(cr);
        }
    }
    if (s >= 16) mark(cr, l.look, x + w / 2, s / 2, innerH * 1.05, std::max(1.0, lw));

    if (l.problem) { // a warning dot, top right
        const double r = s * 0.17;
        cairo_arc(cr, s - r - 0.5, r + 0.5, r, 0, 2 * M_PI);
        set(cr, kRim);
        cairo_fill_preserve(cr);
        cairo_arc(cr, s - r - 0.5, r + 0.5, r - 1, 0, 2 * M_PI);
        set(cr, kOrange);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

IconPixmap iconPixmap(const IconLook& look, int size)
{
    cairo_surface_t* surface = drawIcon(look, size);
    IconPixmap p{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int row = 0; row < size; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(row) * stride);
        for (int col = 0; col < size; ++col) {
            const uint32_t px = line[col]; // premultiplied, native order
            const uint32_t a = px >> 24;
            auto channel = [&](int shift) -> uint8_t {
                const uint32_t c = (px >> shift) & 0xFF;
                return a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
            };
            uint8_t* out = &p.argb[(static_cast<size_t>(row) * size + col) * 4];
            out[0] = static_cast<uint8_t>(a);
            out[1] = channel(16);
            out[2] = channel(8);
            out[3] = channel(0);
        }
    }
    cairo_surface_destroy(surface);
    return p;
}

std::vector<IconPixmap> iconPixmaps(const IconLook& look)
{
    std::vector<IconPixmap> all;
    for (int size : kIconSizes) all.push_back(iconPixmap(look, size));
    return all;
}

std::string themedIconName(const IconLook& l)
{
    if (!l.percent || l.look == Look::unknown) return "battery-missing-symbolic";
    const int64_t level = std::clamp<int64_t>(*l.percent, 0, 100) / 10 * 10;
    const std::string base = "battery-level-" + std::to_string(level);
    switch (l.look) {
    case Look::charging: return base + "-charging-symbolic";
    case Look::full: return "battery-level-100-charged-symbolic";
    default: return base + "-symbolic";
    }
}

} // namespace tarvona::desktop

namespace tarvona::desktop {

std::string ownIconName(const IconLook& l)
{
    std::string name = "tarvona-" + std::string(lookName(l.look));
    if (l.percent) name += "-" + std::to_string(std::clamp<int64_t>(*l.percent, 0, 100));
    if (l.problem) name += "-problem";
    return name;
}

namespace {

// PNG bytes of one pixmap.
bool writePng(const std::filesystem::path& file, const IconPixmap& p)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* in = &p.argb[(static_cast<size_t>(y) * p.width + x) * 4];
            const uint32_t a = in[0];
            auto pre = [&](uint8_t c) { return (static_cast<uint32_t>(c) * a + 127) / 255; };
            reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x] = a << 24 | pre(in[1]) << 16 | pre(in[2]) << 8 | pre(in[3]);
        }
    cairo_surface_mark_dirty(s);
    const auto temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
    const bool ok = cairo_surface_write_to_png(s, temp.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, file, ec);
    if (!ok || ec) std::filesystem::remove(temp, ec);
    return ok && !ec;
}

} // namespace

bool IconFolder::show(const IconLook& look, const std::vector<IconPixmap>& pixmaps)
{
    const std::string name = ownIconName(look);
    if (name == shown_) return true;
    std::error_code ec;
    bool ok = true;
    std::filesystem::create_directories(folder_ / "hicolor", ec);
    if (!std::filesystem::exists(folder_ / "hicolor/index.theme", ec)) {
        std::string dirs, sections;
        for (int s : kIconSizes) {
            const std::string d = std::to_string(s) + "x" + std::to_string(s) + "/status";
            dirs += (dirs.empty() ? "" : ",") + d;
            sections += "\n[" + d + "]\nSize=" + std::to_string(s) + "\nContext=Status\nType=Fixed\n";
        }
        if (FILE* f = std::fopen((folder_ / "hicolor/index.theme").c_str(), "w")) {
            std::fprintf(f, "[Icon Theme]\nName=Hicolor\nDirectories=%s\n%s", dirs.c_str(), sections.c_str());
            std::fclose(f);
        }
    }
    for (const auto& p : pixmaps) {
        const auto dir = folder_ / "hicolor" / (std::to_string(p.width) + "x" + std::to_string(p.height)) / "status";
        std::filesystem::create_directories(dir, ec);
        ok = writePng(dir / (name + ".png"), p) && ok;
        if (&p == &pixmaps.back()) ok = writePng(folder_ / (name + ".png"), p) && ok;
    }
    if (!ok) return false;
    if (!shown_.empty()) { // the previous drawing is no longer named by anyone
        for (int s : kIconSizes)
            std::filesystem::remove(folder_ / "hicolor" / (std::to_string(s) + "x" + std::to_string(s)) / "status" / (shown_ + ".png"), ec);
        std::filesystem::remove(folder_ / (shown_ + ".png"), ec);
    }
    shown_ = name;
    return true;
}

} // namespace tarvona::desktop
