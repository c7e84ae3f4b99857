#include "control/ConfigChange.h"

#include <cstdio>

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "ChargeControl/AppleLimitSync.h"
#include "ChargeControl/HelperXPC.h"
#include "command/ExitCodes.h"
#include "control/StatusText.h"

namespace tarvona::ConfigChange {

std::optional<std::string> precheck(const Edit& edit)
{
    ChargeConfig loosest;
    loosest.limit = ChargeConfig::limitRange.lower;
    auto r = edit(loosest);
    if (!r) return r.error();
    return std::nullopt;
}

int run(AppContext& ctx, const Edit& edit)
{
    HelperClient& client = ctx.helper();
    auto before = client.status();
    if (!before) return clientFailure(before.error(), ctx);
    const ChargeConfig old = before->config;
    auto edited = edit(old);
    if (!edited) {
        std::fprintf(stderr, "tarvona: %s\n", edited.error().c_str());
        return exitcode::usage;
    }
    ChargeConfig next = *edited;
    AppleLimitSync::willApply(next, old);

    const bool managed = old.nativeHold.has_value() || next.nativeHold.has_value();
    // Where the daemon keeps the built-in limit in step (on Linux a user cannot write sysfs), it
    // finds out itself whether the machine holds it and says in its status what it holds.
    if (managed && !ctx.machine().daemonKeepsBuiltInLimit()) {
        auto limitClient = ctx.machine().chargeLimitClient();
        // A read, not a trial write: a system that cannot say where its limit is cannot hold it.
        const bool systemHolds = AppleChargeLimit::read(limitClient.get()).has_value();
        if (!systemHolds) {
            next.nativeHold.reset();
        } else if (!AppleLimitSync::reconcile(next, managed, ctx.now(), ctx.calendar(), limitClient.get())) {
            std::fprintf(stderr, "tarvona: warning: could not change %s; cellwarden holds the limit itself\n",
                         std::string(ctx.machine().builtInLimitName()).c_str());
            next.nativeHold.reset();
        }
    }

    int code = exitcode::ok;
    if (auto r = client.apply(next); !r) {
        const auto& e = r.error();
        if (e.kind != HelperClient::ClientError::Kind::rejected || !e.payload.starts_with(HelperXPC::notSaved))
            return clientFailure(e, ctx);
        std::fprintf(stderr, "tarvona: the change is in force but was not stored, so it ends when cellwarden restarts: %s\n",
                     e.payload.c_str());
        code = exitcode::refused;
    }
    auto after = client.status();
    if (!after) return clientFailure(after.error(), ctx);
    std::fputs(statusText(*after, ctx.calendar(), ctx.now()).c_str(), stdout);
    return code;
}

} // namespace tarvona::ConfigChange
