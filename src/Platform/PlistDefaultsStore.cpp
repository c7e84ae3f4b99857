/*
 * Keeps each suite's defaults as a binary property list in the folder. A read yields the
 * dictionary only when the file parses to one. A write first moves an unparseable file aside, then
 * replaces the file atomically with mode 0600.
 */
#include "Platform/PlistDefaultsStore.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/FileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace tarvona {

namespace {

// Preference files are small; anything bigger is not one of ours.
constexpr size_t kMaxFileBytes = 16u << 20;

enum class ReadOutcome { missing, unreadable, ok };

// Tells a missing file from one that exists but fails; an error from exists counts as unreadable,
// not missing.
ReadOutcome readDomain(const std::filesystem::path& file, PropertyDictionary& out)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return ec ? ReadOutcome::unreadable : ReadOutcome::missing;
    const auto bytes = readFileBounded(file, kMaxFileBytes);
    if (!bytes) return ReadOutcome::unreadable;
    const auto parsed = PropertyList::parse(*bytes);
    // A valid property list whose root is not a dictionary, an array say, is unreadable too.
    if (!parsed || !parsed->asDictionary()) return ReadOutcome::unreadable;
    out = *parsed->asDictionary();
    return ReadOutcome::ok;
}

} // namespace

std::filesystem::path PlistDefaultsStore::fileFor(std::string_view suite) const
{
    return folder_ / (std::string(suite) + ".plist");
}

std::optional<PropertyDictionary> PlistDefaultsStore::persistentDomain(std::string_view suite) const
{
    // The name is checked before fileFor builds a path from it.
    if (!isValidSuiteName(suite)) return std::nullopt;
    PropertyDictionary domain;
    if (readDomain(fileFor(suite), domain) != ReadOutcome::ok) return std::nullopt;
    return domain;
}

bool PlistDefaultsStore::setPersistentDomain(std::string_view suite, const PropertyDictionary& domain)
{
    if (!isValidSuiteName(suite)) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return false;

    const std::filesystem::path file = fileFor(suite);
    PropertyDictionary existing;
    // The file is read only to classify it: a missing or readable file is overwritten directly,
    // and an unreadable one is renamed first, replacing any earlier ".unreadable" copy; if that
    // rename fails nothing is written.
    if (readDomain(file, existing) == ReadOutcome::unreadable) {
        std::filesystem::rename(file, file.string() + ".unreadable", ec);
        if (ec) return false;
    }

    const std::string bytes = PropertyList::serialize(PropertyValue(domain), PropertyList::Format::binary);
    if (!writeFileAtomically(file, bytes, 0600)) return false;
    return true;
}

} // namespace tarvona
