/*
 * Once per user, moves a former product's support folder into the current product folder and
 * merges the former settings suites into the current suite. All settings, including the completion
 * mark, go out in a single domain write.
 */
#include "BatteryCore/System/LegacyMigration.h"

#include <filesystem>
#include <system_error>

#ifndef TARVONA_LEGACY_SUITE_QUENLO
#define TARVONA_LEGACY_SUITE_QUENLO "org.quenlo.Quenlo"
#endif
#ifndef TARVONA_LEGACY_SUITE_PILVORA
#define TARVONA_LEGACY_SUITE_PILVORA "org.pilvora.Pilvora"
#endif

namespace tarvona {

std::vector<LegacyMigration::Source> LegacyMigration::sources()
{
    // Each suite name can be replaced at build time by defining its macro.
    return {{"Quenlo", TARVONA_LEGACY_SUITE_QUENLO}, {"Pilvora", TARVONA_LEGACY_SUITE_PILVORA}};
}

void LegacyMigration::run(Defaults& defaults, const Folders& folders)
{
    // Once the mark is set, nothing else is done.
    if (defaults.boolValue(completionKey)) return;

    // Settings are gathered and written once, so the copy and the completion mark land together.
    DefaultsStore& store = defaults.store();
    PropertyDictionary current = store.persistentDomain(defaults.suite()).value_or(PropertyDictionary{});

    const std::filesystem::path destination = folders.userProduct;
    for (const Source& source : sources()) {
        std::error_code ec;
        const std::filesystem::path from = folders.userSupport / source.folder;
        // A folder moves only while the destination is absent, so the first source found wins and
        // later ones stay where they are.
        if (std::filesystem::exists(from, ec) && !std::filesystem::exists(destination, ec))
            std::filesystem::rename(from, destination, ec);   // a failed move is skipped

        if (const auto old = store.persistentDomain(source.suite))
            for (const auto& [key, value] : *old) current.try_emplace(key, value);   // never overwrites
    }
    // The mark is set even when a move failed, so a failed move is not retried. Because the
    // write's result is ignored, a failed write leaves the mark unset and the migration runs again
    // next time.
    current.insert_or_assign(completionKey, PropertyValue(true));
    (void)store.setPersistentDomain(defaults.suite(), current);
}

} // namespace tarvona
