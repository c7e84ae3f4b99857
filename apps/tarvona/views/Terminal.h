// Terminal: how a page is drawn for where it goes. Colour only on a terminal and never with
// NO_COLOR set; the width from the terminal (or COLUMNS), 80 when unknown. `plain()` is what
// pipes, files and tests get. Pure helpers over a plain value; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvona::views {

struct Terminal {
    bool colour = false;
    int width = 80;

    enum class Style { bold, dim, good, warn, bad, accent };

    [[nodiscard]] static Terminal plain(int width = 80) { return Terminal{false, width}; }
    // For the file descriptor the page is written to (1 for standard output).
    [[nodiscard]] static Terminal detect(int fd);

    // The text in the style, or unchanged without colour.
    [[nodiscard]] std::string paint(Style style, std::string_view text) const;
    // A heat-map cell: `level` 0...4 (heavier is higher) as a coloured background, or a shade
    // character without colour; `cells` characters wide. Level -1: no data.
    [[nodiscard]] std::string heatCell(int level, int cells) const;
};

// Words wrapped at `width` columns (counted in code points) for a caller that has already
// printed `indent`; every further line starts with `indent` too.
[[nodiscard]] std::string wrap(std::string_view text, int width, std::string_view indent);
// Code points in a UTF-8 text: the columns it takes for the texts we print.
[[nodiscard]] int columns(std::string_view text);
// The text padded with spaces (or cut, ending in "…") to exactly `width` columns.
[[nodiscard]] std::string fit(std::string_view text, int width);

} // namespace tarvona::views
