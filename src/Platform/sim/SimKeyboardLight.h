// The virtual Mac's keyboard light: a MacKeyboardLight over the machine's keyboard brightness
// client, where every call is one "keyboard" request to the machine, which answers with its
// model of the client (method encodings, values) and records the calls that reach a method.
// make() gives a light without a client (never present) when the machine says its brightness
// framework is missing or cannot be reached.
//
// A call the machine refuses, or that gets no answer within the time-out (1 s), gives 0 or
// false. Not thread-safe (KeyboardBacklight serialises its calls).
// SimKeyboardLight is the client; make() wraps it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "Foundation/Json.h"
#include "Platform/KeyboardLight.h"
#include "Platform/sim/MacKeyboardClient.h"

namespace tarvona {

class SimKeyboardLight final : public MacKeyboardClient {
public:
    [[nodiscard]] static std::unique_ptr<KeyboardLight> make(const std::filesystem::path& machineRoot,
                                                                    std::chrono::milliseconds timeout = std::chrono::seconds(1));

    [[nodiscard]] std::optional<PropertyArray> copyKeyboardBacklightIDs() override;
    [[nodiscard]] std::optional<std::string> methodTypes(std::string_view selector) override;
    [[nodiscard]] float callFloat(std::string_view selector, uint64_t keyboard) override;
    [[nodiscard]] bool callBool(std::string_view selector, uint64_t keyboard) override;
    [[nodiscard]] double callDouble(std::string_view selector, uint64_t keyboard) override;
    bool callSetFloat(std::string_view selector, float value, uint64_t keyboard) override;
    bool callSetDouble(std::string_view selector, double value, uint64_t keyboard) override;

private:
    SimKeyboardLight(std::filesystem::path root, std::chrono::milliseconds timeout) : root_(std::move(root)), timeout_(timeout) {}
    // The answer's "value", or absent when the machine refused or did not answer.
    [[nodiscard]] std::optional<json::Json> call(json::Json message) const;

    std::filesystem::path root_;
    std::chrono::milliseconds timeout_;
};

} // namespace tarvona
