// The battery reading the views' tests and benchmarks share: a notebook at 55 % whose battery
// has worn to 4300 of its 4500 mAh in 310 cycles, the machine drawing 8.4 W; plugged in, on its
// 67 W USB-C PD charger, charging at 2.5 A when `charging`, else running down at 0.7 A.
#pragma once

#include <string>

#include "BatteryCore/Battery/BatterySnapshot.h"

namespace tarvona::testing {

inline BatterySnapshot notebookBattery(Date at, bool plugged, bool charging)
{
    BatterySnapshot b;
    b.timestamp = at;
    b.percent = 55;
    b.externalConnected = plugged;
    b.isCharging = charging;
    b.designCapacity = 4500;
    b.fullChargeCapacity = 4300;
    b.nominalChargeCapacity = 4300;
    b.remainingCapacity = 2365;
    b.cycleCount = 310;
    b.voltage = 12000;
    b.amperage = charging ? 2500 : -700;
    b.systemLoad = 8400;
    if (plugged) b.adapter = AdapterInfo{67, 20000, 3350, std::string("USB-C PD"), false, {{20000, 3350}}};
    return b;
}

} // namespace tarvona::testing
