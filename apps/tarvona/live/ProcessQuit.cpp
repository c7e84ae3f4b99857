/*
 * Wraps the machine's ProcessSignaller in a ProcessQuitter whose quit hands the signaller the
 * target pid together with a recheck to run before the signal is sent. The recheck reads the pid
 * again and refuses when it is gone, has another start time, or no longer passes quitRefusal for
 * the caller.
 */
#include "live/ProcessQuit.h"

namespace tarvona::live {

namespace {

// The process read again must be the one checked, and still allowed.
std::expected<void, std::string> recheck(const std::filesystem::path& root, const ProcessFacts& checked, const Caller& caller)
{
    const auto now = readProcess(root, checked.pid);
    // An unreadable process and one with a different start time both read as exited: another start
    // time means the pid now belongs to a new process.
    if (!now || now->startTime != checked.startTime)
        return std::unexpected("pid " + std::to_string(checked.pid) + " has already exited");
    if (auto why = quitRefusal(*now, caller)) return std::unexpected("pid " + std::to_string(checked.pid) + " is " + *why);
    return {};
}

class Quitter final : public ProcessQuitter {
public:
    explicit Quitter(std::unique_ptr<ProcessSignaller> signaller) : signaller_(std::move(signaller)) {}
    std::expected<void, std::string> quit(const ProcessFacts& checked) override
    {
        return signaller_->terminate(checked.pid, [&] { return recheck(root(), checked, caller()); });
    }
    const std::filesystem::path& root() const override { return signaller_->root(); }
    Caller caller() const override
    {
        const auto c = signaller_->caller();
        // Copies the signaller's caller, field by field, into the rules' Caller type.
        return Caller{c.uid, c.pid, c.firstUserUid};
    }

private:
    std::unique_ptr<ProcessSignaller> signaller_;
};

} // namespace

std::unique_ptr<ProcessQuitter> processQuitter(std::unique_ptr<ProcessSignaller> signaller)
{
    return std::make_unique<Quitter>(std::move(signaller));
}

} // namespace tarvona::live
