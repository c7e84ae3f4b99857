// Wording: which machine's words a text for the user is written in. The machine a program runs
// on says which (Machine::wording); pure text builders take it as an input, so they never ask
// what kind of machine they are on. On the virtual Mac the texts are a Mac's (launchd, the
// system's own charge limit); on Linux they name Linux things (systemd units, sysfs).
#pragma once

namespace tarvona {

enum class Wording { mac, linuxMachine };

} // namespace tarvona
