// LinuxUrlOpener: opens URLs with xdg-open (see UrlOpener.h). One argument, no shell; the
// opener gets a time-out so a hanging handler cannot hold its caller for ever. `handOver`
// starts it and leaves it running; a thread of its own reaps it when it ends.
#pragma once

#include <chrono>
#include <string>

#include "Platform/UrlOpener.h"

namespace tarvona {

class LinuxUrlOpener final : public UrlOpener {
public:
    explicit LinuxUrlOpener(std::string program = "/usr/bin/xdg-open",
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    [[nodiscard]] std::expected<void, Error> open(const std::string& url) override;
    [[nodiscard]] std::expected<void, Error> handOver(const std::string& url) override;

private:
    std::string program_;
    std::chrono::milliseconds timeout_;
};

} // namespace tarvona
