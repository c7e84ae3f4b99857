// PowerAssertion: one power assertion held by a process (something keeping the machine or the
// display awake). Plain value.
#pragma once

#include <cstdint>
#include <string>

namespace tarvona {

struct PowerAssertion {
    int32_t pid = 0;
    std::string processName; // executable's last path component, or "pid <n>"
    std::string type;        // "AssertType", "?" when missing
    std::string name;        // "AssertName", empty when missing

    [[nodiscard]] bool keepsDisplayOn() const { return type.find("DisplaySleep") != std::string::npos; }
    bool operator==(const PowerAssertion&) const = default;
};

} // namespace tarvona
