// SystemModel: the virtual Mac's system context: the built-in display and external displays,
// the built-in panel's brightness (and a brightness function that fails or is missing), the lid,
// the thermal state, wake and sleep reasons, power assertions, the window list, and the
// keyboard backlight with its brightness client (which can lose a method, report one with the
// wrong signature, or be missing altogether). Low Power Mode stays the machine's own flag, the
// one its pmset sets; the model reads and changes it through the caller.
//
// Requests (JSON ops) it answers: "system" (everything the system-state reader asks for, in
// the Mac's shapes), "keyboard" (the brightness client's calls), and the changes "set-system",
// "set-low-power", "set-assertions", "set-windows", "set-keyboard", "keyboard-fault". Bad
// values are refused with an error answer and change nothing.
//
// Pure state: the machine's one thread owns it. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Json.h"

namespace CLI {
class App;
}

namespace tarvona {

class SystemModel {
public:
    SystemModel();

    // The answer to a request this model owns; absent for any other op. `lowPowerMode` is the
    // machine's flag.
    [[nodiscard]] std::optional<json::Json> handle(const json::Json& request, bool& lowPowerMode);
    // For the machine's state document.
    [[nodiscard]] json::Json state() const;

    // Adds the ctl commands that change the model; each sets `request` when parsed.
    static void addCommands(CLI::App& ctl, json::Json& request);

private:
    struct Assertion {
        int64_t pid = 0;
        std::string path;
        std::string type, name;
    };
    struct Window {
        std::string owner;
        double width = 0, height = 0;
        int64_t layer = 0;
    };
    json::Json system(bool lowPowerMode) const;
    json::Json keyboard(const json::Json& request);
    [[nodiscard]] std::optional<std::string> methodTypes(const std::string& selector) const;
    [[nodiscard]] bool suppressed() const { return keyboardSuppressed_ || lid_ == "closed"; }

    bool builtIn_ = true;
    int64_t external_ = 0;
    std::string lid_ = "open"; // open | closed | absent
    double brightness_ = 0.75;
    std::string brightnessMode_ = "ok"; // ok | failing | missing
    int64_t thermal_ = 0;
    std::optional<std::string> wakeReason_, sleepReason_, wakeType_;
    std::vector<Assertion> assertions_;
    std::vector<Window> windows_;

    bool keyboardPresent_ = true;
    double keyboardBrightness_ = 0.5;
    bool keyboardAuto_ = true;
    double keyboardIdleDim_ = 10;
    bool keyboardSuppressed_ = false;
    std::string keyboardFault_ = "none"; // none | missing | wrong-signature | no-framework
    std::string faultMethod_ = "brightnessForKeyboard:";
    std::vector<std::string> keyboardCalls_; // the latest calls into the client, oldest first
};

} // namespace tarvona
