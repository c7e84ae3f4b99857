// SimUrlOpener: the virtual Mac's URL opener. Each URL becomes one line of
// <machine root>/.vmac/opened-urls.log, appended in a single write so that concurrent
// openers never interleave within a line.
#pragma once

#include <filesystem>

#include "Platform/UrlOpener.h"

namespace tarvona {

class SimUrlOpener final : public UrlOpener {
public:
    explicit SimUrlOpener(std::filesystem::path machineRoot);
    [[nodiscard]] static std::filesystem::path logFile(const std::filesystem::path& machineRoot);
    [[nodiscard]] std::expected<void, Error> open(const std::string& url) override;

private:
    std::filesystem::path root_;
};

} // namespace tarvona
