// `tarvona` as a whole process on a Linux folder layout with no battery: argument checks that
// refuse before anything is read or written, a damaged or foreign history set aside, exports
// written whole or not at all, and pages without colour when not on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "BatteryCore/Storage/SQLiteFile.h"
#include "support/TempFolder.h"
#include "apps/tarvona-views/HistoryFixture.h"
#include "apps/tarvona-views/Spawn.h"

using namespace tarvona;
using tarvona::testing::TempFolder;
using ::testing::HasSubstr;

namespace {

// A throwaway home for one run of the program: every location it is pointed at through the
// environment lies inside `folder`, and `data` is not created by the test, so a test can tell
// whether a command made it.
struct Machine {
    TempFolder folder;
    std::filesystem::path data = folder / "data";
    // The history file as the program should find it under XDG_DATA_HOME; tests seed or inspect
    // this path directly.
    std::filesystem::path history = data / "tarvona/history.sqlite";

    // Runs the built tarvona with this environment and captures its output through output.txt;
    // TZ=UTC keeps times stable, and passing false leaves out XDG_DATA_HOME so the program must
    // fall back on HOME.
    tarvona::testing::Spawned run(const std::vector<std::string>& args, bool xdgDataHome = true)
    {
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                                        "TARVONA_LINUX_ROOT=" + (folder / "root").string(), "HOME=" + folder.path().string(),
                                        "LANG=C.UTF-8", "TZ=UTC", "PATH=/usr/bin:/bin"};
        if (xdgDataHome) env.push_back("XDG_DATA_HOME=" + data.string());
        return tarvona::testing::spawnProgram(std::string(TARVONA_BIN_DIR) + "/tarvona", args, env, folder / "output.txt");
    }
    // Sorted names of the entries in `dir`; a missing or unreadable folder gives an empty list,
    // because the error_code form of the iterator reports instead of throwing.
    std::vector<std::string> files(const std::filesystem::path& dir)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST(Program, RefusesBadArgumentsAndWritesNothing)
{
    Machine m;
    std::filesystem::create_directories(m.folder / "locked");
    // A folder its owner may list and enter but not write into, used for the "cannot write into"
    // case below.
    std::filesystem::permissions(m.folder / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case { std::vector<std::string> args; const char* message; };
    // Each case must exit with status 2, print its message, and leave behind neither the history
    // folder nor the "missing" folder, showing the refusal came before anything was created.
    const Case cases[] = {
        {{"export", "everything"}, "unknown export \"everything\": choose samples, hours or apps"},
        {{"export", "samples", "--since", "yesterday"}, "is not a date"},
        {{"export", "samples", "--since", "2025-02-30"}, "is not a date"},
        {{"export", "apps", "--out", (m.folder / "missing/apps.csv").string()}, "no folder"},
        {{"report", "--days", "0"}, "--days"},
        {{"report", "--html", (m.folder / "missing/report.html").string()}, "no folder"},
        {{"app", ""}, "the app's name is empty"},
        {{"predict", "--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        // The trace reads c.args[1], so every case needs at least two arguments.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        auto r = m.run(c.args);
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.message));
        EXPECT_FALSE(std::filesystem::exists(m.data)) << "a refused command created the history folder";
        EXPECT_FALSE(std::filesystem::exists(m.folder / "missing"));
    }
    if (::geteuid() != 0) {   // root writes through the permissions
        auto r = m.run({"export", "hours", "--out", (m.folder / "locked/hours.csv").string()});
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_THAT(r.output, HasSubstr("cannot write into"));
        // Not even a leftover temporary file may remain in the locked folder.
        EXPECT_TRUE(m.files(m.folder / "locked").empty());
    }
}

TEST(Program, OutputGoesOnlyToARegularFileOrANewPath)
{
    // What lies at the output path, made by the test; each must be left exactly as it was.
    Machine m;
    // Four kinds of thing at an output path: a regular file with known content, a symbolic link to
    // it, a FIFO and an empty folder.
    const auto kept = m.folder / "kept.csv";
    std::ofstream(kept) << "someone's file\n";
    std::filesystem::create_symlink(kept, m.folder / "link.csv");
    ASSERT_EQ(::mkfifo((m.folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(m.folder / "folder");
    struct Case { const char* option; std::string path; const char* message; };
    const Case cases[] = {
        {"--out", (m.folder / "link.csv").string(), "is a symbolic link"},
        {"--out", (m.folder / "fifo").string(), "is a FIFO"},
        {"--out", (m.folder / "folder").string(), "is a folder"},
        {"--out", "", "the output file name is empty"},
        {"--html", (m.folder / "link.csv").string(), "is a symbolic link"},
        {"--html", (m.folder / "fifo").string(), "is a FIFO"},
        {"--html", "", "the output file name is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        // --html cases go through `report` and the rest through `export apps`; only --out is tried
        // on the folder.
        const bool html = std::string_view(c.option) == "--html";
        auto r = html ? m.run({"report", "--html", c.path}) : m.run({"export", "apps", "--out", c.path});
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.message));
    }
    // After every refusal: the link is still a link, the FIFO still a FIFO, the folder still
    // empty, and the linked file unchanged, so nothing was written through the symlink.
    EXPECT_TRUE(std::filesystem::is_symlink(m.folder / "link.csv"));
    EXPECT_EQ(std::filesystem::status(m.folder / "fifo").type(), std::filesystem::file_type::fifo);
    EXPECT_TRUE(std::filesystem::is_empty(m.folder / "folder"));
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's file\n");

    // A regular file is replaced whole; "-" is standard output.
    auto written = m.run({"export", "apps", "--out", kept.string()});
    // The same regular file now holds a CSV beginning with its header, replacing the earlier
    // content.
    EXPECT_EQ(written.exitStatus, 0) << written.output;
    std::ifstream again(kept);
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(again), {}), ::testing::StartsWith("app,"));
    // "-" prints the CSV to standard output rather than making a file named "-".
    auto printed = m.run({"export", "apps", "--out", "-"});
    EXPECT_EQ(printed.exitStatus, 0) << printed.output;
    EXPECT_THAT(printed.output, HasSubstr("app,"));
}

TEST(Program, DamagedOrForeignHistoryIsSetAsideNeverOverwritten)
{
    struct Case { const char* name; bool sqlite; const char* said; };
    // Two unreadable histories: 4096 bytes that are no SQLite file, and a valid SQLite file whose
    // only table belongs to someone else.
    for (const Case& c : {Case{"garbage", false, "is not a SQLite database"}, Case{"foreign", true, "belongs to another program"}}) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::filesystem::create_directories(m.history.parent_path());
        if (c.sqlite) tarvona::testing::SQLiteFile(m.history).exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');");
        else std::ofstream(m.history) << std::string(4096, '\x7f');
        std::ifstream before(m.history, std::ios::binary);
        // The exact bytes, compared later with the copy set aside to show it was moved unchanged.
        const std::string bytes{std::istreambuf_iterator<char>(before), std::istreambuf_iterator<char>()};

        auto r = m.run({"report"});
        // Status 4 marks a history set aside, as against 2 for refused arguments and 3 for a
        // missing daemon in the other tests.
        EXPECT_EQ(r.exitStatus, 4) << r.output;
        EXPECT_THAT(r.output, HasSubstr(c.said));
        EXPECT_THAT(r.output, HasSubstr("moved aside to "));
        const auto names = m.files(m.history.parent_path());
        // Only one entry remains in the folder: the original name is gone and no fresh history was
        // created beside the one set aside.
        ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
        EXPECT_THAT(names[0], ::testing::StartsWith("history.sqlite.unreadable-"));
        std::ifstream aside(m.history.parent_path() / names[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), std::istreambuf_iterator<char>()), bytes);

        // The next view finds no history, and says so.
        auto next = m.run({"report"});
        // Status 0 now: with the file gone, the view treats it as no history rather than as
        // damage.
        EXPECT_EQ(next.exitStatus, 0);
        EXPECT_THAT(next.output, HasSubstr("No history yet"));
        EXPECT_FALSE(std::filesystem::exists(m.history));
    }
}

TEST(Program, HomeFromTheEnvironmentHoldsTheHistory)
{
    // Without XDG_DATA_HOME the history lies under $HOME, whatever the user database says.
    Machine m;
    const auto history = m.folder / ".local/share/tarvona/history.sqlite";
    std::filesystem::create_directories(history.parent_path());
    std::ofstream(history) << std::string(4096, '\x7f');
    // Passing false leaves XDG_DATA_HOME out, so only HOME, the Machine's folder, can lead the
    // program to this file.
    auto r = m.run({"report"}, false);
    EXPECT_EQ(r.exitStatus, 4) << r.output;
    // The message names the full path under HOME, showing which file the program opened.
    EXPECT_THAT(r.output, HasSubstr(history.string()));
    EXPECT_FALSE(std::filesystem::exists(history)) << "the damaged history was not set aside";
}

TEST(Program, ViewsAndExportsOverAHistory)
{
    Machine m;
    {
        std::filesystem::create_directories(m.history.parent_path());
        auto store = HistoryStore::open(m.history);
        ASSERT_TRUE(store);
        // The real clock rounded down to a whole hour, e.g. 10:37:12 becomes 10:00:00, so the
        // fixture ends at an hour boundary near the time the program runs.
        const Date now = Date::fromUnix(std::floor(Date::now().sinceUnix() / 3600) * 3600);
        // Three days with rawDays also 3: the roll-up needs t - first above 3 × 86400, which never
        // holds before the end minute, so every minute stays raw.
        tarvona::testing::writeHistory(*store, {now, 3, 3, 6, 3});
    }
    auto report = m.run({"report"});
    EXPECT_EQ(report.exitStatus, 0) << report.output;
    EXPECT_THAT(report.output, HasSubstr("Drain on battery by weekday and hour"));
    EXPECT_EQ(report.output.find("\x1b["), std::string::npos) << "colour on a pipe";

    auto json = m.run({"report", "--json"});
    EXPECT_EQ(json.exitStatus, 0);
    // rfind with position 0 tests a prefix: the JSON must begin with this exact key and value.
    EXPECT_EQ(json.output.rfind("{\"history\":true,", 0), 0u) << json.output.substr(0, 80);

    auto apps = m.run({"export", "apps", "--since", "7d"});
    EXPECT_EQ(apps.exitStatus, 0);
    EXPECT_EQ(apps.output.rfind("app,energy_wh,cpu_seconds,wakeups\n", 0), 0u) << apps.output;
    // A line beginning with Safari, the first app in the fixture's pool, shows the apps' rows
    // reached the export.
    EXPECT_THAT(apps.output, HasSubstr("\nSafari,"));

    const auto out = m.folder / "hours.csv";
    auto hours = m.run({"export", "hours", "--out", out.string()});
    EXPECT_EQ(hours.exitStatus, 0) << hours.output;
    std::ifstream in(out);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header, "hour,minutes_recorded,minutes_on_battery,minutes_charging,avg_percent,min_percent,max_percent,"
                      "battery_used_wh,avg_brightness");

    const auto page = m.folder / "report.html";
    auto html = m.run({"report", "--html", page.string()});
    EXPECT_EQ(html.exitStatus, 0) << html.output;
    // More than 10000 bytes, a check that a full page was written.
    EXPECT_TRUE(std::filesystem::file_size(page) > 10000);
}

TEST(Program, SaysWhatStartsTheDaemonAndTheRecorderWhenTheyAreMissing)
{
    Machine m;
    struct Case { std::vector<std::string> args; };
    // A read (status) and a change (set limit) both exit with 3 and print the command that enables
    // the daemon's socket.
    for (const Case& c : {Case{{"status"}}, Case{{"set", "limit", "80"}}}) {
        SCOPED_TRACE(c.args[0]);
        auto r = m.run(c.args);
        EXPECT_EQ(r.exitStatus, 3) << r.output;
        EXPECT_THAT(r.output, HasSubstr("the charge daemon is not running"));
        EXPECT_THAT(r.output, HasSubstr("sudo systemctl enable --now cellwarden.socket"));
    }
    {
        // A socket a stopped daemon left behind: nobody accepts, and it is said the same way.
        const auto socket = m.folder / "root/run/tarvona/org.tarvona.helper.sock";
        std::filesystem::create_directories(socket.parent_path());
        // Bound but never listened on, then closed: the socket file stays in place and connecting
        // to it is refused, as with a stopped daemon's leftover socket.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf bounds the copy to sun_path's size.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        auto r = m.run({"status"});
        EXPECT_EQ(r.exitStatus, 3) << r.output;
        EXPECT_THAT(r.output, HasSubstr("the charge daemon is not running"));
        EXPECT_THAT(r.output, HasSubstr("Connection refused"));
    }
    // Views with no history still succeed and give the command that starts the recorder; the JSON
    // view carries the same command in a field.
    auto page = m.run({"insights"});
    EXPECT_EQ(page.exitStatus, 0) << page.output;
    EXPECT_THAT(page.output, HasSubstr("No history yet"));
    EXPECT_THAT(page.output, HasSubstr("Start recording with: systemctl --user enable --now tarvona-record.service"));
    auto json = m.run({"today", "--json"});
    EXPECT_THAT(json.output, HasSubstr(R"("startRecording":"systemctl --user enable --now tarvona-record.service")"));
}
