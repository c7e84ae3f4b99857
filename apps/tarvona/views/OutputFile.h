// OutputFile: where `--out` and `--html` may write. Standard output ("-"), a regular file that
// is there (replaced atomically), or a new file in a folder that exists and can be written.
// Anything else at the path is refused: a folder, a device, a FIFO or a socket would be
// destroyed by the replacement (or, written through, would swallow the output), and a symbolic
// link would redirect the write somewhere the user did not name, which matters when root runs
// it. An empty name is refused too, not taken as "the terminal".
//
// `classify` is pure (the path's lstat type in, the verdict out); `outputTarget` looks at the
// file system. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvona::views {

struct OutputTarget {
    std::optional<std::filesystem::path> file;   // absent: standard output
};

// What lies at the path now: its lstat mode, or absent when nothing is there.
// The refusal says what the path is, in words; absent: the path may be written.
[[nodiscard]] std::optional<std::string> refusal(const std::string& name, std::optional<mode_t> existing);

// The target for an output name as given on the command line; the error says why not.
[[nodiscard]] std::expected<OutputTarget, std::string> outputTarget(const std::string& name);

} // namespace tarvona::views
