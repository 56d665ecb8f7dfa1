// The selection toolbar on the real desktop: its controller on the desktop services, real Qt,
// GTK and terminal applications, the user's input through xdotool (press, moves, release), the
// toolbar's own windows pressed the same way, and the clipboard read back with xclip.
#include "AIFixture.h"
#include "AppFixture.h"
#include "DesktopFixture.h"

#include "AI/AIViewModel.h"
#include "App/CorvishApp.h"
#include "Onboarding/OnboardingSteps.h"
#include "AI/ScriptApprovalWindow.h"
#include "ContextCore/ScriptApprovals.h"
#include "Platform/Desktop/AtSpiClient.h"
#include "Platform/Desktop/InProcessAccessibility.h"
#include "Platform/Desktop/DesktopKeychain.h"
#include "Platform/Services.h"
#include "Platform/Simulated/SimulatedKeychain.h"
#include "Selection/AIResultView.h"
#include "Selection/AccessibilityBridge.h"
#include "Selection/ScreenGeometry.h"
#include "Selection/SelectionCapture.h"
#include "Selection/SelectionMonitor.h"
#include "Selection/SelectionStrings.h"
#include "Selection/SelectionToolbarView.h"
#include "Selection/TextWriteBack.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <csignal>

using namespace Platform;

namespace {

// The lines the selection classes log, to wait on a decision that shows nothing.
QStringList& logLines()
{
    static QStringList lines;
    return lines;
}

// When each of those lines came (QElapsedTimer::msecsSinceReference).
QList<qint64>& logTimes()
{
    static QList<qint64> times;
    return times;
}

QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category
        && (QByteArray(context.category).startsWith("com.corvish.app.Selection") || QByteArray(context.category) == "com.corvish.app.WriteBack")) {
        logLines().append(message);
        QElapsedTimer now;
        now.start();
        logTimes().append(now.msecsSinceReference());
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

using Clipboard = QMap<QByteArray, QByteArray>; // target → bytes

// How long the main thread was kept from its event loop: the longest time between two turns of a
// 2 ms timer, less what the thread spent waiting for a processor (a loaded machine delays a
// thread that is ready; that is not its own wait).
// The longest the main thread may be kept at a mouse-up. The address sanitizer makes every call
// some times dearer: there the bound is the product's, scaled for the instrumented build.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 mainThreadBoundMs = 150;
#else
constexpr qint64 mainThreadBoundMs = 50;
#endif

// The machine's load (the last minute's average of runnable tasks) per processor.
double loadPerProcessor()
{
    QFile average(QStringLiteral("/proc/loadavg"));
    if (!average.open(QIODevice::ReadOnly))
        return 1.0;
    return average.readAll().split(' ').value(0).toDouble() / std::max(1, QThread::idealThreadCount());
}

// Waits for `done` turning the event loop, never sleeping: QTest's waits sleep 10 ms between
// their looks, on the very thread a watch measures, and hold back what the loop has to do.
bool waitTurning(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return done();
}

class MainThreadWatch {
public:
    MainThreadWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = now();
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest / 1000000; }
    // Of the longest gap: when it began (on the clock of logTimes()) and how much of it the thread
    // ran on a processor; the rest it slept, waiting for something.
    qint64 longestBeganMs() const { return m_longestBegan / 1000000; }
    qint64 longestRunningMs() const { return m_longestRunning / 1000000; }

private:
    struct Sample {
        qint64 wall = 0;
        qint64 running = 0; // on a processor, in total
        qint64 queued = 0;  // runnable but not running, in total
    };
    static Sample now()
    {
        QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
        QList<QByteArray> fields;
        if (stat.open(QIODevice::ReadOnly))
            fields = stat.readAll().split(' ');
        QElapsedTimer clock;
        clock.start();
        return {clock.msecsSinceReference() * 1000000, fields.value(0).toLongLong(), fields.value(1).toLongLong()};
    }
    void tick()
    {
        const Sample s = now();
        const qint64 kept = (s.wall - m_last.wall) - (s.queued - m_last.queued);
        if (kept > m_longest) {
            m_longest = kept;
            m_longestBegan = m_last.wall;
            m_longestRunning = s.running - m_last.running;
        }
        m_last = s;
    }
    QTimer m_timer;
    Sample m_last;
    qint64 m_longest = 0;
    qint64 m_longestBegan = 0;
    qint64 m_longestRunning = 0;
};

// What the log said last before `atMs`, to tell what a stall followed.
QString lastLogLineBefore(qint64 atMs)
{
    QString line;
    for (qsizetype i = 0; i < logLines().size() && logTimes().at(i) <= atMs; ++i)
        line = logLines().at(i);
    return line;
}

} // namespace

class tst_Toolbar : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_applications;
    Services m_services;
    std::unique_ptr<SelectionMonitor> m_monitor;
    std::optional<AtSpiClient> m_atspi;
    DesktopFixture m_fixture;
    QProcess* m_qt = nullptr;
    QProcess* m_gtk = nullptr;
    QProcess* m_xterm = nullptr;
    QProcess* m_blank = nullptr;
    QProcess* m_gtkView = nullptr;
    qint64 m_xtermChild = 0;
    // This application's own windows: the settings window of an application on simulated services.
    std::unique_ptr<AppFixture> m_appFixture;
    std::unique_ptr<AppModel> m_appModel;
    std::unique_ptr<CorvishApp> m_app;
    qsizetype m_logFrom = 0;
    int m_presentations = 0;
    // The model the toolbar's AI actions ask: a loopback server of the test's own, a fresh one for
    // each test (a reply one test left unasked is not the next one's).
    std::unique_ptr<LoopbackHttpServer> m_modelServer;
    AIFixture::Model m_model;

    // Polish on the toolbar, first of its actions, asking `ai` (by default a model at the loopback
    // server); as it was once the guard goes.
    [[nodiscard]] auto polishOnTheToolbar(AIViewModel* ai = nullptr)
    {
        if (!ai)
            ai = &m_model.connectedTo(*m_modelServer);
        m_monitor->setAI(ai);
        const ActionPreferences before = m_monitor->actionPreferences();
        ActionPreferences pinned = before;
        pinned.pinnedIDs = {AIActionTemplate::polish().id};
        m_monitor->setActionPreferences(pinned);
        return qScopeGuard([this, before] {
            m_monitor->dismiss();
            m_monitor->setAI(nullptr);
            m_monitor->setActionPreferences(before);
        });
    }

    // A streamed reply whose end waits for the test's release.
    static LoopbackHttpServer::Response heldReply(const QStringList& pieces)
    {
        LoopbackHttpServer::Response response = AIFixture::reply(pieces);
        response.steps.insert(response.steps.size() - 1, LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
        return response;
    }

    AIResultView* card() const { return qobject_cast<AIResultView*>(m_monitor->panel().content()); }

    // A program of the test's holding the user's clipboard, in several formats, once it does.
    QProcess* holdUsersClipboard()
    {
        QProcess* owner = m_fixture.startTargetApp({QStringLiteral("--own-clipboard")});
        const bool holds = owner && QTest::qWaitFor([&] { return clipboard().value_or(Clipboard()).contains("application/x-ambrel-test"); }, 10000);
        return holds ? owner : nullptr;
    }

    // "quick" of "teh quick brwon fox", the focused field of `app` (its window titled `title`),
    // double-clicked and polished: the card with the reply in; the field.
    std::optional<AtSpiClient::Element> polishedQuick(QProcess* app, const QString& title)
    {
        std::optional<AtSpiClient::Element> field = focusedTextIn(title, app);
        if (!field || !doubleClickWord(*field, 4, 9) || !QTest::qWaitFor([&] { return toolbarShown(); }, 5000)
            || m_monitor->currentSnapshot()->selectedText != std::optional<QString>(QStringLiteral("quick")) || !polish()
            || !QTest::qWaitFor([&] { return m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(); }, 10000))
            return std::nullopt;
        return field;
    }

    // Presses Polish on the toolbar shown and waits for its card with the model asked.
    bool polish()
    {
        const int asked = int(m_modelServer->requests().size());
        return press(AIActionTemplate::polish().id)
            && QTest::qWaitFor([&] { return card() && m_modelServer->requests().size() > asked; }, 10000);
    }

    // A double-click in the middle of characters `start` to `end` of a text element, as a user
    // selects a word.
    bool doubleClickWord(const AtSpiClient::Element& field, int start, int end)
    {
        const auto first = m_atspi->rangeExtents(field, start, start + 1);
        const auto last = m_atspi->rangeExtents(field, end - 1, end);
        if (!first || !last)
            return false;
        return doubleClickAt(QPoint((first->left() + last->right()) / 2, first->center().y()));
    }

    bool doubleClickAt(QPoint at)
    {
        m_presentations = m_monitor->presentationCount();
        return DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                        QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }

    // The screen as it is now, where screenshots are asked for.
    static void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        // The last paint of a panel whose content just changed reaches the screen a moment later;
        // nothing of the test waits on this.
        QTest::qWait(300);
        QString file = name;
        file.replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
        // The whole screen as the X server has it, every application's windows with ours.
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + u'/' + file + QStringLiteral(".png")));
    }

    // A program of one GTK process with several windows (gtk-two-windows.py).
    QProcess* startGtkWindows(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        return m_fixture.start(QStringLiteral("/usr/bin/python3"),
                               QStringList{QStringLiteral(AMBREL_TEST_SOURCE_DIR "/gtk-two-windows.py")} + arguments, environment,
                               "ready");
    }

    // One program with a first window whose focused field holds `text`, of the toolkit's: the GTK
    // program of several windows, or the Qt target application. Its windows' titles begin with
    // `prefix`: "<prefix> first", "<prefix> cover", "<prefix> blank".
    QProcess* startWindowsOfOneProcess(const QString& toolkit, const QString& text, QString& prefix)
    {
        if (toolkit == u"gtk") {
            prefix = QStringLiteral("Ambrel GTK");
            return startGtkWindows({text, QStringLiteral("600"), QStringLiteral("280")});
        }
        prefix = QStringLiteral("Ambrel Qt");
        return m_fixture.startTargetApp({QStringLiteral("--line"), text, QStringLiteral("--title"), prefix + QStringLiteral(" first")});
    }

    // Ends a program a test started for itself, once the test is over.
    static auto ending(QProcess* process)
    {
        return qScopeGuard([process] {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        });
    }

    // A file of ten megabytes in one paragraph, made once.
    static QProcessEnvironment utf8Locale()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return environment;
    }

    QString tenMegabyteParagraph()
    {
        const QString file = m_root.filePath(QStringLiteral("ten-megabytes-one-paragraph.txt"));
        if (!QFile::exists(file)) {
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly))
                return {};
            const QByteArray words = "lorem ipsum dolor sit amet caf\xc3\xa9 na\xc3\xafve consectetur adipiscing elit ";
            for (qint64 n = 0; out.size() < 10 * 1024 * 1024; ++n)
                out.write(words + QByteArray::number(n) + ' ');
        }
        return file;
    }

    // What the toolbar decided on a gesture that may show nothing.
    QString decisionSince(qsizetype from, int timeoutMs = 5000)
    {
        return waitForLog(from, {QStringLiteral("Showing toolbar"), QStringLiteral("Press landed on a graphics surface"),
                                 QStringLiteral("Press landed on a file listing"), QStringLiteral("Drag began on"),
                                 QStringLiteral("Selection buffer unchanged"), QStringLiteral("No selection found"),
                                 QStringLiteral("The primary selection"), QStringLiteral("Nothing selected"),
                                 QStringLiteral("No actions apply"), QStringLiteral("Selection ignored"),
                                 QStringLiteral("The window pressed in is gone"), QStringLiteral("The press was seen too late")},
                          timeoutMs);
    }

    // Where a showing menu item of a program is on screen, found by its name (without its
    // mnemonic marks); none while no such item shows.
    std::optional<QRect> menuItem(qint64 pid, const QString& name) { return showing(pid, QStringLiteral("menu item"), name); }

    // Where a showing object of a program with this role is on screen, found by the beginning of
    // its name (without mnemonic marks).
    std::optional<QRect> showing(qint64 pid, const QString& role, const QString& name)
    {
        const auto found = firstShowing(pid, [&](const AtSpiClient::Element& e) {
            if (m_atspi->roleName(e) != std::optional<QString>(role))
                return false;
            QDBusMessage get = QDBusMessage::createMethodCall(e.service, e.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("Name");
            const QDBusMessage reply = m_atspi->bus().call(get, QDBus::Block, 2000);
            QString said = reply.arguments().value(0).value<QDBusVariant>().variant().toString();
            return said.remove(u'&').remove(u'_').startsWith(name);
        });
        return found ? m_atspi->extents(*found) : std::nullopt;
    }

    // The first showing element of a program, breadth first (a dozen levels deep), that `is` picks.
    std::optional<AtSpiClient::Element> firstShowing(qint64 pid, const std::function<bool(const AtSpiClient::Element&)>& is)
    {
        const auto app = m_atspi->application(pid);
        if (!app)
            return std::nullopt;
        QList<AtSpiClient::Element> level{*app};
        for (int depth = 0; depth < 12 && !level.isEmpty(); ++depth) {
            QList<AtSpiClient::Element> next;
            for (const auto& e : std::as_const(level)) {
                if ((m_atspi->states(e).value_or(0) >> AtSpiClient::stateShowing & 1) && is(e))
                    return e;
                next << m_atspi->children(e);
            }
            level = next;
        }
        return std::nullopt;
    }

    std::optional<AtSpiClient::Element> focusedIn(qint64 pid)
    {
        const auto app = m_atspi->application(pid);
        return app ? m_atspi->focused(*app) : std::nullopt;
    }

    // Brings a window to the front and waits until the toolbar has heard of the switch: a notice
    // read late would dismiss the selection made next.
    bool activate(const QString& title, qint64 pid)
    {
        const auto there = [&] { return frontmostIs(pid) && DesktopFixture::activeWindowTitle() == title; };
        if (there())
            return true;
        // Another window of the same process in front is no switch of application: nothing is
        // announced, and its own window being active is what tells.
        const bool sameProcess = frontmostIs(pid);
        bool heard = false;
        QObject context;
        connect(m_services.workspace.get(), &Workspace::applicationActivated, &context,
                [&](const ApplicationInfo& app) { heard = heard || app.processID == pid; });
        // The window manager may refuse a request that comes while it is busy: ask again.
        QElapsedTimer clock;
        clock.start();
        while (!heard && clock.elapsed() < 10000) {
            DesktopFixture::xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                     QStringLiteral("^%1$").arg(title), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
            if (sameProcess && there())
                return true;
            QElapsedTimer asked;
            asked.start();
            while (!heard && asked.elapsed() < 2000)
                QTest::qWait(5);
            // A switch to a window too new to be read goes unannounced: the screen tells then.
            if (!heard && there())
                return true;
        }
        return heard;
    }

    // Presses at `from`, moves right in four steps, releases at `to`: a user's drag.
    bool drag(QPoint from, QPoint to)
    {
        m_presentations = m_monitor->presentationCount();
        QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                         QStringLiteral("mousedown"), QStringLiteral("1")};
        const int steps = 4;
        for (int i = 0; i < steps; ++i)
            args << QStringLiteral("mousemove_relative") << QStringLiteral("--")
                 << QString::number((to.x() - from.x()) / steps) << QString::number((to.y() - from.y()) / steps);
        args << QStringLiteral("mousemove") << QString::number(to.x()) << QString::number(to.y()) << QStringLiteral("mouseup")
             << QStringLiteral("1");
        return DesktopFixture::xdotool(args);
    }

    // Drags across the whole text of a focused field, from just inside its first character to
    // past its last.
    bool dragAcrossText(const AtSpiClient::Element& field)
    {
        const auto count = m_atspi->characterCount(field);
        if (!count || *count == 0)
            return false;
        const auto first = m_atspi->rangeExtents(field, 0, 1);
        const auto last = m_atspi->rangeExtents(field, *count - 1, *count);
        if (!first || !last)
            return false;
        return drag(QPoint(first->left() + 1, first->center().y()), QPoint(last->right() + 6, last->center().y()));
    }

    // A toolbar shown for the last drag (not one still up from before).
    bool toolbarShown() const
    {
        auto& panel = m_monitor->panel();
        return m_monitor->presentationCount() > m_presentations && panel.isVisible() && qobject_cast<SelectionToolbarView*>(panel.content()) && panel.windowHandle()
            && panel.windowHandle()->isExposed();
    }

    // Presses a toolbar button as the user would: a click on its middle.
    bool press(const QString& actionID)
    {
        auto* button = m_monitor->panel().findChild<QAbstractButton*>(actionID);
        return button && button->isVisible() && click(button);
    }

    static bool clickAt(QPoint point)
    {
        return DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
    }

    // Clicks a button of one of this application's windows where it is on screen, which Qt may
    // learn a moment later. A button that has just appeared (Append, once the reply is in) is
    // placed when its window's layout next runs, and the window's new size reaches the screen
    // after that: the click waits for both.
    bool click(QWidget* button)
    {
        QWidget* window = button ? button->window() : nullptr;
        if (!window)
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::optional<QRect> frame;
        const bool placed = QTest::qWaitFor(
            [&] {
                frame = DesktopFixture::clientGeometry(window->winId());
                return button->isVisible() && frame && frame->size() == window->size()
                    && window->rect().contains(QRect(button->mapTo(window, QPoint()), button->size()));
            },
            5000);
        return placed && clickAt(frame->topLeft() + button->mapTo(window, button->rect().center()));
    }

    // Reads a selection target without blocking our event loop (we may be the one serving it).
    std::optional<QByteArray> readSelection(const QString& selection, const QString& target)
    {
        QProcess* xclip = m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), selection,
                                                                   QStringLiteral("-t"), target});
        if (!xclip)
            return std::nullopt;
        QElapsedTimer clock;
        clock.start();
        while (xclip->state() != QProcess::NotRunning && clock.elapsed() < 10000)
            QTest::qWait(5);
        if (xclip->state() != QProcess::NotRunning || xclip->exitCode() != 0)
            return std::nullopt;
        return xclip->readAllStandardOutput();
    }

    // Every format of the clipboard with its bytes, the ones describing it left out.
    std::optional<Clipboard> clipboard()
    {
        const auto targets = readSelection(QStringLiteral("clipboard"), QStringLiteral("TARGETS"));
        if (!targets)
            return std::nullopt;
        Clipboard out;
        for (const QByteArray& t : targets->split('\n')) {
            const QByteArray target = t.trimmed();
            if (target.isEmpty() || target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP"
                || target == "SAVE_TARGETS")
                continue;
            const auto bytes = readSelection(QStringLiteral("clipboard"), QString::fromLatin1(target));
            if (!bytes)
                return std::nullopt;
            out.insert(target, *bytes);
        }
        return out;
    }

    // Waits until the monitor has logged one of these lines since `from`; the line found.
    QString waitForLog(qsizetype from, const QStringList& lines, int timeoutMs = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            for (qsizetype i = from; i < logLines().size(); ++i)
                for (const QString& l : lines)
                    if (logLines().at(i).startsWith(l))
                        return l;
            QTest::qWait(5);
        }
        return {};
    }

    // A drag across the first line of the terminal, which shows "pick me please".
    bool dragInXterm()
    {
        if (!activate(QStringLiteral("ambrel-xterm"), m_xterm->processId()))
            return false;
        const auto line = firstLineOf(QStringLiteral("ambrel-xterm"), 40, 4);
        return line && drag(line->first, line->second);
    }

    // From the middle of the first character of a terminal's first line to that of its 15th.
    static std::optional<std::pair<QPoint, QPoint>> firstLineOf(const QString& title, int columns, int rows)
    {
        return firstLineOf(DesktopFixture::clientGeometry(title), columns, rows);
    }
    static std::optional<std::pair<QPoint, QPoint>> firstLineOf(const std::optional<QRect>& area, int columns, int rows)
    {
        if (!area)
            return std::nullopt;
        // Inside a border of 2 pixels.
        const double cell = (area->width() - 4) / double(columns);
        const double row = (area->height() - 4) / double(rows);
        const int y = area->top() + 2 + int(row / 2);
        return std::pair{QPoint(area->left() + 2 + int(cell / 2) - 1, y), QPoint(area->left() + 2 + int(cell * 14.5), y)};
    }

    // The context menu of a focused text element, opened by a right click on its characters
    // `start` to `end`: where its Select All lies (GTK tells where its Select All is; Qt tells
    // nothing of its items: Select All, its last, lies at its bottom), and the menu's window, one
    // of the editor's program that the window manager leaves alone.
    std::optional<std::pair<QPoint, WindowInfo>> selectAllOfContextMenu(QProcess* app, bool gtk, const AtSpiClient::Element& view,
                                                                        int start, int end)
    {
        const auto word = m_atspi->rangeExtents(view, start, end);
        if (!word || !DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(word->center().x()),
                                               QString::number(word->center().y()), QStringLiteral("click"), QStringLiteral("3")}))
            return std::nullopt;
        std::optional<WindowInfo> menu;
        if (!QTest::qWaitFor([&] {
                return (menu = m_services.windowList->windowAt(QPointF(word->center() + QPoint(12, 12)))) && !menu->managed
                    && menu->ownerProcessID == app->processId();
            },
                             10000))
            return std::nullopt;
        std::optional<QRect> item;
        if (gtk)
            (void)QTest::qWaitFor([&] { return (item = menuItem(app->processId(), QStringLiteral("Select All"))).has_value(); }, 10000);
        else
            item = QRect(int(menu->bounds.left()) + 4, int(menu->bounds.bottom()) - 16, int(menu->bounds.width()) - 8, 8);
        if (!item)
            return std::nullopt;
        const QPoint at(item->left() + 8, item->center().y());
        // Room for the slide that chooses it.
        if (!menu->bounds.contains(QPointF(at) + QPointF(10, 0)))
            return std::nullopt;
        return std::pair{at, *menu};
    }

    // A hand's slide from `at`: a few tens of milliseconds from the press to the release.
    static QStringList slideFrom(QPoint at)
    {
        return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("mousedown"),
                QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.03"), QStringLiteral("mousemove_relative"),
                QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("sleep"), QStringLiteral("0.03"),
                QStringLiteral("mousemove_relative"), QStringLiteral("5"), QStringLiteral("0"), QStringLiteral("sleep"),
                QStringLiteral("0.03"), QStringLiteral("mouseup"), QStringLiteral("1")};
    }

    // Stops a process until the guard goes (or it is let go sooner).
    static auto stopped(qint64 pid)
    {
        ::kill(pid_t(pid), SIGSTOP);
        return qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    }

    bool isMultiLine(const AtSpiClient::Element& e)
    {
        return m_atspi->role(e) == std::optional<uint>(roleText) && (m_atspi->states(e).value_or(0) >> stateMultiLine & 1);
    }

    // Moves the focus of a Qt target (by default the one every test shares) on to its text edit.
    std::optional<AtSpiClient::Element> focusQtTextEdit(QProcess* app = nullptr, const QString& title = QStringLiteral("Ambrel test target"))
    {
        if (!app)
            app = m_qt;
        if (!activate(title, app->processId()))
            return std::nullopt;
        for (int tab = 0; tab < 4; ++tab) {
            std::optional<AtSpiClient::Element> focused;
            if (!QTest::qWaitFor([&] { return (focused = focusedIn(app->processId())).has_value(); }, 10000))
                return std::nullopt;
            if (isMultiLine(*focused))
                return focused;
            DesktopFixture::xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
            if (!QTest::qWaitFor([&] { return focusedIn(app->processId()) != focused; }, 5000))
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<AtSpiClient::Element> focusedTextIn(const QString& title, QProcess* app)
    {
        if (!activate(title, app->processId()))
            return std::nullopt;
        std::optional<AtSpiClient::Element> focused;
        if (!QTest::qWaitFor([&] { return (focused = focusedIn(app->processId())).has_value(); }, 10000))
            return std::nullopt;
        return focused;
    }

    // Brings a window to the front and waits until it is (not until a notice of it came).
    bool bringToFront(const QString& title, qint64 pid)
    {
        for (int attempt = 0; attempt < 5 && !frontmostIs(pid); ++attempt) {
            DesktopFixture::xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                     QStringLiteral("^%1$").arg(title), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
            if (QTest::qWaitFor([&] { return frontmostIs(pid); }, 2000))
                return true;
        }
        return frontmostIs(pid);
    }

    bool frontmostIs(qint64 pid) const
    {
        const auto front = m_services.workspace->frontmostApplication();
        return front && front->processID == pid;
    }

    // Where a character of one of our fields is on screen: the left edge of the character at
    // `offset`, halfway down its line.
    static std::optional<QPoint> onScreen(QWidget* field, int offset)
    {
        QRect caret;
        QWidget* surface = field;
        if (auto* line = qobject_cast<QLineEdit*>(field)) {
            line->setCursorPosition(offset);
            caret = line->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        } else if (auto* edit = qobject_cast<QTextEdit*>(field)) {
            QTextCursor cursor(edit->document());
            cursor.setPosition(offset);
            caret = edit->cursorRect(cursor);
            surface = edit->viewport();
        } else {
            return std::nullopt;
        }
        QWidget* window = field->window();
        const auto frame = DesktopFixture::clientGeometry(window->winId());
        if (!frame)
            return std::nullopt;
        return frame->topLeft() + surface->mapTo(window, caret.center());
    }

    static QString fieldText(QWidget* field)
    {
        if (auto* line = qobject_cast<QLineEdit*>(field))
            return line->text();
        auto* edit = qobject_cast<QTextEdit*>(field);
        return edit ? edit->toPlainText() : QString();
    }

    static constexpr uint roleText = 61;
    static constexpr int stateMultiLine = 17;

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.corvish.app.*.info=true"));
        previousHandler = qInstallMessageHandler(collect);
        QVERIFY(m_root.isValid());
        // Desktop entries the test writes are installed applications.
        m_applications = m_root.path() + QStringLiteral("/data/applications");
        QVERIFY(QDir().mkpath(m_applications));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
        m_services = makeDesktopServices(Folders::under(m_root.path()));
        // The permission's prompt switches accessibility on for the session.
        m_services.permissions->promptForAccessibility();
        QTRY_VERIFY_WITH_TIMEOUT(m_services.accessibility->isTrusted(), 5000);
        m_atspi = AtSpiClient::connect(3000);
        QVERIFY2(m_atspi, "no accessibility bus");

        m_qt = m_fixture.startTargetApp({QStringLiteral("--line"), QStringLiteral("12*(3+4)"), QStringLiteral("--text"),
                                         QStringLiteral("written in a text edit")});
        QVERIFY(m_qt);
        m_gtk = m_fixture.startGtkEntry(QStringLiteral("copied from gtk"));
        QVERIFY(m_gtk);
        m_gtkView = m_fixture.startGtkEntry(QStringLiteral("typed in a text view"), true);
        QVERIFY(m_gtkView);
        const QString pidFile = m_root.path() + QStringLiteral("/xterm-child.pid");
        m_xterm = m_fixture.start(QStringLiteral("xterm"),
                                  {QStringLiteral("-title"), QStringLiteral("ambrel-xterm"), QStringLiteral("-geometry"),
                                   QStringLiteral("40x4+700+100"), QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                   QStringLiteral("echo $$ > '%1'; echo 'pick me please'; exec sleep 600").arg(pidFile)});
        QVERIFY(m_xterm);
        QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, 10000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_xtermChild = f.readAll().trimmed().toLongLong();
        QVERIFY(m_xtermChild > 0);
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(QStringLiteral("ambrel-xterm")).has_value(), 10000);
        m_blank = m_fixture.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(AMBREL_TEST_SOURCE_DIR "/blank-window.py")}, {},
                                  "ready");
        QVERIFY(m_blank);
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(QStringLiteral("Ambrel blank window")).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(m_gtk->processId()).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(m_gtkView->processId()).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(m_qt->processId()).has_value(), 10000);

        m_monitor = std::make_unique<SelectionMonitor>(m_services);
        m_monitor->start();
        QVERIFY(m_monitor->isEnabled());

    }

    void init()
    {
        m_logFrom = logLines().size();
        m_modelServer = std::make_unique<LoopbackHttpServer>();
    }

    // What the toolbar decided, to read beside a failure.
    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        for (qsizetype i = m_logFrom; i < logLines().size(); ++i)
            qWarning("toolbar: %s", qPrintable(logLines().at(i)));
        qWarning("primary selection: %s", readSelection(QStringLiteral("primary"), QStringLiteral("UTF8_STRING"))
                                              .value_or("(none)").constData());
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_appModel.reset();
        m_monitor.reset();
        m_fixture.stopAll();
        qInstallMessageHandler(previousHandler);
    }

    void calculateAndReplaceInAQtLineEdit()
    {
        QVERIFY(activate(QStringLiteral("Ambrel test target"), m_qt->processId()));
        std::optional<AtSpiClient::Element> line;
        QTRY_VERIFY_WITH_TIMEOUT((line = focusedIn(m_qt->processId())).has_value()
                                     && m_atspi->role(*line) != std::optional<uint>(AtSpiClient::rolePasswordText),
                                 10000);
        QVERIFY(dragAcrossText(*line));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("12*(3+4)")));

        // Beside the selection on screen: just above or below it, overlapping it across.
        const auto selection = m_atspi->rangeExtents(*line, 0, 8);
        QVERIFY(selection);
        auto beside = [&](const std::optional<QRect>& bar) {
            if (!bar)
                return false;
            const int gap = bar->bottom() < selection->top() ? selection->top() - bar->bottom() : bar->top() - selection->bottom();
            return gap >= 0 && gap < 60 && bar->left() <= selection->right() && bar->right() >= selection->left();
        };
        std::optional<QRect> bar;
        QTRY_VERIFY2_WITH_TIMEOUT(beside(bar = DesktopFixture::clientGeometry(m_monitor->panel().winId())),
                                  qPrintable(QStringLiteral("toolbar %1,%2 %3x%4, selection %5,%6 %7x%8")
                                                 .arg(bar ? bar->x() : -1).arg(bar ? bar->y() : -1)
                                                 .arg(bar ? bar->width() : -1).arg(bar ? bar->height() : -1)
                                                 .arg(selection->x()).arg(selection->y()).arg(selection->width())
                                                 .arg(selection->height())),
                                  5000);

        QVERIFY(press(QStringLiteral("text.calculate")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SelectionResultView*>(m_monitor->panel().content()), 5000);
        QCOMPARE(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")), std::optional<QByteArray>("84"));

        // The result goes back in place of the selection through Accessibility: no paste.
        QVERIFY(m_monitor->currentElement() && m_monitor->currentSnapshot());
        const qint64 clipboardChanges = m_services.pasteboards->general()->changeCount();
        TextWriteBack writer(m_services);
        std::optional<TextWriteBack::Outcome> outcome;
        writer.write(QStringLiteral("84"), TextWriteBack::Mode::replace, *m_monitor->currentTarget(),
                     *m_monitor->currentSnapshot(), this, [&](TextWriteBack::Outcome o) { outcome = o; });
        QTRY_VERIFY(outcome.has_value());
        QCOMPARE(*outcome, TextWriteBack::Outcome::written);
        QVERIFY(m_fixture.waitForLine(m_qt, "line: 84"));
        QCOMPARE(m_services.pasteboards->general()->changeCount(), clipboardChanges);
    }

    void aPasswordFieldShowsNothing()
    {
        QVERIFY(activate(QStringLiteral("Ambrel test target"), m_qt->processId()));
        QTRY_VERIFY_WITH_TIMEOUT(focusedIn(m_qt->processId()).has_value(), 10000);
        // Line edit, text edit, password field.
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("Tab")}));
        std::optional<AtSpiClient::Element> password;
        QTRY_VERIFY_WITH_TIMEOUT((password = focusedIn(m_qt->processId())).has_value()
                                     && m_atspi->role(*password) == std::optional<uint>(AtSpiClient::rolePasswordText),
                                 10000);
        const auto field = m_atspi->extents(*password);
        QVERIFY(field);
        const qsizetype from = logLines().size();
        QVERIFY(drag(QPoint(field->left() + 4, field->center().y()), QPoint(field->left() + 60, field->center().y())));
        // A field too busy to say whether it is secure is taken for one: ignored either way.
        const QString decision = waitForLog(from, {QStringLiteral("Selection ignored: "),
                                                   QStringLiteral("Nothing selected under the press"),
                                                   QStringLiteral("Showing toolbar")});
        QVERIFY2(!decision.isEmpty(), "the mouse-up was never decided");
        QVERIFY2(decision != QStringLiteral("Showing toolbar"), "a toolbar for a password");
        QVERIFY(!m_monitor->panel().isVisible());
    }

    void copyFromAGtkEntry()
    {
        QVERIFY(activate(QStringLiteral("Ambrel GTK target"), m_gtk->processId()));
        std::optional<AtSpiClient::Element> entry;
        QTRY_VERIFY_WITH_TIMEOUT((entry = focusedIn(m_gtk->processId())).has_value(), 10000);
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("copied from gtk")));
        QVERIFY(press(QStringLiteral("text.copy")));
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>("copied from gtk"), 5000);
    }

    // A password manager's window shows no toolbar by default, however its application is known:
    // by the entry it was launched from, its window class or the class its entry names.
    void aPasswordManagerShowsNothing_data()
    {
        QTest::addColumn<QString>("entryID");
        QTest::addColumn<QString>("entryExtra"); // added to the desktop entry
        QTest::addColumn<QString>("prgname");    // the window class comes from it
        QTest::addColumn<bool>("launchedFromEntry");
        QTest::newRow("KeePassXC, by its window class") << "org.keepassxc.KeePassXC" << "" << "KeePassXC" << false;
        QTest::newRow("Seahorse, by the class its entry names")
            << "org.gnome.seahorse.Application" << "StartupWMClass=seahorse\n" << "seahorse" << false;
        QTest::newRow("Bitwarden's Flatpak, by the entry it was launched from")
            << "com.bitwarden.desktop" << "" << "vault" << true;
        QTest::newRow("KWalletManager, by the entry it was launched from")
            << "org.kde.kwalletmanager5" << "" << "wallet" << true;
    }
    void aPasswordManagerShowsNothing()
    {
        QFETCH(QString, entryID);
        QFETCH(QString, entryExtra);
        QFETCH(QString, prgname);
        QFETCH(bool, launchedFromEntry);
        QVERIFY(SelectionMonitor::defaultBlocklist().contains(entryID));
        QCOMPARE(m_monitor->blocklist(), SelectionMonitor::defaultBlocklist());

        const QString entryPath = m_applications + u'/' + entryID + QStringLiteral(".desktop");
        QFile entry(entryPath);
        QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/bin/false\n%2")
                        .arg(entryID, entryExtra)
                        .toUtf8());
        entry.close();
        auto removeEntry = qScopeGuard([&] { QFile::remove(entryPath); });

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        if (launchedFromEntry)
            environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), entryPath);
        const QString title = QStringLiteral("Ambrel secret window");
        QProcess* secret = m_fixture.start(QStringLiteral("/usr/bin/python3"),
                                           {QStringLiteral(AMBREL_TEST_SOURCE_DIR "/gtk-entry.py"), QStringLiteral("hunter2 secret"),
                                            QStringLiteral("--title"), title, QStringLiteral("--prgname"), prgname,
                                            // clear of the other windows and of a toolbar left up
                                            QStringLiteral("--at"), QStringLiteral("720,420")},
                                           environment, "ready");
        QVERIFY(secret);
        auto stop = qScopeGuard([&] {
            secret->kill();
            secret->waitForFinished(5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(secret->processId()).has_value(), 10000);
        QVERIFY(activate(title, secret->processId()));
        QCOMPARE(m_services.workspace->frontmostApplication()->bundleIdentifier, entryID);
        std::optional<AtSpiClient::Element> field;
        QTRY_VERIFY_WITH_TIMEOUT((field = focusedIn(secret->processId())).has_value(), 10000);
        // The toolbar decides on a mouse-up as it is delivered, before monitors added after its
        // own: once ours has it, the decision on the password manager's window was made, and
        // another window may come to the front.
        int mouseUps = 0;
        const auto counting = m_services.eventMonitors->addGlobalMonitor(Platform::leftMouseUp,
                                                                          [&](const Platform::InputEvent&) { ++mouseUps; });
        QVERIFY(counting);
        auto stopCounting = qScopeGuard([&] { m_services.eventMonitors->removeMonitor(*counting); });
        const qsizetype from = logLines().size();
        const int before = m_monitor->presentationCount();
        QVERIFY(dragAcrossText(*field));
        QTRY_COMPARE_WITH_TIMEOUT(mouseUps, 1, 10000);

        // A drag in another window shows its toolbar, and it is the only one shown.
        QVERIFY(activate(QStringLiteral("Ambrel GTK target"), m_gtk->processId()));
        std::optional<AtSpiClient::Element> other;
        QTRY_VERIFY_WITH_TIMEOUT((other = focusedIn(m_gtk->processId())).has_value(), 10000);
        QVERIFY(dragAcrossText(*other));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->presentationCount(), before + 1);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("copied from gtk")));
        for (qsizetype i = from; i < logLines().size(); ++i)
            QVERIFY2(!logLines().at(i).contains(entryID), qPrintable(logLines().at(i)));
    }

    void aCaptureLeavesTheClipboardAsItWas()
    {
        // The user's clipboard, held by another program in several formats.
        QProcess* owner = m_fixture.startTargetApp({QStringLiteral("--own-clipboard")});
        QVERIFY(owner);
        std::optional<Clipboard> before;
        QTRY_VERIFY_WITH_TIMEOUT((before = clipboard()) && before->contains("application/x-ambrel-test"), 10000);
        QVERIFY(before->size() >= 3);

        // A terminal: no Accessibility, read from the primary selection. And a GTK entry.
        QVERIFY(dragInXterm());
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY(m_monitor->currentSnapshot()->selectedText.value_or(QString()).startsWith(QStringLiteral("pick me")));
        QCOMPARE(clipboard(), before);

        QVERIFY(activate(QStringLiteral("Ambrel GTK target"), m_gtk->processId()));
        std::optional<AtSpiClient::Element> entry;
        QTRY_VERIFY_WITH_TIMEOUT((entry = focusedIn(m_gtk->processId())).has_value(), 10000);
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(clipboard(), before);
        QVERIFY(owner->state() == QProcess::Running);
    }

    void copyInATerminalLeavesItsProgramRunning()
    {
        QVERIFY(dragInXterm());
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        const QString selected = m_monitor->currentSnapshot()->selectedText.value_or(QString());
        QVERIFY2(selected.startsWith(QStringLiteral("pick me")), qPrintable(selected));
        QVERIFY(press(QStringLiteral("text.copy")));
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>(selected.toUtf8()), 5000);
        // A copy key would have interrupted it.
        QCOMPARE(::kill(pid_t(m_xtermChild), 0), 0);
        QCOMPARE(m_xterm->state(), QProcess::Running);
    }

    void aPrimarySelectionFromBeforeShowsNothing()
    {
        // The terminal holds the primary selection from a drag before this one.
        QVERIFY(dragInXterm());
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        // A drag in a window that selects nothing and tells Accessibility nothing: what the
        // primary selection holds is not what this drag selected.
        QVERIFY(activate(QStringLiteral("Ambrel blank window"), m_blank->processId()));
        const auto area = DesktopFixture::clientGeometry(QStringLiteral("Ambrel blank window"));
        QVERIFY(area);
        const qsizetype from = logLines().size();
        QVERIFY(drag(area->center() - QPoint(80, 0), area->center() + QPoint(80, 0)));
        const QString decision = waitForLog(from, {QStringLiteral("Selection buffer unchanged since the press"),
                                                   QStringLiteral("Showing toolbar"), QStringLiteral("No selection found")});
        QCOMPARE(decision, QStringLiteral("Selection buffer unchanged since the press"));
        QVERIFY(!m_monitor->panel().isVisible());
        // A new selection is read again.
        QVERIFY(dragInXterm());
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
    }

    void aFocusedFieldBehindAnotherWindowIsNotTheSelection_data()
    {
        QTest::addColumn<bool>("accessible");
        QTest::addColumn<QString>("decision");
        QTest::newRow("a window the bus knows") << true << "Press landed on a graphics surface";
        QTest::newRow("a window the bus does not know") << false << "Selection buffer unchanged since the press";
    }

    // The GTK entry has the focus and a selection; another application's window, which takes no
    // focus and holds no text, lies over it. A drag across that window selects nothing: no
    // toolbar, nothing to write back into the entry.
    void aFocusedFieldBehindAnotherWindowIsNotTheSelection()
    {
        QFETCH(bool, accessible);
        QFETCH(QString, decision);
        std::optional<AtSpiClient::Element> entry;
        QVERIFY((entry = focusedTextIn(QStringLiteral("Ambrel GTK target"), m_gtk)));
        const auto before = m_atspi->text(*entry, 0, -1);
        QVERIFY(before);
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, before);
        const auto field = m_atspi->extents(*entry);
        QVERIFY(field);

        QStringList arguments{QStringLiteral(AMBREL_TEST_SOURCE_DIR "/cover-window.py"), QString::number(field->left() - 20),
                              QString::number(field->top() - 20), QString::number(field->width() + 40),
                              QString::number(field->height() + 40)};
        if (accessible)
            arguments << QStringLiteral("--accessible");
        QProcess* cover = m_fixture.start(QStringLiteral("/usr/bin/python3"), arguments, {}, "ready");
        QVERIFY(cover);
        const auto closeCover = qScopeGuard([&] {
            cover->kill();
            cover->waitForFinished(5000);
        });
        // Over the entry, in front, and the entry's window still active.
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(QStringLiteral("Ambrel cover window"))
                                     .value_or(QRect())
                                     .contains(field->center()),
                                 10000);
        if (accessible)
            QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(cover->processId()).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_services.windowList->onScreenWindows(false).value(0).ownerProcessID == cover->processId(), 10000);
        QVERIFY(frontmostIs(m_gtk->processId()));

        const qsizetype from = logLines().size();
        QVERIFY(drag(QPoint(field->left() + 4, field->center().y()), QPoint(field->right() - 4, field->center().y())));
        QCOMPARE(waitForLog(from, {QStringLiteral("Press landed on a graphics surface"),
                                   QStringLiteral("Selection buffer unchanged since the press"),
                                   QStringLiteral("No selection found"), QStringLiteral("Showing toolbar")}),
                 decision);
        QVERIFY(!m_monitor->panel().isVisible());
        QVERIFY(!m_monitor->currentElement());
        QVERIFY(frontmostIs(m_gtk->processId()));
        QCOMPARE(m_atspi->text(*entry, 0, -1), before);
    }

    void aPressThatActivatesItsWindowStillSelects()
    {
        QVERIFY(activate(QStringLiteral("Ambrel GTK target"), m_gtk->processId()));
        std::optional<AtSpiClient::Element> entry;
        QTRY_VERIFY_WITH_TIMEOUT((entry = focusedIn(m_gtk->processId())).has_value(), 10000);
        const auto count = m_atspi->characterCount(*entry);
        QVERIFY(count && *count > 0);
        const auto first = m_atspi->rangeExtents(*entry, 0, 1);
        const auto last = m_atspi->rangeExtents(*entry, *count - 1, *count);
        QVERIFY(first && last);
        const QPoint from(first->left() + 1, first->center().y());
        const QPoint to(last->right() + 6, last->center().y());
        for (int round = 0; round < 5; ++round) {
            // Another application in front; the press activates the entry's window, and the
            // window manager's notice of it may come after this quick drag has ended.
            QVERIFY(activate(QStringLiteral("ambrel-xterm"), m_xterm->processId()));
            // Heard after the toolbar has heard it: both are told through the event loop, the
            // toolbar first.
            bool switchHeard = false;
            QObject context;
            connect(m_services.workspace.get(), &Workspace::applicationActivated, &context,
                    [&](const ApplicationInfo& app) { switchHeard = switchHeard || app.processID == m_gtk->processId(); },
                    Qt::QueuedConnection);
            m_presentations = m_monitor->presentationCount();
            QVERIFY(DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                                             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                                             QString::number(to.x()), QString::number(to.y()), QStringLiteral("mouseup"),
                                             QStringLiteral("1")}));
            QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
            QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("copied from gtk")));
            // Still up once the toolbar has heard of the switch.
            QTRY_VERIFY_WITH_TIMEOUT(switchHeard, 10000);
            QVERIFY(toolbarShown());
        }
    }

    void aWindowOfOursOutOfSightLeavesTheToolbarOn_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("behind the GTK window") << false;
        QTest::newRow("minimised") << true;
    }

    // A window of this application (the welcome window, the settings) lies where the user
    // selects, but behind the window they select in, or minimised: the events are not ours.
    void aWindowOfOursOutOfSightLeavesTheToolbarOn()
    {
        QFETCH(bool, minimised);
        std::optional<AtSpiClient::Element> entry;
        QVERIFY((entry = focusedTextIn(QStringLiteral("Ambrel GTK target"), m_gtk)));
        const auto field = m_atspi->extents(*entry);
        QVERIFY(field);
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);

        const auto gtkArea = DesktopFixture::clientGeometry(QStringLiteral("Ambrel GTK target"));
        QVERIFY(gtkArea);
        QWidget ours;
        ours.setWindowTitle(QStringLiteral("Ambrel window out of sight"));
        ours.setGeometry(gtkArea->adjusted(-40, -60, 40, 60));
        ours.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ours));
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QCoreApplication::applicationPid()), 10000);
        if (minimised) {
            ours.showMinimized();
            QTRY_VERIFY_WITH_TIMEOUT(!ours.windowHandle()->isExposed(), 10000);
        }
        // The switch to our window may go unannounced (its window was too new to be read), and
        // then so does the switch back: wait for the GTK window to be in front instead.
        QVERIFY(bringToFront(QStringLiteral("Ambrel GTK target"), m_gtk->processId()));
        // Its rectangle still covers the entry; the toolbar is still up.
        QVERIFY(ours.isVisible() && ours.geometry().contains(*field));
        QVERIFY(m_monitor->panel().isVisible());

        // A press there is a press in the GTK window: it dismisses.
        QVERIFY(clickAt(field->center()));
        const auto there = m_services.windowList->windowAt(QPointF(field->center()));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_monitor->panel().isVisible(),
                                  qPrintable(QStringLiteral("pressed at %1,%2 in 0x%3; the toolbar at %4,%5 %6x%7")
                                                 .arg(field->center().x())
                                                 .arg(field->center().y())
                                                 .arg(there ? there->number : 0, 0, 16)
                                                 .arg(m_monitor->panel().x())
                                                 .arg(m_monitor->panel().y())
                                                 .arg(m_monitor->panel().width())
                                                 .arg(m_monitor->panel().height())),
                                  5000);
        // And a selection there shows the toolbar.
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("copied from gtk")));
    }

    void textViewsShowTheToolbar_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");
        QTest::newRow("Qt text edit") << "qt" << "written in a text edit";
        QTest::newRow("GTK text view") << "gtk" << "typed in a text view";
    }

    void textViewsShowTheToolbar()
    {
        QFETCH(QString, target);
        QFETCH(QString, text);
        const auto view = target == u"qt" ? focusQtTextEdit() : focusedTextIn(QStringLiteral("Ambrel GTK text view"), m_gtkView);
        QVERIFY(view);
        QVERIFY(isMultiLine(*view));
        QVERIFY(dragAcrossText(*view));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(text));
        // Read from the view itself, which a result can be written back into.
        QVERIFY(m_monitor->currentElement());
        QCOMPARE(m_monitor->currentElement()->path, view->path);
    }

    void aMenuChosenOverSelectedTextShowsNoToolbar_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("a Qt context menu over a Qt line edit") << "qt";
        QTest::newRow("a GTK context menu over a GTK text view") << "gtk";
    }

    // A word selected, and a context menu opened over it whose Select All is chosen with a 10 px
    // slide: the release closes the menu and leaves the editor, now all of its text selected,
    // under the press point. The gesture was the menu's: no toolbar for the text beneath.
    void aMenuChosenOverSelectedTextShowsNoToolbar()
    {
        QFETCH(QString, target);
        const QString text = QStringLiteral("chosen from a menu");
        const QString title = target == u"qt" ? QStringLiteral("Ambrel Qt menu") : QStringLiteral("Ambrel GTK menu");
        QProcess* app = target == u"qt" ? m_fixture.startTargetApp({QStringLiteral("--line"), text, QStringLiteral("--title"), title})
                                        : m_fixture.startGtkEntry(text, true, {QStringLiteral("--title"), title});
        QVERIFY(app);
        const auto end = ending(app);
        std::optional<AtSpiClient::Element> view;
        QVERIFY((view = focusedTextIn(title, app)));
        QVERIFY(doubleClickWord(*view, 7, 11));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(QStringLiteral("from")));
        const auto menu = selectAllOfContextMenu(app, target == u"gtk", *view, 7, 11);
        QVERIFY2(menu, "no Select All in a menu");
        const QPoint at = menu->first;
        QCOMPARE(m_atspi->selection(*view), std::optional(qMakePair(7, 11)));

        m_presentations = m_monitor->presentationCount();
        const qsizetype from = logLines().size();
        QVERIFY(DesktopFixture::xdotool(slideFrom(at)));
        // Chosen: the menu is gone, all of the editor's text selected beneath.
        QTRY_VERIFY_WITH_TIMEOUT(m_services.windowList->windowAt(QPointF(at)).value_or(WindowInfo{}).number != menu->second.number, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_atspi->selection(*view), std::optional(qMakePair(0, int(text.size()))), 10000);
        const QString decision = decisionSince(from, 10000);
        QVERIFY2(!decision.isEmpty(), "nothing was decided");
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->isCapturePending(), 10000);
        QVERIFY2(!toolbarShown(), qPrintable(m_monitor->currentSnapshot() ? m_monitor->currentSnapshot()->selectedText.value_or(QString())
                                                                          : decision));
        // Refused as the menu's (its item holds no selection) while it is still there, else as a
        // window gone.
        QVERIFY2(decision != u"Showing toolbar", qPrintable(decision));
        QVERIFY(!m_monitor->currentSnapshot());
    }

    void aPressSeenLateSelectsNothing_data()
    {
        QTest::addColumn<QString>("pressed"); // "menu": Select All of a Qt editor's context menu; "terminal": a terminal's line
        QTest::addColumn<bool>("unmapped");   // the terminal is unmapped right after the release
        QTest::addColumn<int>("heldMs");      // this process held from before the press; 0: not held
        QTest::newRow("a Qt menu closing at the release, held 300 ms") << "menu" << false << 300;
        QTest::newRow("a terminal unmapped after the release, held 300 ms") << "terminal" << true << 300;
        // Nothing shown or hidden since the press: the window there is the one pressed in.
        QTest::newRow("a terminal left as it was, held 300 ms") << "terminal" << false << 300;
        QTest::newRow("a terminal left as it was, not held") << "terminal" << false << 0;
    }

    // This process held up (a swapped or frozen session) from before a press until after its
    // release: the press is read when the screen may no longer show what it showed at the press.
    // A menu closed at the release, or a terminal unmapped after it, leaves a Qt editor with a
    // selection beneath. A press whose window cannot be told at its moment names no window, and
    // nothing is taken from it: no toolbar, so nothing that could be written there. A press after
    // which the screen did not change is told as ever.
    void aPressSeenLateSelectsNothing()
    {
        QFETCH(QString, pressed);
        QFETCH(bool, unmapped);
        QFETCH(int, heldMs);
        // A text edit tall enough to lie under the whole of its context menu.
        const QString text = QStringLiteral("chosen from a menu\nover lines of text");
        const QString title = QStringLiteral("Ambrel Qt beneath");
        QProcess* app = m_fixture.startTargetApp(
            {QStringLiteral("--text"), text, QStringLiteral("--title"), title, QStringLiteral("--height"), QStringLiteral("600")});
        QVERIFY(app);
        const auto end = ending(app);
        std::optional<AtSpiClient::Element> view;
        QVERIFY((view = focusQtTextEdit(app, title)));
        QVERIFY(doubleClickWord(*view, 7, 11));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        const auto word = m_atspi->rangeExtents(*view, 7, 11);
        QVERIFY(word);

        QStringList gesture;
        QStringList then;
        QProcess* terminal = nullptr;
        const QString terminalTitle = QStringLiteral("ambrel-xterm-over");
        if (pressed == u"menu") {
            const auto menu = selectAllOfContextMenu(app, false, *view, 7, 11);
            QVERIFY2(menu, "no Select All in a menu");
            QVERIFY2(m_atspi->extents(*view).value_or(QRect()).contains(menu->first), "the menu's Select All is not over the text edit");
            gesture = slideFrom(menu->first);
        } else {
            // A terminal over the editor, its first line across the selected word.
            terminal = m_fixture.start(QStringLiteral("xterm"),
                                       {QStringLiteral("-title"), terminalTitle, QStringLiteral("-geometry"), QStringLiteral("40x4+0+0"),
                                        QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                        QStringLiteral("echo 'pick me please'; exec sleep 600")});
            QVERIFY(terminal);
            std::optional<QRect> area;
            QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::clientGeometry(terminalTitle)).has_value(), 10000);
            const auto line = firstLineOf(area, 40, 4);
            QVERIFY(line);
            // Moved so that its line begins just before the word; the window manager may place its
            // frame, not the terminal itself, where it is asked to: corrected once.
            const QPoint wanted = QPoint(word->left() - 2, word->center().y()) - (line->first - area->topLeft());
            QPoint asked = wanted;
            for (int attempt = 0; attempt < 2 && area->topLeft() != wanted; ++attempt) {
                const QRect before = *area;
                QVERIFY(DesktopFixture::xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                                                 QStringLiteral("^%1$").arg(terminalTitle), QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                                 QString::number(asked.x()), QString::number(asked.y())}));
                QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::clientGeometry(terminalTitle)) && *area != before, 10000);
                asked += wanted - area->topLeft();
            }
            const auto moved = firstLineOf(area, 40, 4);
            QVERIFY(moved);
            QVERIFY2(m_services.windowList->windowAt(QPointF(moved->first)).value_or(WindowInfo{}).ownerProcessID
                         == terminal->processId(),
                     "the terminal is not over the word");
            QVERIFY(activate(terminalTitle, terminal->processId()));
            gesture = {QStringLiteral("mousemove"), QString::number(moved->first.x()), QString::number(moved->first.y()),
                       QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.03"),
                       QStringLiteral("mousemove"), QString::number(moved->second.x()), QString::number(moved->second.y()),
                       QStringLiteral("sleep"), QStringLiteral("0.03"), QStringLiteral("mouseup"), QStringLiteral("1")};
            if (unmapped)
                then = {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(terminalTitle),
                        QStringLiteral("windowunmap"), QStringLiteral("--sync")};
        }
        const auto endTerminal = ending(terminal);
        // The editor's word is still selected beneath.
        QCOMPARE(m_atspi->selection(*view), std::optional(qMakePair(7, 11)));

        m_presentations = m_monitor->presentationCount();
        const qsizetype from = logLines().size();
        if (heldMs > 0) {
            QVERIFY(DesktopFixture::xdotoolWhileHeld(gesture, then, heldMs));
        } else {
            QVERIFY(DesktopFixture::xdotool(gesture));
            if (!then.isEmpty())
                QVERIFY(DesktopFixture::xdotool(then));
        }
        // Chosen: all of the editor's text selected beneath the menu that was.
        if (pressed == u"menu")
            QTRY_COMPARE_WITH_TIMEOUT(m_atspi->selection(*view), std::optional(qMakePair(0, int(text.size()))), 10000);
        const QString decision = decisionSince(from, 10000);
        QVERIFY2(!decision.isEmpty(), "nothing was decided");
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->isCapturePending(), 10000);
        if (pressed == u"terminal" && !unmapped) {
            // The terminal's line, as ever.
            QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 10000);
            QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(QStringLiteral("pick me please")));
            QCOMPARE(m_monitor->currentTarget()->processID, terminal->processId());
            return;
        }
        QCoreApplication::processEvents();
        QVERIFY2(!toolbarShown(), qPrintable(m_monitor->currentSnapshot() ? m_monitor->currentSnapshot()->selectedText.value_or(QString())
                                                                          : decision));
        QCOMPARE(decision, QStringLiteral("The press was seen too late"));
        QVERIFY(!m_monitor->currentSnapshot());
        QCOMPARE(m_atspi->text(*view, 0, -1), std::optional(text));
    }

    void theKeyringsPromptKeepsTheCard_data()
    {
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<QString>("answered"); // by its "button", or by "Enter" in its field, which closes it at the key
        QTest::addColumn<int>("heldMs");       // this process held across the answer; 0: not held
        QTest::newRow("unlocked") << true << "button" << 0;
        QTest::newRow("refused") << false << "button" << 0;
        QTest::newRow("unlocked by Enter") << true << "Enter" << 0;
        // The key is read once the prompt has gone and the focus is back in the editor.
        QTest::newRow("unlocked by Enter, this process held across it") << true << "Enter" << 300;
        // The press is read once the prompt has gone: it names no window, and lay where the prompt stood.
        QTest::newRow("unlocked, this process held across the press") << true << "button" << 300;
    }

    // Polish asks for the provider's key, which a locked keyring holds; its prompt is an ordinary
    // window that takes the focus, and the password is typed and its button pressed there, or
    // Enter, which closes it at the key. That is no leaving, whenever this process reads the
    // answer: the card waits, the request goes once after the unlock and its reply is shown, a
    // refusal is said.
    void theKeyringsPromptKeepsTheCard()
    {
        QFETCH(bool, unlocked);
        QFETCH(QString, answered);
        QFETCH(int, heldMs);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        QProcess* keyring = m_fixture.start(QStringLiteral("/usr/bin/python3"),
                                            {QStringLiteral(AMBREL_TEST_SOURCE_DIR "/secret-service-stand-in.py"),
                                             QStringLiteral("--prompt-window")},
                                            environment, "ready");
        QVERIFY(keyring);
        const auto endKeyring = ending(keyring);
        const QJsonObject item{{"attributes", QJsonObject{{"server", AIService::credentialService},
                                                          {"user", QStringLiteral("ai.openAICompatible.apiKey")}}},
                               {"secret", QStringLiteral("sk-test")},
                               {"locked", true}};
        keyring->write("item " + QJsonDocument(item).toJson(QJsonDocument::Compact) + "\nsay set\n");
        QVERIFY(m_fixture.waitForLine(keyring, "set"));
        AIFixture::Model model;
        model.ai = std::make_unique<AIViewModel>(AIViewModel::Dependencies{
            .userDefaults = model.defaults, .keychain = std::make_shared<DesktopKeychain>(), .workspace = model.workspace});
        model.ai->selectProvider(AIProviderID::openAICompatible);
        model.ai->setCustomEndpoint(m_modelServer->url(QStringLiteral("/v1")).toString());
        model.ai->setModelID(QStringLiteral("m"));
        m_modelServer->respond(AIFixture::reply({QStringLiteral("A polished line")}));
        const auto restore = polishOnTheToolbar(model.ai.get());

        const QString title = QStringLiteral("Ambrel Qt keyring");
        QProcess* editor = m_fixture.startTargetApp({QStringLiteral("--line"), QStringLiteral("a line to polish"), QStringLiteral("--title"), title});
        QVERIFY(editor);
        const auto endEditor = ending(editor);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, editor)));
        QVERIFY(dragAcrossText(*field));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY(press(AIActionTemplate::polish().id));
        QTRY_VERIFY_WITH_TIMEOUT(card() && m_monitor->currentRun() && m_monitor->currentRun()->waitsForKeyring(), 10000);
        AIRun* run = m_monitor->currentRun();

        // The prompt has the focus: typed into, its button pressed.
        const auto promptShown = [&] {
            for (const QByteArray& line : m_fixture.output(keyring).split('\n'))
                if (line.startsWith("Prompt "))
                    return line.mid(7);
            return QByteArray();
        };
        QByteArray prompt;
        QTRY_VERIFY_WITH_TIMEOUT(!(prompt = promptShown()).isEmpty(), 30000);
        QVERIFY(m_fixture.waitForLine(keyring, "window " + prompt));
        // Typed only once the prompt has the focus: before, the keys would go to the editor.
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(keyring->processId()), 10000);
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("hunter2")}));
        std::optional<QRect> button;
        const QString which = unlocked ? QStringLiteral("Unlock") : QStringLiteral("Cancel");
        QTRY_VERIFY_WITH_TIMEOUT((button = showing(keyring->processId(), QStringLiteral("push button"), which)).has_value(), 10000);
        QVERIFY(card() && m_monitor->currentRun() == run);
        QCOMPARE(m_modelServer->requests().size(), 0);
        const QStringList answer = answered == u"button"
            ? QStringList{QStringLiteral("mousemove"), QString::number(button->center().x()), QString::number(button->center().y()),
                          QStringLiteral("click"), QStringLiteral("1")}
            : QStringList{QStringLiteral("key"), QStringLiteral("Return")};
        QVERIFY(heldMs > 0 ? DesktopFixture::xdotoolWhileHeld(answer, {}, heldMs) : DesktopFixture::xdotool(answer));
        QVERIFY(m_fixture.waitForLine(keyring, (unlocked ? "completed " : "dismissed ") + prompt));
        // Answered: the focus back in the editor, the card still up.
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(editor->processId()), 10000);
        if (unlocked) {
            QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() == run && !run->isStreaming(), 10000);
            QCOMPARE(run->output(), QStringLiteral("A polished line"));
            QCOMPARE(m_modelServer->requests().size(), 1);
            QCOMPARE(m_modelServer->lastRequest().header("Authorization"), std::optional<QByteArray>("Bearer sk-test"));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(m_monitor->currentRun() == run && run->failureKey().has_value(),
                                      qPrintable(QStringLiteral("card %1, same run %2, keyring said: %3")
                                                     .arg(card() != nullptr)
                                                     .arg(m_monitor->currentRun() == run)
                                                     .arg(QString::fromUtf8(m_fixture.output(keyring)))),
                                      10000);
            QCOMPARE(run->failureKey(), std::optional(QStringLiteral("ai.error.notConfigured.keyring")));
            QCOMPARE(m_modelServer->requests().size(), 0);
        }
        QCoreApplication::sendPostedEvents();
        QVERIFY(m_monitor->panel().isVisible() && card());
        screenshot(QStringLiteral("the keyring's prompt answered: ") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void aSelectionInOurOwnWindowShowsTheToolbar_data()
    {
        QTest::addColumn<QString>("field"); // the settings window's "endpoint" or "modelName", the guide's "sample"
        QTest::addColumn<QString>("word");  // double-clicked; none: a drag across the whole text
        QTest::newRow("a drag across the settings' endpoint") << "endpoint" << "";
        QTest::newRow("a double-click in the settings' model") << "modelName" << "mistral";
        QTest::newRow("a drag across the welcome guide's sample") << "sample" << "";
        QTest::newRow("a double-click in the welcome guide's sample") << "sample" << "words";
    }

    // Text selected in one of this application's own windows: read in this process, whose main
    // thread goes on meanwhile, and shown as promptly as another application's.
    void aSelectionInOurOwnWindowShowsTheToolbar()
    {
        QFETCH(QString, field);
        QFETCH(QString, word);
        const double loadBefore = loadPerProcessor();
        std::unique_ptr<QWidget> guide;
        QWidget* window = nullptr;
        QWidget* edit = nullptr;
        if (field == u"sample") {
            // The welcome guide's step, as it shows it.
            guide = std::make_unique<TryItStep>(QStringLiteral("Select these words to see the toolbar"));
            guide->setWindowTitle(QStringLiteral("Ambrel welcome guide"));
            guide->resize(560, 360);
            window = guide.get();
            edit = static_cast<TryItStep*>(guide.get())->sample();
        } else {
            if (!m_app) {
                m_appFixture = std::make_unique<AppFixture>();
                m_appModel = m_appFixture->makeModel();
                m_app = std::make_unique<CorvishApp>(*m_appModel);
            }
            m_appModel->ai().selectProvider(AIProviderID::openAICompatible);
            m_appModel->ai().setCustomEndpoint(QStringLiteral("https://api.example.com/v1"));
            m_appModel->ai().setModelID(QStringLiteral("mistral-small"));
            m_app->openSettings();
            window = m_app->settingsWindow();
            QVERIFY(window);
            edit = window->findChild<QLineEdit*>(field);
        }
        QVERIFY(edit);
        const auto close = qScopeGuard([&] {
            m_monitor->dismiss();
            window->close();
        });
        window->show();
        window->raise();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (QWidget* w = edit->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w))
                area->ensureWidgetVisible(edit);
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QCoreApplication::applicationPid()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(edit->isVisible() && !edit->visibleRegion().isEmpty(), 5000);
        const QString text = fieldText(edit);
        QVERIFY(!text.isEmpty());

        // A click in the field first, as a user's would be; then the gesture, watched.
        const auto start = onScreen(edit, 0);
        const auto end = onScreen(edit, int(text.size()));
        QVERIFY(start && end);
        QVERIFY(clickAt(*end + QPoint(2, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 5000);
        m_presentations = m_monitor->presentationCount();
        const qsizetype from = logLines().size();
        QStringList gesture;
        if (word.isEmpty()) {
            gesture << QStringLiteral("mousemove") << QString::number(start->x() + 1) << QString::number(start->y())
                    << QStringLiteral("mousedown") << QStringLiteral("1");
            for (int step = 1; step <= 4; ++step)
                gesture << QStringLiteral("mousemove") << QString::number(start->x() + (end->x() + 6 - start->x()) * step / 4)
                        << QString::number(start->y());
            gesture << QStringLiteral("mouseup") << QStringLiteral("1");
        } else {
            const int at = int(text.indexOf(word));
            QVERIFY(at >= 0);
            const auto left = onScreen(edit, at), right = onScreen(edit, at + int(word.size()));
            QVERIFY(left && right);
            gesture << QStringLiteral("mousemove") << QString::number((left->x() + right->x()) / 2) << QString::number(left->y())
                    << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("2") << QStringLiteral("--delay")
                    << QStringLiteral("80") << QStringLiteral("1");
        }
        // Started before the watch (a process is forked from this one), and handed the gesture
        // on its input once the watch has begun.
        QProcess* tool = m_fixture.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
        QVERIFY(tool);
        std::optional<MainThreadWatch> watch;
        watch.emplace();
        tool->write(gesture.join(u' ').toUtf8() + '\n');
        tool->closeWriteChannel();
        QVERIFY(waitTurning([&] { return tool->state() == QProcess::NotRunning; }, 60000));
        QVERIFY(tool->exitStatus() == QProcess::NormalExit && tool->exitCode() == 0);
        QVERIFY(waitTurning([&] { return toolbarShown(); }, 10000));
        const qint64 stalled = watch->longestMs();
        const qint64 longestBegan = watch->longestBeganMs();
        const qint64 longestRunning = watch->longestRunningMs();
        watch.reset();
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(word.isEmpty() ? text : word));
        // From the mouse-up to the toolbar, beside the settle wait.
        qint64 up = -1, shown = -1;
        for (qsizetype i = from; i < logLines().size(); ++i) {
            if (logLines().at(i).startsWith(u"Mouse-up in ") && up < 0)
                up = logTimes().at(i);
            if (logLines().at(i).startsWith(u"Showing toolbar"))
                shown = logTimes().at(i);
        }
        QVERIFY(up >= 0 && shown >= up);
        // The X server's answers, ours to wait for even in our own window, slow with the load.
        const double load = std::max({1.0, loadBefore, loadPerProcessor()});
        const qint64 bound = qint64(mainThreadBoundMs * load);
        // What the stall followed: the last line logged before it began, and how much of it the
        // thread ran on a processor (the rest it waited for something).
        const QString account = QStringLiteral("the main thread was kept %1 ms, %2 ms of it on a processor, beginning %3 ms after the mouse-up, after \"%4\"")
                                    .arg(stalled)
                                    .arg(longestRunning)
                                    .arg(longestBegan - up)
                                    .arg(lastLogLineBefore(longestBegan));
        qInfo("mouse-up to toolbar %lld ms, main thread kept at most %lld ms (bound %lld ms): %s", shown - up, stalled, bound,
              qPrintable(account));
        QVERIFY2(stalled <= bound, qPrintable(account));
        QVERIFY2(shown - up < 500, qPrintable(QStringLiteral("the toolbar came %1 ms after the mouse-up").arg(shown - up)));
        // Read from the field itself, which a result can be written back into.
        QVERIFY(waitForLog(from, {QStringLiteral("Captured")}).size() > 0);
        QVERIFY(logLines().filter(QStringLiteral(" via ")).constLast().endsWith(u"via Accessibility"));
        const AccessibilityElement own{QString::fromLatin1(InProcessAccessibility::service),
                                       QString::number(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(edit)))};
        QCOMPARE(m_monitor->currentElement(), std::optional(own));
        if (!qEnvironmentVariable("AMBREL_SCREENSHOT_DIR").isEmpty()) {
            QVERIFY(QTest::qWaitForWindowExposed(&m_monitor->panel()));
            screenshot(QString::fromLatin1(QTest::currentDataTag()));
        }
    }

    // Allow in the approval window runs the script on the selection, and its result stays up
    // when the window manager gives the focus back to the application selected in. The result is
    // shown as the script ends, though it left a program running that writes to its output (as a
    // browser started through the desktop's opener logs), far from the time limit.
    void allowingAScriptShowsItsResult()
    {
        const QString pidFile = m_root.path() + QStringLiteral("/script.pid");
        const QString release = m_root.path() + QStringLiteral("/browser.release");
        const auto shout = AIActionTemplate::script(
            QStringLiteral("ai.custom.SHOUT"), QStringLiteral("Shout"), QStringLiteral("terminal"), ActionScope::text, std::nullopt,
            ScriptAction{ScriptAction::Language::shell,
                         QStringLiteral("printf %s \"$AMBREL_SELECTION\" | tr a-z A-Z\n"
                                        "( while kill -0 $$ 2>/dev/null; do sleep 0.01; done;"
                                        " until [ -e '%1' ]; do echo browser log; sleep 0.05; done ) &")
                             .arg(release),
                         {}},
            false);
        const auto slow = AIActionTemplate::script(
            QStringLiteral("ai.custom.SLOW"), QStringLiteral("Slow"), QStringLiteral("hourglass"), ActionScope::text, std::nullopt,
            ScriptAction{ScriptAction::Language::shell, QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(pidFile), {}}, false);
        AIViewModel ai(AIViewModel::Dependencies{.userDefaults = m_services.userDefaults,
                                                 .keychain = std::make_shared<SimulatedKeychain>(),
                                                 .workspace = m_services.workspace});
        ai.setCustomActions({shout, slow});
        ScriptApprovalWindow approval(m_services.pasteboards);
        m_monitor->setAI(&ai);
        m_monitor->setScriptApproval([&approval](const QString& title, const ScriptAction& script, std::function<void()> allow) {
            approval.present(title, script, std::move(allow));
        });
        const ActionPreferences before = m_monitor->actionPreferences();
        ActionPreferences pinned = before;
        pinned.pinnedIDs = {shout.id, slow.id};
        m_monitor->setActionPreferences(pinned);
        const auto restore = qScopeGuard([&] {
            QFile(release).open(QIODevice::WriteOnly);
            m_monitor->dismiss();
            m_monitor->setAI(nullptr);
            m_monitor->setScriptApproval({});
            m_monitor->setActionPreferences(before);
        });

        std::optional<AtSpiClient::Element> entry;
        QVERIFY((entry = focusedTextIn(QStringLiteral("Ambrel GTK target"), m_gtk)));
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY(press(shout.id));
        QTRY_VERIFY_WITH_TIMEOUT(approval.window() && approval.window()->isVisible(), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(approval.window()));
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QCoreApplication::applicationPid()), 10000);
        auto* view = qobject_cast<ScriptApprovalView*>(approval.window());
        QVERIFY(view);

        bool focusBack = false;
        QObject context;
        connect(m_services.workspace.get(), &Workspace::applicationActivated, &context,
                [&](const ApplicationInfo& app) { focusBack = focusBack || app.processID == m_gtk->processId(); });
        QVERIFY(click(view->allowButton()));
        auto card = [&] { return qobject_cast<AIResultView*>(m_monitor->panel().content()); };
        QTRY_VERIFY_WITH_TIMEOUT(card() && m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QCOMPARE(m_monitor->currentRun()->output(), QStringLiteral("COPIED FROM GTK"));
        // The window manager gives the GTK window the focus back; what it queued is handled.
        QTRY_VERIFY_WITH_TIMEOUT(focusBack, 10000);
        QCoreApplication::sendPostedEvents();
        QVERIFY(card());
        QVERIFY(m_monitor->panel().isVisible() && m_monitor->panel().windowHandle()->isExposed());
        const auto shown = DesktopFixture::clientGeometry(m_monitor->panel().winId());
        QVERIFY(shown && !shown->isEmpty());

        // Allowed once: a second press runs at once. A run whose card goes is ended with it.
        QVERIFY(click(card()->button(QStringLiteral("close"))));
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->panel().isVisible(), 5000);
        ScriptApprovals(m_services.userDefaults).approve(std::get<ScriptAction>(slow.kind.value));
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY(press(slow.id));
        QTRY_VERIFY_WITH_TIMEOUT(QFile(pidFile).size() > 0, 10000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t script = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(script > 0 && ::kill(script, 0) == 0);
        const auto field = m_atspi->extents(*entry);
        QVERIFY(field);
        QVERIFY(clickAt(field->center()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->panel().isVisible(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(script, 0) != 0, 5000);
    }

    void aReplyGoesNowhereOnceItsWindowIsGone_data()
    {
        QTest::addColumn<QString>("under"); // what lies under the selection's window: "application", "window", "own"
        QTest::addColumn<QString>("end");   // "closed" by a program, or its process "ended"
        QTest::newRow("another application's text view under it, the window closed by a program") << "application" << "closed";
        QTest::newRow("another application's text view under it, its process ended") << "application" << "ended";
        QTest::newRow("another window of its process under it, the window closed by a program") << "window" << "closed";
        QTest::newRow("our own window, another of ours under it, closed by a program") << "own" << "closed";
    }

    // A word is selected in window A; Polish streams its reply; meanwhile A goes away and the focus
    // falls to the text under it, where the word was pressed. The card goes with A, and the reply
    // is written nowhere.
    void aReplyGoesNowhereOnceItsWindowIsGone()
    {
        QFETCH(QString, under);
        QFETCH(QString, end);
        const auto ai = polishOnTheToolbar();
        m_modelServer->respond(heldReply({QStringLiteral("the quick"), QStringLiteral(" brown fox")}));
        const QString text = QStringLiteral("teh quick brwon fox");
        const QString notesText = QStringLiteral("notes underneath");
        QString aTitle, cTitle;
        QProcess* a = nullptr;
        QProcess* c = nullptr;
        std::unique_ptr<QWidget> ownNotes, ownLine;
        QTextEdit* notes = nullptr;
        QLineEdit* line = nullptr;
        if (under == u"application") {
            cTitle = QStringLiteral("Ambrel GTK C");
            aTitle = QStringLiteral("Ambrel GTK A");
            c = m_fixture.startGtkEntry(notesText, true, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                         QStringLiteral("--title"), cTitle});
            QVERIFY(c);
            QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(c->processId()).has_value(), 10000);
            a = m_fixture.startGtkEntry(text, false, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                     QStringLiteral("--title"), aTitle});
        } else if (under == u"window") {
            aTitle = QStringLiteral("Ambrel GTK first");
            cTitle = QStringLiteral("Ambrel GTK second");
            a = c = startGtkWindows({text, QStringLiteral("600"), QStringLiteral("280"), QStringLiteral("--view-under"), notesText});
        } else {
            aTitle = QStringLiteral("Ambrel own line");
            cTitle = QStringLiteral("Ambrel own notes");
            ownNotes = std::make_unique<QWidget>();
            ownNotes->setWindowTitle(cTitle);
            notes = new QTextEdit(ownNotes.get());
            notes->setPlainText(notesText);
            ownNotes->setGeometry(600, 280, 420, 160);
            notes->setGeometry(0, 0, 420, 160);
            ownNotes->show();
            QVERIFY(QTest::qWaitForWindowExposed(ownNotes.get()));
            ownLine = std::make_unique<QWidget>();
            ownLine->setWindowTitle(aTitle);
            line = new QLineEdit(text, ownLine.get());
            ownLine->setGeometry(600, 280, 420, 60);
            line->setGeometry(10, 10, 400, 30);
            ownLine->show();
            ownLine->activateWindow();
            QVERIFY(QTest::qWaitForWindowExposed(ownLine.get()));
        }
        const auto endA = ending(a);
        const auto endC = ending(c);

        // Double-click "quick" in A.
        if (line) {
            QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QCoreApplication::applicationPid()) && line->hasFocus(), 10000);
            const auto left = onScreen(line, 4), right = onScreen(line, 9);
            QVERIFY(left && right);
            QVERIFY(doubleClickAt(QPoint((left->x() + right->x()) / 2, left->y())));
        } else {
            QVERIFY(a);
            QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(a->processId()).has_value(), 10000);
            std::optional<AtSpiClient::Element> entry;
            QVERIFY((entry = focusedTextIn(aTitle, a)));
            QTRY_COMPARE_WITH_TIMEOUT(DesktopFixture::activeWindowTitle(), aTitle, 10000);
            QVERIFY(doubleClickWord(*entry, 4, 9));
        }
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("quick")));
        QVERIFY(polish());
        QVERIFY(m_monitor->isAITaskLive());

        // A goes while the reply streams; the focus falls to what lies under it.
        if (end == u"ended")
            a->kill();
        else
            QVERIFY(DesktopFixture::closeByProgram(aTitle));
        if (!QTest::qWaitFor([&] { return DesktopFixture::activeWindowTitle() == cTitle; }, 5000))
            DesktopFixture::xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^%1$").arg(cTitle),
                                     QStringLiteral("windowactivate"), QStringLiteral("--sync")});
        QTRY_COMPARE_WITH_TIMEOUT(DesktopFixture::activeWindowTitle(), cTitle, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->panel().isVisible(), 5000);
        QVERIFY(!m_monitor->isAITaskLive());
        screenshot(QStringLiteral("card after its window went away, ") + QString::fromLatin1(QTest::currentDataTag()));

        // The reply, had it gone on, is written nowhere.
        m_modelServer->release();
        if (notes) {
            QCOMPARE(notes->toPlainText(), notesText);
        } else {
            const auto view = focusedIn(c->processId());
            QVERIFY(view);
            QCOMPARE(m_atspi->text(*view, 0, -1), std::optional<QString>(notesText));
            QVERIFY(!m_fixture.output(c).contains("view: "));
        }
    }

    void aWindowOfTheSameProcessOverTheSelectionIsNotIt_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("decision");
        // The press is found in the window on top, which holds no text.
        QTest::newRow("two GTK windows of one process") << "gtk" << "Press landed on a graphics surface";
        QTest::newRow("two Qt windows of one process") << "qt" << "Press landed on a graphics surface";
    }

    // Window 1 has a focused field with a selection; window 2 of the same process, which takes no
    // focus and holds no text, lies over it. A drag inside window 2 selected nothing: no toolbar,
    // nothing to write back into window 1.
    void aWindowOfTheSameProcessOverTheSelectionIsNotIt()
    {
        QFETCH(QString, toolkit);
        QFETCH(QString, decision);
        QString prefix;
        QProcess* app = startWindowsOfOneProcess(toolkit, QStringLiteral("teh quick brwon fox"), prefix);
        const QString title = prefix + QStringLiteral(" first");
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, app)));
        if (toolkit == u"qt")
            QVERIFY(DesktopFixture::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            const auto selected = m_atspi->selection(*field);
            return selected && selected->first != selected->second;
        }(), 5000);
        const auto extents = m_atspi->extents(*field);
        QVERIFY(extents);

        const QRect over = extents->adjusted(-20, -20, 20, 20);
        app->write(QStringLiteral("cover %1 %2 %3 %4\n").arg(over.x()).arg(over.y()).arg(over.width()).arg(over.height()).toLatin1());
        QVERIFY(m_fixture.waitForLine(app, "shown"));
        // On top over the field, window 1 still active.
        QTRY_VERIFY_WITH_TIMEOUT(m_services.windowList->onScreenWindows(false).value(0).bounds.contains(QPointF(extents->center()))
                                     && m_services.windowList->onScreenWindows(false).value(0).number
                                            != m_services.windowList->activeWindow().value_or(0),
                                 10000);
        QCOMPARE(DesktopFixture::activeWindowTitle(), title);

        const qsizetype from = logLines().size();
        QVERIFY(drag(QPoint(extents->left() + 4, extents->center().y()), QPoint(extents->right() - 4, extents->center().y())));
        const QString decided = decisionSince(from);
        // A loaded machine may leave the press's element unasked within the mouse-up's turn: the
        // capture then reads no focus of window 1, and its primary selection, older than the
        // press, is no news.
        if (decided != decision) {
            QCOMPARE(decided, QStringLiteral("The primary selection"));
            QCOMPARE(waitForLog(from, {QStringLiteral("Pressed in a window other than the active one")}),
                     QStringLiteral("Pressed in a window other than the active one"));
        }
        QVERIFY(!m_monitor->panel().isVisible());
        QVERIFY(!m_monitor->currentSnapshot());
    }

    void aDragOverNoTextOffersNoOtherSelection_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("decision");
        // GTK's window on top tells the bus what lies there (the one under it, listed first, would
        // say the field); Qt's plain window tells it nothing, and only the primary selection's own
        // time tells it is older than the drag.
        QTest::newRow("GTK") << "gtk" << "Press landed on a graphics surface";
        QTest::newRow("Qt") << "qt" << "The primary selection";
    }

    // A window of a process holds the primary selection from a drag before; in another window of
    // the same process, which takes the focus and lies over that field, the user drags over no
    // text. That drag selected nothing: the older selection is not offered for it.
    void aDragOverNoTextOffersNoOtherSelection()
    {
        QFETCH(QString, toolkit);
        QFETCH(QString, decision);
        const QString text = QStringLiteral("teh quick brwon fox");
        QString prefix;
        QProcess* app = startWindowsOfOneProcess(toolkit, text, prefix);
        const QString title = prefix + QStringLiteral(" first"), blankTitle = prefix + QStringLiteral(" blank");
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, app)));
        // The selection the user made there before, by a drag.
        QVERIFY(dragAcrossText(*field));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(text));
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("primary"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>(text.toUtf8()), 5000);

        // Over the field, so that nothing but the stacking tells the two windows apart there.
        const auto extents = m_atspi->extents(*field);
        QVERIFY(extents);
        const QRect over = extents->adjusted(-20, -20, 20, 20);
        app->write(QStringLiteral("blank %1 %2 %3 %4\n").arg(over.x()).arg(over.y()).arg(over.width()).arg(over.height()).toLatin1());
        QVERIFY(m_fixture.waitForLine(app, "shown"));
        std::optional<QRect> area;
        QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::clientGeometry(blankTitle)).has_value(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(DesktopFixture::activeWindowTitle(), blankTitle, 10000);
        // The switch to it dismisses the older selection's toolbar, which would otherwise lie in
        // the drag's way.
        QTRY_VERIFY_WITH_TIMEOUT(!m_monitor->panel().isVisible(), 5000);
        const qsizetype from = logLines().size();
        QVERIFY(drag(area->center() - QPoint(80, 0), area->center() + QPoint(80, 0)));
        QCOMPARE(decisionSince(from), decision);
        QVERIFY(!m_monitor->panel().isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(DesktopFixture::activeWindowTitle(), blankTitle, 5000);
        // It was there to be offered.
        QCOMPARE(readSelection(QStringLiteral("primary"), QStringLiteral("UTF8_STRING")), std::optional<QByteArray>(text.toUtf8()));
    }

    // The field's selection collapses while the reply streams (another program takes the primary
    // selection, and GTK lets its own go): Replace writes nothing at the caret, leaves the result
    // on the clipboard and says so.
    void aSelectionTakenAwayWhileTheReplyStreamsIsNotWrittenOver()
    {
        const auto ai = polishOnTheToolbar();
        const QString reply = QStringLiteral("the quick brown fox");
        m_modelServer->respond(heldReply({reply}));
        const QString title = QStringLiteral("Ambrel GTK taken");
        const QString text = QStringLiteral("teh quick brwon fox");
        QProcess* app = m_fixture.startGtkEntry(text, false, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                             QStringLiteral("--title"), title});
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> entry;
        QVERIFY((entry = focusedTextIn(title, app)));
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(text));
        QVERIFY(polish());

        QByteArray words;
        for (int i = 0; i < 12; ++i)
            words += "word" + QByteArray::number(i) + ' ';
        QProcess* xclip = m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("primary")});
        QVERIFY(xclip);
        xclip->write(words);
        xclip->closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->selection(*entry).has_value()
                                     && m_atspi->selection(*entry)->first == m_atspi->selection(*entry)->second,
                                 10000);
        m_modelServer->release();
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QVERIFY(card());
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SelectionResultView*>(m_monitor->panel().content()), 5000);
        QCOMPARE(qobject_cast<SelectionResultView*>(m_monitor->panel().content())->text(),
                 SelectionStrings::string(QStringLiteral("result.selectionChanged")));
        // On screen as it is now, not as the card was.
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->panel().winId()).value_or(QRect()).size()
                                     == m_monitor->panel().size(),
                                 5000);
        screenshot(QStringLiteral("replace refused"));
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>(reply.toUtf8()), 5000);
        QCOMPARE(m_atspi->text(*entry, 0, -1), std::optional<QString>(text));
        QVERIFY(!m_fixture.output(app).contains("entry: "));
    }

    void replaceInOurOwnSettingsIsKept_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("the model") << "modelName";
        QTest::newRow("the endpoint") << "endpoint";
    }

    // Replace in a field of our own settings window is the user's own editing: stored, used, and
    // there when the settings open again.
    void replaceInOurOwnSettingsIsKept()
    {
        QFETCH(QString, field);
        if (!m_app) {
            m_appFixture = std::make_unique<AppFixture>();
            m_appModel = m_appFixture->makeModel();
            m_app = std::make_unique<CorvishApp>(*m_appModel);
        }
        AIViewModel& ai = m_appModel->ai();
        ai.selectProvider(AIProviderID::openAICompatible);
        ai.setCustomEndpoint(m_modelServer->url(QStringLiteral("/v1")).toString());
        ai.setModelID(QStringLiteral("mistral-small"));
        ai.setPendingKey(QStringLiteral("sk-test"));
        ai.saveKey();
        // The model's name whole; of the endpoint, an address, the last part of its path.
        const QString reply = field == u"modelName" ? QStringLiteral("mistral-large") : QStringLiteral("v2");
        const QString expected = field == u"modelName" ? reply : m_modelServer->url(QStringLiteral("/v2")).toString();
        const QString key = field == u"modelName" ? AIViewModel::modelKey : AIViewModel::endpointKey;
        const auto onTheBar = polishOnTheToolbar(&ai);
        m_modelServer->respond(AIFixture::reply({reply}));

        m_app->openSettings();
        QWidget* window = m_app->settingsWindow();
        QVERIFY(window);
        auto* edit = window->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        const auto close = qScopeGuard([&] { window->close(); });
        window->show();
        window->raise();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        for (QWidget* w = edit->parentWidget(); w; w = w->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(w))
                area->ensureWidgetVisible(edit);
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QCoreApplication::applicationPid()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(edit->isVisible() && !edit->visibleRegion().isEmpty(), 5000);
        const QString before = edit->text();
        const int from = field == u"modelName" ? 0 : int(before.size()) - 2;
        const auto start = onScreen(edit, from);
        const auto stop = onScreen(edit, int(before.size()));
        QVERIFY(start && stop);
        QVERIFY(clickAt(*stop + QPoint(2, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(edit->hasFocus(), 5000);
        QVERIFY(drag(*start + QPoint(1, 0), *stop + QPoint(6, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 10000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(before.mid(from)));
        QVERIFY(polish());
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QCOMPARE(m_monitor->currentRun()->output(), reply);
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        QTRY_COMPARE_WITH_TIMEOUT(edit->text(), expected, 5000);
        // Kept as the user's own typing is: in the model, in the settings file.
        QCOMPARE(field == u"modelName" ? ai.modelID() : ai.customEndpoint(), expected);
        QCOMPARE(m_appFixture->services.userDefaults->stringValue(key), std::optional(expected));
        // And undone as typing is.
        QVERIFY(edit->isUndoAvailable());

        // Shown again when the settings open again.
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        m_app->openSettings();
        QWidget* again = m_app->settingsWindow();
        QVERIFY(again);
        QCOMPARE(again->findChild<QLineEdit*>(field)->text(), expected);
        again->close();
    }

    void appendIntoAOneLineFieldAddsASpace_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::newRow("a GTK entry") << "gtk";
        QTest::newRow("a Qt line edit") << "qt";
    }

    // Append into a one-line field puts the result after the selection on the same line.
    void appendIntoAOneLineFieldAddsASpace()
    {
        QFETCH(QString, toolkit);
        const auto ai = polishOnTheToolbar();
        m_modelServer->respond(AIFixture::reply({QStringLiteral("fast")}));
        const QString text = QStringLiteral("teh quick brwon fox");
        const QString title = toolkit == u"gtk" ? QStringLiteral("Ambrel GTK one line") : QStringLiteral("Ambrel Qt one line");
        QProcess* app = toolkit == u"gtk"
            ? m_fixture.startGtkEntry(text, false, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                    QStringLiteral("--title"), title})
            : m_fixture.startTargetApp({QStringLiteral("--line"), text, QStringLiteral("--title"), title});
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, app)));
        QVERIFY(doubleClickWord(*field, 4, 9));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("quick")));
        QVERIFY(polish());
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QVERIFY(click(card()->button(QStringLiteral("append"))));
        QVERIFY(m_fixture.waitForLine(app, (toolkit == u"gtk" ? "entry: " : "line: ") + QByteArray("teh quick fast brwon fox")));
        QCOMPARE(m_atspi->text(*field, 0, -1), std::optional<QString>(QStringLiteral("teh quick fast brwon fox")));
    }

    // While the reply streams, the user brings a window of ours to the front (the settings, say):
    // the card stays, and says before any press that the result cannot be written into the
    // selection now. Back in front, the card says nothing more, and Replace writes.
    void theCardSaysWhenTheSelectionsWindowIsNotInFront()
    {
        const auto ai = polishOnTheToolbar();
        m_modelServer->respond(heldReply({QStringLiteral("the quick")}));
        const QString title = QStringLiteral("Ambrel GTK behind");
        QProcess* app = m_fixture.startGtkEntry(QStringLiteral("teh quick brwon fox"), false,
                                                {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                 QStringLiteral("--title"), title});
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> entry;
        QVERIFY((entry = focusedTextIn(title, app)));
        QVERIFY(doubleClickWord(*entry, 0, 3));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY(polish());
        QCOMPARE(card()->notice(), std::nullopt);

        QWidget ours;
        ours.setWindowTitle(QStringLiteral("Ambrel window in front"));
        ours.setGeometry(80, 80, 360, 200);
        ours.show();
        ours.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&ours));
        QTRY_VERIFY_WITH_TIMEOUT(frontmostIs(QCoreApplication::applicationPid()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(card() ? card()->notice() : std::nullopt,
                                  std::optional(SelectionStrings::string(QStringLiteral("result.notInFront"))), 10000);
        m_modelServer->release();
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->panel().winId()).value_or(QRect()).size()
                                     == m_monitor->panel().size(),
                                 5000);
        screenshot(QStringLiteral("card, its window not in front"));
        QVERIFY(card());
        QCOMPARE(card()->notice(), std::optional(SelectionStrings::string(QStringLiteral("result.notInFront"))));

        ours.close();
        QVERIFY(bringToFront(title, app->processId()));
        QTRY_COMPARE_WITH_TIMEOUT(card() ? card()->notice() : std::optional<QString>(QStringLiteral("no card")), std::nullopt, 10000);
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        QVERIFY(m_fixture.waitForLine(app, "entry: the quick quick brwon fox"));
    }

    void aReplyTheFieldCannotHoldGoesToTheClipboard_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::newRow("a GTK entry") << "gtk";
        QTest::newRow("a Qt line edit") << "qt";
    }

    // A one-line field that holds at most 24 characters: Replace with a longer reply leaves the
    // field as it was (a Qt line edit would have lost the end of its own text too), having edited
    // it once and put it back once, and the whole reply is on the clipboard, as the panel says.
    void aReplyTheFieldCannotHoldGoesToTheClipboard()
    {
        QFETCH(QString, toolkit);
        const auto ai = polishOnTheToolbar();
        const QString reply = QStringLiteral("very quick indeed, quicker than that");
        m_modelServer->respond(AIFixture::reply({reply}));
        const QString text = QStringLiteral("teh quick brwon fox");
        const QString title = toolkit == u"gtk" ? QStringLiteral("Ambrel GTK short") : QStringLiteral("Ambrel Qt short");
        QProcess* app = toolkit == u"gtk"
            ? m_fixture.startGtkEntry(text, false, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                    QStringLiteral("--title"), title, QStringLiteral("--max-length"), QStringLiteral("24")})
            : m_fixture.startTargetApp({QStringLiteral("--line"), text, QStringLiteral("--title"), title, QStringLiteral("--max-length"),
                                        QStringLiteral("24")});
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, app)));
        QVERIFY(doubleClickWord(*field, 4, 9));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("quick")));
        QVERIFY(polish());
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        // Each change of the field's text is printed on a line of its own.
        const QByteArray change = toolkit == u"gtk" ? "entry: " : "line: ";
        const auto changes = [&] { return m_fixture.output(app).count("\n" + change) + m_fixture.output(app).startsWith(change); };
        const qsizetype changedBefore = changes();
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SelectionResultView*>(m_monitor->panel().content()), 5000);
        QCOMPARE(qobject_cast<SelectionResultView*>(m_monitor->panel().content())->text(),
                 SelectionStrings::string(QStringLiteral("result.doesNotFit")));
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.output(app).endsWith(change + text.toUtf8() + '\n'), 5000);
        QVERIFY2(changes() - changedBefore == 2, m_fixture.output(app).constData());
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->panel().winId()).value_or(QRect()).size()
                                     == m_monitor->panel().size(),
                                 5000);
        screenshot(QStringLiteral("a reply the field cannot hold, ") + QString::fromLatin1(QTest::currentDataTag()));
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>(reply.toUtf8()), 5000);
        QCOMPARE(m_atspi->text(*field, 0, -1), std::optional<QString>(text));
    }

    void aFieldSlowToTakeTheWriteGetsTheReplyOnce_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("changeMs"); // what each change of the field takes
        QTest::addColumn<int>("busyMs");   // how long its loop is held as Replace is pressed
        QTest::newRow("a GTK entry") << "gtk" << 1000 << 0;
        QTest::newRow("a Qt line edit") << "qt" << 1000 << 0;
        QTest::newRow("a GTK text view") << "gtkView" << 1000 << 0;
        // Longer than a write is waited for, and its text read back after: not confirmed.
        QTest::newRow("a GTK entry slower than the wait") << "gtk" << 2 * Accessibility::writeTimeout + 2000 << 0;
        QTest::newRow("a Qt line edit slower than the wait") << "qt" << 2 * Accessibility::writeTimeout + 2000 << 0;
        // Busy with something else when asked whether the field is secure and still selected as
        // it was: waited for without holding the main thread, then written.
        QTest::newRow("a GTK entry busy as Replace is pressed") << "gtk" << 0 << 1000;
        QTest::newRow("a Qt line edit busy as Replace is pressed") << "qt" << 0 << 1000;
    }

    // A field whose every change takes a second (a search field filtering a long list as one
    // types): Replace writes the reply once in place of the selection, or says that the write
    // could not be confirmed and leaves the reply on the clipboard. The user's own clipboard is
    // never pasted into it, and the main thread is free while the field works.
    void aFieldSlowToTakeTheWriteGetsTheReplyOnce()
    {
        QFETCH(QString, field);
        QFETCH(int, changeMs);
        QFETCH(int, busyMs);
        const auto ai = polishOnTheToolbar();
        const QString reply = QStringLiteral("swift");
        m_modelServer->respond(AIFixture::reply({reply}));
        QProcess* owner = holdUsersClipboard();
        QVERIFY(owner);
        const auto endOwner = ending(owner);
        const QString text = QStringLiteral("teh quick brwon fox");
        const QString title = QStringLiteral("Ambrel slow ") + field;
        const QStringList slow{QStringLiteral("--slow"), QString::number(changeMs)};
        QProcess* app = field == u"qt"
            ? m_fixture.startTargetApp(QStringList{QStringLiteral("--line"), text, QStringLiteral("--title"), title} + slow)
            : m_fixture.startGtkEntry(text, field == u"gtkView",
                                      QStringList{QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                  QStringLiteral("--title"), title} + slow);
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> target;
        QVERIFY((target = polishedQuick(app, title)));
        if (busyMs > 0) {
            app->write("busy " + QByteArray::number(busyMs) + '\n');
            QVERIFY(waitTurning([&] { return m_fixture.output(app).split('\n').contains("busy"); }, 10000));
        }
        const qsizetype outputBefore = m_fixture.output(app).size();

        const double loadBefore = loadPerProcessor();
        // The click is a wait of the test's own (a program run); the press is handled after it.
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        std::optional<MainThreadWatch> watch;
        watch.emplace();
        const auto said = [this] {
            auto* message = qobject_cast<SelectionResultView*>(m_monitor->panel().content());
            return message && m_monitor->panel().isVisible() ? std::optional(message->text()) : std::nullopt;
        };
        QVERIFY(waitTurning([&] { return !m_monitor->panel().isVisible() || said(); }, 30000));
        const qint64 stalled = watch->longestMs();
        watch.reset();
        const double load = std::max({1.0, loadBefore, loadPerProcessor()});
        const qint64 bound = qint64(mainThreadBoundMs * load);
        qInfo("main thread kept at most %lld ms (bound %lld ms at %.1f times the processors' load)", stalled, bound, load);

        const QString expected = QStringLiteral("teh swift brwon fox");
        const QByteArray change = field == u"gtk" ? "entry: " : field == u"qt" ? "line: " : "view: ";
        if (const auto message = said()) {
            QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->panel().winId()).value_or(QRect()).size()
                                         == m_monitor->panel().size(),
                                     5000);
            screenshot(QStringLiteral("a write not confirmed, ") + QString::fromLatin1(QTest::currentDataTag()));
            QCOMPARE(*message, SelectionStrings::string(QStringLiteral("result.writeUnconfirmed")));
            QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                      std::optional<QByteArray>(reply.toUtf8()), 5000);
            QVERIFY(changeMs > Accessibility::writeTimeout); // a second's change is waited for
        } else {
            // Written, as the field said: the reply in place of the word, the user's clipboard theirs.
            QTRY_VERIFY_WITH_TIMEOUT(m_fixture.output(app).endsWith(change + expected.toUtf8() + '\n'), 5000);
            QCOMPARE(m_atspi->text(*target, 0, -1).value_or(QString()), expected);
            QVERIFY(clipboard().value_or(Clipboard()).contains("application/x-ambrel-test"));
        }
        // One write: no text but the field's own, or it with the reply once in place of the word
        // (a text view shows the word deleted on its way there).
        const QList<QByteArray> changes = m_fixture.output(app).mid(outputBefore).split('\n');
        for (const QByteArray& line : changes) {
            if (line.isEmpty() || line == "slow: changing")
                continue;
            QVERIFY2(line == change + text.toUtf8() || line == change + expected.toUtf8()
                         || (field == u"gtkView" && line == change + "teh  brwon fox"),
                     line.constData());
        }
        QVERIFY2(stalled <= bound, qPrintable(QStringLiteral("the main thread was kept %1 ms").arg(stalled)));
    }

    void aWriteEndingAfterTheNextSelectionLeavesItsToolbar_data()
    {
        QTest::addColumn<bool>("stopped"); // the editor is stopped as Replace is pressed; else its change takes 12 s
        QTest::addColumn<QString>("said"); // the key of what is said of the write
        QTest::newRow("a change slower than the wait: not confirmed") << false << "result.writeUnconfirmed";
        QTest::newRow("a stopped editor: not answered") << true << "result.writeBackFailed";
    }

    // Replace is pressed on a card, and the user goes on to a selection in another program while
    // the editor keeps the write waiting: when the write ends written nowhere, the reply is left
    // on the clipboard and that is said apart, beside the card's selection; the new selection's
    // toolbar stays as it was, with nothing set to close it.
    void aWriteEndingAfterTheNextSelectionLeavesItsToolbar()
    {
        QFETCH(bool, stopped);
        QFETCH(QString, said);
        const auto ai = polishOnTheToolbar();
        const QString reply = QStringLiteral("swift");
        m_modelServer->respond(AIFixture::reply({reply}));
        QProcess* owner = holdUsersClipboard();
        QVERIFY(owner);
        const auto endOwner = ending(owner);
        const QString text = QStringLiteral("teh quick brwon fox");
        const QString title = QStringLiteral("Ambrel slow late");
        QStringList arguments{QStringLiteral("--line"), text, QStringLiteral("--title"), title};
        if (!stopped)
            arguments << QStringLiteral("--slow") << QString::number(2 * Accessibility::writeTimeout + 2000);
        QProcess* app = m_fixture.startTargetApp(arguments);
        QVERIFY(app);
        const auto end = ending(app);
        QVERIFY(polishedQuick(app, title));
        if (stopped)
            ::kill(pid_t(app->processId()), SIGSTOP);
        const auto goOn = qScopeGuard([&] { ::kill(pid_t(app->processId()), SIGCONT); });
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        // The write sent, and the editor at its change (or stopped before the question that
        // comes first).
        if (!stopped)
            QVERIFY(m_fixture.waitForLine(app, "slow: changing"));

        // On to a word of another program while the write waits.
        QVERIFY(activate(QStringLiteral("Ambrel GTK target"), m_gtk->processId()));
        std::optional<AtSpiClient::Element> entry;
        QTRY_VERIFY_WITH_TIMEOUT((entry = focusedIn(m_gtk->processId())).has_value(), 10000);
        QVERIFY(doubleClickWord(*entry, 0, 6));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        const QPointer<QWidget> toolbar = m_monitor->panel().content();
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(QStringLiteral("copied")));
        // The write's end: the reply left on the clipboard.
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>(reply.toUtf8()), 30000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(m_monitor->panel().isVisible());
        QVERIFY2(toolbar && m_monitor->panel().content() == toolbar, "the new selection's toolbar was taken over");
        QVERIFY(!m_monitor->isResultPending());
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(QStringLiteral("copied")));
        auto* notice = qobject_cast<SelectionResultView*>(m_monitor->lateNotice().content());
        QVERIFY(notice && m_monitor->lateNotice().isVisible());
        QCOMPARE(notice->text(), SelectionStrings::string(said));
        QVERIFY(notice->showsCopied());
        QVERIFY(!m_monitor->lateNotice().screenFrame().intersects(m_monitor->panel().screenFrame()));
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->lateNotice().winId()).value_or(QRect()).size()
                                     == m_monitor->lateNotice().size(),
                                 5000);
        screenshot(QStringLiteral("a write ending after the next selection, ") + QString::fromLatin1(QTest::currentDataTag()));
        // Nothing was written into the editor but its own text.
        if (!stopped)
            QVERIFY(!m_fixture.output(app).contains("line: teh swift"));
        QVERIFY(toolbar && m_monitor->panel().content() == toolbar);
    }

    void aLongOneLineReplyKeepsTheCardAnswering_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("pieceLength");
        QTest::newRow("words") << QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit, ") << 4;
        QTest::newRow("Chinese") << QString::fromUtf8("这是一段没有换行的中文回复，模型一口气写完。") << 2;
    }

    // A reply of 64 KiB in one paragraph (code, JSON, a long translation, Chinese) streams into
    // the card: the main thread is never kept long from its loop, and Close, pressed while the
    // reply still comes, closes the card.
    void aLongOneLineReplyKeepsTheCardAnswering()
    {
        QFETCH(QString, words);
        QFETCH(int, pieceLength);
        const double loadBefore = loadPerProcessor();
        const auto ai = polishOnTheToolbar();
        QString text;
        while (text.toUtf8().size() < 64 * 1024)
            text += words;
        // Pieces of a few characters, as a model sends them, some hundred to a write and the
        // writes a little apart. The first writes give the card its scrolling form; the rest
        // waits for the test, and the reply is then held open, unfinished.
        LoopbackHttpServer::Response reply = LoopbackHttpServer::Response::events({});
        QByteArray write;
        for (qsizetype at = 0, n = 0; at < text.size(); at += pieceLength, ++n) {
            write += AIFixture::piece(text.mid(at, pieceLength));
            if (n % 200 == 199) {
                reply.chunk(write).wait(10);
                write.clear();
                if (n == 199)
                    reply.gate();
            }
        }
        reply.chunk(write).gate().chunk("data: [DONE]\n\n");
        m_modelServer->respond(reply);

        const QString title = QStringLiteral("Ambrel Qt long reply");
        QProcess* app = m_fixture.startTargetApp({QStringLiteral("--line"), QStringLiteral("a line to translate"),
                                                  QStringLiteral("--title"), title});
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, app)));
        QVERIFY(dragAcrossText(*field));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY(polish());
        AIRun* run = m_monitor->currentRun();
        QVERIFY(run);
        QTRY_VERIFY_WITH_TIMEOUT(card() && card()->isScrolling(), 10000);
        // Where Close is on screen, the card at its size; the click is handed to an xdotool
        // started before the watch (starting a program is a wait of the test's own).
        QWidget* window = card()->window();
        QPushButton* close = card()->button(QStringLiteral("close"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::optional<QRect> frame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = DesktopFixture::clientGeometry(window->winId())) && frame->size() == window->size(),
                                 5000);
        const QPoint at = frame->topLeft() + close->mapTo(window, close->rect().center());
        QProcess* tool = m_fixture.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
        QVERIFY(tool);

        std::optional<MainThreadWatch> watch;
        watch.emplace();
        m_modelServer->release();
        // Half of it in, more coming: the paragraph is long already.
        QVERIFY(waitTurning([&] { return run->output().size() >= text.size() / 2; }, 30000));
        QVERIFY(run->isStreaming());
        QVERIFY(text.startsWith(card()->scrolledText()));
        tool->write(QStringLiteral("mousemove %1 %2 click 1\n").arg(at.x()).arg(at.y()).toUtf8());
        tool->closeWriteChannel();
        QVERIFY(waitTurning([&] { return !m_monitor->panel().isVisible(); }, 5000));
        const qint64 stalled = watch->longestMs();
        watch.reset();
        m_modelServer->release();
        const double load = std::max({1.0, loadBefore, loadPerProcessor()});
        const qint64 bound = qint64(mainThreadBoundMs * load);
        qInfo("main thread kept at most %lld ms (bound %lld ms at %.1f times the processors' load)", stalled, bound, load);
        QVERIFY2(stalled <= bound, qPrintable(QStringLiteral("the main thread was kept %1 ms").arg(stalled)));
    }

    // A terminal whose triple-click selects all it holds: ten megabytes, which it takes a while
    // to gather before it owns the selection. Copy puts all of it on the clipboard.
    void aTenMegabyteTerminalSelectionIsCopiedWhole()
    {
        const QString file = tenMegabyteParagraph();
        QVERIFY(!file.isEmpty());
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray text = source.readAll();
        const QString done = m_root.filePath(QStringLiteral("long-xterm.done"));
        QFile::remove(done);
        const QString title = QStringLiteral("ambrel-xterm-long");
        QProcess* xterm = m_fixture.start(
            QStringLiteral("xterm"),
            // A loaded machine may space the three clicks beyond xterm's usual quarter second.
            {QStringLiteral("-xrm"), QStringLiteral("XTerm*on3Clicks: all"), QStringLiteral("-xrm"), QStringLiteral("XTerm*multiClickTime: 2000"),
             QStringLiteral("-sl"), QStringLiteral("100000"),
             QStringLiteral("-title"), title, QStringLiteral("-geometry"), QStringLiteral("120x24+60+60"), QStringLiteral("-e"),
             QStringLiteral("/bin/sh"), QStringLiteral("-c"),
             QStringLiteral("cat '%1'; touch '%2'; exec sleep 600").arg(file, done)},
            // The text is UTF-8: without a UTF-8 locale xterm would read it as Latin-1.
            utf8Locale());
        QVERIFY(xterm);
        const auto end = ending(xterm);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 120000);
        QVERIFY(bringToFront(title, xterm->processId()));
        const auto area = DesktopFixture::clientGeometry(title);
        QVERIFY(area);
        m_presentations = m_monitor->presentationCount();
        const qsizetype from = logLines().size();
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(area->center().x()),
                                         QString::number(area->center().y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                                         QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 20000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
        QVERIFY(press(QStringLiteral("text.copy")));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_monitor->panel().isVisible(), logLines().mid(from).join(u'\n').toUtf8().constData(), 60000);
        const auto copied = readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"));
        QVERIFY(copied);
        QCOMPARE(copied->trimmed().size(), text.trimmed().size());
        QVERIFY(copied->trimmed() == text.trimmed());
    }

    void aTenMegabyteSelectionKeepsTheMainThreadFree_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::newRow("a Qt text edit") << "qt";
        QTest::newRow("a GTK text view") << "gtk";
    }

    // A triple-click selects a paragraph of ten megabytes. The application is busy with it for a
    // while (GTK for longer than the toolbar waits); our main thread is not kept waiting on it, and
    // a toolbar that comes shows its beginning.
    void aTenMegabyteSelectionKeepsTheMainThreadFree()
    {
        QFETCH(QString, toolkit);
        const double loadBefore = loadPerProcessor();
        const QString file = tenMegabyteParagraph();
        QVERIFY(!file.isEmpty());
        const QString title = toolkit == u"qt" ? QStringLiteral("Ambrel Qt long") : QStringLiteral("Ambrel GTK long");
        QProcess* app = toolkit == u"qt"
            ? m_fixture.startTargetApp({QStringLiteral("--text-file"), file, QStringLiteral("--title"), title})
            // A GTK text view of ten megabytes is slow to come up on a loaded machine.
            : m_fixture.startGtkEntry(QStringLiteral("@") + file, true, {QStringLiteral("--title"), title}, 5 * DesktopFixture::patienceMs);
        QVERIFY(app);
        const auto end = ending(app);
        QVERIFY(bringToFront(title, app->processId()));
        std::optional<QRect> area;
        QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::clientGeometry(title)).has_value(), 10000);
        const QPoint at = toolkit == u"qt" ? area->center() + QPoint(0, 40) : area->center();

        // The gesture handed over on the input of a program started before the watch.
        QProcess* tool = m_fixture.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
        QVERIFY(tool);
        m_presentations = m_monitor->presentationCount();
        const qsizetype from = logLines().size();
        std::optional<MainThreadWatch> watch;
        watch.emplace();
        tool->write(QStringLiteral("mousemove %1 %2 click --repeat 3 --delay 80 1\n").arg(at.x()).arg(at.y()).toUtf8());
        tool->closeWriteChannel();
        QVERIFY(waitTurning([&] { return tool->state() == QProcess::NotRunning; }, 60000));
        // Decided: the last mouse-up's capture has come to its end.
        const QStringList ends{QStringLiteral("Showing toolbar"), QStringLiteral("No selection found"), QStringLiteral("Nothing selected"),
                               QStringLiteral("Selection buffer unchanged"), QStringLiteral("The primary selection"),
                               QStringLiteral("Selection ignored")};
        const bool decided = waitTurning([&] {
            qsizetype last = logLines().size();
            while (last > from && !logLines().at(last - 1).startsWith(u"Mouse-up in"))
                --last;
            if (last == from || m_monitor->isCapturePending())
                return false;
            for (qsizetype i = last; i < logLines().size(); ++i)
                for (const QString& end : ends)
                    if (logLines().at(i).startsWith(end))
                        return true;
            return false;
        }, 40000);
        const qint64 stalled = watch->longestMs();
        const qint64 longestBegan = watch->longestBeganMs();
        const qint64 longestRunning = watch->longestRunningMs();
        watch.reset();
        // A machine loaded beyond its processors slows every answer our main thread waits for
        // within its bound (each a short wait the product allows): the bound grows with the load.
        const double load = std::max({1.0, loadBefore, loadPerProcessor()});
        const qint64 bound = qint64(mainThreadBoundMs * load);
        qInfo("main thread kept at most %lld ms (bound %lld ms at %.1f times the processors' load)", stalled, bound, load);
        QVERIFY2(stalled <= bound, qPrintable(QStringLiteral("the main thread was kept %1 ms, %2 ms of it on a processor, after \"%3\"")
                                                  .arg(stalled)
                                                  .arg(longestRunning)
                                                  .arg(lastLogLineBefore(longestBegan))));
        QVERIFY2(decided, "the selection was never decided");
        if (toolbarShown())
            QCOMPARE(m_monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
    }

    // A terminal the window manager leaves alone (override-redirect) lies over a Qt editor whose
    // text is selected. A drag across the terminal's text is a selection there: what the toolbar
    // shows is the terminal's, never the editor's, and nothing is written into the editor.
    void anUnmanagedWindowOverASelectionIsWhatIsRead()
    {
        const auto ai = polishOnTheToolbar();
        m_modelServer->respond(AIFixture::reply({QStringLiteral("a reply for the terminal")}));
        const QString title = QStringLiteral("Ambrel Qt beneath");
        const QString editorText = QStringLiteral("selected in the editor beneath");
        QProcess* editor = m_fixture.startTargetApp({QStringLiteral("--line"), editorText, QStringLiteral("--title"), title});
        QVERIFY(editor);
        const auto endEditor = ending(editor);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(editor->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, editor)));
        QVERIFY(dragAcrossText(*field));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(editorText));
        const auto extents = m_atspi->extents(*field);
        QVERIFY(extents);

        // Such a terminal sets no title: it is found where it was placed, which no window manager changes.
        const QString printed = m_root.filePath(QStringLiteral("unmanaged-xterm.printed"));
        QFile::remove(printed);
        const QPoint placed(extents->left(), extents->top() - 2);
        QProcess* xterm = m_fixture.start(
            QStringLiteral("xterm"),
            {QStringLiteral("-xrm"), QStringLiteral("XTerm*overrideRedirect: true"), QStringLiteral("-geometry"),
             QStringLiteral("40x3+%1+%2").arg(placed.x()).arg(placed.y()), QStringLiteral("-e"), QStringLiteral("/bin/sh"),
             QStringLiteral("-c"), QStringLiteral("echo 'over the editor'; touch '%1'; exec sleep 600").arg(printed)});
        QVERIFY(xterm);
        const auto endXterm = ending(xterm);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(printed), 10000);
        std::optional<QRect> area;
        QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::unmanagedWindowAt(placed)).has_value(), 10000);
        QVERIFY(area->intersects(*extents));
        const auto line = firstLineOf(area, 40, 3);
        QVERIFY(line);
        // Over the editor, which the window manager keeps active: the terminal is none of its windows.
        const auto there = m_services.windowList->windowAt(QPointF(line->first));
        QVERIFY(there && !there->managed);
        QVERIFY(frontmostIs(editor->processId()));
        QVERIFY(drag(line->first, line->second));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 5000);
        QVERIFY2(m_monitor->currentSnapshot()->selectedText.value_or(QString()).startsWith(QStringLiteral("over the")),
                 qPrintable(m_monitor->currentSnapshot()->selectedText.value_or(QString())));
        QVERIFY(!m_monitor->currentElement());
        QVERIFY(m_monitor->currentTarget()->processID != editor->processId());

        // Polish's reply is never written into the editor, by the card or by any write.
        QVERIFY(polish());
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QVERIFY(!card()->button(QStringLiteral("replace")) || !card()->button(QStringLiteral("replace"))->isVisible());
        // Nothing is offered to write: nothing to say of the window not being in front.
        QCOMPARE(card()->notice(), std::nullopt);
        TextWriteBack writer(m_services);
        std::optional<TextWriteBack::Outcome> outcome;
        writer.write(QStringLiteral("a reply for the terminal"), TextWriteBack::Mode::replace, *m_monitor->currentTarget(),
                     *m_monitor->currentSnapshot(), this, [&](TextWriteBack::Outcome o) { outcome = o; });
        QTRY_VERIFY(outcome.has_value());
        QVERIFY(*outcome != TextWriteBack::Outcome::written);
        QCOMPARE(m_atspi->text(*field, 0, -1), std::optional(editorText));
        QVERIFY(!m_fixture.output(editor).contains("line: a reply"));
    }

    // The showing element of an application whose text is this one (a few levels deep).
    std::optional<AtSpiClient::Element> showingText(qint64 pid, const QString& text)
    {
        return firstShowing(pid, [&](const AtSpiClient::Element& e) { return m_atspi->text(e, 0, -1) == std::optional(text); });
    }

    void aSelectionOverItsApplicationsWindowIsRead_data()
    {
        QTest::addColumn<QString>("over");
        QTest::newRow("a popover in the window") << "popover";
        QTest::newRow("a popup window of the same program") << "popup";
    }

    // A GTK text view with a popover, or a popup window of its program, over it: a drag across
    // the entry there reads that entry's selection, never the view's beneath, and Replace writes
    // into that entry alone.
    void aSelectionOverItsApplicationsWindowIsRead()
    {
        QFETCH(QString, over);
        const auto ai = polishOnTheToolbar();
        m_modelServer->respond(AIFixture::reply({QStringLiteral("polished")}));
        const QString title = QStringLiteral("Ambrel GTK view under a %1").arg(over);
        const QString overText = QStringLiteral("selected over the view");
        QProcess* app = m_fixture.startGtkEntry(QStringLiteral("the text of the view beneath"), true,
                                                {QStringLiteral("--title"), title, QStringLiteral("--") + over, overText});
        QVERIFY(app);
        const auto endApp = ending(app);
        QVERIFY(activate(title, app->processId()));
        std::optional<AtSpiClient::Element> entry;
        QTRY_VERIFY_WITH_TIMEOUT((entry = showingText(app->processId(), overText)).has_value(), 10000);
        QVERIFY(dragAcrossText(*entry));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 10000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional(overText));

        QVERIFY(polish());
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(), 10000);
        QAbstractButton* replace = card()->button(QStringLiteral("replace"));
        QVERIFY(replace && replace->isVisible());
        // Written there, as the window beneath is its program's active one: nothing to warn of.
        QCOMPARE(card()->notice(), std::nullopt);
        replace->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_atspi->text(*entry, 0, -1), std::optional(QStringLiteral("polished")), 10000);
        QVERIFY(!m_fixture.output(app).contains("view: "));
    }

    void keysDuringTheCaptureLeaveIt_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("atOnce"); // right after the mouse-up, else while the application is asked again
        QTest::newRow("Shift right after a GTK double-click") << "gtk" << "shift" << true;
        QTest::newRow("Ctrl right after a GTK double-click") << "gtk" << "ctrl" << true;
        QTest::newRow("Shift while a busy Qt application is asked again") << "qt" << "shift" << false;
        QTest::newRow("Ctrl while a busy Qt application is asked again") << "qt" << "ctrl" << false;
    }

    // A double-click selects a word, and Shift or Ctrl comes while the toolbar waits for the
    // application (held here until the key has been seen): the toolbar still comes.
    void keysDuringTheCaptureLeaveIt()
    {
        QFETCH(QString, toolkit);
        QFETCH(QString, key);
        QFETCH(bool, atOnce);
        const QString text = QStringLiteral("press keys after this");
        const QString title = toolkit == u"gtk" ? QStringLiteral("Ambrel GTK keys") : QStringLiteral("Ambrel Qt keys");
        QProcess* app = toolkit == u"gtk"
            ? m_fixture.startGtkEntry(text, false, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                    QStringLiteral("--title"), title})
            : m_fixture.startTargetApp({QStringLiteral("--line"), text, QStringLiteral("--title"), title});
        QVERIFY(app);
        const auto end = ending(app);
        QTRY_VERIFY_WITH_TIMEOUT(m_atspi->application(app->processId()).has_value(), 10000);
        std::optional<AtSpiClient::Element> field;
        QVERIFY((field = focusedTextIn(title, app)));
        const auto first = m_atspi->rangeExtents(*field, 6, 7);
        const auto last = m_atspi->rangeExtents(*field, 9, 10);
        QVERIFY(first && last);
        const QPoint at((first->left() + last->right()) / 2, first->center().y());
        int keys = 0;
        const auto counting = m_services.eventMonitors->addGlobalMonitor(Platform::keyDown, [&](const Platform::InputEvent&) { ++keys; });
        QVERIFY(counting);
        auto stopCounting = qScopeGuard([&] { m_services.eventMonitors->removeMonitor(*counting); });
        const qsizetype from = logLines().size();
        m_presentations = m_monitor->presentationCount();
        {
            auto held = stopped(app->processId());
            QStringList gesture{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                                QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
                                QStringLiteral("1")};
            if (atOnce)
                gesture << QStringLiteral("key") << key;
            QVERIFY(DesktopFixture::xdotool(gesture));
            if (!atOnce) {
                QVERIFY(!waitForLog(from, {QStringLiteral("The application is busy; asking again")}, 10000).isEmpty());
                QVERIFY(DesktopFixture::xdotool({QStringLiteral("key"), key}));
            }
            QTRY_VERIFY_WITH_TIMEOUT(keys > 0, 10000);
            QVERIFY2(m_monitor->isCapturePending(), "the key ended the capture");
        }
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 15000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("keys")));
    }

    void aTerminalLateToTakeTheSelectionShowsIt_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::newRow("100 ms after the mouse-up") << 100;
        QTest::newRow("300 ms after the mouse-up") << 300;
    }

    // The terminal is held until a while after the mouse-up, so it takes the primary selection
    // that much later (another program held it before): the toolbar waits for it and shows it.
    void aTerminalLateToTakeTheSelectionShowsIt()
    {
        QFETCH(int, lateMs);
        // Heard by the toolbar before the press, so that the press counts from it.
        const qint64 changes = m_services.pasteboards->selectionBufferChangeCount();
        QProcess* other = m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                                    QStringLiteral("primary"), QStringLiteral("-i")});
        QVERIFY(other);
        const auto endOther = ending(other);
        other->write("held by another program");
        other->closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("primary"), QStringLiteral("UTF8_STRING")),
                                  std::optional<QByteArray>("held by another program"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_services.pasteboards->selectionBufferChangeCount() != changes, 10000);
        QVERIFY(activate(QStringLiteral("ambrel-xterm"), m_xterm->processId()));
        const auto line = firstLineOf(QStringLiteral("ambrel-xterm"), 40, 4);
        QVERIFY(line);
        // Let go that long after the toolbar has had the mouse-up.
        auto held = std::optional(stopped(m_xterm->processId()));
        QObject context;
        const auto mouseUp = m_services.eventMonitors->addGlobalMonitor(Platform::leftMouseUp, [&](const Platform::InputEvent&) {
            QTimer::singleShot(lateMs, Qt::PreciseTimer, &context, [&] { held.reset(); });
        });
        QVERIFY(mouseUp);
        auto stopWatching = qScopeGuard([&] { m_services.eventMonitors->removeMonitor(*mouseUp); });
        QVERIFY(drag(line->first, line->second));
        QTRY_VERIFY_WITH_TIMEOUT(!held, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 10000);
        QVERIFY(m_monitor->currentSnapshot()->selectedText.value_or(QString()).startsWith(QStringLiteral("pick me")));
    }

    // Copy on a terminal's selection of ten megabytes, which takes a while to read; the terminal
    // goes away before it has given it. The toolbar says so, with no mark of anything copied, and
    // the clipboard is as it was.
    // A Qt editor whose triple-click selected a paragraph of ten megabytes goes 300 ms into Copy,
    // while the rest is read: that its window went away is said, and stays said once the window
    // list has heard of it.
    void aQtEditorClosedWhileItsSelectionIsReadSaysSo()
    {
        const QString file = tenMegabyteParagraph();
        QVERIFY(!file.isEmpty());
        const QString title = QStringLiteral("Ambrel Qt closed");
        QProcess* editor = m_fixture.startTargetApp({QStringLiteral("--text-file"), file, QStringLiteral("--title"), title});
        QVERIFY(editor);
        const auto end = ending(editor);
        QVERIFY(bringToFront(title, editor->processId()));
        std::optional<QRect> area;
        QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::clientGeometry(title)).has_value(), 10000);
        const QPoint at = area->center() + QPoint(0, 40);
        m_presentations = m_monitor->presentationCount();
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"),
                                         QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 30000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
        QVERIFY(m_monitor->currentElement());
        const auto window = m_monitor->currentTarget()->window;
        QVERIFY(window);
        const auto before = readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"));
        // Held, so that it is still to give its text when it goes 300 ms into the press.
        ::kill(pid_t(editor->processId()), SIGSTOP);
        QVERIFY(press(QStringLiteral("text.copy")));
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isCompleting(), 5000);
        QTimer::singleShot(300, editor, [editor] { ::kill(pid_t(editor->processId()), SIGKILL); });
        QTRY_VERIFY_WITH_TIMEOUT(editor->state() == QProcess::NotRunning, 10000);
        // As for a terminal closed the same way: that the window went away, whichever the
        // program's going was heard of first, its failed read or its window's going.
        const QString said = SelectionStrings::string(QStringLiteral("result.windowGone"));
        auto shown = [&]() -> QString {
            auto* view = qobject_cast<SelectionResultView*>(m_monitor->panel().content());
            return m_monitor->panel().isVisible() && view ? view->text() : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty() && shown() != SelectionStrings::string(QStringLiteral("result.reading")), 10000);
        const QString first = shown();
        QCOMPARE(first, said);
        // The window list hears of the window's going, and has told the toolbar.
        QTRY_VERIFY_WITH_TIMEOUT(!m_services.windowList->window(*window), 10000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(shown(), first);
        QVERIFY(m_monitor->isResultPending());
        QCOMPARE(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")), before);
    }

    void aTerminalClosedWhileItsSelectionIsReadSaysSo()
    {
        const QString file = tenMegabyteParagraph();
        QVERIFY(!file.isEmpty());
        const QString done = m_root.filePath(QStringLiteral("closed-xterm.done"));
        QFile::remove(done);
        const QString title = QStringLiteral("ambrel-xterm-closed");
        QProcess* xterm = m_fixture.start(
            QStringLiteral("xterm"),
            {QStringLiteral("-xrm"), QStringLiteral("XTerm*on3Clicks: all"), QStringLiteral("-xrm"), QStringLiteral("XTerm*multiClickTime: 2000"),
             QStringLiteral("-sl"), QStringLiteral("100000"), QStringLiteral("-title"), title, QStringLiteral("-geometry"),
             QStringLiteral("120x24+60+60"), QStringLiteral("-e"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
             QStringLiteral("cat '%1'; touch '%2'; exec sleep 600").arg(file, done)},
            utf8Locale());
        QVERIFY(xterm);
        const auto end = ending(xterm);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 120000);
        QVERIFY(bringToFront(title, xterm->processId()));
        const auto area = DesktopFixture::clientGeometry(title);
        QVERIFY(area);
        const auto before = readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"));
        m_presentations = m_monitor->presentationCount();
        QVERIFY(DesktopFixture::xdotool({QStringLiteral("mousemove"), QString::number(area->center().x()),
                                         QString::number(area->center().y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                                         QStringLiteral("3"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(toolbarShown(), 20000);
        QCOMPARE(m_monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
        // Held, so that it is still to give its text when it goes.
        ::kill(pid_t(xterm->processId()), SIGSTOP);
        QVERIFY(press(QStringLiteral("text.copy")));
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->isCompleting(), 5000);
        auto* reading = qobject_cast<SelectionResultView*>(m_monitor->panel().content());
        QVERIFY(reading);
        QCOMPARE(reading->text(), SelectionStrings::string(QStringLiteral("result.reading")));
        QVERIFY(!reading->showsCopied());
        screenshot(QStringLiteral("reading a long selection"));
        xterm->kill();
        QVERIFY(xterm->waitForFinished(10000));
        SelectionResultView* said = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((said = qobject_cast<SelectionResultView*>(m_monitor->panel().content()))
                                     && said->text() == SelectionStrings::string(QStringLiteral("result.windowGone")),
                                 10000);
        QVERIFY(m_monitor->panel().isVisible());
        QVERIFY(!said->showsCopied());
        QVERIFY(!said->findChild<QLabel*>(QStringLiteral("copied")));
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->panel().winId()).value_or(QRect()).size()
                                     == m_monitor->panel().size(),
                                 5000);
        screenshot(QStringLiteral("the selection's window went away"));
        QCOMPARE(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")), before);
    }

private:
    // A reply written by a paste: where a field cannot be written through accessibility, the reply
    // goes on the clipboard, a paste key follows, and the user's clipboard comes back once the
    // program pasted into has read the reply.

    // A field on that road, holding "teh quick brwon fox" at its start: a GTK entry that stops
    // taking writes through accessibility once its word is selected, or a GTK text view or a Qt
    // line edit holding a document too long to be written that way (and put back whole).
    struct PasteField {
        QProcess* app = nullptr;
        QString title;
        QString text;
        QByteArray change; // what begins each line the field prints of its text
        std::optional<AtSpiClient::Element> element;
    };
    PasteField startPasteField(const QString& field)
    {
        PasteField f;
        f.text = QStringLiteral("teh quick brwon fox");
        if (field != u"gtk") {
            QString filler;
            for (int n = 0; filler.size() <= 70000; ++n)
                filler += QStringLiteral(" lorem ipsum %1").arg(n);
            f.text += filler;
        }
        f.title = QStringLiteral("Ambrel paste ") + field;
        if (field == u"qt") {
            f.change = "line: ";
            f.app = m_fixture.startTargetApp({QStringLiteral("--line"), f.text, QStringLiteral("--title"), f.title,
                                              QStringLiteral("--max-length"), QStringLiteral("200000")});
        } else if (field == u"gtk") {
            f.change = "entry: ";
            f.app = m_fixture.startGtkEntry(f.text, false, {QStringLiteral("--at"), QStringLiteral("600"), QStringLiteral("280"),
                                                            QStringLiteral("--title"), f.title, QStringLiteral("--refusable")});
        } else {
            f.change = "view: ";
            const QString file = m_root.filePath(QStringLiteral("paste-document.txt"));
            QFile out(file);
            if (!out.open(QIODevice::WriteOnly) || out.write(f.text.toUtf8()) != f.text.toUtf8().size())
                return {};
            out.close();
            f.app = m_fixture.startGtkEntry(QStringLiteral("@") + file, true, {QStringLiteral("--at"), QStringLiteral("600"),
                                                                            QStringLiteral("280"), QStringLiteral("--title"), f.title});
        }
        return f;
    }

    // Selects the word "quick" of the field, runs Polish on it to the end of its reply, and makes
    // the field refuse writes through accessibility where it would take them.
    bool polishTheWordOf(PasteField& f, const QString& field)
    {
        if (!QTest::qWaitFor([&] { return m_atspi->application(f.app->processId()).has_value(); }, 10000))
            return false;
        if (!(f.element = focusedTextIn(f.title, f.app)))
            return false;
        if (field != u"gtk") {
            // A long text comes up with the caret at its end, scrolled there.
            DesktopFixture::xdotool({QStringLiteral("key"), field == u"qt" ? QStringLiteral("Home") : QStringLiteral("ctrl+Home")});
            const auto wordShown = [&] {
                if (m_atspi->caretOffset(*f.element) != 0)
                    return false;
                const auto word = m_atspi->rangeExtents(*f.element, 4, 9);
                const auto window = DesktopFixture::clientGeometry(f.title);
                return word && window && window->contains(*word);
            };
            if (!QTest::qWaitFor(wordShown, 10000)) {
                qWarning("the word is not in sight");
                return false;
            }
        }
        if (!doubleClickWord(*f.element, 4, 9) || !QTest::qWaitFor([&] { return toolbarShown(); }, 5000)) {
            qWarning("no toolbar for the word");
            return false;
        }
        if (m_monitor->currentSnapshot()->selectedText != std::optional<QString>(QStringLiteral("quick")) || !polish()) {
            qWarning("not the word, or no Polish: %s", qPrintable(m_monitor->currentSnapshot()->selectedText.value_or(QString())));
            return false;
        }
        if (!QTest::qWaitFor([&] { return m_monitor->currentRun() && !m_monitor->currentRun()->isStreaming(); }, 10000))
            return false;
        if (field == u"gtk") {
            f.app->write("refuse-writes\n");
            return m_fixture.waitForLine(f.app, "refusing");
        }
        return true;
    }

    // What the card says in place of itself, once the press is answered; none once it has gone.
    std::optional<QString> saidAfterAWrite()
    {
        auto* message = qobject_cast<SelectionResultView*>(m_monitor->panel().content());
        return message && m_monitor->panel().isVisible() ? std::optional(message->text()) : std::nullopt;
    }

private slots:
    void aProgramReadingTheClipboardAtEveryChangeGetsTheReply_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("reader");   // "", "watch-clipboard" or "watch-clipboard own-copy"
        QTest::addColumn<bool>("manager");     // a clipboard manager takes the clipboard at every change
        QTest::addColumn<QString>("outcome");  // "written", "unconfirmed" or "either"
        QTest::newRow("a GTK entry") << "gtk" << "" << false << "written";
        QTest::newRow("a Qt line edit") << "qt" << "" << false << "written";
        QTest::newRow("a GTK entry reading at every change") << "gtk" << "watch-clipboard" << false << "written";
        QTest::newRow("a GTK text view reading at every change") << "gtkView" << "watch-clipboard" << false << "written";
        QTest::newRow("a Qt line edit reading at every change") << "qt" << "watch-clipboard" << false << "written";
        // It pastes the copy it took when the reply came, and never reads again: nothing tells.
        QTest::newRow("a Qt line edit pasting its own copy") << "qt" << "watch-clipboard own-copy" << false << "unconfirmed";
        // The manager may hold the reply by the time of the paste key: then it serves the paste.
        QTest::newRow("a Qt line edit beside a clipboard manager") << "qt" << "watch-clipboard" << true << "either";
    }

    // A program that reads the clipboard whenever its owner changes (one keeping a clipboard
    // history) reads the reply as it goes on the clipboard, before the paste key: that read is no
    // paste. Replace pastes the reply once in place of the word and gives the user's clipboard
    // back, or says that nothing confirmed the write and leaves the reply on the clipboard; the
    // user's clipboard is never pasted into the field.
    void aProgramReadingTheClipboardAtEveryChangeGetsTheReply()
    {
        QFETCH(QString, field);
        QFETCH(QString, reader);
        QFETCH(bool, manager);
        QFETCH(QString, outcome);
        const auto ai = polishOnTheToolbar();
        const QString reply = QStringLiteral("swift");
        m_modelServer->respond(AIFixture::reply({reply}));
        QProcess* owner = m_fixture.startTargetApp({QStringLiteral("--own-clipboard")});
        QVERIFY(owner);
        const auto endOwner = ending(owner);
        std::optional<Clipboard> before;
        QTRY_VERIFY_WITH_TIMEOUT((before = clipboard()) && before->contains("application/x-ambrel-test"), 10000);
        QProcess* keeper = nullptr;
        if (manager) {
            // Takes the clipboard's text whenever another program takes the clipboard, and holds it
            // until the next one does: a group of its own, ended whole with the test.
            keeper = m_fixture.start(QStringLiteral("setsid"),
                                     {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                      QStringLiteral("echo ready; while :; do t=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null) "
                                                     "&& printf %s \"$t\" | xclip -quiet -selection clipboard -t UTF8_STRING >/dev/null 2>&1 "
                                                     "|| sleep 0.05; done")},
                                     {}, "ready");
            QVERIFY(keeper);
            QTRY_VERIFY_WITH_TIMEOUT(!clipboard().value_or(Clipboard()).contains("application/x-ambrel-test"), 10000);
            before = clipboard();
        }
        const auto endKeeper = qScopeGuard([keeper] {
            if (keeper)
                ::kill(-pid_t(keeper->processId()), SIGKILL);
        });
        PasteField f = startPasteField(field);
        QVERIFY(f.app);
        const auto end = ending(f.app);
        if (!reader.isEmpty()) {
            f.app->write(reader.toLatin1() + '\n');
            QVERIFY(m_fixture.waitForLine(f.app, "watching"));
        }
        QVERIFY(polishTheWordOf(f, field));
        const qsizetype outputBefore = m_fixture.output(f.app).size();

        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        QVERIFY(waitTurning([&] { return !m_monitor->panel().isVisible() || saidAfterAWrite(); }, 30000));
        const QString expected = QString(f.text).replace(4, 5, reply);
        const auto message = saidAfterAWrite();
        if (message) {
            QCOMPARE(*message, SelectionStrings::string(QStringLiteral("result.writeUnconfirmed")));
            QVERIFY2(outcome != u"written", "the paste was read, and not heard");
            QTRY_COMPARE_WITH_TIMEOUT(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING")),
                                      std::optional<QByteArray>(reply.toUtf8()), 5000);
        } else {
            QVERIFY2(outcome != u"unconfirmed", "a paste nothing vouched for was said written");
            // Written, as the field's read said: the reply in place of the word, the user's clipboard
            // theirs. A manager takes each change as it reads it, and may take the reply it read
            // after the user's clipboard came back: then it holds that.
            const auto lastChange = [&] {
                QByteArray last;
                for (const QByteArray& line : m_fixture.output(f.app).mid(outputBefore).split('\n'))
                    if (line.startsWith(f.change))
                        last = line;
                return last;
            };
            QTRY_VERIFY2_WITH_TIMEOUT(lastChange() == f.change + expected.toUtf8(), lastChange().left(48).constData(), 10000);
            if (manager)
                QTRY_VERIFY_WITH_TIMEOUT(QList<std::optional<QByteArray>>({before->value("UTF8_STRING"), reply.toUtf8()})
                                             .contains(readSelection(QStringLiteral("clipboard"), QStringLiteral("UTF8_STRING"))),
                                         5000);
            else
                QTRY_COMPARE_WITH_TIMEOUT(clipboard(), before, 5000);
        }
        // Either way the field holds the reply once in place of the word (pasted from its own copy,
        // or a manager's), and never held the user's clipboard.
        QTRY_COMPARE_WITH_TIMEOUT(m_atspi->text(*f.element, 0, 24).value_or(QString()), expected.left(24), 10000);
        const QList<QByteArray> changes = m_fixture.output(f.app).mid(outputBefore).split('\n');
        for (const QByteArray& line : changes) {
            if (!line.startsWith(f.change))
                continue;
            QVERIFY2(line == f.change + f.text.toUtf8() || line == f.change + expected.toUtf8()
                         || (field == u"gtkView" && line == f.change + QString(f.text).remove(4, 5).toUtf8()),
                     line.left(80).constData());
        }
    }

    void aClipboardWhoseOwnerDoesNotAnswerIsNotReplaced_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("a GTK entry") << "gtk";
        QTest::newRow("a Qt line edit") << "qt";
    }

    // The program holding the user's clipboard is stopped: a paste would lose what it holds, which
    // cannot be saved. Replace pastes nothing, keeps the main thread free, keeps the reply on its
    // card and says why; the clipboard stays that program's.
    void aClipboardWhoseOwnerDoesNotAnswerIsNotReplaced()
    {
        QFETCH(QString, field);
        const auto ai = polishOnTheToolbar();
        const QString reply = QStringLiteral("swift");
        m_modelServer->respond(AIFixture::reply({reply}));
        QProcess* owner = m_fixture.startTargetApp({QStringLiteral("--own-clipboard")});
        QVERIFY(owner);
        const auto endOwner = ending(owner);
        std::optional<Clipboard> before;
        QTRY_VERIFY_WITH_TIMEOUT((before = clipboard()) && before->contains("application/x-ambrel-test"), 10000);
        PasteField f = startPasteField(field);
        QVERIFY(f.app);
        const auto end = ending(f.app);
        QVERIFY(polishTheWordOf(f, field));
        const qsizetype outputBefore = m_fixture.output(f.app).size();

        auto held = std::optional(stopped(owner->processId()));
        const double loadBefore = loadPerProcessor();
        QVERIFY(click(card()->button(QStringLiteral("replace"))));
        std::optional<MainThreadWatch> watch;
        watch.emplace();
        const auto notice = [this] { return card() ? card()->notice() : std::nullopt; };
        QVERIFY(waitTurning([&] { return notice().has_value() || !card(); }, 30000));
        const qint64 stalled = watch->longestMs();
        watch.reset();
        const double load = std::max({1.0, loadBefore, loadPerProcessor()});
        const qint64 bound = qint64(mainThreadBoundMs * load);
        qInfo("main thread kept at most %lld ms (bound %lld ms at %.1f times the processors' load)", stalled, bound, load);
        QVERIFY2(card(), "the card went: the reply was taken for written");
        QCOMPARE(notice(), std::optional(SelectionStrings::string(QStringLiteral("result.clipboardUnsaved"))));
        QCOMPARE(m_monitor->currentRun()->output(), reply);
        QTRY_VERIFY_WITH_TIMEOUT(DesktopFixture::clientGeometry(m_monitor->panel().winId()).value_or(QRect()).size()
                                     == m_monitor->panel().size(),
                                 5000);
        screenshot(QStringLiteral("a clipboard that could not be saved, ") + QString::fromLatin1(QTest::currentDataTag()));
        held.reset();
        // Nothing pasted, and the clipboard is still the stopped program's, as it was.
        QCOMPARE(clipboard(), before);
        QCOMPARE(m_atspi->text(*f.element, 0, 24).value_or(QString()), f.text.left(24));
        QVERIFY2(!m_fixture.output(f.app).mid(outputBefore).contains(f.change), m_fixture.output(f.app).mid(outputBefore).left(80).constData());
        QVERIFY2(stalled <= bound, qPrintable(QStringLiteral("the main thread was kept %1 ms").arg(stalled)));
    }
};

QTEST_MAIN(tst_Toolbar)
#include "tst_Toolbar.moc"
