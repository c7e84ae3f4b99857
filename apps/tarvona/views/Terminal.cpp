/*
 * Decides how pages are drawn and offers the text helpers they use. `detect` probes the output
 * descriptor and the environment once to fill a Terminal value. `paint` and `heatCell` read only
 * its colour flag. `columns`, `fit` and `wrap` measure UTF-8 text in code points, so padding and
 * wrapping count characters rather than bytes.
 */
#include "views/Terminal.h"

#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarvona::views {

Terminal Terminal::detect(int fd)
{
    Terminal t;
    const bool tty = ::isatty(fd) == 1;
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // Colour needs all three: a terminal on `fd`, NO_COLOR unset or empty, and TERM other than
    // "dumb".
    t.colour = tty && !(noColor && *noColor) && !(term && std::string_view(term) == "dumb");
    winsize ws{};
    // The terminal's own size wins. COLUMNS is read only when that fails, and a value `atoi`
    // cannot read (giving 0) or a negative one leaves the default 80.
    if (tty && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        t.width = ws.ws_col;
    } else if (const char* cols = std::getenv("COLUMNS")) {
        const int n = std::atoi(cols);
        if (n > 0) t.width = n;
    }
    // Clamped to 20…200 whatever the source, so COLUMNS=5 gives 20.
    if (t.width < 20) t.width = 20;
    if (t.width > 200) t.width = 200;
    return t;
}

std::string Terminal::paint(Style style, std::string_view text) const
{
    if (!colour) return std::string(text);
    const char* code = "";
    switch (style) {
    case Style::bold: code = "1"; break;
    case Style::dim: code = "2"; break;
    case Style::good: code = "32"; break;
    case Style::warn: code = "33"; break;
    case Style::bad: code = "31"; break;
    case Style::accent: code = "36"; break;
    }
    // An SGR escape around the text, reset afterwards so the style does not carry into what
    // follows.
    return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

std::string Terminal::heatCell(int level, int cells) const
{
    static const char* const shades[] = {"·", "░", "▒", "▓", "█"};
    // Background colours of the 256-colour palette from pale yellow to deep red.
    static const char* const backgrounds[] = {"230", "222", "215", "202", "160"};
    std::string out;
    // No data is blank in both modes, so a missing hour never looks like a light one.
    if (level < 0) {
        for (int i = 0; i < cells; ++i) out += ' ';
        return colour ? out : std::string(cells, ' ');
    }
    const int l = level > 4 ? 4 : level;
    if (colour) {
        out = std::string("\x1b[48;5;") + backgrounds[l] + "m";
        for (int i = 0; i < cells; ++i) out += ' ';
        return out + "\x1b[0m";
    }
    for (int i = 0; i < cells; ++i) out += shades[l];
    return out;
}

int columns(std::string_view text)
{
    int n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string fit(std::string_view text, int width)
{
    if (width <= 0) return {};
    const int n = columns(text);
    // When the text is too long, it keeps width − 1 code points, each sized by its lead byte, and
    // then adds the ellipsis. For example, "battery" at width 5 gives "batt…", and width 1 gives
    // only "…".
    if (n <= width) return std::string(text) + std::string(static_cast<size_t>(width - n), ' ');
    std::string out;
    int used = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        if (used + 1 > width - 1) break;
        out.append(text.substr(i, len));
        ++used;
        i += len;
    }
    return out + "…";
}

std::string wrap(std::string_view text, int width, std::string_view indent)
{
    const int indentColumns = columns(indent);
    std::string out;
    int lineColumns = indentColumns;   // the caller has printed the indent of the first line
    bool lineEmpty = true;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        // Only trailing spaces were left.
        if (j == i) break;
        const std::string_view word = text.substr(i, j - i);
        const int w = columns(word);
        // A word moves to a new line only if the line already holds one, so a word wider than
        // `width` overflows its own line instead of looping. For example, "one two three" at width
        // 9 with no indent gives "one two", then "three".
        if (!lineEmpty && lineColumns + 1 + w > width) {
            out += '\n';
            out += indent;
            lineColumns = indentColumns;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++lineColumns;
        }
        out += word;
        lineColumns += w;
        lineEmpty = false;
        i = j;
    }
    return out;
}

} // namespace tarvona::views
