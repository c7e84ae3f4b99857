// SMCChargeControl: a Mac's charge controls through its System Management Controller: the
// adapter switch CHIE (0x08 disabled, 0x00 normal), the adapter's presence AC-W (0xFF: none),
// the battery temperature (TB0T..TB2T averaged) and the charge light ACLC (0x01 dark, 0x00 the
// firmware's). Failures are the SMC's own texts behind "CHIE write failed: " and "ACLC write
// failed: ". A controller without ACLC has no light. News from the transport (a virtual Mac
// that restarted) passes through as the switch's notices.
//
// The light shares the connection and must not outlive the switch. Not thread-safe.
#pragma once

#include <expected>
#include <memory>

#include "BatteryCore/SMC/SMC.h"
#include "Platform/ChargeSwitch.h"

namespace tarvona {

class SMCChargeControl final : public ChargeSwitch {
public:
    // Opens the controller behind `transport`; the SMC's error when there is none.
    [[nodiscard]] static std::expected<std::unique_ptr<SMCChargeControl>, SMCError> open(std::shared_ptr<SMCTransport> transport);

    [[nodiscard]] std::optional<bool> isCut() override;
    [[nodiscard]] std::expected<void, std::string> set(bool cut) override;
    [[nodiscard]] Cut cut() override { return Cut::discharge; }
    [[nodiscard]] std::optional<bool> adapterPresent() override;
    [[nodiscard]] std::optional<double> batteryTemperature(std::optional<double> reported) override;
    [[nodiscard]] std::string restoredLine() const override { return "restored CHIE=00 ACLC=00"; }
    [[nodiscard]] int noticeFd() const override { return transport_->noticeFd(); }
    [[nodiscard]] Notices takeNotices() override;

    // The charge light over the same connection; null when the controller has no ACLC.
    [[nodiscard]] std::unique_ptr<ChargeLight> light();

private:
    SMCChargeControl(SMC smc, std::shared_ptr<SMCTransport> transport) : smc_(std::move(smc)), transport_(std::move(transport)) {}

    SMC smc_;
    std::shared_ptr<SMCTransport> transport_;
};

} // namespace tarvona
