/*
 * Runs the apps command either as a live full-screen view or as printed pages. Sampling wraps a
 * ProcessSampler that is primed when it is constructed, so each take() measures the time since the
 * previous call, in machine seconds. printed() sleeps one interval before each page and writes
 * text or JSON. live() sets up SignalIntake and Screen, whose destructors put the signal mask and
 * terminal back on every return. It then polls the signal descriptor and the keyboard until the
 * next sample is due.
 */
#include "live/AppsCommand.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "BatteryCore/Power/IOReportSampler.h"
#include "BatteryCore/Processes/ProcessSampler.h"
#include "ExitCodes.h"
#include "Foundation/FileDescriptor.h"
#include "live/AppsPage.h"
#include "views/ViewCommands.h"

namespace tarvona::live {

namespace {

using Clock = std::chrono::steady_clock;

// The machine's own seconds: a sped-up virtual Mac counts its processes' time faster than ours.
ProcessSampler::Clock machineClock(double speed)
{
    // CLOCK_BOOTTIME keeps counting through suspend. For example, at speed 2, one real second
    // advances the clock by 2e9 nanoseconds.
    return [speed] {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<int64_t>((static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec)) * speed);
    };
}

// Every process's stat kept open needs a descriptor each: the soft limit (1024, for select()'s
// sake) goes up to the hard one, as programs that need many descriptors are expected to do.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // The limit is raised only when it is below the hard limit, and a failure is ignored; sampling
    // then simply has fewer descriptors.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

ProcessSamplerOptions samplerOptions(const AppsMachine& m)
{
    ProcessSamplerOptions o;
    o.root = m.root;
    o.home = m.home;
    o.clock = machineClock(m.speed);
    o.keepOpen = true; // sampled every few seconds: a read per process instead of open, read, close
    return o;
}

struct Sampling {
    ProcessSampler sampler;
    Clock::time_point last;
    double speed;

    explicit Sampling(const AppsMachine& m)
        : sampler((raiseDescriptorLimit(), samplerOptions(m)), IOReportSampler::make({"Energy Model"})), speed(m.speed)
    {
        (void)sampler.next(); // primes: the first call measures nothing
        // Set after priming, so the first take() measures from the end of the priming read.
        last = Clock::now();
    }
    AppsSample take()
    {
        const auto now = Clock::now();
        AppsSample s;
        // The interval is in the machine's seconds. For example, 2 s of real time at speed 3 gives
        // 6.
        s.interval = std::chrono::duration<double>(now - last).count() * speed;
        last = now;
        s.apps = sampler.groupByApp(sampler.next());
        return s;
    }
};

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried. A zero return or any other error means the
        // output is gone.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void sleepFor(double seconds)
{
    // For example, 2.5 s becomes {2, 500000000}. nanosleep stores the time left in ts, so an
    // interrupted sleep resumes for only the rest.
    timespec ts{static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int printed(const AppsOptions& o, const AppsMachine& m)
{
    Sampling sampling(m);
    const views::Terminal terminal = views::Terminal::detect(1);
    // A count of 0 prints one page.
    const int pages = o.count > 0 ? o.count : 1;
    for (int i = 0; i < pages; ++i) {
        // The sleep comes first because Sampling has just primed, so even the first page covers
        // one full interval.
        sleepFor(o.interval);
        const views::Page page = appsPage(sampling.take(), terminal);
        // Text pages are separated by a blank line; each JSON page is one document on its own
        // line.
        const std::string out = o.json ? json::dump(page.json) + "\n" : (i > 0 ? "\n" : "") + page.text;
        if (!writeAll(1, out)) return exitcode::output;
    }
    return exitcode::ok;
}

// The descriptor and the signals it takes, given back on every way out.
class SignalIntake {
public:
    SignalIntake()
    {
        sigemptyset(&set_);
        // These signals are blocked so they queue for the signalfd instead of acting by default.
        // The caller's mask is saved in old_ for the destructor.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&set_, s);
        ::sigprocmask(SIG_BLOCK, &set_, &old_);
        fd_.reset(::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~SignalIntake()
    {
        fd_.reset();
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalIntake(const SignalIntake&) = delete;
    SignalIntake& operator=(const SignalIntake&) = delete;
    [[nodiscard]] int fd() const { return fd_.get(); }

private:
    sigset_t set_{}, old_{};
    UniqueFd fd_;
};

// The terminal in the live view's mode while the object lives.
class Screen {
public:
    Screen()
    {
        // Keys are read only when standard input is a terminal whose settings could be saved;
        // otherwise only signals end the view.
        keys_ = ::isatty(0) == 1 && ::tcgetattr(0, &saved_) == 0;
        if (keys_) {
            termios raw = saved_;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG); // Ctrl-C arrives as a key
            // With VMIN and VTIME at 0, a read returns at once with whatever bytes are waiting.
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(0, TCSANOW, &raw);
        }
        (void)writeAll(1, "\x1b[?1049h\x1b[?25l");
    }
    ~Screen()
    {
        (void)writeAll(1, "\x1b[?25h\x1b[?1049l");
        if (keys_) ::tcsetattr(0, TCSANOW, &saved_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    [[nodiscard]] bool keys() const { return keys_; }

    // Each frame homes the cursor and clears the screen before writing the page.
    static bool draw(const std::string& text) { return writeAll(1, "\x1b[H\x1b[2J" + text); }

private:
    termios saved_{};
    bool keys_ = false;
};

int rows()
{
    winsize ws{};
    // Falls back to 24 rows when output is not a terminal or reports no size.
    return ::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 ? ws.ws_row : 24;
}

int live(const AppsOptions& o, const AppsMachine& m)
{
    SignalIntake signals;
    Screen screen;
    Sampling sampling(m);
    const std::string footer = screen.keys() ? "q or Ctrl-C to quit" : "Ctrl-C to quit";
    std::optional<AppsSample> shown;
    const auto draw = [&] {
        const views::Terminal terminal = views::Terminal::detect(1);
        if (!shown) return Screen::draw(terminal.paint(views::Terminal::Style::bold, "Apps using power now") + "\n  Sampling…\n");
        // Title, header and the notes under the table stay on the screen.
        return Screen::draw(appsPage(*shown, terminal, {std::max(1, rows() - 7), footer}).text);
    };
    if (!draw()) return exitcode::output;
    int drawn = 0;
    // The first sample is due one interval after the "Sampling…" frame is drawn.
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (left <= 0) {
            shown = sampling.take();
            if (!draw()) return exitcode::output;
            // With a count set, the view ends with ok after that many sampled frames; with 0 it
            // runs until ended.
            if (o.count > 0 && ++drawn >= o.count) return exitcode::ok;
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
            if (due < Clock::now()) due = Clock::now(); // a slow sample does not pile up redraws
            continue;
        }
        // poll ignores a negative descriptor, so without keys only the signal descriptor is
        // watched.
        pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {screen.keys() ? 0 : -1, POLLIN, 0}};
        // The wait is capped at 60 s; a wait interrupted by a signal just goes round the loop
        // again.
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000))) < 0 && errno != EINTR) return exitcode::output;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // Drains every queued signal. SIGWINCH redraws at the new size. SIGINT ends with ok,
            // and any other ends with 128 plus its number, so SIGTERM (15) gives 143.
            while (::read(signals.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGWINCH) {
                    if (!draw()) return exitcode::output;
                    continue;
                }
                return info.ssi_signo == SIGINT ? exitcode::ok : 128 + static_cast<int>(info.ssi_signo);
            }
        }
        // A hangup or error on the keyboard ends the view, because the terminal has gone.
        if (fds[1].revents & (POLLHUP | POLLERR)) return exitcode::ok;
        if (fds[1].revents & POLLIN) {
            char keys[64];
            const ssize_t n = ::read(0, keys, sizeof keys);
            if (n == 0) return exitcode::ok;
            // With ISIG off, Ctrl-C and Ctrl-D arrive as the bytes 0x03 and 0x04, so they quit the
            // view just as q does.
            for (ssize_t i = 0; i < n; ++i)
                if (keys[i] == 'q' || keys[i] == 'Q' || keys[i] == 0x03 || keys[i] == 0x04) return exitcode::ok;
        }
    }
}

} // namespace

int runApps(const AppsOptions& options, const AppsMachine& machine)
{
    // The live view runs only on a terminal and only without --once and --json; any other case
    // prints pages.
    const bool liveView = !options.once && !options.json && ::isatty(1) == 1;
    return liveView ? live(options, machine) : printed(options, machine);
}

} // namespace tarvona::live
