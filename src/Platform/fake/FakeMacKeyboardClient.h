// A Mac's keyboard brightness client whose methods (selector -> type encoding) and values a
// test sets directly, and which records every call made through it. Not thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Platform/sim/MacKeyboardClient.h"

namespace tarvona {

// Test double: methodTypes answers from `methods`, the getters return the public fields, and both
// setters report success. Every call is appended to `calls` in call order. Erasing a selector from
// `methods` makes methodTypes report it as absent.
class FakeMacKeyboardClient final : public MacKeyboardClient {
public:
    // The methods of a well-formed client, with the encodings its runtime reports.
    static std::map<std::string, std::string, std::less<>> wellFormedMethods()
    {
        // Tests can change or drop one entry to model a client whose runtime reports different
        // methods.
        return {{"brightnessForKeyboard:", "f24@0:8Q16"},
                {"isAutoBrightnessEnabledForKeyboard:", "B24@0:8Q16"},
                {"idleDimTimeForKeyboard:", "d24@0:8Q16"},
                {"isBacklightSuppressedOnKeyboard:", "B24@0:8Q16"},
                {"setBrightness:forKeyboard:", "B28@0:8f16Q20"},
                {"setIdleDimTime:forKeyboard:", "B32@0:8d16Q24"}};
    }

    // For the getters, value stays 0.
    struct Call {
        std::string selector;
        double value = 0; // the argument of a setter
        uint64_t keyboard = 0;
        bool operator==(const Call&) const = default;
    };

    [[nodiscard]] std::optional<PropertyArray> copyKeyboardBacklightIDs() override { return ids; }
    [[nodiscard]] std::optional<std::string> methodTypes(std::string_view selector) override
    {
        const auto it = methods.find(selector);
        return it == methods.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    [[nodiscard]] float callFloat(std::string_view selector, uint64_t keyboard) override
    {
        calls.push_back({std::string(selector), 0, keyboard});
        return brightness;
    }
    [[nodiscard]] bool callBool(std::string_view selector, uint64_t keyboard) override
    {
        calls.push_back({std::string(selector), 0, keyboard});
        // Only that selector yields autoBrightness; any other selector passed here yields
        // suppressed.
        return selector == "isAutoBrightnessEnabledForKeyboard:" ? autoBrightness : suppressed;
    }
    [[nodiscard]] double callDouble(std::string_view selector, uint64_t keyboard) override
    {
        calls.push_back({std::string(selector), 0, keyboard});
        return idleDim;
    }
    bool callSetFloat(std::string_view selector, float value, uint64_t keyboard) override
    {
        // The float is widened, so 0.3f is recorded as 0.30000001192092896, not 0.3; tests should
        // compare against the widened float.
        calls.push_back({std::string(selector), static_cast<double>(value), keyboard});
        return true;
    }
    bool callSetDouble(std::string_view selector, double value, uint64_t keyboard) override
    {
        calls.push_back({std::string(selector), value, keyboard});
        return true;
    }

    // One backlight with id 1; setting it to nullopt models a failed query.
    std::optional<PropertyArray> ids = PropertyArray{PropertyValue(int64_t(1))};
    std::map<std::string, std::string, std::less<>> methods = wellFormedMethods();
    float brightness = 0.5f;
    bool autoBrightness = false;
    double idleDim = 0;
    bool suppressed = false;
    std::vector<Call> calls;
};

} // namespace tarvona
