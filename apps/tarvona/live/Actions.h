// Actions: the insight cards' remedies carried out on this machine: the keyboard light off
// (through KeyboardBacklight) and an app asked to quit (after the user confirms, only the
// caller's own processes; see QuitRules and ProcessQuit). The top-up goes through the daemon
// and lives with the command line (LiveCommands).
//
// Each returns the exit status after printing what happened, or why not, in words. Runs on the
// calling thread; reads standard input only to ask for the confirmation.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/KeyboardLight.h"
#include "live/ProcessQuit.h"

namespace tarvona::live {

// Switches the machine's keyboard light off; its messages are in the light's own words.
[[nodiscard]] int keyboardLightOff(std::unique_ptr<KeyboardLight> light);

struct QuitRequest {
    std::string target;   // an application name, or a pid in decimal
    bool yes = false;     // confirmed on the command line
    bool interactive = false; // standard input and output are a terminal: ask
    std::optional<std::filesystem::path> home; // the user's home inside the root, for desktop entries
};
[[nodiscard]] int quitApp(const QuitRequest& request, ProcessQuitter& quitter);

// A quit target is a pid when it is all digits.
[[nodiscard]] std::optional<int32_t> targetPid(const std::string& target);

} // namespace tarvona::live
