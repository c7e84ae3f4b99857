// Which processes quit-app may signal, read from procfs texts, and which processes an app name
// stands for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "live/QuitRules.h"

using namespace tarvona::live;
using ::testing::HasSubstr;

namespace {

// Builds facts for one process with the given pid and the three ids as given; the name is always
// "p".
ProcessFacts process(int32_t pid, uint32_t uid, uint32_t euid, uint32_t suid)
{
    ProcessFacts p;
    p.pid = pid;
    p.name = "p";
    p.uid = uid;
    p.euid = euid;
    p.suid = suid;
    return p;
}

} // namespace

TEST(QuitRules, OnlyTheCallersOwnOrdinaryProcesses)
{
    // In the "caller itself" case pid 4000 is refused, and 4000 is the second value of `user`.
    const Caller user{1000, 4000, 1000};
    const Caller root{0, 4000, 1000};
    const Caller mac{501, 0, 500};
    ProcessFacts kthread = process(2, 0, 0, 0);
    kthread.kernelThread = true;
    ProcessFacts unknown = process(5000, 1000, 1000, 1000);
    // All three ids are cleared, so the owner cannot be determined.
    unknown.uid = unknown.euid = unknown.suid = std::nullopt;
    struct Case {
        const char* what;
        ProcessFacts p;
        Caller caller;
        const char* refusal; // nullptr: may be quit
    };
    // Only the first three cases may be quit. A process whose `uid` is 1000 but whose `euid` and
    // `suid` are 0 is refused as user id 0, and a root caller is still refused pid 1.
    const Case cases[] = {
        {"own process", process(5000, 1000, 1000, 1000), user, nullptr},
        {"own process of root", process(5000, 0, 0, 0), root, nullptr},
        {"own process on the virtual Mac", process(410, 501, 501, 501), mac, nullptr},
        {"another user's", process(5000, 1001, 1001, 1001), user, "another user's process (user id 1001)"},
        {"system uid", process(5000, 108, 108, 108), user, "a system process (user id 108)"},
        {"root's, asked by a user", process(5000, 0, 0, 0), user, "a system process (user id 0)"},
        {"setuid root started by the user", process(5000, 1000, 0, 0), user, "a system process (user id 0)"},
        {"system uid on the virtual Mac", process(88, 88, 88, 88), mac, "a system process (user id 88)"},
        {"pid 1 even as root", process(1, 0, 0, 0), root, "pid 1"},
        {"kernel thread", kthread, root, "a kernel thread"},
        {"the caller itself", process(4000, 1000, 1000, 1000), user, "tarvona itself"},
        {"owner unknown", unknown, user, "its owner cannot be told"},
        {"no pid", process(0, 1000, 1000, 1000), user, "not a process id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto why = quitRefusal(c.p, c.caller);
        // The streamed `*why` is evaluated only when the expectation fails, which is only when
        // `why` holds a value.
        if (!c.refusal) EXPECT_FALSE(why) << *why;
        else {
            // ASSERT stops the case here, so `*why` is never dereferenced when it is empty.
            ASSERT_TRUE(why);
            EXPECT_THAT(*why, HasSubstr(c.refusal));
        }
    }
}

TEST(QuitRules, FactsFromStatAndStatusTexts)
{
    const std::string status = "Name:\tcat\nState:\tS (sleeping)\nPid:\t4242\nPPid:\t1\nUid:\t1000\t1000\t1000\t1000\nGid:\t100\n";
    // The name contains spaces and parentheses, yet it must come back whole as "my (odd) name".
    // The 22nd field, 123456, is the start time; the flags field, 4194560 (0x400100), lacks
    // 0x00200000, so this is not a kernel thread.
    const std::string stat =
        "4242 (my (odd) name) S 1 4242 4242 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 1 0 123456 1000000 100 18446744073709551615";
    auto f = processFacts(stat, status);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->pid, 4242);
    EXPECT_EQ(f->name, "my (odd) name");
    EXPECT_EQ(f->startTime, 123456u);
    EXPECT_FALSE(f->kernelThread);
    EXPECT_EQ(f->uid, 1000u);

    // kthreadd's children carry PF_KTHREAD (0x00200000) in the flags.
    auto k = processFacts("57 (kworker/0:1) I 2 0 0 0 -1 69238880 0 0 0 0 0 9 0 0 20 0 1 0 40 0 0 18446744073709551615",
                          "Name:\tkworker\nUid:\t0\t0\t0\t0\n");
    ASSERT_TRUE(k);
    // The flags field here, 69238880, is 0x04208060, which includes the 0x00200000 bit.
    EXPECT_TRUE(k->kernelThread);

    // A Uid line that does not parse leaves `uid` empty but still yields facts, while an
    // unreadable stat text yields none at all.
    auto noUid = processFacts(stat, "Name:\tcat\nUid:\t1000\tx\n");
    ASSERT_TRUE(noUid);
    EXPECT_FALSE(noUid->uid);
    EXPECT_FALSE(processFacts("garbage", status));
}

TEST(QuitRules, AnAppIsItsBundleOrNameWithItsUnitsProcesses)
{
    // `unitKey` is set to "/user.slice/" plus the unit, and only when a unit is given.
    auto p = [](int32_t pid, uint64_t start, std::string name, std::optional<std::string> path, std::optional<std::string> unit) {
        ProcessFacts f;
        f.pid = pid;
        f.startTime = start;
        f.name = std::move(name);
        f.path = std::move(path);
        if (unit) {
            f.unitKey = "/user.slice/" + *unit;
            f.unit = unit;
        }
        return f;
    };
    // The Editor helper shares Editor's scope, the two firefox processes share one scope, and the
    // two bash processes have no unit.
    const std::vector<ProcessFacts> all = {
        p(410, 10, "Editor", "/Applications/Editor.app/Contents/MacOS/Editor", "app-com.example.Editor-410.scope"),
        p(412, 11, "Editor Helper (", "/Applications/Editor.app/Contents/Frameworks/H.app/Contents/MacOS/H",
          "app-com.example.Editor-410.scope"),
        p(500, 20, "firefox", "/usr/lib/firefox/firefox", "app-gnome-firefox-500.scope"),
        p(505, 21, "Isolated Web Co", "/usr/lib/firefox/firefox", "app-gnome-firefox-500.scope"),
        p(600, 5, "bash", "/usr/bin/bash", std::nullopt),
        p(601, 6, "bash", "/usr/bin/bash", std::nullopt),
    };
    // Only the firefox scope has a desktop name; Editor's scope gets none.
    const UnitName names = [](const std::string& unit) -> std::optional<std::string> {
        if (unit == "app-gnome-firefox-500.scope") return "Firefox";
        return std::nullopt;
    };
    const auto pids = [&](std::string_view name) {
        std::vector<int32_t> out;
        for (const auto& f : appProcesses(all, name, names)) out.push_back(f.pid);
        return out;
    };
    // Editor's helper comes in through the shared scope, even though its own name differs.
    EXPECT_EQ(pids("Editor"), (std::vector<int32_t>{410, 412}));
    EXPECT_EQ(pids("Firefox"), (std::vector<int32_t>{500, 505}));
    // Once the unit has a name, that name selects the app and the process name "firefox" selects
    // nothing.
    EXPECT_EQ(pids("firefox"), std::vector<int32_t>{}) << "the desktop entry names the app";
    // Processes without a unit are matched by name, so both bash processes count.
    EXPECT_EQ(pids("bash"), (std::vector<int32_t>{600, 601}));
    EXPECT_EQ(pids("Editor Helper ("), std::vector<int32_t>{});
}
