// TempFolder: the one temporary folder helper of the tests and benchmarks. Each one is a fresh
// folder of its own under the system's temporary folder (mkdtemp: unique even among test
// programs running at once), removed with everything in it when the owner goes away.
//
// Failure: the constructor throws std::runtime_error when no folder can be made (GoogleTest
// reports it as the test's failure); removal at the end is best effort. Thread rules: one owner;
// the path may be read from any thread while the owner lives.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarvona::testing {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvona-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes `bytes` to `relative`, making its folders; the file is closed on return.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& bytes) const
    {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        return p;
    }

private:
    std::filesystem::path path_;
};

} // namespace tarvona::testing
