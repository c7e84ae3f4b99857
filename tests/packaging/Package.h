// What the packaging tests share: the packages the `packaging.build` fixture wrote, a package
// unpacked into a folder of its own, and running outside programs (lintian, systemd-analyze,
// man, the shells) with their output kept.
//
// Failures: `Package::built()` throws when the fixture left no package (GoogleTest reports the
// test as failed); `run` throws when a program cannot be started at all, and ends a program
// that outlives its time-out (status 124, as timeout(1) says). One thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace tarvona::testing {

struct Ran {
    int status = -1;
    std::string out, err;
};

struct RunOptions {
    std::map<std::string, std::string> environment; // added to (or replacing) this process's
    std::optional<std::filesystem::path> directory;  // working folder
    std::optional<std::string> input;                // standard input, else /dev/null
    std::chrono::seconds timeout{120};
};

// Runs `program` (found on PATH unless it has a slash) with `args`.
Ran runTool(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// This build's programs and sources.
std::filesystem::path builtProgram(const std::string& name);
std::filesystem::path sourceFile(const std::filesystem::path& relative);

// The Debian packages of this build, as the fixture left them: tarvona, and its -dbgsym when
// the build carries debug information.
struct Package {
    std::filesystem::path deb;
    std::optional<std::filesystem::path> dbgsym;
    static Package built();
};

// A package's files and control files, unpacked (dpkg-deb -x and -e) into a fresh folder.
class Unpacked {
public:
    explicit Unpacked(const std::filesystem::path& deb);
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const
    {
        return root_ / relative;
    }
    [[nodiscard]] std::filesystem::path control(const std::string& name) const { return control_ / name; }
    // A field of the control file ("Depends"), empty when absent.
    [[nodiscard]] std::string field(const std::string& name) const;

private:
    TempFolder folder_;
    std::filesystem::path root_ = folder_ / "root", control_ = folder_ / "DEBIAN";
};

std::string readText(const std::filesystem::path& file);

} // namespace tarvona::testing
