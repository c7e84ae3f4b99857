// UrlOpener: hands a URL to whatever the system has registered for its scheme (the widget's
// controls open "tarvona://..." URLs that the application carries out).
//
// Backends: Linux runs xdg-open with the URL as its one argument (no shell), which finds the
// handler through the x-scheme-handler/tarvona desktop entry; the virtual Mac appends the URL
// as one line to <machine root>/.vmac/opened-urls.log; the fake keeps them in memory.
// The caller validates the URL; the opener passes it on unchanged. Failures come back as
// typed errors; nothing is retried. `open` waits for the opener's verdict; `handOver` is for a
// caller that must stay responsive (the tray's loop): it returns once the opener has started,
// since a handler may keep its opener running for as long as the user reads (xdg-open without a
// desktop's own tool runs the browser itself). Implementations are safe to call from one thread
// at a time.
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
    // Starts opening without waiting for the handler: only a failure to start comes back. An
    // opener that never waits on a handler opens here as `open` does.
    [[nodiscard]] virtual std::expected<void, Error> handOver(const std::string& url) { return open(url); }
};

} // namespace tarvona
