// Renderer: lays out a widget's view tree and draws it with cairo and pango, to PNG (at a
// pixel scale) or SVG (in points).
//
// The widget is drawn as a rounded tile on a transparent canvas, in the light or dark
// appearance; named colours become the platform's system colours of that appearance. Output
// goes to memory; writeFileAtomically puts it on disk so that a panel showing the picture
// never reads a half-written file. Failures come back as typed errors.
// Not thread-safe (it owns a pango context): one renderer per thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "TarvonaWidget/Layout.h"
#include "TarvonaWidget/PangoText.h"

typedef struct _cairo cairo_t;

namespace tarvona::widget {

enum class Appearance { light, dark };
enum class ImageFormat { png, svg };

struct RenderOptions {
    Appearance appearance = Appearance::light;
    double scale = 2;       // PNG pixels per point
    double cornerRadius = 22;
};

enum class RenderError { invalidSize, drawingFailed, writeFailed };
[[nodiscard]] std::string_view description(RenderError e);

// The format that a file name asks for (".png", ".svg", any case); absent for others.
[[nodiscard]] std::optional<ImageFormat> imageFormatFor(const std::filesystem::path& file);

class Renderer {
public:
    [[nodiscard]] LaidOut layout(const View& root, Size size) const;
    // Draws onto a context whose user space is in points.
    void draw(cairo_t* cr, const LaidOut& laidOut, Size size, const RenderOptions& options) const;
    [[nodiscard]] std::expected<std::string, RenderError> render(const View& root, Size size, ImageFormat format,
                                                                 const RenderOptions& options = {}) const;
    [[nodiscard]] const PangoText& text() const { return text_; }

private:
    PangoText text_;
};

// Writes bytes to a temporary file beside `file`, then renames it over `file`.
[[nodiscard]] std::expected<void, RenderError> writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

} // namespace tarvona::widget
