// ConflictDetector: other charge-limiting tools installed on this Mac. Two programs writing the
// SMC charge-control keys fight (one stops charging, the other restarts it), so the
// application warns about each one found, with advice on switching it off.
//
// A pure function over a file-existence test the caller supplies (resolving paths for the
// virtual Mac, if need be), so it touches no disk itself. Thread-safe; it cannot fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvona {

struct ConflictingTool {
    std::string name; // identifies the tool
    std::string advice;
    bool operator==(const ConflictingTool&) const = default;
};

struct ConflictDetector {
    // The known tools found, in table order: AlDente, Battery Toolkit, batt. For each tool its
    // paths are tried in order and the first one that exists settles it.
    [[nodiscard]] static std::vector<ConflictingTool> detect(const std::function<bool(const std::string&)>& fileExists);
};

} // namespace tarvona
