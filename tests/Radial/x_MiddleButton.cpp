// On a real X server (run by tests/XSession/x-session, with openbox): the radial menu on the desktop
// services. xdotool drives the real pointer: a hold opens the ring's window around the pointer, wheel
// steps move the selection, the release brings the chosen application to the front; a plain middle
// click still pastes the PRIMARY selection into a Qt, a GTK and a terminal target exactly once; over
// an excluded application's window, whatever is in front, a hold stays a plain click; only the
// middle button is held (the wheel too while the ring is open), so a stopped Ambrel holds up no
// other click; a click given back lands where and as it was made, however quick the clicks come;
// and once the tap is gone no grab is left.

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

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <QApplication>
#include <QScopeGuard>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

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

    // This program in another process, holding the ring on, once its grab is in place.
    QProcess* startRingHolder()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return m_fixture.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-ring")}, environment,
                               "ready");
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
        std::optional<QRect> left, right;
        QTRY_VERIFY_WITH_TIMEOUT((left = DesktopFixture::clientGeometry(QStringLiteral("Ambrel GTK left")))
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

    // An Ambrel that is stopped (a debugger, Ctrl+Z) with the ring on holds up no left click and no
    // wheel step: they reach the application while it stays stopped.
    void aStoppedAmbrelHoldsUpNoClickNorWheel()
    {
        showClickTargets();
        // The ring runs in another process only: ours is off until the end.
        m_controller->apply(settings(false));
        auto restore = qScopeGuard([this] { m_controller->apply(settings()); });
        QProcess* holder = startRingHolder();
        QVERIFY(holder);
        QVERIFY(!othersMayGrab(2)); // its grab is in place
        const pid_t pid = pid_t(holder->processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        const int presses = count("press left 1");
        const int scrolls = count("scroll left down");
        QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 click 1 click 5").arg(m_leftPoint.x()).arg(m_leftPoint.y() - 20)));
        QTRY_COMPARE_WITH_TIMEOUT(count("press left 1"), presses + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(count("scroll left down"), scrolls + 1, 20000);
        resume.dismiss();
        ::kill(pid, SIGCONT);
        holder->kill();
        QVERIFY(holder->waitForFinished(DesktopFixture::patienceMs));
    }

    void plainClickLandsWhereItWasPressed_data()
    {
        QTest::addColumn<QString>("click");
        // x y: the press point; X Y: the other window.
        QTest::newRow("moved to another window at once") << "mousedown 2 mouseup 2 mousemove X Y";
        QTest::newRow("moved 4 px while down") << "mousedown 2 mousemove x+4 y mouseup 2";
    }
    // However soon after the release the pointer moves on, the click reaches the window and the
    // point of its press.
    void plainClickLandsWhereItWasPressed()
    {
        QFETCH(QString, click);
        showClickTargets();
        const int before = count("release left 2") + count("release right 2");
        const int pressedLeft = count("press left 2");
        for (int i = 0; i < 10; ++i) {
            const int x = m_leftPoint.x() - 20 + i, y = m_leftPoint.y();
            QStringList words = click.split(u' ');
            for (QString& word : words)
                word = word == u"x"     ? QString::number(x)
                     : word == u"x+4" ? QString::number(x + 4)
                     : word == u"y"   ? QString::number(y)
                     : word == u"X"   ? QString::number(m_rightPoint.x())
                     : word == u"Y"   ? QString::number(m_rightPoint.y())
                                      : word;
            QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 ").arg(x).arg(y) + words.join(u' ')));
            QTRY_COMPARE_WITH_TIMEOUT(count("release left 2") + count("release right 2"), before + i + 1, 20000);
            const auto presses = linesStarting(m_fixture.output(m_clicks), "press left 2");
            QCOMPARE(presses.size(), pressedLeft + i + 1);
            QCOMPARE(presses.last(), QStringLiteral("press left 2 %1 %2 -").arg(x).arg(y).toLatin1());
        }
        QCOMPARE(count("press right 2"), 0);
        QCOMPARE(count("release right 2"), 0);
    }

    void modifiersOfThePressGoWithTheClick_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("Shift") << "shift" << QByteArray("shift");
        QTest::newRow("Control") << "ctrl" << QByteArray("control");
    }
    // A modifier let go right after the button went down still goes with the click given back.
    void modifiersOfThePressGoWithTheClick()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, name);
        showClickTargets();
        const int before = count("release left 2");
        for (int i = 0; i < 10; ++i) {
            const int x = m_leftPoint.x() + 20 + i, y = m_leftPoint.y();
            QVERIFY(xdotool(QStringLiteral("mousemove --sync %1 %2 keydown %3 mousedown 2 keyup %3 mouseup 2").arg(x).arg(y).arg(key)));
            QTRY_COMPARE_WITH_TIMEOUT(count("release left 2"), before + i + 1, 20000);
            QCOMPARE(linesStarting(m_fixture.output(m_clicks), "press left 2").last(),
                     QStringLiteral("press left 2 %1 %2 ").arg(x).arg(y).toLatin1() + name);
        }
        // The modifier is not left behind.
        QVERIFY(xdotool(QStringLiteral("click 1")));
        QTRY_VERIFY(linesStarting(m_fixture.output(m_clicks), "press left 1").last().endsWith(" -"));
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
int holdRing()
{
    Platform::Services services = Platform::makeDesktopServices();
    RadialMenuController controller(RadialMenuController::Environment::of(services, QStringLiteral("com.corvish.ambrel")),
                                    RadialSettings());
    RadialSettings s;
    s.excludedApps.clear();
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
