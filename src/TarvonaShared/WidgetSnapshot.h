// WidgetSnapshot: everything the battery widget shows, as one JSON file that the application
// writes and the widget reads.
//
// A plain value. The JSON form is strict: times are seconds since 1970 (fraction kept),
// integers must be whole numbers, an unknown mode or a missing required key makes the whole
// document unreadable, null means absent and absent values are never written. `load` never
// fails (any fault gives no snapshot); `save` is atomic (temporary file beside the target,
// renamed over it), so a reader sees the old or the new file, never half of one. It is not
// synced to disk: the recorder writes it again every minute or two.
// Thread-safe: values only; `placeholder` is built once under a static initialiser.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Date.h"
#include "Foundation/Json.h"
#include "Platform/Folders.h"

namespace tarvona {

struct WidgetSnapshot {
    enum class Mode { charging, onBattery, held, full, sailing };

    struct App {
        std::string name;
        double watts = 0;
        std::optional<std::string> icon; // file name inside the icons folder
        bool operator==(const App&) const = default;
    };

    struct Point {
        Date t;
        int64_t p = 0;
        bool operator==(const Point&) const = default;
    };

    enum class SaveError { folderCreationFailed, encodingFailed, writeFailed };

    Date updated;
    int64_t percent = 0;
    Mode mode = Mode::onBattery;
    std::string status;
    std::optional<int64_t> minutesLeft;
    std::optional<double> watts;
    int64_t limit = 100;
    std::vector<App> topApps;
    std::optional<double> health;
    std::optional<int64_t> cycles;
    std::optional<double> temperature;
    std::optional<double> adapterWatts;
    std::optional<std::string> insight;
    std::optional<std::vector<Point>> history;

    bool operator==(const WidgetSnapshot&) const = default;

    [[nodiscard]] static std::string_view modeName(Mode mode);
    [[nodiscard]] static std::optional<Mode> modeNamed(std::string_view name);
    [[nodiscard]] static std::string_view description(SaveError error);

    // ~/Library/Application Support/Tarvona/Widget, or its Linux counterpart; the home comes
    // from the user database (through Folders), never from the sandbox or $HOME.
    [[nodiscard]] static std::filesystem::path folder(const Folders& folders);
    [[nodiscard]] static std::filesystem::path fileURL(const Folders& folders);
    // folder/icons/<name>; absent when `name` is not a plain file name ("../x", "a/b", "..",
    // empty, or with a NUL), so an icon can never be read from outside the icons folder.
    [[nodiscard]] static std::optional<std::filesystem::path> iconURL(const Folders& folders, std::string_view name);

    // The snapshot in `file`; absent on any fault (missing, not a regular file, too large,
    // not JSON, wrong types, unknown mode, missing keys).
    [[nodiscard]] static std::optional<WidgetSnapshot> load(const std::filesystem::path& file);
    // Writes atomically, creating missing parent folders. On failure the previous file
    // is left as it was and no temporary file remains; a number or time that is not finite
    // fails with `encodingFailed` before anything is written.
    [[nodiscard]] std::expected<void, SaveError> save(const std::filesystem::path& file) const;

    // Throws std::domain_error when a number or time is not finite (JSON has no such value,
    // and null would read back as absent).
    [[nodiscard]] json::Json encode() const;
    [[nodiscard]] static json::Decoded<WidgetSnapshot> decode(const json::Json& j);
    [[nodiscard]] static json::Decoded<WidgetSnapshot> parse(std::string_view bytes);

    // The built-in sample, with `now` as its time. `placeholder` builds it once, with the
    // `now` of its first call, and returns that same value for the life of the process.
    [[nodiscard]] static WidgetSnapshot sample(Date now);
    [[nodiscard]] static const WidgetSnapshot& placeholder(Date now);

    // Equal for the widget's purposes: ignores `updated`, `history` and `adapterWatts`,
    // power within 1 W, app power to the half watt and temperature to the degree.
    [[nodiscard]] bool sameContent(const WidgetSnapshot& other) const;

    // The charge level expected at `time`, moving linearly towards the limit (charging) or
    // empty (on battery) over `minutesLeft`. Saturates instead of overflowing.
    [[nodiscard]] int64_t projectedPercent(Date time) const;
};

} // namespace tarvona
