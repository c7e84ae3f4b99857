// `tarvona record` as a process against a virtual Mac at 360x speed: two hours of the machine's
// time recorded in about twenty seconds, with an unplug-to-low-battery, a plug-in and a sleep on
// the way; then the history, the widget snapshot, the notifications the machine showed and the
// views' JSON are checked. A second recorder started meanwhile must refuse.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "BatteryCore/Storage/HistoryStore.h"
#include "BatteryCore/Storage/SQLiteFile.h"
#include "Foundation/Json.h"
#include "Platform/Folders.h"
#include "Platform/sim/SimNotifier.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "TarvonaShared/WidgetSnapshot.h"
#include "apps/tarvona-views/Spawn.h"
#include "command/ExitCodes.h"

namespace tarvona {
namespace {

using testing::spawnProgram;

// Runs the tarvona program as separate processes against a simulated machine whose clock runs
// faster than real time, then inspects what those runs left behind: the SQLite history, the widget
// snapshot, the simulated notifier's log and the JSON printed by the report and app views. Each
// test starts its own VirtualMacProcess and builds an environment holding only the machine's root,
// so every child reads and writes inside that root. Short runs go through spawnProgram, which
// waits for the exit. The first test instead drives a long-running recorder through Child and
// sends plug, sleep and wake requests to the machine while it runs. The eventually helper polls
// for files that may still be half-created.
const std::string kTarvona = TARVONA_BIN_DIR "/tarvona";

// A child process started without waiting; killed and reaped if the test gives up on it.
class Child {
public:
    // Builds argv with the binary path first and envp from the given strings alone, each ending in
    // a null pointer, so the child inherits none of the test's environment. posix_spawn takes
    // non-const char* arrays, hence the const_cast; the strings belong to args and env, which
    // outlive the call. If the spawn fails, pid_ is set to -1 and started() returns false.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::filesystem::path& out)
    {
        std::vector<char*> argv{const_cast<char*>(kTarvona.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Stdin is /dev/null, so a child that tries to read input gets end-of-file at once instead
        // of blocking the test.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The file actions run in the order they were added, so fd 1 is already the output file
        // when fd 2 is duplicated from it; stdout and stderr then interleave in one file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, kTarvona.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        // Only a child that wait() has not reaped is killed, and waitpid follows so that no zombie
        // stays behind; a recorder that hangs cannot outlive the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or absent when it did not end within `limit`.
    std::optional<int> wait(std::chrono::seconds limit)
    {
        // Polls with WNOHANG every 50 ms rather than blocking, so a child that never exits ends
        // the wait at `limit` instead of stalling the test run.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Clearing pid_ after reaping stops the destructor from signalling a pid the
                // system may already have given to another process.
                pid_ = -1;
                // A death by signal is mapped to 128 plus the signal number, as shells do; SIGKILL
                // (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }
    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A missing or unreadable file gives an empty string rather than an error, so polling callers and
// failure messages can use it before the file exists.
std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits until `condition` holds, for a minute at most (a history still being created may
// throw, which counts as not yet).
template <class Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (condition()) return true;
        } catch (const std::exception&) {
        }
        // With a 60 s deadline and a 50 ms pause between attempts, the condition is tried at most
        // about 1200 times.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(RecordProgram, TwoVirtualHoursIntoTheHistoryTheSnapshotAndTheNotifications)
{
    // Starting unplugged at 24 % with a 20 W load leaves the battery only a few percent above the
    // 20 % low-battery mark that the checks below wait for.
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac",
                                            {"--percent", "24", "--unplugged", "--load", "20", "--speed", "360"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    // TZ=UTC makes local days the same as ts / 86400, which the health_daily count below depends
    // on.
    const std::vector<std::string> env = {"TARVONA_VMAC_ROOT=" + root.string(), "TZ=UTC", "PATH=/usr/bin:/bin"};
    const Folders folders = Folders::virtualMac(root);

    // Taken before the recorder starts; the snapshot's update time is later compared against this
    // moment minus an hour.
    const Date started = Date::now();
    Child recorder({"record", "--for", "2h", "--end-now"}, env, root / "record.out");
    ASSERT_TRUE(recorder.started());

    // Once it says it is recording it holds its lock, and a second one must refuse.
    ASSERT_TRUE(eventually([&] { return readAll(root / "record.out").find("recording ") != std::string::npos; }))
        << readAll(root / "record.out");
    // The second recorder runs to completion while the first still holds its lock, so its exit
    // code and message can be checked directly.
    const auto second = spawnProgram(kTarvona, {"record", "--for", "1h"}, env, root / "second.out");
    EXPECT_EQ(second.exitStatus, exitcode::alreadyRunning) << second.output;
    EXPECT_NE(second.output.find("already running"), std::string::npos) << second.output;

    // It records as the slim recorder, which maps none of the views' drawing libraries.
    const std::string proc = "/proc/" + std::to_string(recorder.pid());
    // The same pid that was spawned as tarvona must now run an executable named tarvona-record, so
    // the program has replaced its own image. This reads /proc and so needs Linux.
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe").filename(), "tarvona-record");
    const std::string maps = readAll(proc + "/maps");
    // /proc/<pid>/maps lists every mapped file, so a plain substring search finds any loaded
    // library whose path contains the name.
    for (const char* library : {"libcairo", "libX11", "libpango"}) EXPECT_EQ(maps.find(library), std::string::npos) << library;

    // On battery at 20 W it goes below 20 %; once the history holds that and a quarter of an
    // hour on battery, it is plugged in, sleeps for a few machine minutes and wakes.
    const auto historyFile = HistoryStore::defaultURL(folders);
    // Opening the database while the recorder creates it may throw, which eventually counts as not
    // yet. The 15 on-battery rows stand for a quarter of an hour at one row per minute.
    ASSERT_TRUE(eventually([&] {
        if (!std::filesystem::exists(historyFile)) return false;
        testing::SQLiteFile db(historyFile);
        return db.integer("SELECT count(*) FROM samples WHERE external = 0 AND percent < 20") > 0 &&
               db.integer("SELECT count(*) FROM samples WHERE external = 0") >= 15;
    })) << readAll(root / "record.out");
    // At 360x, the 3 real seconds plugged in are about 18 machine minutes, and the 1 s asleep is
    // about 6 machine minutes; this sleep produces the single gap checked below.
    ASSERT_TRUE(machine->request({{"op", "plug"}}));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(machine->request({{"op", "sleep"}}));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(machine->request({{"op", "wake"}}));

    // The run should take about twenty real seconds; 90 s leaves room for a slow host before the
    // test gives up.
    const auto status = recorder.wait(std::chrono::seconds(90));
    ASSERT_TRUE(status) << "the recorder did not stop after its two hours\n" << readAll(root / "record.out");
    EXPECT_EQ(*status, 0) << readAll(root / "record.out");

    // The history: a row for every minute of the two hours but those slept through, the apps'
    // energy, the sleep, the day's health.
    {
        testing::SQLiteFile db(historyFile);
        // The span counts minutes from the first row to the last, inclusive. For example, rows
        // from t to t + 7140 give 7140 / 60 + 1 = 120. Rows may be fewer than the span because the
        // slept minutes are not written.
        const int64_t minutes = db.integer("SELECT count(*) FROM samples");
        const int64_t span = db.integer("SELECT (max(ts) - min(ts)) / 60 + 1 FROM samples");
        EXPECT_LE(minutes, 120);
        EXPECT_LE(span, 120);
        EXPECT_GE(span, 115);
        // One gap, and the sleep lies inside it: however loaded the machine, no minute it was
        // awake is missing and none it slept through is written.
        const std::string gaps = "SELECT prev, ts FROM (SELECT ts, lag(ts) OVER (ORDER BY ts) AS prev FROM samples) WHERE ts - prev > 60";
        // lag pairs each row with the previous one; a step of more than 60 s is a missing minute.
        // On failure, the message lists each gap as prev-ts.
        EXPECT_EQ(db.integer("SELECT count(*) FROM (" + gaps + ")"), 1) << db.text("SELECT group_concat(prev || '-' || ts, ' ') FROM (" + gaps + ")").value_or("");
        // A gap counts only if it fully encloses a sleep session (prev ≤ start and ts ≥ end).
        // "end" is quoted because END is an SQL keyword.
        EXPECT_EQ(db.integer("SELECT count(*) FROM (" + gaps + ") JOIN sleep_sessions ON prev <= start AND ts >= \"end\""), 1)
            << db.text("SELECT group_concat(start || '-' || \"end\", ' ') FROM sleep_sessions").value_or("");
        EXPECT_EQ(db.integer("SELECT count(*) FROM samples WHERE system_mw IS NULL"), 0);
        EXPECT_EQ(db.integer("SELECT count(*) FROM samples WHERE external = 0 AND percent < 20") > 0, true);
        // More than ten Browser rows with positive energy are expected over the two recorded
        // hours.
        EXPECT_GT(db.integer("SELECT count(*) FROM app_energy WHERE app = 'Browser' AND energy_mj > 0"), 10);
        EXPECT_EQ(db.integer("SELECT count(*) FROM sleep_sessions"), 1);
        EXPECT_EQ(db.integer("SELECT count(*) FROM sleep_sessions WHERE \"end\" > start"), 1);
        // One health point a day: two days when the two hours cross midnight (TZ=UTC).
        EXPECT_EQ(db.integer("SELECT count(*) FROM health_daily"), db.integer("SELECT count(DISTINCT ts / 86400) FROM samples"));
        // --end-now: the two hours end at the present.
        const double last = static_cast<double>(db.integer("SELECT max(ts) FROM samples"));
        // The last row must be within ten minutes of the real present, and not more than a minute
        // past it, since --end-now places the end of the two hours at now.
        EXPECT_NEAR(last, Date::now().sinceUnix(), 600);
        EXPECT_LT(last, Date::now().sinceUnix() + 60);
    }

    // The widget snapshot, written by the recorder at the end of its recording.
    const auto snapshot = WidgetSnapshot::load(WidgetSnapshot::fileURL(folders));
    ASSERT_TRUE(snapshot);
    EXPECT_GT(snapshot->updated, started - 3600);
    // The machine was plugged in before the recording ended, so the last mode written must not be
    // on battery.
    EXPECT_NE(snapshot->mode, WidgetSnapshot::Mode::onBattery);
    EXPECT_FALSE(snapshot->topApps.empty());
    ASSERT_TRUE(snapshot->history);
    EXPECT_GT(snapshot->history->size(), 50u);
    // This is an exact comparison, so the stored health must be exactly 0.9.
    EXPECT_EQ(snapshot->health, 0.9);

    // The notifications: the low battery, once.
    std::vector<json::Json> shown;
    // The notifier log holds one JSON object per line; value() is taken without a check, so every
    // line must parse.
    std::istringstream log(readAll(SimNotifier::logFile(root)));
    for (std::string line; std::getline(log, line);) shown.push_back(json::parse(line).value());
    ASSERT_FALSE(shown.empty());
    // Many below-20 % minutes were recorded, yet the low-battery notification must appear exactly
    // once.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const json::Json& n) { return n["id"] == "low"; }), 1);
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](const json::Json& n) {
        return n["title"].is_string() && n["body"].is_string() && n["at"].is_number();
    }));
    EXPECT_TRUE(std::filesystem::exists(folders.userProduct / "alert-state.json"));

    // The views read what was recorded.
    const auto report = spawnProgram(kTarvona, {"report", "--days", "1", "--json"}, env, root / "report.out");
    // The one-day report must read the history just written: Browser among the top apps and some
    // time on battery.
    ASSERT_EQ(report.exitStatus, 0) << report.output;
    const auto page = json::parse(report.output).value();
    EXPECT_EQ(page["history"], true);
    ASSERT_TRUE(page["topApps"].is_array());
    EXPECT_TRUE(std::any_of(page["topApps"].begin(), page["topApps"].end(), [](const json::Json& a) { return a["name"] == "Browser"; }));
    // 0.2 hours is 12 minutes, below the 15 on-battery minutes the test waited for before plugging
    // in.
    EXPECT_GT(page["batteryHoursPerDay"].get<double>(), 0.2);

    const auto app = spawnProgram(kTarvona, {"app", "Browser", "--json"}, env, root / "app.out");
    ASSERT_EQ(app.exitStatus, 0) << app.output;
    const auto detail = json::parse(app.output).value();
    // The app view must also find history for the app named on its command line.
    EXPECT_EQ(detail["history"], true);
    EXPECT_EQ(detail["app"], "Browser");
}

TEST(RecordProgram, ASpedUpMachineNeverRecordsAMinuteThatHasNotHappened)
{
    // At 600x, the 30 machine minutes below take 3 real seconds.
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "50", "--speed", "600"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    const std::vector<std::string> env = {"TARVONA_VMAC_ROOT=" + root.string(), "PATH=/usr/bin:/bin"};

    // Half an hour of the machine's time in three seconds: it ends at the present.
    const auto run = spawnProgram(kTarvona, {"record", "--for", "30m", "--quiet"}, env, root / "record.out");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    {
        testing::SQLiteFile db(HistoryStore::defaultURL(Folders::virtualMac(root)));
        // At least 25 of the 30 minutes must be written; this allows some minutes at the edges to
        // be missing.
        EXPECT_GE(db.integer("SELECT count(*) FROM samples"), 25);
        // Because a sped-up run with --for starts its clock one duration before now, neither the
        // samples nor the app energy may carry a time later than the real present.
        EXPECT_LE(static_cast<double>(db.integer("SELECT max(ts) FROM samples")), Date::now().sinceUnix());
        EXPECT_LE(static_cast<double>(db.integer("SELECT max(ts) FROM app_energy")), Date::now().sinceUnix());
    }

    // Without an end, a sped-up recording could only run ahead of the present: refused.
    const auto endless = spawnProgram(kTarvona, {"record", "--quiet"}, env, root / "endless.out");
    // An endless run on a sped-up machine is refused as a usage error, and the message names --for
    // as the way out.
    EXPECT_EQ(endless.exitStatus, exitcode::usage) << endless.output;
    EXPECT_NE(endless.output.find("--for"), std::string::npos) << endless.output;
}

TEST(RecordProgram, AHistoryFileThatIsNotOursIsKeptAsideAndANewOneStarted)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "50", "--speed", "600"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    const Folders folders = Folders::virtualMac(root);
    const auto historyFile = HistoryStore::defaultURL(folders);
    // A plain text file is placed where the history database belongs, so opening it as SQLite
    // fails.
    std::filesystem::create_directories(historyFile.parent_path());
    std::ofstream(historyFile) << "these are someone's notes, not a database\n";

    const auto run = spawnProgram(kTarvona, {"record", "--for", "5m", "--quiet"},
                                  {"TARVONA_VMAC_ROOT=" + root.string(), "PATH=/usr/bin:/bin"}, root / "record.out");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_NE(run.output.find("was not readable"), std::string::npos) << run.output;
    // Counts set-aside files by their name prefix; there must be exactly one, and its bytes must
    // be exactly the original text.
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(historyFile.parent_path()))
        if (entry.path().filename().string().starts_with("history.sqlite.unreadable-")) {
            ++aside;
            EXPECT_EQ(readAll(entry.path()), "these are someone's notes, not a database\n");
        }
    EXPECT_EQ(aside, 1);
    // A fresh history is then created in the usual place and receives at least 3 of the 5 recorded
    // minutes.
    testing::SQLiteFile db(historyFile);
    EXPECT_GE(db.integer("SELECT count(*) FROM samples"), 3);
}

TEST(RecordProgram, ALaterVersionsHistoryIsReadButNeverRecordedInto)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "50", "--speed", "600"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    const std::vector<std::string> env = {"TARVONA_VMAC_ROOT=" + root.string(), "TZ=UTC", "PATH=/usr/bin:/bin"};
    const auto historyFile = HistoryStore::defaultURL(Folders::virtualMac(root));
    // The start of the previous whole hour: floor(now / 3600) * 3600 - 3600; a present of 10:42:17
    // gives 09:00:00.
    const Date hourAgo = Date::fromUnix(std::floor(Date::now().sinceUnix() / 3600) * 3600 - 3600);
    {
        auto store = HistoryStore::open(historyFile);
        ASSERT_TRUE(store);
        // Ten one-minute rows going from 70 % down to 61 % at -6 W, so the report below has data
        // inside its one-day window.
        for (int i = 0; i < 10; ++i) {
            PowerSample s;
            s.time = hourAgo + 60.0 * i;
            s.percent = 70 - i;
            s.batteryWatts = -6;
            ASSERT_TRUE(store->insert(s));
        }
        const AppEnergy browser[] = {{hourAgo, "Browser", 120, 3, 0}};
        ASSERT_TRUE(store->insert(browser));
    }
    {
        testing::SQLiteFile db(historyFile);
        // Drops one table, adds another and raises user_version to 9, so the schema no longer
        // matches what the recorder writes.
        db.exec("DROP TABLE app_energy_hourly; CREATE TABLE charge_sessions (start INTEGER PRIMARY KEY); PRAGMA user_version = 9;");
    }
    // The raw bytes are kept so the checks below prove that neither the refused recording nor the
    // report changed the file at all.
    const std::string before = readAll(historyFile);

    const auto run = spawnProgram(kTarvona, {"record", "--for", "5m", "--quiet"}, env, root / "record.out");
    // The recorder refuses with the history exit code rather than writing into a schema it does
    // not know.
    EXPECT_EQ(run.exitStatus, exitcode::history) << run.output;
    EXPECT_NE(run.output.find("written by a later version"), std::string::npos) << run.output;
    EXPECT_EQ(readAll(historyFile), before);

    // The report may still read the newer file and finds the Browser row inserted above.
    const auto report = spawnProgram(kTarvona, {"report", "--days", "1", "--json"}, env, root / "report.out");
    ASSERT_EQ(report.exitStatus, 0) << report.output;
    const auto page = json::parse(report.output).value();
    EXPECT_EQ(page["history"], true);
    EXPECT_TRUE(std::any_of(page["topApps"].begin(), page["topApps"].end(), [](const json::Json& a) { return a["name"] == "Browser"; }))
        << report.output;
    EXPECT_EQ(readAll(historyFile), before);
}

TEST(RecordProgram, AnEarlierEditionsFolderBecomesTheDataFolderWithItsMinutes)
{
    auto machine = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "50", "--speed", "600"});
    ASSERT_TRUE(machine) << machine.error();
    const auto root = machine->root();
    const Folders folders = Folders::virtualMac(root);
    // The earlier edition's folder sits beside the product folder under userSupport, and its
    // history is made with the same HistoryStore.
    const auto earlier = folders.userSupport / "Quenlo";
    // The current whole minute, minus one day, so the ten old rows cannot overlap the minutes
    // recorded now.
    const Date yesterday = Date::fromUnix(std::floor(Date::now().sinceUnix() / 60) * 60 - 86400);
    {
        auto store = HistoryStore::open(earlier / "history.sqlite");
        ASSERT_TRUE(store);
        for (int i = 0; i < 10; ++i) {
            PowerSample s;
            s.time = yesterday + 60.0 * i;
            s.percent = 70 - i;
            ASSERT_TRUE(store->insert(s));
        }
    }
    // An extra file shows that the whole folder is moved, not only the database.
    std::ofstream(earlier / "notes.txt") << "from Quenlo\n";

    const auto run = spawnProgram(kTarvona, {"record", "--for", "5m", "--quiet"},
                                  {"TARVONA_VMAC_ROOT=" + root.string(), "PATH=/usr/bin:/bin"}, root / "record.out");
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_FALSE(std::filesystem::exists(earlier)) << "the earlier edition's folder was not moved";
    EXPECT_EQ(readAll(folders.userProduct / "notes.txt"), "from Quenlo\n");
    testing::SQLiteFile db(HistoryStore::defaultURL(folders));
    // Rows earlier than an hour after yesterday's start are exactly the ten old ones, so none were
    // lost or duplicated by the move.
    EXPECT_EQ(db.integer("SELECT count(*) FROM samples WHERE ts < " + std::to_string(static_cast<int64_t>(yesterday.sinceUnix()) + 3600)),
              10);
    // At least 13 rows in all means at least 3 new minutes went into the moved history rather than
    // into a new one.
    EXPECT_GE(db.integer("SELECT count(*) FROM samples"), 13) << "the new minutes were not added to the old history";
}

} // namespace
} // namespace tarvona
