/*
 * Implements ChargeSwitch over an opened SMC. The cut state is read and written through the
 * one-byte key CHIE, adapter presence is read through AC-W and the charge light is written through
 * ACLC. Every read looks only at the first byte. The transport is kept next to the SMC so that
 * notices and their descriptor come straight from it. light() returns an SMCChargeLight that holds
 * a reference to this object's SMC, so it depends on the switch staying alive.
 */
#include "Platform/sim/SMCChargeControl.h"

namespace tarvona {

namespace {

constexpr SMCKey kCHIE("CHIE");
constexpr SMCKey kACLC("ACLC");
constexpr SMCKey kACW("AC-W");

class SMCChargeLight final : public ChargeLight {
public:
    explicit SMCChargeLight(const SMC& smc) : smc_(smc) {}
    std::expected<void, std::string> set(bool dark) override
    {
        // dark writes ledOff; otherwise ledSystem hands the light back to the firmware's control.
        const uint8_t value = dark ? ChargeControlKeys::ledOff : ChargeControlKeys::ledSystem;
        if (auto w = smc_.write(kACLC, std::span(&value, 1)); !w) return std::unexpected("ACLC write failed: " + w.error().description());
        return {};
    }

private:
    // This is a reference to the switch's SMC, not a copy of it.
    const SMC& smc_;
};

} // namespace

std::expected<std::unique_ptr<SMCChargeControl>, SMCError> SMCChargeControl::open(std::shared_ptr<SMCTransport> transport)
{
    auto smc = SMC::open(transport);
    if (!smc) return std::unexpected(smc.error());
    // The constructor is private, so make_unique cannot reach it and new is used directly.
    return std::unique_ptr<SMCChargeControl>(new SMCChargeControl(std::move(*smc), std::move(transport)));
}

std::optional<bool> SMCChargeControl::isCut()
{
    auto chie = smc_.read(kCHIE);
    // A failed read or a zero-length value reads as unknown, not as false.
    if (!chie || chie->bytes.empty()) return std::nullopt;
    // Any byte other than adapterNormal counts as cut, not only adapterDisabled.
    return chie->bytes[0] != ChargeControlKeys::adapterNormal;
}

std::expected<void, std::string> SMCChargeControl::set(bool cut)
{
    const uint8_t value = cut ? ChargeControlKeys::adapterDisabled : ChargeControlKeys::adapterNormal;
    if (auto w = smc_.write(kCHIE, std::span(&value, 1)); !w) return std::unexpected("CHIE write failed: " + w.error().description());
    return {};
}

std::optional<bool> SMCChargeControl::adapterPresent()
{
    auto acw = smc_.read(kACW);
    if (!acw || acw->bytes.empty()) return std::nullopt;
    // Any first byte other than noAdapter counts as an adapter being present.
    return acw->bytes[0] != ChargeControlKeys::noAdapter;
}

std::optional<double> SMCChargeControl::batteryTemperature(std::optional<double>)
{
    // The controller acts on the SMC's sensors, not on what the battery service reports.
    return smc_.batteryTemperature();
}

ChargeSwitch::Notices SMCChargeControl::takeNotices()
{
    auto news = transport_->takeNotices();
    // The transport's lines and its reopened flag pass through unchanged.
    return {std::move(news.lines), news.reopened};
}

std::unique_ptr<ChargeLight> SMCChargeControl::light()
{
    // A controller without the key has no charge light to keep dark.
    if (auto aclc = smc_.read(kACLC); !aclc && aclc.error().kind == SMCError::Case::keyNotFound) return nullptr;
    // Any other read failure still yields a light, whose writes will then report their own errors.
    return std::make_unique<SMCChargeLight>(smc_);
}

} // namespace tarvona
