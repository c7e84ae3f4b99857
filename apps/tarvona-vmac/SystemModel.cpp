/*
 * Holds the simulated system state a client inspects: displays and lid, display brightness,
 * thermal state, sleep and wake reasons, power assertions, the window list and a keyboard
 * backlight with its brightness client. handle answers the "system" and "keyboard" queries and
 * validates and applies the set-… requests; it returns nullopt for ops it does not own. Low Power
 * Mode belongs to the caller and is passed in by reference. keyboard() plays the brightness
 * client, whose methods keyboard-fault can hide or give another encoding. addCommands builds ctl
 * subcommands whose callbacks fill the request objects handle accepts.
 */
#include "SystemModel.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "Foundation/Format.h"

namespace tarvona {

namespace {

// Beyond this many entries, the keyboard call history drops its oldest.
constexpr size_t kMaxKeyboardCalls = 50;
constexpr int64_t kMaxExternalDisplays = 8;
// Longer assertion or window lists are refused, not cut.
constexpr size_t kMaxListEntries = 256;

// The brightness client's methods: the encoding its runtime reports, and a plausible encoding
// of another shape for the wrong-signature fault.
struct Method {
    const char* selector;
    const char* types;
    const char* wrongTypes;
};
// The first entry's wrong encoding equals its own, and keyboard-fault refuses it as a target.
constexpr std::array<Method, 7> methods = {{
    {"copyKeyboardBacklightIDs", "@16@0:8", "@16@0:8"},
    {"brightnessForKeyboard:", "f24@0:8Q16", "d24@0:8Q16"},
    {"isAutoBrightnessEnabledForKeyboard:", "B24@0:8Q16", "c24@0:8Q16"},
    {"idleDimTimeForKeyboard:", "d24@0:8Q16", "f24@0:8Q16"},
    {"isBacklightSuppressedOnKeyboard:", "B24@0:8Q16", "B24@0:8@16"},
    {"setBrightness:forKeyboard:", "B28@0:8f16Q20", "B32@0:8d16Q24"},
    {"setIdleDimTime:forKeyboard:", "B32@0:8d16Q24", "B28@0:8f16Q20"},
}};

json::Json error(const std::string& text) { return json::Json{{"ok", false}, {"error", text}}; }

bool isSelector(const std::string& s)
{
    for (const auto& m : methods)
        if (s == m.selector) return true;
    return false;
}

// Ordered so that a name's index is the number sent: fair is 1 and critical 3.
const std::array<const char*, 4> thermalNames = {"nominal", "fair", "serious", "critical"};

// Reads the whole file and parses it; nullopt when it cannot be opened or is not JSON.
std::optional<json::Json> readJsonFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream ss;
    ss << f.rdbuf();
    auto doc = json::parse(ss.str());
    return doc ? std::optional<json::Json>(*doc) : std::nullopt;
}

} // namespace

SystemModel::SystemModel()
{
    // The initial window list; set-windows replaces it as a whole.
    windows_ = {{"Finder", 920, 600, 0}, {"Safari", 1280, 800, 0}, {"Dock", 1512, 70, 20}};
}

// nullopt for an op this model does not own, so the caller can route the request elsewhere;
// otherwise the answer object.
std::optional<json::Json> SystemModel::handle(const json::Json& request, bool& lowPowerMode)
{
    const std::string op = request.value("op", std::string());
    if (op == "system") return system(lowPowerMode);
    if (op == "keyboard") return keyboard(request);

    // The boolean and text accessors treat a key of the wrong JSON type as absent: {"lid": 5}
    // changes nothing and raises no error.
    auto boolean = [&](const char* key) -> std::optional<bool> {
        auto it = request.find(key);
        return it != request.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
    };
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = request.find(key);
        return it == request.end() ? std::nullopt : json::asDouble(*it);
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = request.find(key);
        return it != request.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    };

    if (op == "set-system") {
        // Check everything before changing anything.
        int64_t external = -1;
        if (request.contains("external")) {
            const auto v = json::asInt(request["external"]);
            if (!v || *v < 0 || *v > kMaxExternalDisplays)
                return error(format("external displays must be between 0 and %lld", static_cast<long long>(kMaxExternalDisplays)));
            external = *v;
        }
        const auto lid = text("lid");
        if (lid && *lid != "open" && *lid != "closed" && *lid != "absent") return error("the lid is open, closed or absent");
        const auto level = number("brightness");
        // The negated test refuses NaN as well as values outside 0 to 1.
        if (level && !(*level >= 0 && *level <= 1)) return error("brightness must be between 0 and 1");
        const auto mode = text("brightnessMode");
        if (mode && *mode != "ok" && *mode != "failing" && *mode != "missing")
            return error("the brightness function is ok, failing or missing");
        bool hasThermal = false;
        int64_t thermal = 0;
        if (request.contains("thermal")) {
            const auto v = json::asInt(request["thermal"]);
            // Any integer from -100 to 100 passes, not only the named states 0 to 3.
            if (!v || *v < -100 || *v > 100) return error("the thermal state must be an integer between -100 and 100");
            hasThermal = true;
            thermal = *v;
        }
        // builtIn needs no check, since the accessor yields only a real boolean.
        if (auto b = boolean("builtIn")) builtIn_ = *b;
        if (external >= 0) external_ = external;
        if (lid) lid_ = *lid;
        if (level) brightness_ = *level;
        if (mode) brightnessMode_ = *mode;
        if (hasThermal) thermal_ = thermal;
        // An empty text removes the reason.
        for (auto [key, field] : {std::pair{"wakeReason", &wakeReason_}, {"sleepReason", &sleepReason_}, {"wakeType", &wakeType_}})
            if (auto t = text(key)) *field = t->empty() ? std::nullopt : std::optional<std::string>(*t);
    } else if (op == "set-low-power") {
        const auto on = boolean("on");
        if (!on) return error("set-low-power needs \"on\" (true or false)");
        // Writes through to the caller's flag.
        lowPowerMode = *on;
    } else if (op == "set-assertions") {
        auto it = request.find("assertions");
        // The list is built aside and stored only if every entry is valid; one bad entry leaves
        // the old list as it was.
        if (it == request.end() || !it->is_array() || it->size() > kMaxListEntries)
            return error("assertions must be a JSON array of at most 256 {pid, process, type, name}");
        std::vector<Assertion> list;
        for (const auto& a : *it) {
            // pid must be 1 to INT32_MAX; a missing process leaves the path empty.
            const auto pid = a.is_object() && a.contains("pid") ? json::asInt(a["pid"]) : std::nullopt;
            if (!pid || *pid <= 0 || *pid > INT32_MAX || !a.value("type", json::Json()).is_string()
                || !a.value("name", json::Json()).is_string() || (a.contains("process") && !a["process"].is_string()))
                return error("each assertion needs \"pid\" (a positive integer), \"type\" and \"name\" (texts) and may give \"process\" (its executable path)");
            list.push_back({*pid, a.value("process", std::string()), a["type"].get<std::string>(), a["name"].get<std::string>()});
        }
        assertions_ = std::move(list);
    } else if (op == "set-windows") {
        auto it = request.find("windows");
        if (it == request.end() || !it->is_array() || it->size() > kMaxListEntries)
            return error("windows must be a JSON array of at most 256 {owner, width, height, layer}");
        std::vector<Window> list;
        for (const auto& w : *it) {
            // layer defaults to 0 when absent, but a given layer must read as an integer.
            if (!w.is_object() || !w.value("owner", json::Json()).is_string() || !w.contains("width") || !w.contains("height")
                || !json::asDouble(w["width"]) || !json::asDouble(w["height"]) || !json::asInt(w.value("layer", json::Json(0))))
                return error("each window needs \"owner\" (text), \"width\" and \"height\" (points) and may give \"layer\" (integer)");
            const double width = json::asDouble(w["width"]).value_or(0), height = json::asDouble(w["height"]).value_or(0);
            const int64_t layer = json::asInt(w.value("layer", json::Json(0))).value_or(0);
            // The negated test also refuses NaN sizes.
            if (!(width >= 0) || !(height >= 0)) return error("a window's width and height are not negative");
            list.push_back({w["owner"].get<std::string>(), width, height, layer});
        }
        windows_ = std::move(list);
    } else if (op == "set-keyboard") {
        const auto level = number("brightness");
        if (level && !(*level >= 0 && *level <= 1)) return error("keyboard brightness must be between 0 and 1");
        const auto idle = number("idleDim");
        if (idle && !(*idle >= 0 && *idle <= 86400)) return error("the idle-dim time must be between 0 and 86400 s");
        // Both values are checked above before either is stored.
        if (level) keyboardBrightness_ = *level;
        if (idle) keyboardIdleDim_ = *idle;
        if (auto b = boolean("auto")) keyboardAuto_ = *b;
        if (auto b = boolean("suppressed")) keyboardSuppressed_ = *b;
        if (auto b = boolean("present")) keyboardPresent_ = *b;
    } else if (op == "keyboard-fault") {
        const std::string mode = request.value("mode", std::string());
        // With "none" the stored method has no effect; "no-framework" ignores the method and fails
        // every keyboard call but "framework".
        if (mode != "none" && mode != "missing" && mode != "wrong-signature" && mode != "no-framework")
            return error("the keyboard fault is none, missing, wrong-signature or no-framework");
        const std::string method = request.value("method", std::string("brightnessForKeyboard:"));
        // The ID listing method cannot be a fault target.
        if (!isSelector(method) || method == "copyKeyboardBacklightIDs")
            return error("no keyboard brightness method '" + method + "'");
        keyboardFault_ = mode;
        faultMethod_ = method;
    } else {
        return std::nullopt;
    }
    return json::Json{{"ok", true}};
}

json::Json SystemModel::system(bool lowPowerMode) const
{
    json::Json root = json::Json::object();
    // The clamshell key appears only for a machine with a lid, true while it is closed.
    if (lid_ != "absent") root["AppleClamshellState"] = lid_ == "closed";
    if (wakeReason_) root["Wake Reason"] = *wakeReason_;
    if (sleepReason_) root["Last Sleep Reason"] = *sleepReason_;
    if (wakeType_) root["Wake Type"] = *wakeType_;

    // The built-in panel goes dark with the lid closed; external displays keep the order of
    // their ids.
    json::Json displays = json::Json::array();
    if (builtIn_ && lid_ != "closed") displays.push_back({{"id", 1}, {"builtIn", true}});
    // Two external displays give ids 2 and 3, after the built-in panel's 1.
    for (int64_t i = 0; i < external_; ++i) displays.push_back({{"id", 2 + i}, {"builtIn", false}});

    json::Json assertions = json::Json::array();
    // Assertions are grouped by pid in order of first appearance: pids 410, 88, 410 give two
    // processes, with 410 holding two assertions. A process's path comes from the first entry for
    // its pid.
    for (const auto& a : assertions_) {
        json::Json entry{{"AssertType", a.type}, {"AssertName", a.name}};
        auto same = std::find_if(assertions.begin(), assertions.end(), [&](const json::Json& p) { return p["pid"] == a.pid; });
        if (same != assertions.end()) {
            (*same)["assertions"].push_back(entry);
            continue;
        }
        json::Json process{{"pid", a.pid}, {"assertions", json::Json::array({entry})}};
        if (!a.path.empty()) process["path"] = a.path;
        assertions.push_back(process);
    }

    json::Json windows = json::Json::array();
    // Every window sits at the origin; only its size, owner and layer vary.
    for (const auto& w : windows_)
        windows.push_back({{"kCGWindowLayer", w.layer},
                           {"kCGWindowOwnerName", w.owner},
                           {"kCGWindowBounds", {{"X", 0.0}, {"Y", 0.0}, {"Width", w.width}, {"Height", w.height}}}});

    // "failing" reports the function present with a null brightness; "missing" reports it absent,
    // and the brightness is null too.
    return json::Json{{"ok", true},
                      {"rootDomain", root},
                      {"displays", displays},
                      {"brightnessFunction", brightnessMode_ != "missing"},
                      {"brightness", brightnessMode_ == "ok" ? json::Json(brightness_) : json::Json()},
                      {"thermalState", thermal_},
                      {"lowPowerMode", lowPowerMode},
                      {"assertions", assertions},
                      {"windows", windows}};
}

// nullopt for an unknown selector or for the fault target under "missing". Under "wrong-signature"
// the target reports its other encoding, such as a double return where brightnessForKeyboard:
// otherwise reports a float.
std::optional<std::string> SystemModel::methodTypes(const std::string& selector) const
{
    for (const auto& m : methods) {
        if (selector != m.selector) continue;
        if (selector == faultMethod_ && keyboardFault_ == "missing") return std::nullopt;
        return selector == faultMethod_ && keyboardFault_ == "wrong-signature" ? m.wrongTypes : m.types;
    }
    return std::nullopt;
}

json::Json SystemModel::keyboard(const json::Json& request)
{
    const std::string call = request.value("call", std::string());
    const std::string selector = request.value("selector", std::string());
    // "framework" answers even under the no-framework fault, with false, while every call after
    // this line then fails.
    if (call == "framework") return json::Json{{"ok", true}, {"value", keyboardFault_ != "no-framework"}};
    if (keyboardFault_ == "no-framework") return error("the brightness framework is missing");
    // The single backlight has id 1; without a keyboard the list is empty.
    if (call == "ids") return json::Json{{"ok", true}, {"value", keyboardPresent_ ? json::Json::array({1}) : json::Json::array()}};
    if (call == "types") {
        const auto types = methodTypes(selector);
        return json::Json{{"ok", true}, {"value", types ? json::Json(*types) : json::Json()}};
    }
    if (call != "get" && call != "set") return error("unknown keyboard call '" + call + "'");

    // A call records itself whether or not it can be answered, so a test sees every call made.
    keyboardCalls_.push_back(selector);
    // Keeps the last kMaxKeyboardCalls selectors in call order.
    if (keyboardCalls_.size() > kMaxKeyboardCalls) keyboardCalls_.erase(keyboardCalls_.begin());
    // A method hidden by the "missing" fault fails here, after it has been recorded.
    if (!methodTypes(selector)) return error("the client has no method '" + selector + "'");
    const auto keyboard = json::asInt(request.value("keyboard", json::Json()));
    // Comparing the optional with 1 also fails when the id is absent or not an integer.
    if (!keyboardPresent_ || keyboard != 1) return error("no keyboard backlight with that id");

    if (call == "get") {
        json::Json value;
        // The brightness reads 0 while suppressed() holds; the stored level stays as it was.
        if (selector == "brightnessForKeyboard:") value = suppressed() ? 0.0 : keyboardBrightness_;
        else if (selector == "isAutoBrightnessEnabledForKeyboard:") value = keyboardAuto_;
        else if (selector == "idleDimTimeForKeyboard:") value = keyboardIdleDim_;
        else if (selector == "isBacklightSuppressedOnKeyboard:") value = suppressed();
        else return error("'" + selector + "' is not a getter");
        return json::Json{{"ok", true}, {"value", value}};
    }
    const auto value = json::asDouble(request.value("value", json::Json()));
    if (!value || !std::isfinite(*value)) return error("a keyboard setting needs a number");
    // Setters clamp instead of refusing: 1.7 sets brightness 1, and -5 sets the idle-dim time 0.
    if (selector == "setBrightness:forKeyboard:") keyboardBrightness_ = std::clamp(*value, 0.0, 1.0);
    else if (selector == "setIdleDimTime:forKeyboard:") keyboardIdleDim_ = std::max(0.0, *value);
    else return error("'" + selector + "' is not a setter");
    // The answer is true whether or not the value was clamped.
    return json::Json{{"ok", true}, {"value", true}};
}

// Dumps the whole model: absent reasons show as null, and the keyboard block includes the fault,
// its method and the call history.
json::Json SystemModel::state() const
{
    json::Json assertions = json::Json::array();
    for (const auto& a : assertions_)
        assertions.push_back({{"pid", a.pid}, {"process", a.path}, {"type", a.type}, {"name", a.name}});
    json::Json windows = json::Json::array();
    for (const auto& w : windows_)
        windows.push_back({{"owner", w.owner}, {"width", w.width}, {"height", w.height}, {"layer", w.layer}});
    auto optionalText = [](const std::optional<std::string>& s) { return s ? json::Json(*s) : json::Json(); };
    return json::Json{
        {"builtInDisplay", builtIn_},
        {"externalDisplays", external_},
        {"lid", lid_},
        {"brightness", brightness_},
        {"brightnessMode", brightnessMode_},
        {"thermalState", thermal_},
        {"wakeReason", optionalText(wakeReason_)},
        {"sleepReason", optionalText(sleepReason_)},
        {"wakeType", optionalText(wakeType_)},
        {"assertions", assertions},
        {"windows", windows},
        {"keyboard", {{"present", keyboardPresent_},
                      {"brightness", keyboardBrightness_},
                      {"auto", keyboardAuto_},
                      {"idleDim", keyboardIdleDim_},
                      {"suppressed", suppressed()},
                      {"fault", keyboardFault_},
                      {"faultMethod", faultMethod_},
                      {"calls", keyboardCalls_}}},
    };
}

// Callbacks run later, when the command line is parsed, so option storage lives in shared_ptrs
// that they capture. `request` is captured by reference and must outlive parsing.
void SystemModel::addCommands(CLI::App& ctl, json::Json& request)
{
    auto onOff = [](const std::string& s) { return s == "on"; };

    auto* displays = ctl.add_subcommand("displays", "The built-in display and how many external displays are connected");
    auto builtIn = std::make_shared<std::string>();
    // -1 means --external was not given, and the request then leaves the count unchanged.
    auto external = std::make_shared<int64_t>(-1);
    displays->add_option("--built-in", *builtIn, "Whether the machine has a built-in display")->check(CLI::IsMember({"on", "off"}));
    displays->add_option("--external", *external, "External displays")->check(CLI::Range(int64_t(0), kMaxExternalDisplays));
    displays->callback([&request, builtIn, external, onOff] {
        request = {{"op", "set-system"}};
        if (!builtIn->empty()) request["builtIn"] = onOff(*builtIn);
        if (*external >= 0) request["external"] = *external;
    });

    // lid, brightness-mode, thermal, low-power and keyboard-fault all bind their positional
    // argument to this one string.
    auto word = std::make_shared<std::string>();
    auto* lid = ctl.add_subcommand("lid", "Open or close the lid, or make the machine one without a lid");
    lid->add_option("state", *word)->required()->check(CLI::IsMember({"open", "closed", "absent"}));
    lid->callback([&request, word] { request = {{"op", "set-system"}, {"lid", *word}}; });

    auto level = std::make_shared<double>(0);
    auto* brightness = ctl.add_subcommand("brightness", "Set the built-in display's brightness (0 to 1)");
    brightness->add_option("level", *level)->required()->check(CLI::Range(0.0, 1.0));
    brightness->callback([&request, level] { request = {{"op", "set-system"}, {"brightness", *level}}; });
    auto* brightnessMode = ctl.add_subcommand("brightness-mode", "The brightness function: ok, failing (reports an error) or missing");
    brightnessMode->add_option("mode", *word)->required()->check(CLI::IsMember({"ok", "failing", "missing"}));
    brightnessMode->callback([&request, word] { request = {{"op", "set-system"}, {"brightnessMode", *word}}; });

    auto* thermal = ctl.add_subcommand("thermal", "The thermal state: nominal, fair, serious, critical, or a raw number");
    thermal->add_option("state", *word)->required();
    thermal->callback([&request, word] {
        int64_t value = -1;
        // A state name maps to its index. Otherwise the whole word must be an integer: "2x" parses
        // 2 but leaves a character unused, so it is refused. handle range-checks the number.
        for (size_t i = 0; i < thermalNames.size(); ++i)
            if (*word == thermalNames[i]) value = static_cast<int64_t>(i);
        if (value < 0) {
            try {
                size_t used = 0;
                value = std::stoll(*word, &used);
                if (used != word->size()) throw std::invalid_argument(*word);
            } catch (const std::exception&) {
                throw CLI::ValidationError("thermal", "give nominal, fair, serious, critical or an integer");
            }
        }
        request = {{"op", "set-system"}, {"thermal", value}};
    });

    auto* lowPower = ctl.add_subcommand("low-power", "Switch Low Power Mode on or off (as pmset would)");
    lowPower->add_option("mode", *word)->required()->check(CLI::IsMember({"on", "off"}));
    lowPower->callback([&request, word, onOff] { request = {{"op", "set-low-power"}, {"on", onOff(*word)}}; });

    // Optional strings tell an omitted option from an empty one, and handle takes an empty one as
    // removing that reason.
    auto reasons = std::make_shared<std::array<std::optional<std::string>, 3>>();
    auto* reasonCmd = ctl.add_subcommand("reasons", "Set the wake reason, last sleep reason and wake type (empty text removes one)");
    reasonCmd->add_option("--wake", (*reasons)[0], "Wake Reason");
    reasonCmd->add_option("--sleep", (*reasons)[1], "Last Sleep Reason");
    reasonCmd->add_option("--wake-type", (*reasons)[2], "Wake Type");
    reasonCmd->callback([&request, reasons] {
        request = {{"op", "set-system"}};
        const char* keys[] = {"wakeReason", "sleepReason", "wakeType"};
        for (size_t i = 0; i < 3; ++i)
            if ((*reasons)[i]) request[keys[i]] = *(*reasons)[i];
    });

    // Both file subcommands share this path; the file is read and parsed only when a callback
    // runs, and a bad document fails the parse.
    auto file = std::make_shared<std::string>();
    auto fileCommand = [&](const char* name, const char* help, const char* op, const char* key) {
        auto* cmd = ctl.add_subcommand(name, help);
        cmd->add_option("file", *file)->required()->check(CLI::ExistingFile);
        cmd->callback([&request, file, op, key] {
            auto doc = readJsonFile(*file);
            if (!doc) throw CLI::ValidationError(*file, "not a readable JSON document");
            request = {{"op", op}, {key, *doc}};
        });
    };
    fileCommand("set-assertions", "Replace the power assertions with a JSON array of {pid, process, type, name}",
                "set-assertions", "assertions");
    fileCommand("set-windows", "Replace the window list with a JSON array of {owner, width, height, layer}", "set-windows",
                "windows");

    struct KeyboardOptions {
        std::optional<double> brightness, idleDim;
        // An empty string means the option was not given; otherwise it holds on or off.
        std::string autoMode, suppressed, present;
    };
    auto k = std::make_shared<KeyboardOptions>();
    auto* keyboard = ctl.add_subcommand("keyboard", "The keyboard backlight");
    keyboard->add_option("--brightness", k->brightness, "Level, 0 to 1")->check(CLI::Range(0.0, 1.0));
    keyboard->add_option("--idle-dim", k->idleDim, "Seconds idle before it dims")->check(CLI::Range(0.0, 86400.0));
    keyboard->add_option("--auto", k->autoMode, "Follows ambient light")->check(CLI::IsMember({"on", "off"}));
    keyboard->add_option("--suppressed", k->suppressed, "Held off by the system")->check(CLI::IsMember({"on", "off"}));
    keyboard->add_option("--present", k->present, "The machine has a backlit keyboard")->check(CLI::IsMember({"on", "off"}));
    keyboard->callback([&request, k, onOff] {
        request = {{"op", "set-keyboard"}};
        if (k->brightness) request["brightness"] = *k->brightness;
        if (k->idleDim) request["idleDim"] = *k->idleDim;
        if (!k->autoMode.empty()) request["auto"] = onOff(k->autoMode);
        if (!k->suppressed.empty()) request["suppressed"] = onOff(k->suppressed);
        if (!k->present.empty()) request["present"] = onOff(k->present);
    });

    // The default target matches the one handle uses when a keyboard-fault request names no
    // method; handle refuses selectors the client does not have.
    auto method = std::make_shared<std::string>("brightnessForKeyboard:");
    auto* fault = ctl.add_subcommand("keyboard-fault", "Break the keyboard brightness client: none, missing, wrong-signature or no-framework");
    fault->add_option("mode", *word)->required()->check(CLI::IsMember({"none", "missing", "wrong-signature", "no-framework"}));
    fault->add_option("--method", *method, "The method a missing or wrong-signature fault hits (default brightnessForKeyboard:)");
    fault->callback([&request, word, method] { request = {{"op", "keyboard-fault"}, {"mode", *word}, {"method", *method}}; });
}

} // namespace tarvona
