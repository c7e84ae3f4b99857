// VirtualMacSMC: the SMC transport of one virtual Mac: parameter blocks sent to the machine's
// controller over its socket (the machine at `root`).
//
// Each open connection is one socket. A machine that does not answer within 5 s gives
// CSMC_NOT_RESPONDING. When the machine goes away (it restarted), a call finds its socket
// closed, connects again under the same connection number and sends the request once more;
// while the machine stays away, attempts are spaced 1 s, 2 s, 4 s ... up to 60 s apart and calls
// in between fail at once with CSMC_NOT_RESPONDING. What happened is reported through
// `noticeFd()`, an eventfd that becomes readable, and `takeNotices()`, which turns it into log
// lines and says whether a connection was reopened (the machine's keys are then its own again:
// whoever holds beliefs about them must read them afresh).
//
// An ordinary object: not thread-safe, used from its owner's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CSMC/SMCTransport.h"
#include "Foundation/FileDescriptor.h"

namespace tarvona {

class VirtualMacSMC final : public SMCTransport {
public:
    explicit VirtualMacSMC(std::filesystem::path root);
    ~VirtualMacSMC() override;

    csmc_return_t open(uint32_t* conn) override;
    void close(uint32_t conn) override;
    csmc_return_t call(uint32_t conn, const csmc_param_block& in, csmc_param_block& out) override;

    // Readable when there is news; -1 if no eventfd could be made.
    [[nodiscard]] int noticeFd() const override { return notices_.get(); }
    // The news since the last call, oldest first; clears noticeFd's readiness.
    [[nodiscard]] Notices takeNotices() override;

private:
    enum class Exchange { done, gone, failed };
    [[nodiscard]] Exchange exchange(int fd, const csmc_param_block& in, csmc_param_block& out, csmc_return_t& kr);
    [[nodiscard]] bool reopen(UniqueFd& socket);
    void markLost(int error);
    void notify() const;

    std::filesystem::path root_;
    std::map<uint32_t, UniqueFd> connections_;
    uint32_t nextConnection_ = 1;
    uint32_t sequence_ = 0;
    UniqueFd notices_;

    // The machine is away until a reopen succeeds; attempts wait for nextAttempt_.
    bool lost_ = false;
    int64_t nextAttempt_ = 0; // monotonic ns
    int64_t backoff_ = 0;     // ns
    int lostErrno_ = 0, attemptErrno_ = 0;
    // News for takeNotices(), against what it has reported.
    uint64_t lostCount_ = 0, reopenCount_ = 0, failedAttempts_ = 0;
    uint64_t reportedLost_ = 0, reportedReopen_ = 0, reportedFailures_ = 0;
};

} // namespace tarvona
