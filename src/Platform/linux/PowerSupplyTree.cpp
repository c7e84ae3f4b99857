/*
 * Reads the power_supply class directory under a configurable root and sorts its entries into
 * batteries and adapters. supplies() lists and sorts the directory entries. batteries() and
 * adapters() filter that list by reading each entry's type, scope, present or online attribute
 * through text(). text() reads one bounded attribute file and trims it, and number(), choice() and
 * choices() pass that text to the pure parse functions, so a missing file gives absent or empty
 * rather than an error. SysfsWriter::direct is the plain write path: it opens, writes and returns
 * 0 or an errno.
 */
#include "Platform/linux/PowerSupplyTree.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

// The bound that every attribute read passes to readFileBounded.
constexpr size_t kAttributeBytes = 4096; // sysfs shows at most one page

// Strips trailing newlines, carriage returns, blanks, tabs and NUL bytes, but only blanks and tabs
// at the front; for example "  42\n" becomes "42".
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r' || s.back() == '\t' || s.back() == '\0'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

} // namespace

int SysfsWriter::direct(void*, const char* path, const char* text)
{
    // A null or empty path reports ENOENT without calling open.
    if (!path || !path[0]) return ENOENT;
    // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
    const UniqueFd fd(::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!fd) return errno;
    const size_t len = std::strlen(text);
    ssize_t n;
    // Retries only when the call was interrupted; any other failure returns its errno.
    do n = ::write(fd.get(), text, len);
    while (n < 0 && errno == EINTR);
    // A short write counts as failure: with len 2 and n 1 the result is EIO, because the attribute
    // got only part of the text.
    return n < 0 ? errno : (static_cast<size_t>(n) == len ? 0 : EIO);
}

std::vector<std::filesystem::path> PowerSupplyTree::supplies() const
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // Directory errors end the loop quietly: a missing class directory gives an empty list, and an
    // error midway keeps the entries read so far.
    for (std::filesystem::directory_iterator it(classDir(), ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    // Sorting by full path gives name order, so BAT0 comes before BAT1 on every call.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::filesystem::path> PowerSupplyTree::batteries() const
{
    std::vector<std::filesystem::path> out;
    // A supply without a present attribute counts as present (value_or(1)), and one without a
    // scope attribute is kept, because an absent optional never equals "Device".
    for (const auto& s : supplies())
        if (text(s, "type") == "Battery" && text(s, "scope") != "Device" && number(s, "present").value_or(1) != 0)
            out.push_back(s);
    return out;
}

std::optional<std::filesystem::path> PowerSupplyTree::battery() const
{
    auto all = batteries();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::vector<std::filesystem::path> PowerSupplyTree::adapters() const
{
    std::vector<std::filesystem::path> out;
    for (const auto& s : supplies()) {
        // Device-scoped supplies are skipped before their type is read.
        if (text(s, "scope") == "Device") continue;
        const auto type = text(s, "type");
        // Any type beginning with "USB" matches, so "USB", "USB_C" and "USB_PD" all count; a
        // missing type matches nothing.
        if (type && (*type == "Mains" || type->starts_with("USB") || *type == "Wireless")) out.push_back(s);
    }
    return out;
}

// A missing or unparsable online value counts as 0 and is offline; 1 and 2 both pass the >= 1
// test.
bool PowerSupplyTree::isOnline(const std::filesystem::path& adapter) { return number(adapter, "online").value_or(0) >= 1; }

std::optional<std::string> PowerSupplyTree::text(const std::filesystem::path& supply, const char* attribute)
{
    auto bytes = readFileBounded(supply / attribute, kAttributeBytes);
    if (!bytes) return std::nullopt;
    // The trimmed view points into bytes, which ends at return, so it is copied into a string.
    return std::string(trimmed(*bytes));
}

std::optional<int64_t> PowerSupplyTree::number(const std::filesystem::path& supply, const char* attribute)
{
    auto t = text(supply, attribute);
    if (!t) return std::nullopt;
    return parseNumber(*t);
}

std::optional<std::string> PowerSupplyTree::choice(const std::filesystem::path& supply, const char* attribute)
{
    auto t = text(supply, attribute);
    if (!t) return std::nullopt;
    return parseChoice(*t);
}

std::vector<std::string> PowerSupplyTree::choices(const std::filesystem::path& supply, const char* attribute)
{
    auto t = text(supply, attribute);
    if (!t) return {};
    return parseChoices(*t);
}

std::string PowerSupplyTree::parseText(std::string_view text) { return std::string(trimmed(text)); }

std::optional<int64_t> PowerSupplyTree::parseNumber(std::string_view text)
{
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Trailing text and overflow are rejected: "12 mA" and "99999999999999999999" both give
    // absent, and a leading "+" is not accepted by from_chars.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::string> PowerSupplyTree::parseChoice(std::string_view text)
{
    text = trimmed(text);
    const auto open = text.find('[');
    // The closing bracket is searched from the opening one, so a stray "]" before the "[" is
    // ignored.
    const auto close = text.find(']', open == std::string_view::npos ? 0 : open);
    // Example "auto [force-discharge]": open is 5 and close is 21, so substr(6, 15) gives
    // "force-discharge".
    if (open != std::string_view::npos && close != std::string_view::npos) return std::string(text.substr(open + 1, close - open - 1));
    // Without a bracket pair, a single word counts as the selection; several unbracketed words, or
    // empty text, give absent.
    if (!text.empty() && text.find(' ') == std::string_view::npos) return std::string(text);
    return std::nullopt;
}

std::vector<std::string> PowerSupplyTree::parseChoices(std::string_view text)
{
    std::vector<std::string> out;
    text = trimmed(text);
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        std::string_view word = text.substr(i, j - i);
        // One bracket is removed at each end of a word, so "[auto]" and "auto" both give "auto"; a
        // lone "[]" becomes empty and is dropped. Only spaces separate words.
        if (word.starts_with('[')) word.remove_prefix(1);
        if (word.ends_with(']')) word.remove_suffix(1);
        if (!word.empty()) out.emplace_back(word);
        i = j;
    }
    return out;
}

} // namespace tarvona
