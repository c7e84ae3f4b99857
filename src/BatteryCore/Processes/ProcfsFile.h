// Reading small procfs files as cheaply as the kernel allows: one openat relative to an open
// folder, one read into the caller's buffer, one close; or, for a file kept open, one pread from
// its start, which has procfs produce the text afresh. No fstat: procfs reports no sizes, and the
// buffer is the bound. Opens are non-blocking and take no terminal, so a FIFO or a device planted
// in a tree that is not the kernel's reads as absent, empty or garbage, never hangs.
//
// Failures: absent when the file cannot be opened or read, or fills the whole buffer (longer than
// the caller allows); errno is left as the failing call set it (ENOENT: no such file; ESRCH: the
// process of a file kept open has ended). Thread-safe: no shared state.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "Foundation/FileDescriptor.h"

namespace tarvona::procfs {

[[nodiscard]] UniqueFd openAt(int folder, const char* relativePath);

// The whole file from its start, read with one pread.
[[nodiscard]] std::optional<std::string_view> readFrom(int fd, std::span<char> buffer);

// openAt, then readFrom.
[[nodiscard]] std::optional<std::string_view> readAt(int folder, const char* relativePath, std::span<char> buffer);

// The file's first bytes, at most the buffer's size: for a file whose head is all that matters
// (argv[0] in cmdline). Absent when it cannot be opened or read.
[[nodiscard]] std::optional<std::string_view> readHeadAt(int folder, const char* relativePath, std::span<char> buffer);

// The folder is the kernel's procfs (where a file kept open shows the process as it is now, and
// not a file replaced since it was opened).
[[nodiscard]] bool isProcfs(int folder);

} // namespace tarvona::procfs
