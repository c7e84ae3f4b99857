/*
 * Serves controller keys from sysfs. open() works out once which charge_behaviour, online and
 * temperature files exist and which words the drivers offer, and stores them as fixed-size paths
 * in paths_. call() then answers key-info, read, write and index queries from those paths with raw
 * file calls. CHIE writes go to writeBehaviour, which can fall back from force-discharge to
 * inhibit-charge and remembers that refusal until the next open().
 */
#include "Platform/linux/LinuxSMC.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "CSMC/SMCKeyTable.h"

namespace tarvona {

namespace {

// Packs four characters big-endian, first character in the top byte; key and type codes are both
// built this way.
constexpr uint32_t key(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kCHIE = key("CHIE"), kACW = key("AC-W"), kTB0T = key("TB0T"), kKEY = key("#KEY");
constexpr uint32_t kUi8 = key("ui8 "), kSp78 = key("sp78"), kUi32 = key("ui32");

// Paths of PATH_MAX bytes or longer are refused rather than cut; the copy includes the terminating
// NUL.
bool copyPath(char (&dst)[PATH_MAX], const std::filesystem::path& p)
{
    const std::string s = p.string();
    if (s.size() >= PATH_MAX) return false;
    std::memcpy(dst, s.c_str(), s.size() + 1);
    return true;
}

// Reads a small attribute into buf (NUL-terminated, trailing newline removed); -1 on failure.
// On the transport's call path, which must stay async-signal-safe: raw calls, closed by hand.
ssize_t readAttribute(const char* path, char* buf, size_t size)
{
    // An empty path is an unset slot and fails without touching the filesystem.
    if (!path[0]) return -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    // Reads interrupted by a signal are retried; the file is closed before the result is checked.
    ssize_t n;
    do n = ::read(fd, buf, size - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return -1;
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) --n;
    buf[n] = '\0';
    return n;
}

bool parseLong(const char* s, long* out)
{
    bool negative = false;
    if (*s == '-') negative = true, ++s;
    if (!*s) return false;
    long v = 0;
    for (; *s; ++s) {
        // Only digits are allowed after an optional minus. Once v passes 100,000,000, the next
        // digit fails, which keeps values near 10^9 and the long from overflowing.
        if (*s < '0' || *s > '9' || v > 100'000'000) return false;
        v = v * 10 + (*s - '0');
    }
    *out = negative ? -v : v;
    return true;
}

// CHIE exists only with a behaviour file and a non-auto word to write.
bool behavioursUsable(const LinuxSMC::Paths& p) { return p.behaviours > 0 && (p.offersForceDischarge || p.offersInhibit); }

// #KEY counts itself. With adapters and sensors but no usable behaviour, this is 0 + 1 + 1 + 1 =
// 3.
int keysPresent(const LinuxSMC::Paths& p) { return (behavioursUsable(p) ? 1 : 0) + (p.adapters ? 1 : 0) + (p.sensors ? 1 : 0) + 1; }

uint32_t keyAt(const LinuxSMC::Paths& p, uint32_t index)
{
    // Code order, as a controller lists them: #KEY, AC-W, CHIE, TB0T.
    uint32_t keys[4];
    uint32_t n = 0;
    keys[n++] = kKEY;
    if (p.adapters) keys[n++] = kACW;
    if (behavioursUsable(p)) keys[n++] = kCHIE;
    if (p.sensors) keys[n++] = kTB0T;
    // An index past the present keys gives 0, which call() reports as not found; in the example
    // above, index 3 is past the end.
    return index < n ? keys[index] : 0;
}

bool namesBattery(std::string name)
{
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("bat") != std::string::npos;
}

// Sensors that say they are a battery's: thermal zones by their type, hwmon chips by name.
void findBatterySensors(const std::filesystem::path& root, LinuxSMC::Paths& p)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root / "sys/class/thermal", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("thermal_zone")) continue;
        const auto type = PowerSupplyTree::text(it->path(), "type");
        if (!type || !namesBattery(*type) || p.sensors >= LinuxSMC::kMaxSensors) continue;
        // Thermal zone and hwmon temperatures are in millidegrees, hence the divisor 1000.
        if (copyPath(p.temp[p.sensors], it->path() / "temp")) p.tempDivisor[p.sensors++] = 1000;
    }
    // A missing thermal folder must not stop the hwmon scan.
    ec.clear();
    for (std::filesystem::directory_iterator it(root / "sys/class/hwmon", ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = PowerSupplyTree::text(it->path(), "name");
        if (!name || !namesBattery(*name) || p.sensors >= LinuxSMC::kMaxSensors) continue;
        if (std::filesystem::exists(it->path() / "temp1_input") && copyPath(p.temp[p.sensors], it->path() / "temp1_input"))
            p.tempDivisor[p.sensors++] = 1000;
    }
}

} // namespace

LinuxSMC::LinuxSMC(std::filesystem::path root, SysfsWriter writer) : root_(std::move(root)), writer_(writer) {}

LinuxSMC::CutKind LinuxSMC::cutKind() const
{
    if (!behavioursUsable(paths_)) return CutKind::none;
    // Once a forced discharge has been refused, cuts are reported as hold, matching what
    // writeBehaviour now writes.
    if (paths_.offersForceDischarge && !forceDischargeRefused_) return CutKind::discharge;
    return paths_.offersInhibit ? CutKind::hold : CutKind::none;
}

csmc_return_t LinuxSMC::open(void* context, uint32_t* conn)
{
    auto* self = static_cast<LinuxSMC*>(context);
    const PowerSupplyTree tree{self->root_};
    Paths& p = self->paths_;
    // Everything found earlier is discarded, so the paths and the refusal flag describe only the
    // tree at this open.
    p = Paths{};
    self->forceDischargeRefused_ = false;
    const auto batteries = tree.batteries();
    if (!batteries.empty()) {
        const std::string name = batteries.front().filename().string();
        if (name.size() < sizeof p.batteryName) std::memcpy(p.batteryName, name.c_str(), name.size() + 1);
    }
    for (const auto& bat : batteries) {
        // A battery without a readable charge_behaviour adds no slot; batteries beyond
        // kMaxBatteries are ignored.
        if (PowerSupplyTree::text(bat, "charge_behaviour") && p.behaviours < kMaxBatteries &&
            copyPath(p.chargeBehaviour[p.behaviours], bat / "charge_behaviour")) {
            ++p.behaviours;
            const auto text = PowerSupplyTree::text(bat, "charge_behaviour").value_or("");
            const auto offered = PowerSupplyTree::parseChoices(text);
            // A driver that shows only its current word lists nothing: try both, in order.
            const bool bare = text.find('[') == std::string::npos;
            for (const auto& w : offered) {
                if (w == "force-discharge") p.offersForceDischarge = true;
                if (w == "inhibit-charge") p.offersInhibit = true;
            }
            if (bare) p.offersForceDischarge = p.offersInhibit = true;
        }
        // power_supply temp is in tenths of a degree, hence the divisor 10.
        if (PowerSupplyTree::number(bat, "temp") && p.sensors < kMaxSensors && copyPath(p.temp[p.sensors], bat / "temp"))
            p.tempDivisor[p.sensors++] = 10;
    }
    // The thermal and hwmon scan runs only when no battery reports its own temp.
    if (!p.sensors) findBatterySensors(self->root_, p);
    for (const auto& a : tree.adapters())
        if (std::filesystem::exists(a / "online") && p.adapters < kMaxAdapters && copyPath(p.online[p.adapters], a / "online"))
            ++p.adapters;
    *conn = 1;
    return CSMC_SUCCESS;
}

csmc_return_t LinuxSMC::writeBehaviour(bool cut)
{
    // Batteries are written in order, and the first errno stops the loop, leaving later batteries
    // unwritten.
    auto writeAll = [&](const char* word) -> int {
        for (int i = 0; i < paths_.behaviours; ++i)
            if (int e = writer_(paths_.chargeBehaviour[i], word)) return e;
        return 0;
    };
    auto result = [&](int e) -> csmc_return_t {
        lastErrno_ = e;
        if (!e) return CSMC_SUCCESS;
        // Permission errors and a read-only filesystem map to CSMC_NOT_PRIVILEGED, other errors to
        // CSMC_ERROR. lastErrno_ keeps the raw errno either way, and 0 on success.
        return e == EACCES || e == EPERM || e == EROFS ? CSMC_NOT_PRIVILEGED : CSMC_ERROR;
    };
    if (!cut) return result(writeAll("auto"));
    if (paths_.offersForceDischarge && !forceDischargeRefused_) {
        const int e = writeAll("force-discharge");
        // Permission failures, and drivers without inhibit-charge, end here; any other errno is
        // taken as the firmware refusing force-discharge.
        if (!e || e == EACCES || e == EPERM || e == EROFS || !paths_.offersInhibit) return result(e);
        // The firmware refused a forced discharge it listed: hold the level instead, from now on.
        forceDischargeRefused_ = true;
    }
    return result(writeAll("inhibit-charge"));
}

csmc_return_t LinuxSMC::call(void* context, uint32_t, const csmc_param_block* in, csmc_param_block* out)
{
    auto* self = static_cast<LinuxSMC*>(context);
    const Paths& p = self->paths_;
    // The reply starts zeroed and echoes the key and command, so an early return carries only the
    // fields set below.
    std::memset(out, 0, sizeof *out);
    out->key = in->key;
    out->command = in->command;

    // Index queries ignore in->key and are answered before the key lookup.
    if (in->command == CSMC_CMD_KEY_AT_INDEX) {
        out->key = keyAt(p, in->index);
        if (!out->key) out->result = CSMC_RESULT_KEY_NOT_FOUND;
        return CSMC_SUCCESS;
    }
    if (in->command != CSMC_CMD_READ_KEY_INFO && in->command != CSMC_CMD_READ_VALUE && in->command != CSMC_CMD_WRITE_VALUE) {
        out->result = SMCKeyTable::resultBadCommand;
        return CSMC_SUCCESS;
    }
    uint32_t type = 0, size = 0;
    // Size and type follow from the key and the sources present; a key whose source is absent
    // keeps size 0 and is not found.
    if (in->key == kKEY) type = kUi32, size = 4;
    else if (in->key == kCHIE && behavioursUsable(p)) type = kUi8, size = 1;
    else if (in->key == kACW && p.adapters) type = kUi8, size = 1;
    else if (in->key == kTB0T && p.sensors) type = kSp78, size = 2;
    if (!size) {
        out->result = CSMC_RESULT_KEY_NOT_FOUND;
        return CSMC_SUCCESS;
    }
    if (in->command == CSMC_CMD_READ_KEY_INFO) {
        out->data_size = size;
        out->data_type = type;
        return CSMC_SUCCESS;
    }
    // Reads and writes must state the key's exact size, e.g. 1 for CHIE.
    if (in->data_size != size) {
        out->result = SMCKeyTable::resultBadSize;
        return CSMC_SUCCESS;
    }

    char buf[256];
    if (in->command == CSMC_CMD_WRITE_VALUE) {
        if (in->key != kCHIE) {
            out->result = SMCKeyTable::resultNotWritable;
            return CSMC_SUCCESS;
        }
        // Only the two CHIE values are accepted; anything else changes nothing.
        if (in->bytes[0] != 0x08 && in->bytes[0] != 0x00) {
            out->result = SMCKeyTable::resultBadValue;
            return CSMC_SUCCESS;
        }
        // The write's outcome is the call's return value, not out->result.
        return self->writeBehaviour(in->bytes[0] == 0x08);
    }

    out->data_size = size;
    if (in->key == kKEY) {
        // Encoded as a big-endian ui32: a count of 3 gives bytes 00 00 00 03.
        const auto n = static_cast<uint32_t>(keysPresent(p));
        out->bytes[0] = uint8_t(n >> 24), out->bytes[1] = uint8_t(n >> 16), out->bytes[2] = uint8_t(n >> 8), out->bytes[3] = uint8_t(n);
        return CSMC_SUCCESS;
    }
    if (in->key == kCHIE) {
        // Only the first battery's behaviour is read back.
        if (readAttribute(p.chargeBehaviour[0], buf, sizeof buf) < 0) return CSMC_ERROR;
        // The selected word is in brackets when the driver lists the choices.
        const char* open = std::strchr(buf, '[');
        const char* word = open ? open + 1 : buf;
        // This is a prefix match on the selected word. "auto [force-discharge] inhibit-charge"
        // reads as 0x08; a bare "auto" reads as 0x00.
        const bool cut = std::strncmp(word, "force-discharge", 15) == 0 || std::strncmp(word, "inhibit-charge", 14) == 0;
        out->bytes[0] = cut ? 0x08 : 0x00;
        return CSMC_SUCCESS;
    }
    long v = 0;
    if (in->key == kACW) {
        // Adapters whose online file cannot be read or parsed are skipped; it is an error only
        // when none could be read.
        bool any = false, readable = false;
        for (int i = 0; i < p.adapters; ++i)
            if (readAttribute(p.online[i], buf, sizeof buf) >= 0 && parseLong(buf, &v)) {
                readable = true;
                any = any || v >= 1;
            }
        if (!readable) return CSMC_ERROR;
        out->bytes[0] = any ? 0x01 : 0xFF;
        return CSMC_SUCCESS;
    }
    // TB0T: the hottest battery sensor, in 1/256 °C, big-endian signed.
    bool found = false;
    long hottest = 0; // 1/256 °C
    for (int i = 0; i < p.sensors; ++i) {
        if (readAttribute(p.temp[i], buf, sizeof buf) < 0 || !parseLong(buf, &v)) continue;
        // Converts to 1/256 °C. A battery temp of 315 tenths gives 315 * 256 / 10 = 8064; a zone
        // reading of 45000 millidegrees gives 11520.
        const long q = v * 256 / p.tempDivisor[i];
        if (!found || q > hottest) hottest = q;
        found = true;
    }
    if (!found) return CSMC_ERROR;
    // The value is clamped to the int16 range before encoding; 8064 is 0x1F80, sent as bytes 1F
    // 80.
    const auto raw = static_cast<uint16_t>(static_cast<int16_t>(hottest < -32768 ? -32768 : hottest > 32767 ? 32767 : hottest));
    out->bytes[0] = uint8_t(raw >> 8);
    out->bytes[1] = uint8_t(raw & 0xFF);
    return CSMC_SUCCESS;
}

} // namespace tarvona
