// On a real X server (run by tests/XSession/x-session, with openbox): the radial menu on the desktop
// services. xdotool drives the real pointer: a hold opens the ring's window around the pointer, wheel
// steps move the selection, the release brings the chosen application to the front; a plain middle
// click still pastes the PRIMARY selection into a Qt, a GTK and a terminal target exactly once; over
// an excluded application's window, whatever is in front, a hold stays a plain click and a drag a
// drag, the button not even grabbed there; only the middle button is held (the wheel too while the ring is open), so a stopped Ambrel costs at most
// the middle click made to it, and one stopped or killed while it gives a click back holds nothing
// of the server and leaves no modifier locked; a click given back lands where and as it was made,
// its release included, however quick the clicks come, and a lone one at once; another button or
// a wheel step while the middle button is down reaches its window; Escape, Return and keypad Enter
// pressed with the ring shown are the ring's alone; and once the tap is gone no grab is left.

#include "../Desktop/DesktopFixture.h"
#include "Platform/Services.h"
#include "Radial/RadialMenuController.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <QApplication>
#include <QScopeGuard>

#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <csignal>
#include <cstdio>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

QString writeEntry(const QString& id, const QString& name)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    QDir().mkpath(folder);
    const QString path = folder + u'/' + id + QStringLiteral(".desktop");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/bin/true\nIcon=utilities-terminal\n")
                   .arg(name)
                   .toUtf8());
    return path;
}

QByteArray activeWindow()
{
    return DesktopFixture::run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
}

QByteArray windowNamed(const QString& name)
{
    return DesktopFixture::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), name})
        .trimmed()
        .split('\n')
        .value(0);
}

bool isViewable(WId window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XWindowAttributes attributes{};
    const bool ok = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return ok;
}

bool xdotool(const QString& line)
{
    return DesktopFixture::xdotool(line.split(u' '));
}

// The raw moves and button releases of the pointer's devices, in the order the devices made them:
// a grab that holds the pointer holds none of them up.
class RawInput {
public:
    struct Made {
        bool release = false; // else a move
        int button = 0;
        double values[2] = {}; // of a move: its first two valuators as made (NaN when not made)
    };

    RawInput()
        : m_display(XOpenDisplay(nullptr))
    {
        int event = 0, error = 0, major = 2, minor = 2;
        if (!m_display || !XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
            || XIQueryVersion(m_display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllDevices, int(sizeof bits), bits};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        m_ready = XSync(m_display, False) != 0;
    }
    ~RawInput()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ready() const { return m_ready; }

    // What the devices made since the last call, up to the moment of this one.
    std::vector<Made> take()
    {
        std::vector<Made> made;
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent xe;
            XNextEvent(m_display, &xe);
            if (xe.type != GenericEvent || xe.xcookie.extension != m_opcode || !XGetEventData(m_display, &xe.xcookie))
                continue;
            const auto* raw = static_cast<const XIRawEvent*>(xe.xcookie.data);
            // A device's own, not their master's copy.
            if (raw->deviceid == raw->sourceid) {
                Made m;
                m.release = raw->evtype == XI_RawButtonRelease;
                m.button = m.release ? raw->detail : 0;
                const double* value = raw->raw_values;
                for (int v = 0; v < 2; ++v)
                    m.values[v] = v < raw->valuators.mask_len * 8 && XIMaskIsSet(raw->valuators.mask, v) ? *value++
                                                                                                       : std::nan("");
                made.push_back(m);
            }
            XFreeEventData(m_display, &xe.xcookie);
        }
        return made;
    }

private:
    Display* m_display = nullptr;
    int m_opcode = 0;
    bool m_ready = false;
};

// Whether another client may take a passive grab of the button on the root window (it is given
// back at once).
bool othersMayGrab(int button)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_ButtonPress);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XIGrabModifiers any{int(XIAnyModifier), 0};
    const Window root = DefaultRootWindow(display);
    const bool taken = XIGrabButton(display, XIAllMasterDevices, button, root, None, XIGrabModeAsync,
                                    XIGrabModeAsync, False, &mask, 1, &any)
        == 0;
    if (taken)
        XIUngrabButton(display, XIAllMasterDevices, button, root, 1, &any);
    XCloseDisplay(display);
    return taken;
}

// Whether the process is stopped (by a signal, or stopping itself).
bool isStopped(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "T";
}

// Whether the X server answers another client within a few seconds (a server grabbed by a stopped
// client answers no one else).
bool serverAnswers()
{
    QProcess probe;
    probe.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
    const bool answered = probe.waitForFinished(5000) && probe.exitCode() == 0;
    if (!answered) {
        probe.kill();
        probe.waitForFinished();
    }
    return answered;
}

// The modifiers locked on the core keyboard.
unsigned lockedModifiers()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return ~0u;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    XCloseDisplay(display);
    return state.locked_mods;
}

QPoint pointerAt()
{
    const QByteArray out = DesktopFixture::run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
    // x:123 y:456 screen:0 window:789
    const QList<QByteArray> words = out.split(' ');
    if (words.size() < 2)
        return {-1, -1};
    return {words[0].mid(2).toInt(), words[1].mid(2).toInt()};
}

// The lines of the process's output that start with these words.
QList<QByteArray> linesStarting(const QByteArray& output, const QByteArray& words)
{
    QList<QByteArray> found;
    for (const QByteArray& line : output.split('\n'))
        if (line.startsWith(words + ' '))
            found.append(line);
    return found;
}

} // namespace

class RadialOnX : public QObject {
    Q_OBJECT
private:
    DesktopFixture m_fixture;
    QProcess* m_left = nullptr;
    QProcess* m_right = nullptr;
    QProcess* m_gtk = nullptr;
    Platform::Services m_services;
    std::shared_ptr<Platform::ApplicationsOnScreen> m_onScreen;
    std::unique_ptr<RadialMenuController> m_controller;
    QList<RadialItem> m_launched;
    QProcess* m_clicks = nullptr;
    QPoint m_leftPoint;
    QPoint m_rightPoint;

    int count(const QByteArray& words) { return int(linesStarting(m_fixture.output(m_clicks), words).size()); }
    int exactly(const QByteArray& line) { return int(m_fixture.output(m_clicks).split('\n').count(line)); }

    // This program in another process, holding the ring on, once its grab is in place.
    QProcess* startRingHolder(const QHash<QString, QString>& added = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (auto it = added.begin(); it != added.end(); ++it)
            environment.insert(it.key(), it.value());
        return m_fixture.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-ring")}, environment,
                               "ready");
    }

    // Runs xdotool while this thread's event loop goes on: the ring's clock reads the keys meanwhile.
    static bool xdotoolLive(const QString& line)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), line.split(u' '));
        if (!process.waitForStarted())
            return false;
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, DesktopFixture::patienceMs))
            return false;
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Moves the pointer there and waits until it is (a move to where it is already would wait for a
    // motion that never comes).
    static bool moveTo(QPoint point)
    {
        return pointerAt() == point || xdotool(QStringLiteral("mousemove --sync %1 %2").arg(point.x()).arg(point.y()));
    }

    // The left click window in front, with the focus.
    void focusLeftClicks()
    {
        const QByteArray window = windowNamed(QStringLiteral("Ambrel GTK left"));
        QVERIFY(!window.isEmpty());
        QVERIFY(DesktopFixture::activate(window.toULongLong()));
    }

    // The two GTK windows that report every click and scroll, brought up once.
    void showClickTargets()
    {
        if (m_clicks)
            return;
        // An application of its own, which a test may have the ring leave alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                           writeEntry(QStringLiteral("org.example.Clicks"), QStringLiteral("Clicks")));
        m_clicks = m_fixture.start(QStringLiteral("/usr/bin/python3"),
                                   {QStringLiteral(AMBREL_TEST_SOURCE_DIR "/gtk-clicks.py"), QStringLiteral("60"),
                                    QStringLiteral("420"), QStringLiteral("300"), QStringLiteral("200")},
                                   environment, "ready");
        QVERIFY(m_clicks);
        // Where the window manager placed them: shown, not merely made.
        const auto shown = [](const QString& title) {
            return DesktopFixture::run(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title}).contains("IsViewable");
        };
        std::optional<QRect> left, right;
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Ambrel GTK left")) && shown(QStringLiteral("Ambrel GTK right"))
                                     && (left = DesktopFixture::clientGeometry(QStringLiteral("Ambrel GTK left")))
                                     && (right = DesktopFixture::clientGeometry(QStringLiteral("Ambrel GTK right"))),
                                 DesktopFixture::patienceMs);
        QVERIFY(!left->intersects(*right));
        m_leftPoint = left->center();
        m_rightPoint = right->center();
        // Both take clicks: each answers a left click.
        for (const QPoint p : {m_leftPoint, m_rightPoint}) {
            QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 click 1").arg(p.x()).arg(p.y())));
        }
        QTRY_COMPARE(count("press left 1"), 1);
        QTRY_COMPARE(count("press right 1"), 1);
    }

    QProcess* startTarget(const QString& id, const QString& title)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), writeEntry(id, title));
        return m_fixture.start(QStringLiteral(AMBREL_TARGET_APP), {QStringLiteral("--title"), title}, environment, "ready");
    }

    void setPrimary(const QByteArray& text)
    {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")});
        QVERIFY(xclip.waitForStarted());
        xclip.write(text);
        xclip.closeWriteChannel();
        QVERIFY(xclip.waitForFinished(10000)); // it stays behind, in the background, as the owner
        QTRY_COMPARE(DesktopFixture::run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary"),
                                                                  QStringLiteral("-o")}),
                     text);
    }

    // Empties the field under the pointer (moved there first by `moveTo`) and waits until the program
    // has: its select-all takes the primary selection, which must not come after a test's own. The
    // letters typed after it are seen only once the keys before them were handled.
    void emptyField(QProcess* process, const QByteArray& prefix, const QString& moveTo = {})
    {
        const QByteArray typed = prefix + "qz";
        const auto seen = [&] { return m_fixture.output(process).split('\n').count(typed); };
        const qsizetype before = seen();
        QVERIFY(xdotool((moveTo.isEmpty() ? QString() : moveTo + u' ') + QStringLiteral("click 1 key ctrl+a BackSpace type qz")));
        QTRY_VERIFY_WITH_TIMEOUT(seen() > before, DesktopFixture::patienceMs);
        QVERIFY(xdotool(QStringLiteral("key BackSpace BackSpace")));
    }

    // Whether `line` came from the process exactly once, checked after a later marker line.
    void expectOnce(QProcess* process, const QByteArray& line, const QString& typeAfter, const QByteArray& marker)
    {
        QVERIFY2(m_fixture.waitForLine(process, line), m_fixture.output(process).constData());
        QVERIFY(xdotool(QStringLiteral("type --delay 0 ") + typeAfter));
        QVERIFY2(m_fixture.waitForLine(process, marker), m_fixture.output(process).constData());
        QCOMPARE(m_fixture.output(process).count(line + '\n'), 1);
    }

    RadialSettings settings(bool enabled = true)
    {
        RadialSettings s;
        // Each test names what the ring leaves alone; the defaults (terminals among them) would
        // leave the terminal's click to itself, and the ring's replay into it is what is tried.
        s.excludedApps.clear();
        s.isEnabled = enabled;
        s.holdThreshold = 0.25;
        return s;
    }

private slots:
    void initTestCase()
    {
        m_left = startTarget(QStringLiteral("org.example.Left"), QStringLiteral("Left target"));
        QVERIFY(m_left);
        QVERIFY(xdotool(QStringLiteral("search --sync --name Left.target windowmove --sync 40 40")));
        m_right = startTarget(QStringLiteral("org.example.Right"), QStringLiteral("Right target"));
        QVERIFY(m_right);
        QVERIFY(xdotool(QStringLiteral("search --sync --name Right.target windowmove --sync 700 40")));
        m_gtk = m_fixture.startGtkEntry(QString());
        QVERIFY(m_gtk);
        m_services = Platform::makeDesktopServices();
        auto environment = RadialMenuController::Environment::of(m_services, QStringLiteral("com.corvish.ambrel"));
        m_onScreen = std::make_shared<Platform::ApplicationsOnScreen>(m_services.windowList, m_services.workspace);
        environment.onScreen = m_onScreen;
        m_controller = std::make_unique<RadialMenuController>(std::move(environment), RadialSettings());
        m_controller->onLaunch = [this](const RadialItem& item) {
            m_launched.append(item);
            m_services.workspace->activate(item.bundleIdentifier);
        };
        m_controller->apply(settings());
        QVERIFY(m_controller->isRunning());
    }

    void holdOpensWheelMovesReleaseActivates()
    {
        const QByteArray left = windowNamed(QStringLiteral("Left target"));
        const QByteArray right = windowNamed(QStringLiteral("Right target"));
        QVERIFY(!left.isEmpty() && !right.isEmpty());
        QVERIFY(xdotool(QStringLiteral("windowactivate --sync ") + QString::fromLatin1(left)));
        QTRY_COMPARE(activeWindow(), left);
        m_launched.clear();
        QVERIFY(xdotool(QStringLiteral("mousemove --sync 300 500 mousedown 2")));
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->isRingShown(), 15000);
        RadialPanel& panel = m_controller->panel();
        QTRY_VERIFY(isViewable(panel.winId()));
        // Around the pointer: the ring's centre is where the button went down.
        const QPointF centre = panel.mapToGlobal(QPointF(panel.view().centre.x(), panel.view().height - panel.view().centre.y()));
        QVERIFY2(std::abs(centre.x() - 300) <= 1 && std::abs(centre.y() - 500) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
        QVERIFY(panel.geometry().contains(QPoint(300, 500)));
        QStringList ids;
        for (const auto& entry : m_controller->entries())
            ids << entry.item.bundleIdentifier;
        const int rightIndex = int(ids.indexOf(QStringLiteral("org.example.Right")));
        QVERIFY2(rightIndex > 0, qPrintable(ids.join(u' ')));
        for (int i = 0; i < rightIndex; ++i)
            QVERIFY(xdotool(QStringLiteral("click 5")));
        QTRY_COMPARE(m_controller->selection().selectedIndex(), std::optional<int>(rightIndex));
        QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isRingShown(), 15000);
        QCOMPARE(m_launched.size(), 1);
        QCOMPARE(m_launched[0].bundleIdentifier, QStringLiteral("org.example.Right"));
        QTRY_COMPARE(activeWindow(), right);
        QTRY_VERIFY(!isViewable(panel.winId()));
    }

    void plainClickPastesPrimaryOnce_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("Qt line edit") << "qt" << QPoint(0, 0);
        QTest::newRow("GTK entry") << "gtk" << QPoint(0, 0);
    }
    void plainClickPastesPrimaryOnce()
    {
        QFETCH(QString, target);
        const bool qt = target == u"qt";
        QProcess* process = qt ? m_left : m_gtk;
        const QByteArray window = windowNamed(qt ? QStringLiteral("Left target") : QStringLiteral("Ambrel GTK target"));
        QVERIFY(!window.isEmpty());
        QVERIFY(xdotool(QStringLiteral("windowactivate --sync ") + QString::fromLatin1(window)));
        // The first field of either window.
        const QString into = QStringLiteral("mousemove --window %1 --sync %2 %3").arg(QString::fromLatin1(window)).arg(qt ? 200 : 150).arg(qt ? 22 : 20);
        QVERIFY(xdotool(into));
        emptyField(process, qt ? "line: " : "entry: ");
        const QByteArray word = "pasted" + target.toLatin1();
        setPrimary(word);
        // The pointer stays where it is (moving it there again would wait for a motion that never comes).
        QVERIFY(xdotool(QStringLiteral("click 2")));
        expectOnce(process, (qt ? "line: " : "entry: ") + word, QStringLiteral("Z"), (qt ? "line: " : "entry: ") + word + 'Z');
        QVERIFY(!m_controller->isRingShown());
    }

    void plainClickPastesIntoTheTerminal()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("typed"));
        QProcess* xterm = m_fixture.start(
            QStringLiteral("xterm"),
            {QStringLiteral("-geometry"), QStringLiteral("60x8+40+400"), QStringLiteral("-title"), QStringLiteral("Radial terminal"),
             QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cat > ") + out});
        QVERIFY(xterm);
        QVERIFY(xdotool(QStringLiteral("search --sync --name Radial.terminal windowactivate --sync")));
        setPrimary("fromprimary\n");
        QVERIFY(xdotool(QStringLiteral("search --name Radial.terminal mousemove --window %1 --sync 60 40 click 2")));
        // The pasted line reaches the program behind the terminal, then what is typed after it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() >= qint64(strlen("fromprimary\n")), 10000);
        QVERIFY(xdotool(QStringLiteral("type --delay 0 end")));
        QVERIFY(xdotool(QStringLiteral("key Return")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile(out).size() >= qint64(strlen("fromprimary\nend\n")), 10000);
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("fromprimary\nend\n"));
        xterm->kill();
    }

    // Our replayed clicks are told from the user's: after plain clicks, a hold is a hold again and
    // its release closes the ring (it is not taken for the echo of a replayed release).
    void holdAfterPlainClicks()
    {
        m_launched.clear();
        QVERIFY(xdotool(QStringLiteral("mousemove --sync 640 600 mousedown 2")));
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->isRingShown(), 15000);
        QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_controller->isRingShown(),
                     qPrintable(QStringLiteral("gesture state %1").arg(m_controller->gesture().state.index())),
                                  15000);
        QVERIFY(m_launched.isEmpty());
        QVERIFY(m_controller->gesture().isIdle());
    }

    // The window under the pointer decides, not the application in front: over an excluded
    // application's window a hold is a plain middle click, and the ring stays closed.
    void anExcludedWindowUnderThePointerKeepsItsClick()
    {
        const QByteArray left = windowNamed(QStringLiteral("Left target"));
        const QByteArray right = windowNamed(QStringLiteral("Right target"));
        QVERIFY(!left.isEmpty() && !right.isEmpty());
        QVERIFY(xdotool(QStringLiteral("windowactivate --sync ") + QString::fromLatin1(left)));
        const QString into = QStringLiteral("mousemove --window %1 --sync 200 22").arg(QString::fromLatin1(left));
        emptyField(m_left, "line: ", into);
        QVERIFY(xdotool(QStringLiteral("windowactivate --sync ") + QString::fromLatin1(right)));
        QTRY_COMPARE(activeWindow(), right);
        // The windows as the tap thread will read them: the right target in front.
        QTRY_COMPARE(m_onScreen->current()->frontmost, std::optional<QString>(QStringLiteral("org.example.Right")));
        RadialSettings s = settings();
        s.exclude(QStringLiteral("org.example.Left"));
        m_controller->apply(s);
        QVERIFY(m_controller->isRunning());
        setPrimary("excludedhold");
        // The pointer is still over the left window's field.
        QSignalSpy shown(m_controller.get(), &RadialMenuController::ringShown);
        QVERIFY(xdotool(QStringLiteral("mousedown 2")));
        // Held past the hold threshold, with the main thread free to open the ring: it stays closed.
        QTest::qWait(int(s.holdThreshold * 2000));
        QCOMPARE(shown.size(), 0);
        QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        QVERIFY2(m_fixture.waitForLine(m_left, "line: excludedhold"), m_fixture.output(m_left).constData());
        QCOMPARE(shown.size(), 0);
        QVERIFY(m_controller->gesture().isIdle());
        m_controller->apply(settings());
        QVERIFY(xdotool(QStringLiteral("mousemove --sync 640 600")));
    }

    // Only the middle button is held while the ring is idle; the wheel while it is open, and no longer.
    void holdsOnlyTheMiddleButton()
    {
        showClickTargets();
        QVERIFY(m_controller->isRunning());
        for (int button : {1, 3, 4, 5, 6, 7, 8, 9})
            QVERIFY2(othersMayGrab(button), qPrintable(QStringLiteral("button %1").arg(button)));
        QVERIFY(!othersMayGrab(2));
        QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 mousedown 2").arg(m_leftPoint.x()).arg(m_leftPoint.y())));
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->isRingShown(), 15000);
        for (int button : {4, 5, 6, 7})
            QTRY_VERIFY2(!othersMayGrab(button), qPrintable(QStringLiteral("button %1").arg(button)));
        QVERIFY(othersMayGrab(1));
        QVERIFY(othersMayGrab(3));
        QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isRingShown(), 15000);
        for (int button : {4, 5, 6, 7})
            QTRY_VERIFY2(othersMayGrab(button), qPrintable(QStringLiteral("button %1").arg(button)));
        QVERIFY(!othersMayGrab(2));
    }

    void aStoppedAmbrelCostsAtMostTheMiddleClick_data()
    {
        QTest::addColumn<QString>("before");     // xdotool words before it is stopped
        QTest::addColumn<bool>("waitShown");     // and the ring shown, before it is stopped
        QTest::addColumn<QString>("during");     // while it is stopped
        QTest::addColumn<bool>("arriveStopped"); // the left click and the wheel step arrive while it is stopped
        QTest::addColumn<int>("middleClicks");   // given back once it goes on
        QTest::newRow("no middle click") << "" << false << "click 1 click 5" << true << 0;
        QTest::newRow("after a middle click") << "" << false << "click 2 click 1 click 5" << true << 1;
        QTest::newRow("the middle button down") << "mousedown 2" << false << "click 1 click 5 mouseup 2" << false << 0;
        QTest::newRow("the ring open") << "mousedown 2" << true << "click 1 click 5 mouseup 2" << false << 0;
    }
    // An Ambrel that is stopped (a debugger, Ctrl+Z) with the ring on costs at most the middle click
    // made to it: a left click and a wheel step reach the application while it stays stopped, or,
    // made while the middle button it took is down, once it goes on, in the order they were made.
    void aStoppedAmbrelCostsAtMostTheMiddleClick()
    {
        QFETCH(QString, before);
        QFETCH(bool, waitShown);
        QFETCH(QString, during);
        QFETCH(bool, arriveStopped);
        QFETCH(int, middleClicks);
        showClickTargets();
        // The ring runs in another process only: ours is off until the end.
        m_controller->apply(settings(false));
        auto restore = qScopeGuard([this] { m_controller->apply(settings()); });
        QProcess* holder = startRingHolder();
        QVERIFY(holder);
        QVERIFY(!othersMayGrab(2)); // its grab is in place
        const pid_t pid = pid_t(holder->processId());
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        const int presses = count("press left 1");
        const int releases = count("release left 1");
        const int scrolls = count("scroll left down");
        const int middle = count("release left 2");
        const int marks = count("press left 3");
        const QPoint at(m_leftPoint.x(), m_leftPoint.y() - 20);
        QVERIFY(moveTo(at));
        if (!before.isEmpty())
            QVERIFY(xdotool(before));
        if (waitShown)
            QVERIFY2(m_fixture.waitForLine(holder, "shown"), m_fixture.output(holder).constData());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        QTRY_VERIFY(isStopped(pid));
        QVERIFY(xdotool(during));
        if (arriveStopped) {
            QTRY_COMPARE_WITH_TIMEOUT(count("release left 1"), releases + 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(count("scroll left down"), scrolls + 1, 10000);
            QVERIFY(isStopped(pid));
        }
        resume.dismiss();
        ::kill(pid, SIGCONT);
        QTRY_COMPARE_WITH_TIMEOUT(count("release left 1"), releases + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(count("scroll left down"), scrolls + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(count("release left 2"), middle + middleClicks, 20000);
        // Each once, in the order made, the left click whole where it was made.
        QCOMPARE(count("press left 1"), presses + 1);
        const auto lines = m_fixture.output(m_clicks).split('\n');
        const QByteArray press = QStringLiteral("press left 1 %1 %2 -").arg(at.x()).arg(at.y()).toLatin1();
        const QByteArray release = QStringLiteral("release left 1 %1 %2 -").arg(at.x()).arg(at.y()).toLatin1();
        const qsizetype scroll = lines.lastIndexOf(QStringLiteral("scroll left down %1 %2 -").arg(at.x()).arg(at.y()).toLatin1());
        QVERIFY2(lines.lastIndexOf(press) >= 0 && lines.lastIndexOf(press) < lines.lastIndexOf(release)
                     && lines.lastIndexOf(release) < scroll,
                 m_fixture.output(m_clicks).right(600).constData());
        // Nothing else comes after: a click that is not the ring's has arrived.
        QVERIFY(xdotool(QStringLiteral("click 3")));
        QTRY_COMPARE(count("press left 3"), marks + 1);
        QCOMPARE(count("release left 2"), middle + middleClicks);
        holder->kill();
        QVERIFY(holder->waitForFinished(DesktopFixture::patienceMs));
    }

    void aMiddleButtonTheRingLeavesAloneIsNeverHeld_data()
    {
        QTest::addColumn<bool>("stopped"); // the ring's process
        QTest::addColumn<QString>("made"); // xdotool words at x y
        QTest::addColumn<QByteArray>("press");
        QTest::addColumn<QByteArray>("release");
        QTest::newRow("a drag") << false << "mousedown 2 mousemove x+40 y mouseup 2" << QByteArray("press left 2 x y -")
                                << QByteArray("release left 2 x+40 y -");
        QTest::newRow("a click while the ring's process is stopped")
            << true << "click 2" << QByteArray("press left 2 x y -") << QByteArray("release left 2 x y -");
    }
    // Over an application the ring leaves alone the middle button is not taken at all: a drag
    // reaches it as it was made, and a stopped Ambrel holds up nothing there.
    void aMiddleButtonTheRingLeavesAloneIsNeverHeld()
    {
        QFETCH(bool, stopped);
        QFETCH(QString, made);
        QFETCH(QByteArray, press);
        QFETCH(QByteArray, release);
        showClickTargets();
        m_controller->apply(settings(false));
        auto restore = qScopeGuard([this] { m_controller->apply(settings()); });
        const QPoint at(m_leftPoint.x() - 60, m_leftPoint.y() + 40);
        QVERIFY(moveTo(at));
        QProcess* holder = startRingHolder({{QStringLiteral("AMBREL_TEST_EXCLUDE"), QStringLiteral("org.example.Clicks")}});
        QVERIFY(holder);
        const pid_t pid = pid_t(holder->processId());
        auto end = qScopeGuard([pid, holder] {
            ::kill(pid, SIGCONT);
            holder->kill();
            holder->waitForFinished(DesktopFixture::patienceMs);
        });
        // Its grab is lifted over the window, and in place over another application's.
        QTRY_VERIFY_WITH_TIMEOUT(othersMayGrab(2), DesktopFixture::patienceMs);
        const auto other = DesktopFixture::clientGeometry(QStringLiteral("Left target"));
        QVERIFY(other);
        QVERIFY(moveTo(other->center()));
        QTRY_VERIFY(!othersMayGrab(2));
        QVERIFY(moveTo(at));
        QTRY_VERIFY(othersMayGrab(2));
        if (stopped) {
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            QTRY_VERIFY(isStopped(pid));
        }
        const auto words = [&](QByteArray text) {
            return text.replace("x+40", QByteArray::number(at.x() + 40))
                .replace(" x ", " " + QByteArray::number(at.x()) + ' ')
                .replace(" y", " " + QByteArray::number(at.y()));
        };
        const int releases = count("release left 2");
        QVERIFY(xdotool(QString::fromLatin1(words(' ' + made.toLatin1() + ' ').trimmed())));
        QTRY_COMPARE_WITH_TIMEOUT(count("release left 2"), releases + 1, 10000);
        QCOMPARE(linesStarting(m_fixture.output(m_clicks), "press left 2").last(), words(press));
        QCOMPARE(linesStarting(m_fixture.output(m_clicks), "release left 2").last(), words(release));
        if (stopped)
            QVERIFY(isStopped(pid));
    }

    // Stopped or killed at any moment while it gives a click back, the ring's process holds
    // nothing of the X server, leaves no modifier locked and leaves the pointer where it was: it is
    // stopped right after each of its writes to the server in turn, from the middle press on.
    void givingAClickBackHoldsNothingWhenStoppedOrKilled()
    {
        showClickTargets();
        m_controller->apply(settings(false));
        auto restore = qScopeGuard([this] { m_controller->apply(settings()); });
        const QPoint at(m_leftPoint.x() + 60, m_leftPoint.y() - 30);
        const QPoint away = at + QPoint(4, 0);
        // Whatever this leaves locked does not stay for the tests after it.
        auto unlock = qScopeGuard([] {
            if (Display* display = XOpenDisplay(nullptr)) {
                XkbLockModifiers(display, XkbUseCoreKbd, 0xff, 0);
                XCloseDisplay(display);
            }
        });
        bool finished = false;
        for (int step = 1; step <= 40 && !finished; ++step) {
            QProcess* holder = startRingHolder({{QStringLiteral("LD_PRELOAD"), QStringLiteral(AMBREL_STOP_AFTER_WRITE)},
                                                {QStringLiteral("AMBREL_STOP_AFTER_WRITE"), QString::number(step)},
                                                {QStringLiteral("AMBREL_STOP_THREAD"), QStringLiteral("x-grab")},
                                                {QStringLiteral("ASAN_OPTIONS"),
                                                 qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0")}});
            QVERIFY(holder);
            const pid_t pid = pid_t(holder->processId());
            auto end = qScopeGuard([pid, holder] {
                ::kill(pid, SIGKILL);
                ::kill(pid, SIGCONT);
                holder->waitForFinished(DesktopFixture::patienceMs);
            });
            QVERIFY(moveTo(at));
            // Whatever the last step left on its way has arrived: a later click has.
            const int marks = count("press left 3");
            QVERIFY(xdotool(QStringLiteral("click 3")));
            QTRY_COMPARE(count("press left 3"), marks + 1);
            const int releases = count("release left 2");
            QCOMPARE(::kill(pid, SIGUSR1), 0); // counting from here
            // A modifier let go before the release, and the pointer a little off the press point:
            // the click goes back with the modifier, to its point, and the pointer comes back.
            QVERIFY(xdotool(QStringLiteral("keydown shift mousedown 2 keyup shift mousemove_relative 4 0 mouseup 2")));
            QTRY_VERIFY_WITH_TIMEOUT(isStopped(pid) || count("release left 2") > releases, 20000);
            if (!isStopped(pid)) {
                QCOMPARE(linesStarting(m_fixture.output(m_clicks), "press left 2").last(),
                         QStringLiteral("press left 2 %1 %2 shift").arg(at.x()).arg(at.y()).toLatin1());
                // Once a second click is given back, the grab thread is done with the first one.
                QVERIFY(xdotool(QStringLiteral("click 2")));
                QTRY_VERIFY_WITH_TIMEOUT(isStopped(pid) || count("release left 2") > releases + 1, 20000);
                if (!isStopped(pid)) {
                    finished = true; // every write of the first click was met
                    QCOMPARE(count("release left 2"), releases + 2);
                    QCOMPARE(lockedModifiers(), 0u);
                    QCOMPARE(pointerAt(), away);
                    continue;
                }
            }
            const QByteArray where = QByteArray("stopped after write ") + QByteArray::number(step);
            QVERIFY2(serverAnswers(), where.constData());
            QVERIFY2(lockedModifiers() == 0, where.constData());
            QCOMPARE(::kill(pid, SIGKILL), 0);
            QVERIFY(holder->waitForFinished(DesktopFixture::patienceMs));
            QVERIFY2(serverAnswers(), where.constData());
            QVERIFY2(lockedModifiers() == 0, (where + " and killed").constData());
            // Where it was, or, killed before the pointer took the click's release, on the click's point.
            const QPoint left = pointerAt();
            QVERIFY2(left == away || left == at, (where + " and killed").constData());
        }
        QVERIFY(finished);
    }

    void plainClickLandsWhereItWasPressed_data()
    {
        QTest::addColumn<QString>("click");
        QTest::addColumn<bool>("wholeRelease"); // the release is checked too
        // x y: the press point; X Y: the other window, DX DY: the way there. A move by another
        // program in the moment the window manager holds the click up (its click-to-focus binding)
        // takes the release along: a release of ours made before such a move may land where the move
        // went, one made after it may not.
        QTest::newRow("moved to another window at once") << "mousedown 2 mouseup 2 mousemove X Y" << false;
        QTest::newRow("moved to another window 5 ms after the release")
            << "mousedown 2 mouseup 2 sleep 0.005 mousemove_relative DX DY" << true;
        QTest::newRow("moved 4 px while down") << "mousedown 2 mousemove x+4 y mouseup 2" << true;
    }
    // However soon after the release the pointer moves on, the click reaches the window and the
    // point of its press, its release included.
    void plainClickLandsWhereItWasPressed()
    {
        QFETCH(QString, click);
        QFETCH(bool, wholeRelease);
        showClickTargets();
        RawInput raw;
        QVERIFY(raw.ready());
        const int before = count("release left 2") + count("release right 2");
        const int pressedLeft = count("press left 2");
        for (int i = 0; i < 10; ++i) {
            const int x = m_leftPoint.x() - 20 + i, y = m_leftPoint.y();
            const int dx = m_rightPoint.x() - x, dy = m_rightPoint.y() - y;
            QVERIFY(dx >= 0 && dy >= 0); // xdotool takes them as words, not options
            QStringList words = click.split(u' ');
            for (QString& word : words)
                word = word == u"x"     ? QString::number(x)
                     : word == u"x+4" ? QString::number(x + 4)
                     : word == u"y"   ? QString::number(y)
                     : word == u"X"   ? QString::number(m_rightPoint.x())
                     : word == u"Y"   ? QString::number(m_rightPoint.y())
                     : word == u"DX"  ? QString::number(dx)
                     : word == u"DY"  ? QString::number(dy)
                                      : word;
            raw.take();
            QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 ").arg(x).arg(y) + words.join(u' ')));
            QTRY_COMPARE_WITH_TIMEOUT(count("release left 2") + count("release right 2"), before + i + 1, 20000);
            const auto presses = linesStarting(m_fixture.output(m_clicks), "press left 2");
            QCOMPARE(presses.size(), pressedLeft + i + 1);
            QCOMPARE(presses.last(), QStringLiteral("press left 2 %1 %2 -").arg(x).arg(y).toLatin1());
            if (!wholeRelease)
                continue;
            const QByteArray landed = linesStarting(m_fixture.output(m_clicks), "release left 2").last();
            const QByteArray pressPoint = QStringLiteral("release left 2 %1 %2 -").arg(x).arg(y).toLatin1();
            if (!words.contains(u"mousemove_relative")) {
                QCOMPARE(landed, pressPoint);
                continue;
            }
            // The user's release, ours and the other program's move, in the order they were made
            // (xdotool is done: its move has been made).
            int releases = 0, releasesBeforeMove = -1;
            for (const RawInput::Made& m : raw.take()) {
                if (m.release && m.button == 2)
                    ++releases;
                else if (!m.release && releasesBeforeMove < 0 && m.values[0] == dx && (std::isnan(m.values[1]) || m.values[1] == dy))
                    releasesBeforeMove = releases;
            }
            QCOMPARE(releases, 2);
            QVERIFY(releasesBeforeMove >= 1);
            // Ours made after the move was made at the press point: there it lands, whatever held
            // it. Ours made before the move lands there, or, held by the window manager past the
            // move, where the move went.
            if (releasesBeforeMove < 2)
                QCOMPARE(landed, pressPoint);
            else
                QVERIFY(landed == pressPoint || landed == QStringLiteral("release left 2 %1 %2 -").arg(m_rightPoint.x()).arg(m_rightPoint.y()).toLatin1());
        }
        QCOMPARE(count("press right 2"), 0);
        QCOMPARE(count("release right 2"), 0);
    }

    void modifiersOfThePressGoWithTheClick_data()
    {
        QTest::addColumn<QString>("click"); // xdotool words
        QTest::addColumn<QByteArray>("modifiers");
        QTest::newRow("Shift let go while the button is down") << "keydown shift mousedown 2 keyup shift mouseup 2" << QByteArray("shift");
        QTest::newRow("Control let go while the button is down") << "keydown ctrl mousedown 2 keyup ctrl mouseup 2" << QByteArray("control");
        QTest::newRow("Shift pressed 5 ms after the release")
            << "mousedown 2 mouseup 2 sleep 0.005 keydown shift sleep 0.05 keyup shift" << QByteArray("-");
    }
    // The click given back goes with the modifiers held at its press, and no others: one let go
    // right after the button went down still goes with it, one pressed after the release does not.
    void modifiersOfThePressGoWithTheClick()
    {
        QFETCH(QString, click);
        QFETCH(QByteArray, modifiers);
        showClickTargets();
        const int before = count("release left 2");
        for (int i = 0; i < 10; ++i) {
            const int x = m_leftPoint.x() + 20 + i, y = m_leftPoint.y();
            QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 ").arg(x).arg(y) + click));
            QTRY_COMPARE_WITH_TIMEOUT(count("release left 2"), before + i + 1, 20000);
            QCOMPARE(linesStarting(m_fixture.output(m_clicks), "press left 2").last(),
                     QStringLiteral("press left 2 %1 %2 ").arg(x).arg(y).toLatin1() + modifiers);
        }
        // The modifier is not left behind.
        const int lefts = count("release left 1");
        QVERIFY(xdotool(QStringLiteral("click 1")));
        QTRY_COMPARE(count("release left 1"), lefts + 1);
        QVERIFY(linesStarting(m_fixture.output(m_clicks), "press left 1").last().endsWith(" -"));
    }

    void anotherButtonWhileTheMiddleIsDownReachesItsWindow_data()
    {
        QTest::addColumn<QString>("during");     // xdotool words between the middle press and its release
        QTest::addColumn<bool>("openFirst");     // with the ring open
        QTest::addColumn<QByteArray>("arrives"); // what the window prints for it, before its point
        QTest::addColumn<int>("middleClicks");   // middle clicks given back
        QTest::newRow("left click before the ring opens") << "click 1" << false << QByteArray("release left 1") << 0;
        QTest::newRow("right click before the ring opens") << "click 3" << false << QByteArray("release left 3") << 0;
        QTest::newRow("left click with the ring open") << "click 1" << true << QByteArray("release left 1") << 0;
        QTest::newRow("wheel step before the ring opens") << "click 5" << false << QByteArray("scroll left down") << 1;
    }
    // Another button pressed while the middle button is down cancels the ring, and its click reaches
    // the window under it, whole where it was made, as a middle click given back does; so does a
    // wheel step before the ring has opened, and the middle click is given back too.
    void anotherButtonWhileTheMiddleIsDownReachesItsWindow()
    {
        QFETCH(QString, during);
        QFETCH(bool, openFirst);
        QFETCH(QByteArray, arrives);
        QFETCH(int, middleClicks);
        showClickTargets();
        m_launched.clear();
        const QPoint at(m_leftPoint.x() - 40, m_leftPoint.y() + 30);
        const int before = count(arrives);
        const int middle = count("release left 2");
        const int marks = count("press left 3");
        const int ownMarks = during == u"click 3" ? 1 : 0;
        QVERIFY(moveTo(at));
        if (openFirst) {
            QVERIFY(xdotool(QStringLiteral("mousedown 2")));
            QTRY_VERIFY_WITH_TIMEOUT(m_controller->isRingShown(), 15000);
            QVERIFY(xdotool(during));
            QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isRingShown(), 15000);
            QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        } else {
            QVERIFY(xdotool(QStringLiteral("mousedown 2 ") + during + QStringLiteral(" mouseup 2")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(count(arrives), before + 1, 20000);
        QCOMPARE(linesStarting(m_fixture.output(m_clicks), arrives).last(),
                 arrives + QStringLiteral(" %1 %2 -").arg(at.x()).arg(at.y()).toLatin1());
        QTRY_COMPARE_WITH_TIMEOUT(count("release left 2"), middle + middleClicks, 20000);
        // Nothing else comes after it: a later click that is not the ring's has arrived.
        QVERIFY(xdotool(QStringLiteral("click 3")));
        QTRY_COMPARE(count("press left 3"), marks + ownMarks + 1);
        QCOMPARE(count("release left 2"), middle + middleClicks);
        QVERIFY(m_launched.isEmpty());
        QTRY_VERIFY(m_controller->gesture().isIdle());
        QVERIFY(!m_controller->isRingShown());
    }

    void theRingsKeysReachNoApplication_data()
    {
        QTest::addColumn<bool>("wheelFirst");  // a wheel step before the keys
        QTest::addColumn<QString>("keys");     // xdotool words, with the ring shown
        QTest::addColumn<QByteArray>("name");  // the key as the window names it
        QTest::addColumn<QString>("outcome");  // cancel, commit or stays
        QTest::addColumn<bool>("reaches");     // the window gets the key
        QTest::newRow("Escape") << false << "key Escape" << QByteArray("Escape") << "cancel" << false;
        QTest::newRow("Escape held a while") << false << "keydown Escape sleep 0.1 keyup Escape" << QByteArray("Escape")
                                             << "cancel" << false;
        QTest::newRow("Escape with Shift") << false << "key shift+Escape" << QByteArray("Escape") << "cancel" << false;
        QTest::newRow("Return after a wheel step") << true << "key Return" << QByteArray("Return") << "commit" << false;
        QTest::newRow("Return held a while after a wheel step")
            << true << "keydown Return sleep 0.1 keyup Return" << QByteArray("Return") << "commit" << false;
        QTest::newRow("keypad Enter after a wheel step") << true << "key KP_Enter" << QByteArray("KP_Enter") << "commit" << false;
        QTest::newRow("Return before any wheel step") << false << "key Return" << QByteArray("Return") << "stays" << false;
        QTest::newRow("another key") << false << "key b" << QByteArray("b") << "stays" << true;
    }
    // While the ring is shown, Escape, Return and keypad Enter are the ring's alone: the window with
    // the focus never gets them (no half-written message sent, no dialog closed), and every other
    // key still reaches it. Once the ring is gone they reach it again.
    void theRingsKeysReachNoApplication()
    {
        QFETCH(bool, wheelFirst);
        QFETCH(QString, keys);
        QFETCH(QByteArray, name);
        QFETCH(QString, outcome);
        QFETCH(bool, reaches);
        showClickTargets();
        focusLeftClicks();
        QList<RadialItem> launched;
        const auto launch = std::exchange(m_controller->onLaunch, [&](const RadialItem& item) { launched.append(item); });
        auto restore = qScopeGuard([&] { m_controller->onLaunch = launch; });
        const QByteArray line = "key left " + name;
        const int before = exactly(line);
        const int marks = exactly("key left z");
        // Whatever fails, the button does not stay down for the next case.
        auto up = qScopeGuard([this] {
            xdotool(QStringLiteral("mouseup 2"));
            QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isRingShown(), 15000);
        });
        QVERIFY(moveTo(QPoint(m_leftPoint.x() + 50, m_leftPoint.y() - 40)));
        QVERIFY(xdotool(QStringLiteral("mousedown 2")));
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->isRingShown(), 15000);
        if (wheelFirst) {
            QVERIFY(xdotool(QStringLiteral("click 5")));
            QTRY_VERIFY(m_controller->hasChosen());
        }
        QVERIFY(xdotoolLive(keys));
        if (outcome == u"stays") {
            // The key is seen by a frame or two, and the ring stays.
            QTRY_COMPARE(exactly("key left " + name), before + (reaches ? 1 : 0));
            m_controller->tick();
            m_controller->tick();
            QVERIFY(m_controller->isRingShown());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isRingShown(), 15000);
        }
        up.dismiss();
        QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isRingShown(), 15000);
        QCOMPARE(launched.size(), outcome == u"commit" ? 1 : 0);
        // A later key reaches the window: everything before it has.
        QVERIFY(xdotool(QStringLiteral("key z")));
        QTRY_COMPARE(exactly("key left z"), marks + 1);
        QCOMPARE(exactly(line), before + (reaches ? 1 : 0));
        // With the ring gone, the key is the window's again.
        QVERIFY(xdotool(QStringLiteral("key ") + QString::fromLatin1(name)));
        QTRY_COMPARE(exactly(line), before + (reaches ? 1 : 0) + 1);
    }

    // A lone middle click goes back at once: the time from an injected click to its release in a
    // window of ours, with the ring on, beside the same with the ring off.
    void aLoneMiddleClickGoesBackAtOnce()
    {
        Display* display = XOpenDisplay(nullptr);
        Display* hand = XOpenDisplay(nullptr);
        QVERIFY(display && hand);
        auto close = qScopeGuard([&] {
            XCloseDisplay(display);
            XCloseDisplay(hand);
        });
        // Unmanaged, so that no window manager's binding comes between.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        const QRect box(1120, 660, 100, 100);
        const Window window = XCreateWindow(display, DefaultRootWindow(display), box.x(), box.y(), unsigned(box.width()),
                                            unsigned(box.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                            CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display, window);
        XSync(display, False);
        QTRY_VERIFY(isViewable(window));
        XTestFakeMotionEvent(hand, -1, box.center().x(), box.center().y(), CurrentTime);
        XSync(hand, False);
        // Milliseconds from each injected click to its release in the window.
        auto measure = [&] {
            std::vector<double> samples;
            for (int i = 0; i < 15; ++i) {
                // Lone: well apart from the click before.
                QTest::qWait(40);
                XSync(display, False);
                while (XPending(display)) {
                    XEvent e;
                    XNextEvent(display, &e);
                }
                XTestFakeButtonEvent(hand, 2, True, CurrentTime);
                XTestFakeButtonEvent(hand, 2, False, CurrentTime);
                const auto start = std::chrono::steady_clock::now();
                XFlush(hand);
                bool released = false;
                while (!released && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
                    if (!XPending(display)) {
                        pollfd fd{ConnectionNumber(display), POLLIN, 0};
                        ::poll(&fd, 1, 10);
                        continue;
                    }
                    XEvent e;
                    XNextEvent(display, &e);
                    released = e.type == ButtonRelease && e.xbutton.button == 2;
                }
                if (!released)
                    return std::vector<double>();
                samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            std::sort(samples.begin(), samples.end());
            return samples;
        };
        m_controller->apply(settings(false));
        QTRY_VERIFY(othersMayGrab(2));
        const auto off = measure();
        m_controller->apply(settings());
        QTRY_VERIFY(!othersMayGrab(2));
        const auto on = measure();
        QVERIFY(!off.empty() && !on.empty());
        const double median = on[on.size() / 2] - off[off.size() / 2];
        qInfo("a lone middle click: %.2f ms with the ring off, %.2f ms with it on (median of %zu); added %.2f ms",
              off[off.size() / 2], on[on.size() / 2], on.size(), median);
        QVERIFY2(median < 5, qPrintable(QStringLiteral("added %1 ms").arg(median)));
    }

    // Clicks injected as fast as a client can are each given back once, none lost or doubled: the
    // injecting device runs ahead of a pointer frozen by a grab, and the server drops what it did
    // meanwhile unless we count it.
    void quickClicksAllArrive_data()
    {
        QTest::addColumn<bool>("excluded");
        QTest::newRow("given back by the ring") << false;
        QTest::newRow("in an application the ring leaves alone") << true;
    }

    void quickClicksAllArrive()
    {
        QFETCH(bool, excluded);
        const int delay = 1; // ms between clicks
        showClickTargets();
        RadialSettings s = settings();
        if (excluded)
            s.exclude(QStringLiteral("org.example.Clicks"));
        m_controller->apply(s);
        auto restore = qScopeGuard([this] { m_controller->apply(settings()); });
        const int presses = count("press left 2");
        const int releases = count("release left 2");
        const int marks = count("press left 3");
        QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 click --repeat 30 --delay %3 2")
                            .arg(m_leftPoint.x() + 40 + (excluded ? 10 : 0)) // not where the pointer is
                            .arg(m_leftPoint.y())
                            .arg(delay)));
        QTRY_COMPARE_WITH_TIMEOUT(count("release left 2"), releases + 30, 20000);
        // A later click that is not ours to hold: everything before it has arrived.
        QVERIFY(xdotool(QStringLiteral("click 3")));
        QTRY_COMPARE(count("press left 3"), marks + 1);
        QCOMPARE(count("press left 2"), presses + 30);
        QCOMPARE(count("release left 2"), releases + 30);
        QCOMPARE(count("press right 2"), 0);
    }

    // Quitting while the ring is open and the button held: the button stays ours until it is let go,
    // so its release does not reach the application under the pointer, which never saw the press.
    void quittingWithTheRingOpenLeavesNoStrayRelease()
    {
        showClickTargets();
        // The ring runs in another process only: ours is off until the end.
        m_controller->apply(settings(false));
        auto restore = qScopeGuard([this] { m_controller->apply(settings()); });
        QProcess* holder = startRingHolder();
        QVERIFY(holder);
        const int releases = count("release left 2");
        const int marks = count("press left 3");
        QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 mousedown 2").arg(m_leftPoint.x()).arg(m_leftPoint.y() + 20)));
        QVERIFY2(m_fixture.waitForLine(holder, "shown"), m_fixture.output(holder).constData());
        holder->write("quit\n");
        // Its tap is gone; it would be gone itself by now, were it not waiting for the release.
        QTRY_VERIFY_WITH_TIMEOUT(othersMayGrab(2), DesktopFixture::patienceMs);
        holder->waitForFinished(1000);
        QVERIFY(xdotool(QStringLiteral("mouseup 2")));
        QVERIFY(holder->state() == QProcess::NotRunning || holder->waitForFinished(DesktopFixture::patienceMs));
        QCOMPARE(holder->exitStatus(), QProcess::NormalExit);
        QVERIFY(xdotool(QStringLiteral("click 3")));
        QTRY_COMPARE(count("press left 3"), marks + 1);
        QCOMPARE(count("release left 2"), releases);
    }

    void noGrabLeftOnceTheTapIsGone()
    {
        m_controller->apply(settings(false));
        QVERIFY(!m_controller->isRunning());
        m_controller.reset();
        m_onScreen.reset();
        m_services = {};
        const QByteArray window = windowNamed(QStringLiteral("Left target"));
        QVERIFY(xdotool(QStringLiteral("windowactivate --sync ") + QString::fromLatin1(window)));
        const QString into = QStringLiteral("mousemove --window %1 --sync 200 22").arg(QString::fromLatin1(window));
        emptyField(m_left, "line: ", into);
        setPrimary("afterquit");
        // Held as long as a gesture would need: nothing takes it any more.
        QVERIFY(xdotool(QStringLiteral("mousedown 2 sleep 0.4 mouseup 2")));
        expectOnce(m_left, "line: afterquit", QStringLiteral("Q"), "line: afterquitQ");
    }

    void cleanupTestCase()
    {
        m_controller.reset();
        m_fixture.stopAll();
    }
};

namespace {

// The ring on the desktop services in a process of its own, for a test to stop.
// It leaves alone the applications named in AMBREL_TEST_EXCLUDE.
int holdRing()
{
    Platform::Services services = Platform::makeDesktopServices();
    RadialMenuController controller(RadialMenuController::Environment::of(services, QStringLiteral("com.corvish.ambrel")),
                                    RadialSettings());
    RadialSettings s;
    s.excludedApps.clear();
    for (const QString& id : qEnvironmentVariable("AMBREL_TEST_EXCLUDE").split(u' ', Qt::SkipEmptyParts))
        s.exclude(id);
    s.isEnabled = true;
    controller.apply(s);
    if (!controller.isRunning())
        return 1;
    auto say = [](const char* line) {
        std::puts(line);
        std::fflush(stdout);
    };
    QObject::connect(&controller, &RadialMenuController::ringShown, [&] { say("shown"); });
    // "quit" on standard input ends it as the tray menu's Quit does.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0 || QByteArray(line).startsWith("quit"))
            QCoreApplication::quit();
    });
    say("ready");
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--hold-ring") == 0)
        return holdRing();
    RadialOnX test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "x_MiddleButton.moc"
