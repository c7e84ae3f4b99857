/*
 * Keeps a name-ordered table of subcommand registration functions, filled by add during static
 * initialisation, and runs each one against the CLI::App in registerAll.
 */
#include "Subcommands.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "ExitCodes.h"

namespace tarvona {

namespace {

// A function-local static: registrations run during static initialisation, in any order.
std::map<std::string, RegisterSubcommand>& registry()
{
    static std::map<std::string, RegisterSubcommand> r;
    return r;
}

} // namespace

HelperClient& AppContext::helper()
{
    if (!helper_) helper_ = std::make_unique<HelperClient>(HelperClient::socketPath(folders));
    return *helper_;
}

bool Subcommands::add(std::string_view name, RegisterSubcommand registerFn)
{
    // emplace keeps an entry that is already there, so a second add under the same name is ignored
    // yet still returns true.
    registry().emplace(std::string(name), registerFn);
    return true;
}

void Subcommands::registerAll(CLI::App& app, AppContext& ctx)
{
    for (const auto& [name, fn] : registry()) fn(app, ctx);
}

int clientFailure(const HelperClient::ClientError& e)
{
    std::fprintf(stderr, "tarvona: %s\n", e.description().c_str());
    return e.kind == HelperClient::ClientError::Kind::notInstalled ? exitcode::unreachable : exitcode::refused;
}

} // namespace tarvona
