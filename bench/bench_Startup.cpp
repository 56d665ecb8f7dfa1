// Start-up to the tray icon: Ambrel next to a minimal Qt tray application (minimal_tray), in the
// same run, measured the same way: each is started with tray_shown preloaded, which ends the
// process when its tray icon is shown, on the offscreen platform with a home of its own. Ambrel
// shows its icon before it loads the rest of itself, so it is also measured with tray_served,
// which clicks the shown icon and waits for its menu to open (or to be handed to the tray).
// A start that reaches neither within the limit is ended and reported.
//
// On a real X server with a tray panel, as a user meets them (run inside an X session,
//   tests/XSession/x-session -- build/bench/bench_Startup --benchmark_filter=BesideMinimal
// which starts a panel when none holds the tray): each program starts in a home of its own that a
// first start has settled (for Ambrel: its welcome guide done, its update check not due), with
// nothing preloaded. "menuAtDockingBesideMinimal" right-clicks the icon as soon as the panel has
// docked it and shows it, with the pointer on it, as a user does who waits for the icon, and times
// the start to the menu mapped on the screen; "menuSettledBesideMinimal" clicks once the icon's
// place has held for a moment more (a panel that grows with its icons moves a new one while it
// makes room), which a start still busy past its icon hides;
// "idleMemoryBesideMinimal" reads the resident memory once the docked program has used no
// processor time for a second. The two
// programs take turns in every iteration; the counters give the medians and Ambrel's ratio to the
// minimal program (the goals: the menu at most 1.2 times, the memory at most 1.3 times).

#include "Bounded.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/wait.h>

namespace {

// Starts `program` with a home of its own below `home` and `extra` in its environment; 0 when it
// could not be started.
pid_t spawnIn(const QString& program, const QString& home, const QList<QByteArray>& extra)
{
    QList<QByteArray> env{"HOME=" + QFile::encodeName(home),
                          "XDG_CONFIG_HOME=" + QFile::encodeName(home) + "/config",
                          "XDG_DATA_HOME=" + QFile::encodeName(home) + "/data",
                          "XDG_RUNTIME_DIR=" + QFile::encodeName(home) + "/run",
                          "XDG_CACHE_HOME=" + QFile::encodeName(home) + "/cache", "PATH=/usr/bin:/bin",
                          // Its version service is a closed loopback port: nothing leaves the machine.
                          "AMBREL_UPDATE_ENDPOINT=http://127.0.0.1:9/api/version"};
    env << extra;
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    QByteArray path = QFile::encodeName(program);
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : 0;
}

// Waits for the process to end, on its pidfd (so that the end is seen at once), within the limit.
bool endsWithinTheLimit(pid_t pid)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return false;
    pollfd watch{pidfd, POLLIN, 0};
    const bool ended = ::poll(&watch, 1, int(std::chrono::milliseconds(Bounded::limit).count())) == 1;
    ::close(pidfd);
    return ended;
}

double runOnce(const QString& program, const char* preload, const QString& home)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnIn(program, home, {"QT_QPA_PLATFORM=offscreen", "LD_PRELOAD=" + QByteArray(preload)});
    if (pid <= 0)
        return -1;
    const bool ended = endsWithinTheLimit(pid);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    const bool reaped = ::waitpid(pid, &status, 0) == pid;
    // Read once the process is reaped: a start that did not end within the limit was killed.
    const auto end = std::chrono::steady_clock::now();
    if (!reaped || !ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

void startup(benchmark::State& state, const char* program, const char* preload)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    runOnce(QString::fromLatin1(program), preload, home.path()); // the first start writes the settings
    for (auto _ : state) {
        const double seconds = runOnce(QString::fromLatin1(program), preload, home.path());
        if (seconds < 0) {
            state.SkipWithError("the program did not reach its tray icon (or its menu) within the limit");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// --- On a real X server with a tray panel ---

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A program started as a user starts it, in `home`, on the X server of this process; ended (asked
// first, then killed) and reaped when this goes.
class Started {
public:
    Started(const QString& program, const QString& home)
    {
        QList<QByteArray> env{"QT_QPA_PLATFORM=xcb"};
        for (const char* passed : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            if (const QByteArray value = qgetenv(passed); !value.isEmpty())
                env << QByteArray(passed) + '=' + value;
        m_start = Clock::now();
        m_pid = spawnIn(program, home, env);
    }
    ~Started()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        if (!endsWithinTheLimit(m_pid))
            ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return m_pid; }
    Clock::time_point start() const { return m_start; }
    bool running() const { return m_pid > 0 && ::kill(m_pid, 0) == 0 && !zombie(); }
    // Processor time used so far, in clock ticks.
    long long cpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
    }
    double residentMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return double(line.mid(6).trimmed().split(' ').value(0).toLongLong()) / 1024.0;
        return -1;
    }

private:
    bool zombie() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().split(')').value(1).trimmed().startsWith('Z');
    }

    pid_t m_pid = 0;
    Clock::time_point m_start;
};

// This process's view of the X server: the windows that appear, whose they are, and a pointer
// that clicks; with a tray panel that holds the tray (started here when none does).
class Screen {
public:
    Screen()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_root = DefaultRootWindow(m_display);
        m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(m_display));
        const Atom tray = XInternAtom(m_display, selection.constData(), False);
        XSelectInput(m_display, m_root, SubstructureNotifyMask);
        if (XGetSelectionOwner(m_display, tray) == None) {
            const char* argv[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                                  "--heighttype", "pixel", "--height", "32", nullptr};
            if (posix_spawnp(&m_panel, "trayer", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
                m_panel = 0;
            (void)Bounded::until([&] { return XGetSelectionOwner(m_display, tray) != None; }, [] { ::usleep(10000); });
        }
        m_ready = XGetSelectionOwner(m_display, tray) != None;
    }
    ~Screen()
    {
        if (m_panel > 0) {
            ::kill(m_panel, SIGTERM);
            int status = 0;
            ::waitpid(m_panel, &status, 0);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }
    // An X server with a tray to dock in.
    bool ready() const { return m_ready; }

    struct Reached {
        Clock::time_point docked;
        std::optional<Clock::time_point> menu;
    };
    // Waits for the program's icon to be docked and, with `click`, right-clicks it once its place
    // has held for `settled` and waits for its menu to be mapped; none when the icon did not dock
    // within the limit, no menu time when no menu came.
    std::optional<Reached> follow(const Started& program, bool click, std::chrono::milliseconds settled = {})
    {
        discardEvents();
        std::optional<Reached> reached;
        Window icon = None;
        bool clicked = false;
        // The icon's place on the screen as last seen, and when a configure of the icon or of
        // what holds it came last: a panel that grows with its icons places a new one in steps
        // (its own size asked for, the window manager's answer, the icons laid out again).
        std::optional<QRect> place;
        Clock::time_point moved{};
        const QDeadlineTimer deadline(Bounded::limit);
        while (!deadline.hasExpired() && program.running()) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                const Clock::time_point now = Clock::now();
                // Docked: a small window of the program's taken into the panel (a window manager
                // takes the program's ordinary windows into frames the same way).
                if (event.type == ReparentNotify && !reached && event.xreparent.parent != m_root
                    && pidOf(event.xreparent.window) == program.pid() && small(event.xreparent.window)) {
                    reached = Reached{now, std::nullopt};
                    icon = event.xreparent.window;
                    watchAncestors(icon);
                    moved = now;
                } else if (event.type == MapNotify && clicked && event.xmap.override_redirect
                           && pidOf(event.xmap.window) == program.pid()) {
                    reached->menu = now;
                    return reached;
                } else if (reached && (event.type == ConfigureNotify || event.type == ReparentNotify || event.type == MapNotify)) {
                    moved = now;
                }
            }
            if (reached && !click)
                return reached;
            if (reached && !clicked && viewable(icon)) {
                const std::optional<QRect> now = placeOf(icon);
                if (now != place) {
                    place = now;
                    moved = Clock::now();
                } else if (place && Clock::now() - moved >= settled && pointAt(icon, place->center())) {
                    clickAtPointer();
                    clicked = true;
                }
            }
            pollfd connection{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&connection, 1, 1);
        }
        return reached;
    }

private:
    void discardEvents()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
        }
    }
    pid_t pidOf(Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(m_display, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data)
                == Success
            && data && count == 1 && format == 32)
            pid = pid_t(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }
    bool small(Window window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.width <= 64 && attributes.height <= 64;
    }
    bool viewable(Window window)
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }
    // Told of every configure of the window and of each window that holds it, up to the root.
    void watchAncestors(Window window)
    {
        for (Window w = window; w != None && w != m_root;) {
            XSelectInput(m_display, w, StructureNotifyMask | SubstructureNotifyMask);
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, w, &root, &parent, &children, &count))
                break;
            if (children)
                XFree(children);
            w = parent;
        }
    }
    // The window's place on the screen; none once it is gone.
    std::optional<QRect> placeOf(Window window)
    {
        XWindowAttributes attributes{};
        int x = 0;
        int y = 0;
        Window child = None;
        if (!XGetWindowAttributes(m_display, window, &attributes)
            || !XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child))
            return std::nullopt;
        return QRect(x, y, attributes.width, attributes.height);
    }
    // Puts the pointer on `point` and tells whether the window under it is `window` (or one of
    // its own): what a click there lands on.
    bool pointAt(Window window, QPoint point)
    {
        XTestFakeMotionEvent(m_display, -1, point.x(), point.y(), CurrentTime);
        XSync(m_display, False);
        for (Window under = m_root;;) {
            if (under == window)
                return true;
            Window root = None;
            Window child = None;
            int rootX = 0, rootY = 0, x = 0, y = 0;
            unsigned int mask = 0;
            if (!XQueryPointer(m_display, under, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == None)
                return false;
            under = child;
        }
    }
    void clickAtPointer()
    {
        XTestFakeButtonEvent(m_display, 3, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 3, False, CurrentTime);
        XFlush(m_display);
    }
    Display* m_display = nullptr;
    Window m_root = None;
    Atom m_pidAtom = None;
    pid_t m_panel = 0;
    bool m_ready = false;
};

Screen& screen()
{
    static Screen s;
    return s;
}

// A home that a first start of the program has settled, its icon docked and the program idle.
class SettledHome {
public:
    explicit SettledHome(const QString& program)
    {
        for (const char* folder : {"run", "config", "data", "cache"})
            QDir().mkpath(m_dir.filePath(QString::fromLatin1(folder)));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            Started first(program, m_dir.path());
            m_ready = screen().follow(first, false).has_value() && waitUntilIdle(first);
        }
        // A user who has been through the welcome guide; the update check the first start made
        // is not due again for days.
        QFile defaults(m_dir.filePath(QStringLiteral("config/ambrel/defaults.ini")));
        if (defaults.exists() && defaults.open(QIODevice::Append))
            defaults.write("onboarding.completed=b:true\n");
    }
    const QString path() const { return m_dir.path(); }
    bool ready() const { return m_ready; }

    // Idle: no processor time used for a second.
    static bool waitUntilIdle(const Started& program)
    {
        long long last = program.cpuTicks();
        auto still = Clock::now();
        return Bounded::until([&] { return msBetween(still, Clock::now()) >= 1000; }, [&] {
            ::usleep(100000);
            const long long now = program.cpuTicks();
            if (now != last) {
                last = now;
                still = Clock::now();
            }
        });
    }

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};

double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

struct Pair {
    const char* name;
    QString program;
    std::unique_ptr<SettledHome> home;
};

// Both programs with their settled homes, or an error said to the state.
std::optional<std::vector<Pair>> besideMinimal(benchmark::State& state)
{
    if (qgetenv("DISPLAY").isEmpty() || !screen().ready()) {
        state.SkipWithError("no X server with a tray panel (run inside tests/XSession/x-session, with trayer installed)");
        return std::nullopt;
    }
    std::vector<Pair> pair;
    pair.push_back({"ambrel", QString::fromLatin1(AMBREL_EXECUTABLE), nullptr});
    pair.push_back({"minimal", QString::fromLatin1(AMBREL_MINIMAL_TRAY), nullptr});
    for (Pair& p : pair) {
        p.home = std::make_unique<SettledHome>(p.program);
        if (!p.home->ready()) {
            state.SkipWithError("a first start did not dock its icon and come to rest within the limit");
            return std::nullopt;
        }
    }
    return pair;
}

// Starts both programs in every iteration, taking turns at going first so that neither always
// meets the machine as the other left it, and hands each to `one` (with its index in the pair);
// stops at the first that `one` finds wanting. `round` runs after each iteration.
template <class One, class Round>
void inTurns(benchmark::State& state, const std::vector<Pair>& pair, One one, Round round)
{
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int i = (k + turn) % 2;
            const Started program(pair[i].program, pair[i].home->path());
            if (!one(i, program))
                return;
        }
        ++turn;
        round();
    }
}

// How long the icon's place holds before the settled row clicks: a panel's steps come within a
// few frames of each other.
constexpr std::chrono::milliseconds settledFor{100};

void menuBesideMinimal(benchmark::State& state, std::chrono::milliseconds settled)
{
    const auto pair = besideMinimal(state);
    if (!pair)
        return;
    std::vector<double> docked[2];
    std::vector<double> menu[2];
    inTurns(
        state, *pair,
        [&](int i, const Started& program) {
            const auto reached = screen().follow(program, true, settled);
            if (!reached || !reached->menu) {
                state.SkipWithError(reached ? "no menu answered the right-click within the limit" : "the icon did not dock within the limit");
                return false;
            }
            docked[i].push_back(msBetween(program.start(), reached->docked));
            menu[i].push_back(msBetween(program.start(), *reached->menu));
            return true;
        },
        [&] { state.SetIterationTime(menu[0].back() / 1000.0); });
    state.counters["ambrel_docked_ms"] = median(docked[0]);
    state.counters["minimal_docked_ms"] = median(docked[1]);
    state.counters["ambrel_menu_ms"] = median(menu[0]);
    state.counters["minimal_menu_ms"] = median(menu[1]);
    state.counters["docked_over_minimal"] = median(docked[0]) / median(docked[1]);
    state.counters["menu_over_minimal"] = median(menu[0]) / median(menu[1]);
}

void menuAtDockingBesideMinimal(benchmark::State& state) { menuBesideMinimal(state, {}); }
void menuSettledBesideMinimal(benchmark::State& state) { menuBesideMinimal(state, settledFor); }

void idleMemoryBesideMinimal(benchmark::State& state)
{
    const auto pair = besideMinimal(state);
    if (!pair)
        return;
    std::vector<double> resident[2];
    inTurns(
        state, *pair,
        [&](int i, const Started& program) {
            if (!screen().follow(program, false) || !SettledHome::waitUntilIdle(program)) {
                state.SkipWithError("a program did not dock its icon and come to rest within the limit");
                return false;
            }
            resident[i].push_back(program.residentMiB());
            return true;
        },
        [&] { state.SetIterationTime(0.001); });
    state.counters["ambrel_MiB"] = median(resident[0]);
    state.counters["minimal_MiB"] = median(resident[1]);
    state.counters["over_minimal"] = median(resident[0]) / median(resident[1]);
}

void ambrel(benchmark::State& state) { startup(state, AMBREL_EXECUTABLE, AMBREL_TRAY_SHOWN); }
void minimalTray(benchmark::State& state) { startup(state, AMBREL_MINIMAL_TRAY, AMBREL_TRAY_SHOWN); }
void ambrelWithMenu(benchmark::State& state) { startup(state, AMBREL_EXECUTABLE, AMBREL_TRAY_SERVED); }
void minimalTrayWithMenu(benchmark::State& state) { startup(state, AMBREL_MINIMAL_TRAY, AMBREL_TRAY_SERVED); }

} // namespace

BENCHMARK(ambrel)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
BENCHMARK(minimalTray)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
BENCHMARK(ambrelWithMenu)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
BENCHMARK(minimalTrayWithMenu)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
BENCHMARK(menuAtDockingBesideMinimal)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();
BENCHMARK(menuSettledBesideMinimal)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();
BENCHMARK(idleMemoryBesideMinimal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// Three repetitions unless the command line asks for another number. Compare with
// --benchmark_enable_random_interleaving=true, which alternates the repetitions so that a busy
// moment of the machine falls on all of them.
int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=3";
    const bool given = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::string_view(a).starts_with("--benchmark_repetitions");
    });
    if (!given)
        args.insert(args.begin() + 1, repetitions);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
