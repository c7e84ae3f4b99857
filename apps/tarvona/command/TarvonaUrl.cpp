#include "command/TarvonaUrl.h"

#include <algorithm>
#include <cctype>

namespace tarvona::TarvonaUrl {

std::expected<Command, std::string> parse(std::string_view url)
{
    constexpr std::string_view scheme = "tarvona://";
    const bool ours = url.size() >= scheme.size() &&
                      std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                          return a == std::tolower(static_cast<unsigned char>(b));
                      });
    if (!ours) return std::unexpected(std::string("not a tarvona:// link"));
    const std::string_view rest = url.substr(scheme.size());
    if (rest == "limit/on") return Command::limitOn;
    if (rest == "limit/off") return Command::limitOff;
    if (rest == "full") return Command::full;
    if (rest == "open") return Command::open;
    return std::unexpected(std::string("unknown tarvona:// command; known: limit/on, limit/off, full, open"));
}

ChargeConfig applied(Command command, ChargeConfig config, Date now)
{
    switch (command) {
    case Command::limitOn:
        // A limit of 100 means no limit and becomes 80; a limit of 60 stays 60.
        if (config.limit >= 100) config.limit = kLimitWhenTurnedOn;
        break;
    case Command::limitOff:
        config.limit = 100;
        break;
    case Command::full:
        // A boost still running is cancelled; an expired boost, or none, becomes 100% until now +
        // 24 × 3600 = 86400.
        if (config.boost && now < config.boost->until) config.boost.reset();
        else config.boost = ChargeConfig::Boost{100, now + kFullHours * 3600};
        break;
    case Command::open:
        break;
    }
    return config;
}

} // namespace tarvona::TarvonaUrl
