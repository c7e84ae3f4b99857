/*
 * Copies the notification log under `root` to standard output byte for byte. A log that does not
 * exist, or whose existence cannot be checked, counts as empty. Reads are bounded at 64 MiB (64u
 * << 20 bytes).
 */
#include "NotificationLog.h"

#include <cstdio>

#include "Foundation/FileRead.h"
#include "Platform/sim/SimNotifier.h"

namespace tarvona {

int printNotificationLog(const std::filesystem::path& root)
{
    const auto file = SimNotifier::logFile(root);
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return 0;
    auto bytes = readFileBounded(file, 64u << 20);
    if (!bytes) {
        std::fprintf(stderr, "tarvona-vmac: cannot read %s\n", file.c_str());
        return 1;
    }
    std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    return 0;
}

} // namespace tarvona
