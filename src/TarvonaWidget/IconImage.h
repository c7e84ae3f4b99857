// IconImage: loads an app icon for the widget from the snapshot's icons folder.
//
// Only plain file names inside the icons folder are read (WidgetSnapshot::iconURL); the file
// must be a regular PNG of at most 1 MiB and 1024 × 1024 pixels, checked before decoding so a
// hostile header cannot make the decoder allocate gigabytes. Anything else gives no image, and
// the view shows the fallback symbol. Reads the file afresh on every call. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "TarvonaWidget/View.h"

namespace tarvona::widget {

// Decodes PNG bytes; null for anything that is not a PNG within the bounds.
[[nodiscard]] std::shared_ptr<const Bitmap> decodePng(std::string_view bytes);
// Reads and decodes the icon file; null on any fault.
[[nodiscard]] std::shared_ptr<const Bitmap> loadIcon(const std::filesystem::path& file);

} // namespace tarvona::widget
