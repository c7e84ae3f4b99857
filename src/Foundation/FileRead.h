// Reading whole files that come from outside: bounded in size, never blocking.
//
// The file is opened without blocking (a FIFO planted where a file should be cannot hang the
// reader), must be a regular file, and may not exceed the bound; anything else reads as
// absent, like a missing file. Thread-safe: no shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvona {

struct FileRead {
    bool followSymlinks = true; // false: a symbolic link at the path reads as absent
};

[[nodiscard]] std::optional<std::string> readFileBounded(const std::filesystem::path& file, size_t maxBytes,
                                                         FileRead options = {});

} // namespace tarvona
