/*
 * Carries out two remedies and reports each in words with an exit code. keyboardLightOff checks
 * that a light and a setter exist, then reads the level before and after setting it to zero, and
 * reports whether the change took. quitApp turns the target into processes, either by pid or by
 * app name through the desktop entries. It drops those quitRefusal rejects for the caller and asks
 * for confirmation unless told yes. It then asks the quitter to quit each remaining process and
 * reports which were asked and which failed.
 */
#include "live/Actions.h"

#include <charconv>
#include <cstdio>
#include <iostream>

#include "BatteryCore/Processes/DesktopEntries.h"
#include "BatteryCore/System/KeyboardBacklight.h"
#include "Foundation/Format.h"
#include "command/ExitCodes.h"
#include "live/AppsPage.h"

namespace tarvona::live {

namespace {

// Returns the code it is given, so callers can write return fail(...) on one line.
int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "tarvona: %s\n", message.c_str());
    return code;
}

std::string pidList(const std::vector<ProcessFacts>& ps)
{
    // For example, pids 12 and 40 give "pids 12, 40", and a single pid 12 gives "pid 12".
    std::string out = ps.size() == 1 ? "pid " : "pids ";
    for (size_t i = 0; i < ps.size(); ++i) out += (i ? ", " : "") + std::to_string(ps[i].pid);
    return out;
}

} // namespace

int keyboardLightOff(std::unique_ptr<KeyboardLight> machineLight)
{
    // The words are copied before the light is moved into KeyboardBacklight. With no machine
    // light, cannotSet and needs are empty.
    const KeyboardLight::Words words = machineLight ? machineLight->words() : KeyboardLight::Words{"No keyboard light here.", "", ""};
    KeyboardBacklight light(std::move(machineLight));
    if (!light.isAvailable()) return fail(exitcode::unavailable, words.none);
    // Asked before, so that a missing setter is named rather than found out from a level that stayed.
    if (!light.canSetBrightness()) return fail(exitcode::unavailable, words.cannotSet);
    const auto before = light.read();
    // An unreadable starting level does not stop the attempt; only a level read as zero or below
    // counts as already off.
    if (before && before->brightness <= 0) {
        std::printf("The keyboard light is already off.\n");
        return exitcode::ok;
    }
    light.setBrightness(0);
    const auto after = light.read();
    // A level that cannot be read back counts as success, with its own message, since nothing
    // shows that the change failed.
    if (after && after->brightness > 0) {
        std::string message = format("The keyboard light is still at %lld%%: the change did not take.",
                                     static_cast<long long>(roundClamped(after->brightness * 100)));
        if (!words.needs.empty()) message += " " + words.needs;
        return fail(exitcode::refused, message);
    }
    std::printf(after ? "Switched the keyboard light off.\n" : "Asked the keyboard light to switch off (its level cannot be read back).\n");
    return exitcode::ok;
}

std::optional<int32_t> targetPid(const std::string& target)
{
    int32_t pid = 0;
    auto [p, ec] = std::from_chars(target.data(), target.data() + target.size(), pid);
    // "123" gives 123. An empty string, "12a" (characters after the number) and a value out of
    // int32_t range give nullopt, so such a target is looked up as an app name.
    if (target.empty() || ec != std::errc() || p != target.data() + target.size() || target.front() == '+') return std::nullopt;
    return pid;
}

int quitApp(const QuitRequest& request, ProcessQuitter& quitter)
{
    const auto processes = scanProcesses(quitter.root());
    std::vector<ProcessFacts> matched;
    std::string name;
    if (const auto pid = targetPid(request.target)) {
        for (const auto& p : processes)
            if (p.pid == *pid) matched.push_back(p);
        if (matched.empty()) return fail(exitcode::refused, "No process with pid " + request.target + ".");
        // Process names are made printable, so control characters in them never reach the
        // terminal.
        name = printable(matched.front().name);
    } else {
        DesktopEntries entries(DesktopEntries::standardFolders(quitter.root(), request.home));
        // Maps a unit name to its desktop entry's display name, or nullopt when no entry has it.
        const UnitName unitName = [&entries](const std::string& unit) -> std::optional<std::string> {
            if (auto e = entries.lookup(unit)) return e->name;
            return std::nullopt;
        };
        matched = appProcesses(processes, request.target, unitName);
        name = printable(request.target);
        if (matched.empty())
            return fail(exitcode::refused, "No running app named \"" + name + "\" (tarvona apps lists the apps using power now).");
    }

    const Caller caller = quitter.caller();
    std::vector<ProcessFacts> allowed;
    std::string leftAlone;
    for (const auto& p : matched) {
        // Each refused process keeps its reason, and the reasons are joined as "pid 7: reason; pid
        // 9: reason".
        if (auto why = quitRefusal(p, caller)) leftAlone += (leftAlone.empty() ? "" : "; ") + ("pid " + std::to_string(p.pid) + ": " + *why);
        else allowed.push_back(p);
    }
    if (allowed.empty()) return fail(exitcode::refused, "Will not quit " + name + " (" + leftAlone + ").");
    if (!leftAlone.empty()) std::printf("Leaving alone %s.\n", leftAlone.c_str());

    const std::string what = name + " (" + pidList(allowed) + ")";
    // Without --yes and without a terminal, it refuses with the usage code instead of blocking on
    // standard input.
    if (!request.yes) {
        if (!request.interactive)
            return fail(exitcode::usage, "not quitting " + what + " without asking: run it on a terminal, or add --yes.");
        std::printf("Quit %s? [y/N] ", what.c_str());
        std::fflush(stdout);
        std::string answer;
        // End of input counts as an empty answer, which means no.
        if (!std::getline(std::cin, answer)) answer.clear();
        // Only these five spellings confirm; an empty line or anything else leaves the app running
        // and returns refused.
        if (answer != "y" && answer != "Y" && answer != "yes" && answer != "Yes" && answer != "YES") {
            std::printf("Left %s running.\n", name.c_str());
            return exitcode::refused;
        }
    }
    std::vector<ProcessFacts> asked;
    std::string failures;
    for (const auto& p : allowed) {
        // Each process is asked separately. If some succeed and others fail, the asked ones are
        // still printed and the result is refused.
        if (auto r = quitter.quit(p); r) asked.push_back(p);
        else failures += (failures.empty() ? "" : "; ") + r.error();
    }
    if (!asked.empty()) std::printf("Asked %s to quit (%s).\n", name.c_str(), pidList(asked).c_str());
    if (!failures.empty()) return fail(exitcode::refused, "Could not quit every process: " + failures + ".");
    return exitcode::ok;
}

} // namespace tarvona::live
