#include "TarvonaWidget/Controls.h"

#include <cctype>

#include "TarvonaShared/WidgetSnapshot.h"

namespace tarvona::widget {

std::string_view description(IntentError e)
{
    switch (e) {
    case IntentError::invalidCommand: return "The command does not form a valid Tarvona URL.";
    case IntentError::openFailed: return "The system could not open the Tarvona URL.";
    }
    return "The command failed.";
}

bool isValidUrl(std::string_view url)
{
    // The scheme is everything before the first colon: it must be nonempty, start with a letter
    // and hold only letters, digits, '+', '-' or '.'.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    const std::string_view rest = url.substr(colon + 1);
    if (rest.empty()) return false;
    bool fragment = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        if (c == '%') {
            // A '%' needs two hex digits after it, so "%4" at the end or "%G1" fails; on success
            // the loop skips both digits.
            if (i + 2 >= rest.size() + 0 || !std::isxdigit(static_cast<unsigned char>(rest[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
                return false;
            i += 2;
            continue;
        }
        // Only one '#' may appear; a second one fails the URL.
        if (c == '#') {
            if (fragment) return false;
            fragment = true;
            continue;
        }
        // Unreserved, sub-delimiters, and the separators of authority, path and query.
        if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

namespace {

std::expected<void, IntentError> openChecked(UrlOpener& opener, const std::string& url, size_t minCommand)
{
    if (url.size() < kUrlScheme.size() + minCommand || !isValidUrl(url))
        return std::unexpected(IntentError::invalidCommand);
    if (!opener.open(url)) return std::unexpected(IntentError::openFailed);
    return {};
}

} // namespace

std::string SetChargeLimitControlIntent::url() const
{
    return std::string(kUrlScheme) + (value ? "limit/on" : "limit/off");
}

std::expected<void, IntentError> SetChargeLimitControlIntent::perform(UrlOpener& opener) const
{
    return openChecked(opener, url(), 1);
}

std::string OpenTarvonaLinkIntent::url() const
{
    return std::string(kUrlScheme) + command;
}

std::expected<void, IntentError> OpenTarvonaLinkIntent::perform(UrlOpener& opener) const
{
    // An empty command would open the bare scheme, which names no command at all.
    return openChecked(opener, url(), 1);
}

bool LimitProvider::currentValue(const std::filesystem::path& snapshotFile)
{
    const auto s = WidgetSnapshot::load(snapshotFile);
    // A missing or unreadable snapshot reads as off; a limit of 80 reads as on and 100 as off.
    return s && s->limit < 100;
}

} // namespace tarvona::widget
