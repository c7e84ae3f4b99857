// `tarvona-vmac ctl notifications`: prints the notifications the machine has shown (the lines
// SimNotifier appended to .vmac/notifications.log), read from the file, so it works whether or
// not the machine is running. Exit 0, or 1 when the log exists but cannot be read.
#pragma once

#include <filesystem>

namespace tarvona {

int printNotificationLog(const std::filesystem::path& root);

} // namespace tarvona
