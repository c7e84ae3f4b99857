// MacKeyboardLight: the keyboard light of a Mac, through its keyboard brightness client
// (MacKeyboardClient): the client is asked for its backlight ids once, and every method is
// called only after its type encoding, with the digits taken out, equals the shape the call
// needs; a missing client, keyboard id or method, or one of another shape, makes that call a
// no-op and the reading absent (the level) or unknown (the rest). Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/KeyboardLight.h"
#include "Platform/sim/MacKeyboardClient.h"

namespace tarvona {

class MacKeyboardLight final : public KeyboardLight {
public:
    // A null client: the machine's brightness framework is missing.
    explicit MacKeyboardLight(std::unique_ptr<MacKeyboardClient> client);

    [[nodiscard]] bool present() override { return client_ && keyboard_; }
    [[nodiscard]] std::optional<Levels> read() override;
    [[nodiscard]] bool canSetBrightness() override;
    void setBrightness(double level) override;
    void setIdleDim(double seconds) override;
    [[nodiscard]] Words words() const override;

    // A method's type encoding, digits removed, equals the expected signature.
    [[nodiscard]] static bool signatureMatches(std::string_view types, std::string_view expected);

private:
    // The keyboard id when the method exists with the expected signature.
    [[nodiscard]] std::optional<uint64_t> method(std::string_view selector, std::string_view signature) const;

    std::unique_ptr<MacKeyboardClient> client_;
    std::optional<uint64_t> keyboard_;
};

} // namespace tarvona
