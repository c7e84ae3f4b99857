// AlertState files: decoding never crashes, and whatever decodes round-trips.
#include "FuzzDriver.h"

#include "BatteryCore/Alerts/AlertState.h"

using namespace tarvona;

// Only input that decodes is checked: encoding it and decoding that text again must give an equal
// AlertState.
void fuzzOne(std::string_view bytes)
{
    if (auto state = AlertState::decodeText(bytes)) {
        auto again = AlertState::decodeText(state->encodedText());
        FUZZ_CHECK(again && *again == *state);
    }
}

// The seeds are a default state and one with every field set, including a runaway entry and
// lastHot.
std::vector<std::string> fuzzSeeds()
{
    AlertState state;
    return {state.encodedText(), R"({"lowFired":true,"criticalFired":false,"limitFired":true,"lastRunaway":{"Safari":12.5},"lastHot":3.5})"};
}
