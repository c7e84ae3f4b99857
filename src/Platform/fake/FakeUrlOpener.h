// FakeUrlOpener: records opened URLs in memory; a test can make the next opens fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/UrlOpener.h"

namespace tarvona {

class FakeUrlOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<Error> failWith; // when set, every open fails with it and records nothing

    [[nodiscard]] std::expected<void, Error> open(const std::string& url) override
    {
        if (failWith) return std::unexpected(*failWith);
        opened.push_back(url);
        return {};
    }
};

} // namespace tarvona
