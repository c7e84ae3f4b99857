// Case-insensitive text search the way users expect it: "PD" is found in "usb-c 20w pd",
// "STRASSE" in "Straße". Both texts are case-folded (Unicode full folding, through ICU) and
// brought to the same normal form before searching, so letters outside ASCII compare as the
// platform's own localized search compares them.
//
// Pure functions, thread-safe. Invalid UTF-8 is read as replacement characters; nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace tarvona {

// The folded, NFC-normalized UTF-8 form of `text`.
[[nodiscard]] std::string foldCase(std::string_view text);

// Whether `needle` occurs in `text` ignoring case. An empty needle is never found.
[[nodiscard]] bool containsIgnoringCase(std::string_view text, std::string_view needle);

} // namespace tarvona
