/*
 * Table-driven tests pin down the text parsers for procfs-style process files (stat, cmdline, io,
 * status and single-counter files), DRM fdinfo, cgroup membership, systemd application unit names
 * and desktop entries. Each case feeds a literal string to one free function and compares the
 * whole result, with std::nullopt meaning the parser must reject the input. The tests share no
 * state. The only link between calls is isKernelThread, which is checked on the Stat that
 * parseStat returns for two of the table's cases.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Processes/ProcfsText.h"

using namespace tarvona;
using namespace tarvona::procfs;

namespace {

// Fields after the parent pid. The expected flags, the two time counters and starttime (4194560,
// 700, 300, 4242) are read from positions in this tail, so editing it changes every case that
// appends it.
const std::string kStatTail = " 1 1 0 -1 4194560 100 0 0 0 700 300 0 0 20 0 1 0 4242 1000000 100\n";

TEST(ProcfsText, StatFields)
{
    struct Case {
        std::string text;
        // nullopt means the whole text is rejected, never partly parsed.
        std::optional<Stat> want;
    } cases[] = {
        {"812 (Web Content) S 77" + kStatTail, Stat{812, "Web Content", 77, 4194560, 700, 300, 4242}},
        // A name holding ") " and parentheses ends at the last ')'.
        {"9 (a) b (c)) R 2" + kStatTail, Stat{9, "a) b (c)", 2, 4194560, 700, 300, 4242}},
        {"10 () S 1" + kStatTail, Stat{10, "", 1, 4194560, 700, 300, 4242}},
        {"33 (kworker/0:1-events) I 2 0 0 0 -1 69238880 0 0 0 0 0 12 0 0 20 0 1 0 17 0 0\n",
         Stat{33, "kworker/0:1-events", 2, 69238880, 0, 12, 17}},
        // Truncated before starttime, garbage in a counter, no name.
        {"812 (x) S 77 1 1 0 -1 4194560 100 0 0 0 700 300", std::nullopt},
        {"812 (x) S 77 1 1 0 -1 4194560 100 0 0 0 7x0 300 0 0 20 0 1 0 4242", std::nullopt},
        {"812 x S 77" + kStatTail, std::nullopt},
        {"", std::nullopt},
    };
    // The streamed text names the failing case.
    for (const auto& c : cases) EXPECT_EQ(parseStat(c.text), c.want) << c.text;
    // cases[3] is the kworker line and cases[0] the Web Content line; dereferencing relies on both
    // parsing, which the loop above checks.
    EXPECT_TRUE(isKernelThread(*parseStat(cases[3].text)));
    EXPECT_FALSE(isKernelThread(*parseStat(cases[0].text)));
}

TEST(ProcfsText, CommandName)
{
    // Inputs with NUL separators are built with explicit lengths, since a plain literal would stop
    // at the first NUL. The result is the last path part of the first argument only, so a second
    // argument is ignored, and /usr/bin/ with its empty last part gives nullopt.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {std::string("line_io_tools/backend\0--uid\0" "0\0", 30), "backend"},
        {std::string("/usr/bin/python3\0/usr/bin/update-notifier\0", 42), "python3"},
        {"bash", "bash"},
        {std::string("/usr/bin/\0x\0", 12), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parseCommandName(text), want) << text;
}

TEST(ProcfsText, CounterFiles)
{
    // Both read_bytes and write_bytes are required, other keys are skipped, and a negative value
    // rejects the file.
    EXPECT_EQ(parseIO("rchar: 5\nread_bytes: 4096\nwrite_bytes: 8192\ncancelled_write_bytes: 0\n"), (IO{4096, 8192}));
    EXPECT_EQ(parseIO("rchar: 5\nread_bytes: 4096\n"), std::nullopt);
    EXPECT_EQ(parseIO("read_bytes: -1\nwrite_bytes: 2\n"), std::nullopt);
    // Only the exact voluntary_ctxt_switches key counts; the nonvoluntary line never matches it,
    // and a key cut short yields nullopt.
    EXPECT_EQ(parseVoluntarySwitches("Name:\tx\nvoluntary_ctxt_switches:\t1234\nnonvoluntary_ctxt_switches:\t9\n"), 1234u);
    EXPECT_EQ(parseVoluntarySwitches("Name:\tx\nnonvoluntary_ctxt_switches:\t9\n"), std::nullopt);
    EXPECT_EQ(parseVoluntarySwitches("voluntary_ctxt_swi"), std::nullopt);
    // Surrounding whitespace is allowed, but trailing non-digit text, as in "15 J", rejects the
    // counter.
    EXPECT_EQ(parseCounter(" 1500000000\n"), 1500000000u);
    EXPECT_EQ(parseCounter("15 J"), std::nullopt);
}

TEST(ProcfsText, DrmFdinfo)
{
    // The key joins drm-driver, drm-pdev and drm-client-id with '|', and the busy time sums
    // drm-engine-* values given in ns (30000000 + 5); capacity and cycles keys add nothing.
    struct Case {
        std::string text;
        std::optional<DrmClient> want;
    } cases[] = {
        {"pos:\t0\ndrm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\ndrm-engine-render:\t30000000 ns\n"
         "drm-engine-copy:\t5 ns\ndrm-engine-capacity-video:\t2\ndrm-cycles-render:\t99\n",
         DrmClient{"i915|0000:00:02.0|7", 30000005}},
        // No client id: counted on its own; a value in another unit or garbage adds nothing.
        {"drm-driver:\tamdgpu\ndrm-engine-gfx:\t100 ns\ndrm-engine-compute:\t7 us\ndrm-engine-dec:\tlots ns\n",
         DrmClient{std::nullopt, 100}},
        {"drm-driver:\tmsm\ndrm-client-id:\tx1\ndrm-engine-gpu:\t18446744073709551615 ns\ndrm-engine-gpu2:\t9 ns\n",
         DrmClient{std::nullopt, UINT64_MAX}},
        // Not a DRM descriptor at all.
        {"pos:\t0\nflags:\t0100002\nmnt_id:\t26\n", std::nullopt},
        {"\x01\x02garbage", std::nullopt},
    };
    // A non-numeric client id leaves the key empty, adding 9 ns to UINT64_MAX saturates instead of
    // wrapping, and text with no drm- keys is not a DRM client.
    for (const auto& c : cases) EXPECT_EQ(parseDrmFdinfo(c.text), c.want) << c.text;
}

TEST(ProcfsText, ApplicationUnit)
{
    const std::string app = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal-4711.scope";
    // The first value is the cgroup path up to and including the app unit; the second is the unit
    // name.
    EXPECT_EQ(parseAppScope("0::" + app + "\n"), (AppScope{app, "app-gnome-org.gnome.Terminal-4711.scope"}));
    // cgroup v1 lists; a deeper cgroup inside the unit keys on the unit.
    EXPECT_EQ(parseAppScope("4:memory:/x\n1:name=systemd:" + app + "/tab-3\n"), (AppScope{app, "app-gnome-org.gnome.Terminal-4711.scope"}));
    // A session scope is not an application unit.
    EXPECT_EQ(parseAppScope("0::/user.slice/user-1000.slice/session-2.scope\n"), std::nullopt);
    // An app- name with a .mount suffix is rejected too.
    EXPECT_EQ(parseAppScope("0::/system.slice/app-x.mount\n"), std::nullopt);
    EXPECT_EQ(parseAppScope("garbage"), std::nullopt);

    struct Case {
        std::string unit;
        // The app- prefix and the instance part (-4711.scope, @a1b2.service) are dropped. Then the
        // candidates come in order: the name after its first unescaped dash, the whole name, then
        // the text after each later dash. An escaped \x2d never splits, so gnome-google\x2dchrome
        // yields no bare chrome.
        std::vector<std::string> want;
    } cases[] = {
        {"app-gnome-org.gnome.Terminal-4711.scope", {"org.gnome.Terminal", "gnome-org.gnome.Terminal"}},
        {"app-org.kde.konsole-12.scope", {"org.kde.konsole"}},
        {"app-flatpak-org.mozilla.firefox@a1b2.service", {"org.mozilla.firefox", "flatpak-org.mozilla.firefox"}},
        {"app-gnome-google\\x2dchrome-99.scope", {"google-chrome", "gnome-google\\x2dchrome"}},
        {"app-kde-google-chrome-99.scope", {"google-chrome", "kde-google-chrome", "chrome"}},
        {"app-4711.scope", {}},
        {"session-2.scope", {}},
    };
    // Only the first \x2d in each expected string is replaced, which is enough for these cases.
    for (auto& c : cases) {
        // The candidates come out unescaped.
        for (auto& w : c.want)
            if (auto i = w.find("\\x2d"); i != std::string::npos) w.replace(i, 4, "-");
        EXPECT_EQ(desktopIdCandidates(c.unit), c.want) << c.unit;
    }
}

TEST(ProcfsText, DesktopEntry)
{
    // Only keys of the [Desktop Entry] group count. The comment line, the localized Name[de] and
    // the action group's keys are skipped, spaces around '=' are trimmed and \s becomes a space.
    EXPECT_EQ(parseDesktopEntry("# c\n[Desktop Entry]\nType=Application\nName[de]=Notizen\nName = Notes\\sPlus\nIcon=org.example.Notes\n"
                                "[Desktop Action new]\nName=New Note\nIcon=other\n"),
              (DesktopEntry{"Notes Plus", "org.example.Notes"}));
    // The group may follow other groups.
    EXPECT_EQ(parseDesktopEntry("[Desktop Action x]\nName=Wrong\n[Desktop Entry]\nName=Right\n"), (DesktopEntry{"Right", std::nullopt}));
    // Name is required; an Icon alone is not enough.
    EXPECT_EQ(parseDesktopEntry("[Desktop Entry]\nIcon=x\n"), std::nullopt);
    // Keys outside any group are ignored.
    EXPECT_EQ(parseDesktopEntry("Name=No group\n"), std::nullopt);
}

} // namespace
