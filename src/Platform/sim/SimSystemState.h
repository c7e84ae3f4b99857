// The virtual Mac's system context: one "system" request per call, whose answer carries the
// root-domain properties, the active displays, the brightness function's answer, the thermal
// state, Low Power Mode (the flag the machine's pmset keeps), the assertions by process and the
// window list, in the Mac's shapes. JSON values become property values as they are (integers,
// reals, texts, booleans, lists, dictionaries), so a value of the wrong type reaches the reader
// as such.
//
// An unreachable machine, or one that does not answer within the time-out (1 s), gives the
// empty or absent answer of each call. Thread-safe: each call uses its own connection.
#pragma once

#include <chrono>
#include <filesystem>

#include "Foundation/Json.h"
#include "Platform/SystemStateSource.h"

namespace tarvona {

class SimSystemState final : public SystemStateSource {
public:
    explicit SimSystemState(std::filesystem::path machineRoot, std::chrono::milliseconds timeout = std::chrono::seconds(1))
        : root_(std::move(machineRoot)), timeout_(timeout)
    {
    }

    [[nodiscard]] PropertyDictionary rootDomainProperties() const override;
    [[nodiscard]] std::vector<Display> activeDisplays() const override;
    [[nodiscard]] std::optional<float> brightness(uint32_t display) const override;
    [[nodiscard]] int64_t thermalState() const override;
    [[nodiscard]] bool lowPowerMode() const override;
    [[nodiscard]] std::optional<std::vector<ProcessAssertions>> assertionsByProcess() const override;
    [[nodiscard]] std::optional<PropertyValue> windowList() const override;

private:
    // The machine's "system" answer, or absent.
    [[nodiscard]] std::optional<json::Json> ask() const;

    std::filesystem::path root_;
    std::chrono::milliseconds timeout_;
};

// A JSON value as a property value: null as absent, objects as dictionaries.
[[nodiscard]] std::optional<PropertyValue> propertyValueFromJson(const json::Json& value);

} // namespace tarvona
