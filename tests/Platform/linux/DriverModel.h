// DriverModel: how a kernel driver treats writes to power_supply attributes, applied to the
// regular files of a test tree: a charge_behaviour or charge_types word it does not offer is
// EINVAL; an end threshold follows the machine kind's rule (kept, rounded or refused); a start
// threshold must stay below the end. Every write is recorded. `writer()` hands the rules to the
// backends as their SysfsWriter; a program may use it too (a daemon run on a test tree).
// Test code only; one thread.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona::testing {

struct DriverModel {
    // How a driver treats an end threshold it is given.
    enum class EndRule {
        any,          // 1...100 kept as written (thinkpad_acpi; start must stay below end)
        appleSilicon, // macsmc: ≤ 95 becomes its single 80 % limit, above 95 no limit (100)
        asus,         // firmware that knows only 40, 60, 80 (and 100 for none): others EINVAL
        dell,         // 55...100, start 50...95 and at least 5 below end
        lg,           // 80 or 100 only: others EINVAL
    };
    // The rule named as in EndRule ("lg"), for a program told it on its command line.
    static std::optional<EndRule> endRuleNamed(const std::string& name)
    {
        if (name == "any") return EndRule::any;
        if (name == "appleSilicon") return EndRule::appleSilicon;
        if (name == "asus") return EndRule::asus;
        if (name == "dell") return EndRule::dell;
        if (name == "lg") return EndRule::lg;
        return std::nullopt;
    }

    EndRule endRule = EndRule::any;
    bool refuseForceDischarge = false; // firmware that lists force-discharge but will not do it
    int writeErrno = 0;                // every write fails with this (EACCES: not root)
    std::vector<std::string> writes;   // "BAT0/charge_control_end_threshold=80"

    SysfsWriter writer() { return SysfsWriter{&DriverModel::apply, this}; }

    static int apply(void* context, const char* path, const char* text)
    {
        auto* self = static_cast<DriverModel*>(context);
        const std::filesystem::path p(path);
        const std::string name = p.filename().string();
        self->writes.push_back(p.parent_path().filename().string() + "/" + name + "=" + text);
        if (self->writeErrno) return self->writeErrno;
        if (!std::filesystem::exists(p)) return ENOENT;
        const std::string word(text);
        const auto dir = p.parent_path();
        if (name == "charge_behaviour" || name == "charge_types") {
            auto offered = PowerSupplyTree::choices(dir, name.c_str());
            if (std::find(offered.begin(), offered.end(), word) == offered.end()) return EINVAL;
            if (word == "force-discharge" && self->refuseForceDischarge) return EIO;
            std::string shown;
            for (const auto& w : offered) shown += (shown.empty() ? "" : " ") + (w == word ? "[" + w + "]" : w);
            store(p, shown);
            return 0;
        }
        auto v = PowerSupplyTree::parseNumber(word);
        if (!v) return EINVAL;
        const auto start = PowerSupplyTree::number(dir, "charge_control_start_threshold");
        const auto end = PowerSupplyTree::number(dir, "charge_control_end_threshold");
        if (name == "charge_control_end_threshold") {
            int64_t kept = *v;
            switch (self->endRule) {
            case EndRule::any:
                if (*v < 1 || *v > 100 || (start && *start >= *v)) return EINVAL;
                break;
            case EndRule::appleSilicon:
                if (*v < 0 || *v > 100) return EINVAL;
                kept = *v <= 95 ? 80 : 100;
                break;
            case EndRule::asus:
                if (*v != 40 && *v != 60 && *v != 80 && *v != 100) return EINVAL;
                break;
            case EndRule::lg:
                if (*v != 80 && *v != 100) return EINVAL;
                break;
            case EndRule::dell:
                if (*v < 55 || *v > 100 || (start && *start > *v - 5)) return EINVAL;
                break;
            }
            store(p, std::to_string(kept));
            return 0;
        }
        if (name == "charge_control_start_threshold") {
            if (self->endRule == EndRule::dell && (*v < 50 || *v > 95 || (end && *v > *end - 5))) return EINVAL;
            if (*v < 0 || *v > 99 || (end && *v >= *end)) return EINVAL;
            store(p, std::to_string(*v));
            return 0;
        }
        store(p, word);
        return 0;
    }
    static void store(const std::filesystem::path& p, const std::string& value) { std::ofstream(p, std::ios::trunc) << value << "\n"; }
};

} // namespace tarvona::testing
