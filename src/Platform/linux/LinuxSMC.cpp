#include "Platform/linux/LinuxSMC.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "CSMC/SMCKeyTable.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

namespace {

constexpr uint32_t key(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
constexpr uint32_t kCHIE = key("CHIE"), kACW = key("AC-W"), kTB0T = key("TB0T"), kKEY = key("#KEY");
constexpr uint32_t kUi8 = key("ui8 "), kSp78 = key("sp78"), kUi32 = key("ui32");

void copyPath(char (&dst)[PATH_MAX], const std::filesystem::path& p)
{
    const std::string s = p.string();
    if (s.size() < PATH_MAX) std::memcpy(dst, s.c_str(), s.size() + 1);
    else dst[0] = '\0';
}

// Reads a small attribute into buf (NUL-terminated, trailing newline removed); -1 on failure.
ssize_t readAttribute(const char* path, char* buf, size_t size)
{
    if (!path[0]) return -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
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
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
    }
    *out = negative ? -v : v;
    return true;
}

int keysPresent(const LinuxSMC::Paths& p) { return (p.chargeBehaviour[0] ? 1 : 0) + (p.online[0] ? 1 : 0) + (p.temp[0] ? 1 : 0) + 1; }

uint32_t keyAt(const LinuxSMC::Paths& p, uint32_t index)
{
    // Code order, as a controller lists them: #KEY, AC-W, CHIE, TB0T.
    uint32_t keys[4];
    uint32_t n = 0;
    keys[n++] = kKEY;
    if (p.online[0]) keys[n++] = kACW;
    if (p.chargeBehaviour[0]) keys[n++] = kCHIE;
    if (p.temp[0]) keys[n++] = kTB0T;
    return index < n ? keys[index] : 0;
}

} // namespace

LinuxSMC::LinuxSMC(std::filesystem::path root) : root_(std::move(root))
{
    transport_ = {this, &LinuxSMC::open, &LinuxSMC::close, &LinuxSMC::call};
}

csmc_return_t LinuxSMC::open(void* context, uint32_t* conn)
{
    auto* self = static_cast<LinuxSMC*>(context);
    const PowerSupplyTree tree{self->root_};
    self->paths_ = Paths{};
    const auto bat = tree.battery();
    if (bat) {
        if (std::filesystem::exists(*bat / "charge_behaviour")) copyPath(self->paths_.chargeBehaviour, *bat / "charge_behaviour");
        if (std::filesystem::exists(*bat / "temp")) copyPath(self->paths_.temp, *bat / "temp");
    }
    for (const auto& a : tree.adapters())
        if (PowerSupplyTree::text(a, "type") == "Mains" && std::filesystem::exists(a / "online")) {
            copyPath(self->paths_.online, a / "online");
            break;
        }
    if (!bat && !self->paths_.online[0]) return CSMC_NOT_FOUND;
    *conn = 1;
    return CSMC_SUCCESS;
}

void LinuxSMC::close(void*, uint32_t) {}

csmc_return_t LinuxSMC::call(void* context, uint32_t, const csmc_param_block* in, csmc_param_block* out)
{
    const Paths& p = static_cast<LinuxSMC*>(context)->paths_;
    std::memset(out, 0, sizeof *out);
    out->key = in->key;
    out->command = in->command;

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
    if (in->key == kKEY) type = kUi32, size = 4;
    else if (in->key == kCHIE && p.chargeBehaviour[0]) type = kUi8, size = 1;
    else if (in->key == kACW && p.online[0]) type = kUi8, size = 1;
    else if (in->key == kTB0T && p.temp[0]) type = kSp78, size = 2;
    if (!size) {
        out->result = CSMC_RESULT_KEY_NOT_FOUND;
        return CSMC_SUCCESS;
    }
    if (in->command == CSMC_CMD_READ_KEY_INFO) {
        out->data_size = size;
        out->data_type = type;
        return CSMC_SUCCESS;
    }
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
        const char* word = in->bytes[0] == 0x08 ? "force-discharge" : in->bytes[0] == 0x00 ? "auto" : nullptr;
        if (!word) {
            out->result = SMCKeyTable::resultBadValue;
            return CSMC_SUCCESS;
        }
        const int fd = ::open(p.chargeBehaviour, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return errno == EACCES || errno == EPERM ? CSMC_NOT_PRIVILEGED : CSMC_ERROR;
        const size_t len = std::strlen(word);
        ssize_t n;
        do n = ::write(fd, word, len);
        while (n < 0 && errno == EINTR);
        const int e = errno;
        ::close(fd);
        if (n != static_cast<ssize_t>(len)) return e == EACCES || e == EPERM ? CSMC_NOT_PRIVILEGED : CSMC_ERROR;
        return CSMC_SUCCESS;
    }

    out->data_size = size;
    if (in->key == kKEY) {
        const auto n = static_cast<uint32_t>(keysPresent(p));
        out->bytes[0] = uint8_t(n >> 24), out->bytes[1] = uint8_t(n >> 16), out->bytes[2] = uint8_t(n >> 8), out->bytes[3] = uint8_t(n);
        return CSMC_SUCCESS;
    }
    if (in->key == kCHIE) {
        if (readAttribute(p.chargeBehaviour, buf, sizeof buf) < 0) return CSMC_ERROR;
        // The selected word is in brackets when the driver lists the choices.
        const char* open = std::strchr(buf, '[');
        const char* word = open ? open + 1 : buf;
        out->bytes[0] = std::strncmp(word, "force-discharge", 15) == 0 ? 0x08 : 0x00;
        return CSMC_SUCCESS;
    }
    long v = 0;
    if (in->key == kACW) {
        if (readAttribute(p.online, buf, sizeof buf) < 0 || !parseLong(buf, &v)) return CSMC_ERROR;
        out->bytes[0] = v ? 0x01 : 0xFF;
        return CSMC_SUCCESS;
    }
    if (readAttribute(p.temp, buf, sizeof buf) < 0 || !parseLong(buf, &v)) return CSMC_ERROR;
    const long q = v * 256 / 10; // tenths of °C to 1/256 °C, big-endian signed
    const auto raw = static_cast<uint16_t>(static_cast<int16_t>(q < -32768 ? -32768 : q > 32767 ? 32767 : q));
    out->bytes[0] = uint8_t(raw >> 8);
    out->bytes[1] = uint8_t(raw & 0xFF);
    return CSMC_SUCCESS;
}

} // namespace tarvona
