/*
 * Picks the kind of machine: the virtual Mac when the folders name a vmacRoot, otherwise Linux.
 * Both public factories go through make, so the choice is made in one place.
 */
#include "Machine/Machine.h"

#include <cstdlib>

#include "Machine/LinuxMachine.h"
#include "Machine/VirtualMacMachine.h"

namespace tarvona {

namespace {

// The one place that asks which kind of machine this is.
std::unique_ptr<Machine> make(Folders folders, std::optional<std::filesystem::path> runtime)
{
    if (folders.vmacRoot) return std::make_unique<VirtualMacMachine>(std::move(folders));
    return std::make_unique<LinuxMachine>(std::move(folders), std::move(runtime));
}

} // namespace

std::unique_ptr<Machine> Machine::forFolders(Folders folders) { return make(std::move(folders), std::nullopt); }

std::unique_ptr<Machine> Machine::forThisProcess()
{
    std::optional<std::filesystem::path> runtime;
    // Only an absolute XDG_RUNTIME_DIR counts; unset, empty or relative values leave the runtime
    // absent.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/') runtime = dir;
    return make(Folders::forThisProcess(), std::move(runtime));
}

} // namespace tarvona
