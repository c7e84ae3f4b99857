// cellwarden-on-driver RULE[:fail] [cellwarden options...]: cellwarden's own daemon (runDaemon)
// on the Linux machine under TARVONA_LINUX_ROOT, whose sysfs writes follow a driver's rules
// (DriverModel: RULE names the end-threshold rule, ":fail" makes every write fail with EIO), so
// a process test can watch the daemon meet a driver that refuses or rounds what it is given.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Daemon.h"
#include "Machine/LinuxMachine.h"
#include "Platform/linux/DriverModel.h"

namespace tarvona {
const char* teamPublicKeyHex();
}

using namespace tarvona;

int main(int argc, char** argv)
{
    std::string rule = argc > 1 ? argv[1] : "";
    testing::DriverModel driver;
    if (rule.ends_with(":fail")) {
        driver.writeErrno = EIO;
        rule.resize(rule.size() - 5);
    }
    const auto endRule = testing::DriverModel::endRuleNamed(rule);
    if (!endRule) {
        std::fprintf(stderr, "usage: cellwarden-on-driver any|appleSilicon|asus|dell|lg[:fail] [cellwarden options]\n");
        return 2;
    }
    driver.endRule = *endRule;
    const auto arguments = DaemonArguments::parse(std::vector<std::string>(argv + 2, argv + argc));
    LinuxMachine machine(Folders::forThisProcess(), std::nullopt, driver.writer());
    return runDaemon(arguments, machine, teamPublicKeyHex());
}
