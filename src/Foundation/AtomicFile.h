// Whole-file writes that never leave a truncated file behind.
//
// The bytes go to a fresh temporary file in the same folder (so the rename stays on one file
// system), are flushed to disk, and the temporary then replaces the target in one rename; the
// folder is synced so the rename survives a power loss. A crash at any point leaves either the
// old file or the new one. The temporary's name carries the writer's pid
// (".<name>.tmp-<pid>-<random>"), so a write first removes the temporaries of that target left
// by writers that were killed mid-write (whose pid is gone): they never pile up.
// A process running as root refuses to write into a folder that another user owns or could
// write to (unless it is a sticky folder such as /tmp): that user could put a file of her own in
// place of ours. Thread-safe: every call uses its own temporary name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvona {

// How far a write must survive. `durable` syncs the bytes and the rename to disk (settings, state
// that is read back). `replaced` skips both syncs, for a file its writer makes again within a
// minute or two (the widget's snapshot): readers still see the old or the new whole file, and a
// power loss costs at most the latest copies, which the next write restores. Each sync is a wait
// on the disk and a journal commit, twice a minute for the snapshot.
enum class Durability { durable, replaced };

// Writes `bytes` to `file` atomically with the given permission bits. On failure the target is
// untouched, the temporary removed, and the error says what failed ("open: Permission denied").
[[nodiscard]] std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& file,
                                                                   std::string_view bytes,
                                                                   unsigned mode = 0644,
                                                                   Durability durability = Durability::durable);

// Removes the temporaries of `file` whose writer is no longer running; returns how many.
size_t removeStaleTemporaries(const std::filesystem::path& file);

} // namespace tarvona
