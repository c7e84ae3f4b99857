/*
 * Decides whether a requesting process may make a change, returning nothing when it may and a
 * readable reason when not. refusal() lets uid 0 through without asking. For anyone else it reads
 * the process's start time from procfs and asks polkit's CheckAuthorization over the system bus.
 * It keeps one bus connection under the lock, opened on first use. Each failure is mapped to its
 * own message. consoleUser() gives the user of seat0's active session through logind.
 */
#include "Platform/linux/PolkitChangeAuthorizer.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <systemd/sd-login.h>

#include "Foundation/FileRead.h"

namespace tarvona {

namespace {

constexpr const char* kAuthority = "org.freedesktop.PolicyKit1";
constexpr const char* kAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";

// The subject: ("unix-process", {pid: u, start-time: t, uid: i}).
int appendSubject(sd_bus_message* m, uint32_t pid, uint64_t start, int32_t uid)
{
    // Each step runs only if every step before it succeeded, and the first negative code is
    // returned. Containers are closed in the reverse order they were opened.
    int r = sd_bus_message_open_container(m, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", "unix-process");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "pid", "u", pid);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "start-time", "t", start);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "uid", "i", uid);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

} // namespace

PolkitChangeAuthorizer::PolkitChangeAuthorizer(Options options) : options_(std::move(options)) {}

PolkitChangeAuthorizer::~PolkitChangeAuthorizer() = default;

std::optional<uint64_t> PolkitChangeAuthorizer::startTime(std::string_view stat)
{
    // The command in parentheses may itself hold spaces or ')', so fields are counted from the
    // last ')'. Example: "1234 (a b) S 1 ..." leaves " S 1 ...", where S is field 3.
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // After the command come field 3 (state) onwards; the start time is field 22.
    for (int field = 3; field <= 22; ++field) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        // npos is mapped to the remaining size so that the last token on the line is still found.
        const size_t end = std::min(rest.find(' '), rest.size());
        // Running out of fields before the 22nd gives absent.
        if (end == 0) return std::nullopt;
        if (field == 22) {
            uint64_t v = 0;
            const std::string_view token = rest.substr(0, end);
            auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
            // The whole token must be digits; anything else gives absent.
            if (ec != std::errc() || p != token.data() + token.size()) return std::nullopt;
            return v;
        }
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

std::optional<std::string> PolkitChangeAuthorizer::refusal(const Requester& who)
{
    // Root may always make the change; polkit is not asked.
    if (who.uid == 0) return std::nullopt;
    // polkit identifies a unix-process subject by pid together with start time, so a later process
    // reusing the pid is not mistaken for this one.
    const auto stat = readFileBounded(options_.procRoot / std::to_string(who.pid) / "stat", 4096);
    const auto start = stat ? startTime(*stat) : std::nullopt;
    // A missing or unreadable stat file counts as the process having ended.
    if (!start) return std::string("the requesting process is gone");

    std::lock_guard g(lock_);
    if (!bus_) {
        auto opened = openBus(BusKind::system, options_.busAddress);
        if (!opened) return std::string("polkit cannot be asked (no system bus), so only root may change them");
        bus_ = std::move(*opened);
    }
    sd_bus_message* rawCall = nullptr;
    int r = sd_bus_message_new_method_call(bus_.get(), &rawCall, kAuthority, kAuthorityPath, kAuthorityInterface,
                                           "CheckAuthorization");
    const UniqueBusMessage call(rawCall);
    if (r >= 0) r = appendSubject(call.get(), static_cast<uint32_t>(who.pid), *start, static_cast<int32_t>(who.uid));
    if (r >= 0) r = sd_bus_message_append(call.get(), "s", std::string(actionId).c_str());
    // An empty details dictionary (zero entries).
    if (r >= 0) r = sd_bus_message_append(call.get(), "a{ss}", 0);
    if (r >= 0) r = sd_bus_message_append(call.get(), "us", 0u, ""); // no user interaction; no cancellation id
    if (r < 0) return std::string("polkit cannot be asked, so only root may change them");
    sd_bus_message* rawReply = nullptr;
    BusError error;
    // Blocks for at most options_.timeoutMicroseconds.
    r = sd_bus_call(bus_.get(), call.get(), options_.timeoutMicroseconds, error.get(), &rawReply);
    const UniqueBusMessage reply(rawReply);
    if (r < 0) {
        const bool absent = sd_bus_error_has_names(error.get(), SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
        const bool late = r == -ETIMEDOUT || sd_bus_error_has_name(error.get(), SD_BUS_ERROR_NO_REPLY);
        // A missing service or a time-out leaves the connection in use. Only other errors drop it,
        // so the next question opens a new one.
        if (!absent && !late) bus_.reset(); // made again next time
        if (absent) return std::string("polkit is not running, so only root may change them");
        if (late) return std::string("polkit did not answer in time, so only root may change them");
        return "polkit refused the question (" + error.text(r) + "), so only root may change them";
    }
    int authorized = 0, challenge = 0;
    // The reply is (is_authorized, is_challenge, details); details are not read.
    r = sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}");
    if (r >= 0) r = sd_bus_message_read(reply.get(), "bb", &authorized, &challenge);
    if (r < 0) return std::string("polkit gave an answer we cannot read, so only root may change them");
    if (authorized) return std::nullopt;
    // Not authorized, but polkit would allow it after authentication, which is not offered here
    // because interaction was turned off.
    if (challenge) return std::string("an administrator's authentication is needed (run it as root, e.g. with sudo)");
    return std::string("only root and the user of the active local session may change them");
}

std::optional<uid_t> PolkitChangeAuthorizer::consoleUser()
{
    uid_t uid = 0;
    // Fails when seat0 has no active session, giving absent.
    if (sd_seat_get_active("seat0", nullptr, &uid) < 0) return std::nullopt;
    return uid;
}

} // namespace tarvona
