// PowerSupplyTree: the power_supply class of a Linux sysfs tree (ROOT/sys/class/power_supply),
// read as plain text attributes, and the one way the backends write an attribute.
//
// The root is a parameter so tests lay out fake trees ("/" on a real machine; programs get it
// from their Machine, which reads TARVONA_LINUX_ROOT). Reads never fail: a missing or unreadable
// attribute is absent, and every read is bounded (sysfs attributes are at most a page).
// Every write to sysfs goes through a SysfsWriter (a function and its context); tests hand in
// one that applies a driver's rules (rounding, refusal) to their regular files. Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvona {

// Writes `text` to the attribute at `path`: 0, or the errno the kernel (or a test's driver
// model) answered with.
struct SysfsWriter {
    int (*write)(void* context, const char* path, const char* text) = &SysfsWriter::direct;
    void* context = nullptr;
    int operator()(const char* path, const char* text) const { return write(context, path, text); }
    // open / write / close, retried on EINTR.
    static int direct(void* context, const char* path, const char* text);
};

struct PowerSupplyTree {
    std::filesystem::path root = "/";

    [[nodiscard]] std::filesystem::path classDir() const { return root / "sys/class/power_supply"; }
    // Supplies by name, sorted.
    [[nodiscard]] std::vector<std::filesystem::path> supplies() const;
    // The system batteries that are present ("Battery" supplies whose scope is not Device and
    // whose present is not 0), by name: BAT0 and BAT1 of a dual-battery machine.
    [[nodiscard]] std::vector<std::filesystem::path> batteries() const;
    // The first of them.
    [[nodiscard]] std::optional<std::filesystem::path> battery() const;
    // Mains, USB and wireless supplies (the adapter side), by name.
    [[nodiscard]] std::vector<std::filesystem::path> adapters() const;
    // An adapter supplies power: online 1 (fixed) or 2 (a programmable USB PD source).
    [[nodiscard]] static bool isOnline(const std::filesystem::path& adapter);

    [[nodiscard]] static std::optional<std::string> text(const std::filesystem::path& supply, const char* attribute);
    [[nodiscard]] static std::optional<int64_t> number(const std::filesystem::path& supply, const char* attribute);
    // The selected word of a choice attribute ("auto [force-discharge]" -> "force-discharge").
    [[nodiscard]] static std::optional<std::string> choice(const std::filesystem::path& supply, const char* attribute);
    // Every word a choice attribute offers, brackets removed ("[auto] inhibit-charge" ->
    // {"auto", "inhibit-charge"}); empty when the attribute is missing.
    [[nodiscard]] static std::vector<std::string> choices(const std::filesystem::path& supply, const char* attribute);

    // Pure parsers of attribute text, for the readers above and for tests. parseText drops the
    // newline and surrounding blanks sysfs shows.
    [[nodiscard]] static std::string parseText(std::string_view text);
    [[nodiscard]] static std::optional<int64_t> parseNumber(std::string_view text);
    [[nodiscard]] static std::optional<std::string> parseChoice(std::string_view text);
    [[nodiscard]] static std::vector<std::string> parseChoices(std::string_view text);
};

} // namespace tarvona
