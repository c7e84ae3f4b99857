/*
 * Turns the text of procfs files, cgroup lines and desktop entries into values, each parser taking
 * a string_view and returning absent, never throwing, when a field it needs is missing or garbled.
 * Shared helpers trim whitespace, accept a number only when it fills its whole token, and walk
 * "key: value" lines. parseAppScope finds the application unit in a cgroup listing, and
 * desktopIdCandidates turns that unit's name into desktop-file ids to try in order, which
 * parseDesktopEntry then reads for a Name and Icon.
 */
#include "BatteryCore/Processes/ProcfsText.h"

#include <charconv>
#include <limits>

namespace tarvona::procfs {

namespace {

// Includes the line ends, so a file's trailing newline never sticks to its last token or value.
constexpr std::string_view kSpaces = " \t\r\n";

// Empty or all-space input gives an empty view; "  ab \n" gives b = 2, e = 3 and so "ab".
std::string_view trim(std::string_view s)
{
    const size_t b = s.find_first_not_of(kSpaces);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(kSpaces);
    return s.substr(b, e - b + 1);
}

// Absent unless from_chars consumes every character: "12\n", "12x", "-1" for an unsigned type, the
// empty string and values out of T's range all fail.
template <typename T>
std::optional<T> number(std::string_view s)
{
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Clamps at the maximum instead of wrapping, so a huge engine counter cannot make a GPU total
// small.
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Calls f(key, value) for each "key: value" line, both trimmed.
template <typename F>
void forEachField(std::string_view text, F&& f)
{
    // Splits at the first colon only, so a value may itself hold colons; a last line without a
    // newline is still seen, and lines with no colon are skipped.
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        f(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}

// Decodes systemd's "\xNN" escapes: "a\x2db" gives "a-b". Both hex digits must be present and
// valid; otherwise the backslash is copied as it stands.
std::string unescapeUnit(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            if (auto v = [&]() -> std::optional<unsigned> {
                    unsigned x = 0;
                    const auto [end, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 4, x, 16);
                    if (ec != std::errc() || end != s.data() + i + 4) return std::nullopt;
                    return x;
                }()) {
                out += static_cast<char>(*v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// \s, \n, \t and \r become their characters and any other escaped character stands for itself
// ("\\" gives one backslash); a lone backslash at the end is kept.
std::string unescapeDesktopValue(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::optional<Stat> parseStat(std::string_view text)
{
    // "pid (comm) state ppid ...": the name may itself hold ") ", so it ends at the last ')'.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    // No parentheses, or a ')' before the first '(', is not a stat line.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    Stat s;
    auto pid = number<int32_t>(trim(text.substr(0, open)));
    if (!pid) return std::nullopt;
    s.pid = *pid;
    s.comm = std::string(text.substr(open + 1, close - open - 1));

    // Fields after the name, from the 3rd (state) on: token t is field t + 3.
    std::string_view rest = text.substr(close + 1);
    // Twenty tokens cover fields 3 to 22, the last needed being the start time; a shorter line is
    // rejected.
    std::string_view tokens[20];
    size_t count = 0;
    while (count < 20) {
        const size_t b = rest.find_first_not_of(kSpaces);
        if (b == std::string_view::npos) break;
        rest.remove_prefix(b);
        const size_t e = rest.find_first_of(kSpaces);
        tokens[count++] = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e);
    }
    if (count < 20) return std::nullopt;
    // Token 1 is ppid (field 4), 6 flags (9), 11 utime (14), 12 stime (15), 19 start time (22).
    auto ppid = number<int32_t>(tokens[1]);
    auto flags = number<uint64_t>(tokens[6]);
    auto utime = number<uint64_t>(tokens[11]);
    auto stime = number<uint64_t>(tokens[12]);
    auto start = number<uint64_t>(tokens[19]);
    if (!ppid || !flags || !utime || !stime || !start) return std::nullopt;
    s.ppid = *ppid;
    s.flags = *flags;
    s.utime = *utime;
    s.stime = *stime;
    s.startTime = *start;
    return s;
}

std::optional<IO> parseIO(std::string_view text)
{
    std::optional<uint64_t> read, write;
    forEachField(text, [&](std::string_view key, std::string_view value) {
        // A key seen twice keeps its last value, and a garbled repeat resets it to absent.
        if (key == "read_bytes") read = number<uint64_t>(value);
        else if (key == "write_bytes") write = number<uint64_t>(value);
    });
    if (!read || !write) return std::nullopt;
    return IO{*read, *write};
}

std::optional<uint64_t> parseVoluntarySwitches(std::string_view text)
{
    std::optional<uint64_t> found;
    forEachField(text, [&](std::string_view key, std::string_view value) {
        if (key == "voluntary_ctxt_switches") found = number<uint64_t>(value);
    });
    return found;
}

std::optional<std::string> parseCommandName(std::string_view text)
{
    // argv[0] runs to the first NUL; "/usr/bin/foo\0--x" gives "foo", while an empty argv[0] or
    // one ending in '/' gives absent.
    std::string_view arg0 = text.substr(0, text.find('\0'));
    if (const size_t slash = arg0.rfind('/'); slash != std::string_view::npos) arg0.remove_prefix(slash + 1);
    if (arg0.empty()) return std::nullopt;
    return std::string(arg0);
}

// Whitespace around the number, such as a trailing newline, is allowed.
std::optional<uint64_t> parseCounter(std::string_view text) { return number<uint64_t>(trim(text)); }

std::optional<DrmClient> parseDrmFdinfo(std::string_view text)
{
    // A drm-driver line is what marks the fdinfo as a DRM client; without one the result is absent
    // whatever else it holds.
    bool drm = false;
    std::string driver, pdev;
    std::optional<std::string> id;
    uint64_t ns = 0;
    forEachField(text, [&](std::string_view key, std::string_view value) {
        if (key == "drm-driver") {
            drm = true;
            driver = value;
        } else if (key == "drm-pdev") {
            pdev = value;
        } else if (key == "drm-client-id") {
            // A non-numeric client id is ignored, leaving the client key unset.
            if (number<uint64_t>(value)) id = std::string(value);
        } else if (key.starts_with("drm-engine-") && !key.starts_with("drm-engine-capacity-")) {
            const size_t space = value.find(' ');
            if (space == std::string_view::npos || trim(value.substr(space)) != "ns") return;
            if (auto v = number<uint64_t>(value.substr(0, space))) ns = saturatingAdd(ns, *v);
        }
    });
    if (!drm) return std::nullopt;
    DrmClient c;
    // The key joins driver, PCI device and id, so clients of different devices never merge.
    if (id) c.client = driver + "|" + pdev + "|" + *id;
    c.engineNs = ns;
    return c;
}

std::optional<AppScope> parseAppScope(std::string_view text)
{
    std::optional<AppScope> found;
    while (!text.empty() && !found) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // "hierarchy-id:controllers:path"
        const size_t c1 = line.find(':');
        // Lines with fewer than two colons are skipped.
        const size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const std::string_view path = trim(line.substr(c2 + 1));
        size_t pos = 0;
        while (pos < path.size()) {
            const size_t slash = path.find('/', pos);
            const size_t end = slash == std::string_view::npos ? path.size() : slash;
            const std::string_view part = path.substr(pos, end - pos);
            // "app.slice" does not match: the part must start with "app-" and end in ".scope" or
            // ".service".
            if (part.size() > 4 && part.starts_with("app-") && (part.ends_with(".scope") || part.ends_with(".service"))) {
                // Keeps the path up to and including the unit:
                // "0::/user.slice/app.slice/app-gnome-foo-12.scope" gives that whole path and the
                // unit "app-gnome-foo-12.scope". The first matching line wins.
                found = AppScope{std::string(path.substr(0, end)), std::string(part)};
                break;
            }
            pos = end + 1;
        }
    }
    return found;
}

std::vector<std::string> desktopIdCandidates(std::string_view unit)
{
    if (!unit.starts_with("app-")) return {};
    unit.remove_prefix(4);
    if (unit.ends_with(".scope")) {
        unit.remove_suffix(6);
        const size_t dash = unit.rfind('-');
        // A scope's last dash-separated part is dropped; a service's "@instance" is dropped.
        if (dash == std::string_view::npos) return {}; // only the random suffix
        unit = unit.substr(0, dash);
    } else if (unit.ends_with(".service")) {
        unit.remove_suffix(8);
        const size_t at = unit.find('@');
        if (at != std::string_view::npos) unit = unit.substr(0, at);
    } else {
        return {};
    }
    if (unit.empty()) return {};

    std::vector<std::string> out;
    auto add = [&](std::string_view id) {
        if (id.empty()) return;
        std::string s = unescapeUnit(id);
        for (const auto& o : out)
            if (o == s) return;
        out.push_back(std::move(s));
    };
    // With a launcher prefix first (the common form), then the whole text, then shorter tails
    // for launchers that leave "-" in the id unescaped.
    const size_t first = unit.find('-');
    // "app-flatpak-org.my-app-9.scope" leaves "flatpak-org.my-app" and yields "org.my-app",
    // "flatpak-org.my-app", then "app"; repeats are dropped and each is unescaped.
    if (first != std::string_view::npos) add(unit.substr(first + 1));
    add(unit);
    for (size_t pos = first == std::string_view::npos ? first : unit.find('-', first + 1); pos != std::string_view::npos;
         pos = unit.find('-', pos + 1))
        add(unit.substr(pos + 1));
    return out;
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text)
{
    bool inMain = false;
    std::optional<std::string> name, icon;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only the [Desktop Entry] group counts; reading stops at the next group header after
            // it.
            if (inMain) break; // the main group is over
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string value = unescapeDesktopValue(trim(line.substr(eq + 1)));
        // Localised keys such as "Name[fr]" do not match; the first Name and the first non-empty
        // Icon are kept.
        if (key == "Name" && !name) name = value;
        else if (key == "Icon" && !icon && !value.empty()) icon = value;
    }
    // An entry with no Name, or an empty one, is absent, so callers never show a blank application
    // name.
    if (!name || name->empty()) return std::nullopt;
    return DesktopEntry{*name, icon};
}

} // namespace tarvona::procfs
