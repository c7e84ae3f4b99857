// Controls: the three controls (charge limit toggle, charge to 100 % once, open the app) and
// the intents they run. An intent's only effect is handing a "tarvona://" URL to the system
// through a UrlOpener; the application carries the command out. The toggle's state comes
// from the snapshot file.
//
// Failures: an intent whose URL would not be a valid URL fails without opening anything; an
// opener failure is passed on. `LimitProvider` never fails (no snapshot reads as off).
// Thread-safe: values and const functions; the opener is the caller's.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/UrlOpener.h"

namespace tarvona::widget {

enum class IntentError {
    invalidCommand, // "tarvona://" + the command is not a valid URL
    openFailed,     // the system could not open it
};
[[nodiscard]] std::string_view description(IntentError e);

inline constexpr std::string_view kUrlScheme = "tarvona://";

// Whether the text is a valid URL: scheme, then only URL characters with well-formed
// percent escapes and nothing after the scheme that could not be a host or path.
[[nodiscard]] bool isValidUrl(std::string_view url);

struct SetChargeLimitControlIntent {
    static constexpr std::string_view title = "Turn Charge Limit On or Off";
    static constexpr std::string_view valueTitle = "On";
    bool value = false; // the state the toggle is switched to

    // Opens "tarvona://limit/on" or "tarvona://limit/off".
    [[nodiscard]] std::string url() const;
    [[nodiscard]] std::expected<void, IntentError> perform(UrlOpener& opener) const;
};

struct OpenTarvonaLinkIntent {
    static constexpr std::string_view title = "Run Tarvona Command";
    static constexpr std::string_view commandTitle = "Command";
    static constexpr bool isDiscoverable = false;
    std::string command;

    [[nodiscard]] std::string url() const; // "tarvona://" + command, unchanged
    [[nodiscard]] std::expected<void, IntentError> perform(UrlOpener& opener) const;
};

struct LimitProvider {
    // Drawn on in the control gallery.
    [[nodiscard]] static bool previewValue() { return true; }
    // On exactly when the snapshot's limit is below 100; off without a readable snapshot.
    [[nodiscard]] static bool currentValue(const std::filesystem::path& snapshotFile);
};

} // namespace tarvona::widget
