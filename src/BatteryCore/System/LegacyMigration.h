// LegacyMigration: brings over what the product's earlier editions, Quenlo and then Pilvora,
// left behind: their data folder under Application Support becomes the current product folder
// (the one that holds history.sqlite) and their settings suites fill in settings not yet set.
//
// Runs once per user: the boolean "migratedLegacyV2" in the application's defaults marks it
// done, whatever happened, so an old folder that turns up later is left alone. The earlier
// edition listed first wins: its folder is the one moved, its value the one kept for a key
// both had. Current settings are never overwritten. Call it before opening the history store,
// which would otherwise create the destination and stop the move.
//
// Never fails: a move or copy that does not work is skipped. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "Platform/DefaultsStore.h"
#include "Platform/Folders.h"

namespace tarvona {

struct LegacyMigration {
    static constexpr const char* completionKey = "migratedLegacyV2";

    struct Source {
        std::string folder;   // under Application Support
        std::string suite;    // the edition's defaults suite
    };
    // In order of precedence. The suite identifiers are build settings.
    [[nodiscard]] static std::vector<Source> sources();

    static void run(Defaults& defaults, const Folders& folders);
};

} // namespace tarvona
