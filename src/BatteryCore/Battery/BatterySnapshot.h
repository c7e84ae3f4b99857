// BatterySnapshot and AdapterInfo: one reading of the battery and its adapter. The record is
// defined with the battery seam that fills it (Platform/BatterySnapshot.h); this header is where
// the battery library and its users name it.
#pragma once

#include "Platform/BatterySnapshot.h"
