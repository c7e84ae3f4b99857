// UrlOpener: hands a URL to whatever the system has registered for its scheme (the widget's
// controls open "tarvona://..." URLs that the application carries out).
//
// Backends: Linux runs xdg-open with the URL as its one argument (no shell), which finds the
// handler through the x-scheme-handler/tarvona desktop entry; the virtual Mac appends the URL
// as one line to <machine root>/.vmac/opened-urls.log; the fake keeps them in memory.
// The caller validates the URL; the opener passes it on unchanged. Failures come back as
// typed errors; nothing is retried. Implementations are safe to call from one thread at a time.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarvona {

class UrlOpener {
public:
    enum class Error {
        launchFailed,  // the opener program could not be started
        openFailed,    // it ran but reported failure (no handler, handler failed) or timed out
        recordFailed,  // the virtual Mac's log could not be written
    };
    [[nodiscard]] static std::string_view description(Error e);

    virtual ~UrlOpener() = default;
    [[nodiscard]] virtual std::expected<void, Error> open(const std::string& url) = 0;
};

} // namespace tarvona
