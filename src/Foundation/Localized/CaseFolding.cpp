/*
 * Folds text by converting UTF-8 to ICU's UTF-16, applying full default case folding, then NFC
 * normalization. Both public functions use the same folding, so text and needle are compared in
 * one form.
 */
#include "Foundation/Localized/CaseFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tarvona {

namespace {

icu::UnicodeString folded(std::string_view text)
{
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If NFC is unavailable, the folded but unnormalized string is still returned.
    if (U_FAILURE(status) || !nfc) return s;
    icu::UnicodeString normal = nfc->normalize(s, status);
    return U_SUCCESS(status) ? normal : s;
}

} // namespace

std::string foldCase(std::string_view text)
{
    std::string out;
    folded(text).toUTF8String(out);
    return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle)
{
    if (needle.empty()) return false;
    // indexOf searches UTF-16 units; any non-negative result is a match.
    return folded(text).indexOf(folded(needle)) >= 0;
}

} // namespace tarvona
