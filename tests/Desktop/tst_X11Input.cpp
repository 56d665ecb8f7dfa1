// Raw input, synthetic keys and the X selections on a real X server.
#include "DesktopFixture.h"

#include "Platform/Desktop/X11Connection.h"
#include "Platform/Desktop/DesktopEventMonitors.h"
#include "Platform/Desktop/DesktopKeystrokes.h"
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Desktop/X11GlobalInput.h"
#include "Platform/Desktop/X11Selection.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
#include <QClipboard>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <QSocketNotifier>

// Last: it brings Xlib and its macros.
#include "SelectionOwner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <malloc.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Platform;
using Kind = X11GlobalInput::Kind;

namespace {
constexpr const char* readThenQuit = "--read-then-quit";
constexpr const char* aloneVariable = "AMBREL_TEST_LARGE_READS_ALONE";

double statusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return double(line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong()) / 1024.0;
    return 0;
}
}

Q_DECLARE_METATYPE(Platform::X11GlobalInput::Event)
Q_DECLARE_METATYPE(SelectionOwner::Time)


class tst_X11Input : public QObject {
    Q_OBJECT

    std::shared_ptr<X11Connection> m_x;
    // A connection of the test's own, for looking at the server without disturbing ours.
    std::unique_ptr<Display, int (*)(Display*)> m_probe{XOpenDisplay(nullptr), XCloseDisplay};
    DesktopFixture m_fixture;

    static bool xdotool(const QString& line) { return DesktopFixture::xdotool(line.split(u' ')); }

    // Puts data on a selection through xclip, which keeps serving it in the background.
    bool xclipIn(const QString& selection, const QByteArray& type, const QByteArray& data)
    {
        // xclip takes the selection from a child after it returns: wait for the new owner.
        Display* probe = m_probe.get();
        const Atom atom = XInternAtom(probe, selection == u"primary" ? "PRIMARY" : "CLIPBOARD", False);
        const Window before = XGetSelectionOwner(probe, atom);
        QProcess* xclip = m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-selection"), selection,
                                                                   QStringLiteral("-t"), QString::fromLatin1(type)});
        if (!xclip)
            return false;
        xclip->write(data);
        xclip->closeWriteChannel();
        if (!xclip->waitForFinished(5000) || xclip->exitCode() != 0)
            return false;
        return QTest::qWaitFor([&] {
            const Window now = XGetSelectionOwner(probe, atom);
            return now != None && now != before;
        });
    }

    static QList<X11GlobalInput::Event> events(const QSignalSpy& spy, Kind kind)
    {
        QList<X11GlobalInput::Event> out;
        for (const auto& args : spy) {
            const auto e = args.first().value<X11GlobalInput::Event>();
            if (e.kind == kind)
                out.append(e);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Platform::X11GlobalInput::Event>();
        m_x = X11Connection::shared();
        QVERIFY2(m_x, "no X server");
    }

    void cleanup() { m_fixture.stopAll(); }

    void dragIsSeenWithPositions()
    {
        X11GlobalInput input(m_x);
        QVERIFY(input.isAvailable());
        input.setListening(true);
        QSignalSpy spy(&input, &X11GlobalInput::event);
        QVERIFY(xdotool(QStringLiteral("mousemove 300 300 mousedown 1 mousemove_relative 40 0 mouseup 1")));
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 1);
        const auto press = events(spy, Kind::buttonPress);
        QCOMPARE(press.size(), 1);
        QCOMPARE(press.first().button, 1);
        QCOMPARE(press.first().position, QPoint(300, 300));
        QCOMPARE(press.first().clickCount, 1);
        bool draggedHeld = false;
        for (const auto& motion : events(spy, Kind::motion))
            draggedHeld = draggedHeld || (motion.leftButtonHeld && motion.position == QPoint(340, 300));
        QVERIFY(draggedHeld);
        const auto release = events(spy, Kind::buttonRelease).first();
        QCOMPARE(release.position, QPoint(340, 300));
        QVERIFY(!release.leftButtonHeld);

        // A handler asking where the pointer is gets its event's moment, not the release point
        // the pointer has reached by then: the toolbar measures a drag's travel that way.
        DesktopEventMonitors monitors(m_x);
        QList<QPointF> asked, carried;
        QVERIFY(monitors.addGlobalMonitor(leftMouseDown | leftMouseUp, [&](const InputEvent& e) {
            asked << monitors.pointerLocation();
            carried << e.location;
        }));
        QVERIFY(xdotool(QStringLiteral("mousemove 300 300 mousedown 1 mousemove_relative 40 0 mouseup 1")));
        QTRY_COMPARE(asked.size(), 2);
        QCOMPARE(asked, carried);
        QCOMPARE(asked.at(1).x() - asked.at(0).x(), 40.0);
    }

    void clicksKeysAndWheel()
    {
        X11GlobalInput input(m_x);
        input.setListening(true);
        QSignalSpy spy(&input, &X11GlobalInput::event);
        QVERIFY(xdotool(QStringLiteral("mousemove 500 400 click --repeat 2 --delay 30 1")));
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 2);
        QCOMPARE(events(spy, Kind::buttonPress).at(1).clickCount, 2);
        QCOMPARE(events(spy, Kind::buttonRelease).at(1).clickCount, 2);

        QVERIFY(xdotool(QStringLiteral("click 5 keydown shift key a keyup shift")));
        QTRY_VERIFY(events(spy, Kind::keyPress).size() >= 2);
        QCOMPARE(events(spy, Kind::scroll).size(), 1);
        QCOMPARE(events(spy, Kind::scroll).first().button, 5);
        // The wheel is no button press.
        QCOMPARE(events(spy, Kind::buttonPress).size(), 2);
        const auto keys = events(spy, Kind::keyPress);
        QCOMPARE(keys.last().keycode, int(XKeysymToKeycode(m_x->display(), XK_a)));
        QVERIFY(keys.last().modifiers & ShiftMask);

        // Not listening: nothing more arrives. A second listener proves the events did come.
        input.setListening(false);
        spy.clear();
        X11GlobalInput witness(m_x);
        witness.setListening(true);
        QSignalSpy seen(&witness, &X11GlobalInput::event);
        QVERIFY(xdotool(QStringLiteral("key b")));
        QTRY_VERIFY(!seen.isEmpty());
        QVERIFY(spy.isEmpty());
    }

    void clicksAreCountedAsTheToolkitCountsThem_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("lastClicks"); // the click count of the last press
        QTest::newRow("two clicks in place") << "mousemove 500 400 click --repeat 2 --delay 30 1" << 2;
        QTest::newRow("a press where a drag began") << "mousemove 300 300 mousedown 1 mousemove_relative 60 0 mouseup 1 "
                                                       "mousemove 300 300 mousedown 1 mouseup 1"
                                                    << 1;
        // Both handled only once the tool is done (this thread waits for it): their own times count.
        QTest::newRow("two clicks further apart than a double-click, handled together")
            << "mousemove 500 400 click --repeat 2 --delay 900 1" << 1;
    }

    void clicksAreCountedAsTheToolkitCountsThem()
    {
        QFETCH(QString, gesture);
        QFETCH(int, lastClicks);
        X11GlobalInput input(m_x);
        input.setListening(true);
        QSignalSpy spy(&input, &X11GlobalInput::event);
        // Far from every press below: no click before the gesture is one of its sequence.
        QVERIFY(xdotool(QStringLiteral("mousemove 50 50 click 1")));
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 1);
        spy.clear();
        QVERIFY(xdotool(gesture));
        // Each gesture presses twice.
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 2);
        QCOMPARE(events(spy, Kind::buttonPress).last().clickCount, lastClicks);
        QCOMPARE(events(spy, Kind::buttonRelease).last().clickCount, lastClicks);
    }

    void aPressIsNamedByTheClientTheScreenShows_data()
    {
        QTest::addColumn<bool>("ourWindow"); // the client is a window of this application
        QTest::addColumn<bool>("clientMapped");
        QTest::newRow("a client its frame shows") << false << true;
        // As a window manager leaves the frame up while it animates a minimise: the client is gone
        // from the screen, the frame still takes the press.
        QTest::newRow("a client its frame no longer shows") << false << false;
        QTest::newRow("a window of ours its frame shows") << true << true;
        QTest::newRow("a window of ours its frame no longer shows") << true << false;
    }

    // A press goes to the client inside the frame under it only while the screen shows that client.
    void aPressIsNamedByTheClientTheScreenShows()
    {
        QFETCH(bool, ourWindow);
        QFETCH(bool, clientMapped);
        Display* probe = m_probe.get();
        const Window root = DefaultRootWindow(probe);
        // A frame the window manager leaves alone, as its own frames are.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(probe, DefaultScreen(probe));
        const Window frame = XCreateWindow(probe, root, 600, 100, 240, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                           CWOverrideRedirect | CWBackPixel, &attributes);
        const auto destroyFrame = qScopeGuard([&] {
            XDestroyWindow(probe, frame);
            XSync(probe, False);
        });
        std::unique_ptr<QWindow> ours;
        Window client = 0;
        if (ourWindow) {
            ours = std::make_unique<QWindow>();
            ours->setGeometry(0, 0, 200, 160);
            client = Window(ours->winId());
        } else {
            client = XCreateSimpleWindow(probe, root, 0, 0, 200, 160, 0, 0, 0);
        }
        XReparentWindow(probe, client, frame, 20, 20);
        const Atom wmState = XInternAtom(probe, "WM_STATE", False);
        const long state[2] = {clientMapped ? 1 : 3, 0}; // normal or iconic
        XChangeProperty(probe, client, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
        if (clientMapped)
            XMapWindow(probe, client);
        XMapRaised(probe, frame);
        XSync(probe, False);
        if (ours) {
            // Shown as far as the toolkit knows, whatever the server does with it.
            ours->setVisible(true);
            QVERIFY(ours->isVisible());
            if (!clientMapped) {
                QTRY_VERIFY(ours->handle());
                XUnmapWindow(probe, client);
            }
            XSync(probe, False);
        }
        QTRY_VERIFY([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(probe, client, &a) && (a.map_state == IsViewable) == clientMapped;
        }());

        X11GlobalInput input(m_x);
        input.setListening(true);
        QSignalSpy spy(&input, &X11GlobalInput::event);
        DesktopEventMonitors monitors(m_x);
        QList<QPointF> delivered;
        QVERIFY(monitors.addGlobalMonitor(leftMouseDown, [&](const InputEvent& e) { delivered << e.location; }));
        // A press on the bare root is the monitors' own: once they have it, they have what came before.
        const auto pressOnTheRoot = [&] {
            const qsizetype before = delivered.size();
            return xdotool(QStringLiteral("mousemove 5 595 click 1"))
                && QTest::qWaitFor([&] { return delivered.size() > before && delivered.last().x() < 10; });
        };
        QVERIFY(pressOnTheRoot());
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 1);
        spy.clear();
        delivered.clear();
        QVERIFY(xdotool(QStringLiteral("mousemove 700 200 click 1")));
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 1);
        const auto press = events(spy, Kind::buttonPress);
        QCOMPARE(press.size(), 1);
        QVERIFY(press.first().window.has_value());
        if (clientMapped)
            QCOMPARE(*press.first().window, client);
        else
            QVERIFY2(*press.first().window != client, "the press was named by a client the screen does not show");
        // Ours only where the screen showed ours: anywhere else the press is the monitors'.
        QVERIFY(pressOnTheRoot());
        QCOMPARE(delivered.size() == 2, !(ourWindow && clientMapped));
        if (!ourWindow)
            XDestroyWindow(probe, client);
    }

    void aPressSeenLateNamesNoWindow_data()
    {
        QTest::addColumn<int>("heldMs");     // this process held from before the press; 0: not held
        QTest::addColumn<QString>("hidden"); // unmapped right after the release: "pressed", the window
                                             // pressed in; "elsewhere", one away from the press; none
        QTest::addColumn<bool>("named");     // the press is named by the window pressed in
        QTest::newRow("seen at once") << 0 << "" << true;
        QTest::newRow("seen at once, the window unmapped after the release") << 0 << "pressed" << true;
        QTest::newRow("seen 300 ms late, the window still there") << 300 << "" << true;
        QTest::newRow("seen 300 ms late, the window unmapped after the release") << 300 << "pressed" << false;
        QTest::newRow("seen 300 ms late, another window unmapped elsewhere") << 300 << "elsewhere" << true;
    }

    // A press is named by the window the screen showed at its moment. Read after that moment (this
    // process held up), the screen may show what its release left there: where a window was shown
    // or hidden at its point since, nothing is named, and the monitors are told that the press was
    // seen too late to tell. Where nothing changed there, the window there now is the one it showed.
    void aPressSeenLateNamesNoWindow()
    {
        QFETCH(int, heldMs);
        QFETCH(QString, hidden);
        QFETCH(bool, named);
        Display* probe = m_probe.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(probe, DefaultScreen(probe));
        const auto window = [&](int x, int y) {
            const Window w = XCreateWindow(probe, DefaultRootWindow(probe), x, y, 240, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                                           CWOverrideRedirect | CWBackPixel, &attributes);
            XMapRaised(probe, w);
            return w;
        };
        const Window pressed = window(600, 100);
        const Window away = window(100, 400);
        XSync(probe, False);
        const auto destroy = qScopeGuard([&] {
            XDestroyWindow(probe, pressed);
            XDestroyWindow(probe, away);
            XSync(probe, False);
        });
        X11GlobalInput input(m_x);
        input.setListening(true);
        QSignalSpy spy(&input, &X11GlobalInput::event);
        DesktopEventMonitors monitors(m_x);
        QList<InputEvent> delivered;
        QVERIFY(monitors.addGlobalMonitor(leftMouseDown, [&](const InputEvent& e) { delivered << e; }));

        const QStringList click{QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("200"),
                                QStringLiteral("click"), QStringLiteral("1")};
        QStringList then;
        if (!hidden.isEmpty())
            then = {QStringLiteral("windowunmap"), QStringLiteral("--sync"), QString::number(hidden == u"pressed" ? pressed : away)};
        if (heldMs > 0) {
            QVERIFY(DesktopFixture::xdotoolWhileHeld(click, then, heldMs));
        } else {
            QVERIFY(DesktopFixture::xdotool(click));
            if (!then.isEmpty())
                QVERIFY(DesktopFixture::xdotool(then));
        }
        QTRY_COMPARE(events(spy, Kind::buttonRelease).size(), 1);
        const auto press = events(spy, Kind::buttonPress);
        QCOMPARE(press.size(), 1);
        QTRY_COMPARE(delivered.size(), 1);
        if (named) {
            QCOMPARE(press.first().window, std::optional<unsigned long>(pressed));
            QVERIFY(!press.first().late);
            QCOMPARE(delivered.first().windowAtPress, std::optional<quint32>(quint32(pressed)));
            QVERIFY(!delivered.first().pressReadLate);
        } else {
            QVERIFY(press.first().late);
            QCOMPARE(press.first().window, std::nullopt);
            QVERIFY(delivered.first().pressReadLate);
            QCOMPARE(delivered.first().windowAtPress, std::nullopt);
        }
    }

    void primaryTextIsReadOffTheMainThread()
    {
        const QString text = QStringLiteral("gr\u00fc\u00dfe 12*(3+4)");
        QVERIFY(xclipIn(QStringLiteral("primary"), "UTF8_STRING", text.toUtf8()));
        std::optional<std::optional<QString>> answer;
        // xclip answers from the background: as long as it takes on a busy machine.
        X11Selection::readTextAsync("PRIMARY", 20000, this, [&](std::optional<QString> t) { answer = t; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 25000);
        QCOMPARE(*answer, std::optional<QString>(text));
        // A selection nobody owns has no text.
        QCOMPARE(X11Selection::readText("AMBREL_NOBODY_OWNS_THIS", 500), std::nullopt);
    }

    // A selection that its owner sends in pieces, a piece every 100 ms, for longer than the
    // time-out in all: read whole, as long as the pieces keep coming.
    void aSelectionSentInPiecesIsReadWhole()
    {
        QByteArray text;
        for (int line = 0; text.size() < 1024 * 1024; ++line)
            text += "line " + QByteArray::number(line) + " of a selection in pieces, gr\xc3\xbc\xc3\x9f\n";
        SelectionOwner owner({.text = text, .pieceBytes = 32 * 1024, .pauseMs = 100});
        QVERIFY(owner.owns());
        std::optional<std::optional<QString>> answer;
        QElapsedTimer clock;
        clock.start();
        // The pasteboards' time-out; the whole takes 32 pieces of 100 ms.
        X11Selection::readTextAsync("PRIMARY", DesktopPasteboards::selectionReadTimeoutMs, this,
                                    [&](std::optional<QString> t) { answer = t; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 60000);
        QVERIFY2(answer->has_value(), qPrintable(QStringLiteral("cut after %1 ms").arg(clock.elapsed())));
        QVERIFY(clock.elapsed() > DesktopPasteboards::selectionReadTimeoutMs);
        QVERIFY((*answer)->toUtf8() == text);
    }

    void aSelectionIsReadOnlyAsFarAsAsked_data()
    {
        QTest::addColumn<int>("bytes");                    // of the selection's text, ASCII
        QTest::addColumn<qint64>("limit");                 // units asked for; -1: all
        QTest::addColumn<std::optional<quint32>>("takenAt"); // what its owner says; none: it does not
        QTest::addColumn<std::optional<quint32>>("since");   // asked for one taken at or after this
        QTest::addColumn<int>("units");                    // of text read; -1: none at all
        QTest::addColumn<bool>("complete");
        const std::optional<quint32> none;
        QTest::newRow("a long one: its beginning only") << 1024 * 1024 << qint64(65536) << none << none << 65536 << false;
        QTest::newRow("a short one: all of it") << 1000 << qint64(65536) << none << none << 1000 << true;
        QTest::newRow("exactly as long as asked for") << 65536 << qint64(65536) << none << none << 65536 << true;
        QTest::newRow("taken at the press") << 1000 << qint64(-1) << std::optional<quint32>(5000) << std::optional<quint32>(5000)
                                            << 1000 << true;
        QTest::newRow("taken before the press") << 1000 << qint64(-1) << std::optional<quint32>(4999)
                                                << std::optional<quint32>(5000) << -1 << true;
        QTest::newRow("taken before the press, just before the server's clock wrapped")
            << 1000 << qint64(-1) << std::optional<quint32>(0xffffff00u) << std::optional<quint32>(0x10u) << -1 << true;
        QTest::newRow("taken after the press, once the clock wrapped")
            << 1000 << qint64(-1) << std::optional<quint32>(0x10u) << std::optional<quint32>(0xffffff00u) << 1000 << true;
        QTest::newRow("an owner that does not say when") << 1000 << qint64(-1) << none << std::optional<quint32>(5000) << 1000 << true;
    }

    // A selection is read only as far as the toolbar needs to decide: its beginning, and nothing of
    // one its owner says it took before the press.
    void aSelectionIsReadOnlyAsFarAsAsked()
    {
        QFETCH(int, bytes);
        QFETCH(qint64, limit);
        QFETCH(std::optional<quint32>, takenAt);
        QFETCH(std::optional<quint32>, since);
        QFETCH(int, units);
        QFETCH(bool, complete);
        QByteArray text;
        for (int n = 0; text.size() < bytes; ++n)
            text += "word" + QByteArray::number(n) + ' ';
        text.truncate(bytes);
        SelectionOwner owner({.text = text,
                              .time = takenAt ? SelectionOwner::Time::said : SelectionOwner::Time::none,
                              .takenAt = takenAt.value_or(0)});
        QVERIFY(owner.owns());
        std::optional<std::optional<X11Selection::TextRead>> answer;
        X11Selection::readAsync("PRIMARY", DesktopPasteboards::selectionReadTimeoutMs, {.takenSince = since, .limit = limit}, this,
                                [&](std::optional<X11Selection::TextRead> read) { answer = read; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        QVERIFY(answer->has_value());
        const X11Selection::TextRead& read = **answer;
        QCOMPARE(read.takenAt, takenAt);
        if (units < 0) {
            QVERIFY(read.text.isEmpty());
            QCOMPARE(owner.piecesSent(), 0);
            return;
        }
        QCOMPARE(read.text.size(), units);
        QVERIFY(text.startsWith(read.text.toLatin1()));
        QCOMPARE(read.complete, complete);
        // What lay beyond was not asked for: the most that many units take in UTF-8 come in 7
        // pieces (of the 32 the whole takes), and the owner sends one more as the last is taken.
        if (!complete)
            QVERIFY2(owner.piecesSent() <= 8, qPrintable(QStringLiteral("%1 pieces were taken").arg(owner.piecesSent())));
    }

    void everyAnswerIsBounded_data()
    {
        QTest::addColumn<SelectionOwner::Time>("time");
        QTest::addColumn<bool>("endless"); // the text has no end
        QTest::addColumn<qint64>("limit"); // units asked for; -1: all
        QTest::addColumn<int>("units");    // of text read; -1: no answer
        QTest::addColumn<bool>("complete");
        using Time = SelectionOwner::Time;
        QTest::newRow("a time in pieces without end") << Time::inPieces << false << qint64(-1) << 11 << true;
        QTest::newRow("more than a time") << Time::tooLong << false << qint64(-1) << 11 << true;
        QTest::newRow("a text without end, its beginning asked for") << Time::none << true << qint64(65536) << 65536 << false;
        QTest::newRow("a text without end, all of it asked for") << Time::none << true << qint64(-1) << -1 << false;
        QTest::newRow("a time in pieces and a text without end") << Time::inPieces << true << qint64(65536) << 65536 << false;
    }

    // An owner's answer is taken only as far as it can be of use: a time is one number, and no
    // text is read past what was asked for or past the bound. Whatever the owner sends, the read
    // ends.
    void everyAnswerIsBounded()
    {
        QFETCH(SelectionOwner::Time, time);
        QFETCH(bool, endless);
        QFETCH(qint64, limit);
        QFETCH(int, units);
        QFETCH(bool, complete);
        const int pieceBytes = 256 * 1024;
        SelectionOwner owner({.text = "short text ", .pieceBytes = pieceBytes, .endless = endless, .time = time, .takenAt = 7});
        QVERIFY(owner.owns());
        std::optional<std::optional<X11Selection::TextRead>> answer;
        X11Selection::readAsync("PRIMARY", DesktopPasteboards::selectionReadTimeoutMs, {.takenSince = 5, .limit = limit}, this,
                                [&](std::optional<X11Selection::TextRead> read) { answer = read; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        // Nothing of a time but the time: its pieces were not asked for.
        QCOMPARE(owner.timePiecesSent(), 0);
        // No more of a text than the bound takes, and the piece its owner had ready.
        QVERIFY2(qint64(owner.piecesSent()) * pieceBytes <= X11Selection::maximumBytes + 2 * pieceBytes,
                 qPrintable(QStringLiteral("%1 pieces were taken").arg(owner.piecesSent())));
        if (units < 0) {
            QCOMPARE(*answer, std::nullopt);
            return;
        }
        QVERIFY(answer->has_value());
        QCOMPARE((*answer)->takenAt, std::nullopt);
        QCOMPARE((*answer)->text.size(), units);
        QVERIFY((*answer)->text.startsWith(u"short text"));
        QCOMPARE((*answer)->complete, complete);
    }

    // A read that took only the beginning of a terminal's large selection leaves its owner in
    // the middle of sending it. The next read, of all of it, is served at once: the terminal's
    // toolkit keeps the earlier transfer by its window's number until it gives up on it, and
    // takes a new window with that number for the same one.
    void aReadOfTheBeginningLeavesTheOwnerFreeForTheNext()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QByteArray text;
        for (int n = 0; text.size() < 1024 * 1024; ++n)
            text += "word" + QByteArray::number(n) + ' ';
        QFile file(folder.filePath(QStringLiteral("one-megabyte.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        file.close();
        const QString done = folder.filePath(QStringLiteral("done"));
        QProcess* xterm = m_fixture.start(QStringLiteral("xterm"),
                                          {QStringLiteral("-xrm"), QStringLiteral("XTerm*on3Clicks: all"), QStringLiteral("-sl"),
                                           QStringLiteral("20000"), QStringLiteral("-title"), QStringLiteral("ambrel-xterm-reads"),
                                           QStringLiteral("-geometry"), QStringLiteral("120x24+40+40"), QStringLiteral("-e"),
                                           QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                           QStringLiteral("cat '%1'; touch '%2'; exec sleep 600").arg(file.fileName(), done)});
        QVERIFY(xterm);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 60000);
        std::optional<QRect> area;
        QTRY_VERIFY_WITH_TIMEOUT((area = DesktopFixture::clientGeometry(QStringLiteral("ambrel-xterm-reads"))).has_value(), 10000);
        Display* probe = m_probe.get();
        const Atom primary = XInternAtom(probe, "PRIMARY", False);
        const Window before = XGetSelectionOwner(probe, primary);
        QVERIFY(xdotool(QStringLiteral("mousemove %1 %2 click --repeat 3 --delay 80 1").arg(area->center().x()).arg(area->center().y())));
        QTRY_VERIFY_WITH_TIMEOUT(XGetSelectionOwner(probe, primary) != before, 10000);

        const auto beginning = X11Selection::read("PRIMARY", 5000, {.takenSince = std::nullopt, .limit = 65536});
        QVERIFY(beginning);
        QCOMPARE(beginning->text.size(), 65536);
        QVERIFY(!beginning->complete);
        QElapsedTimer clock;
        clock.start();
        const auto whole = X11Selection::readText("PRIMARY", 5000);
        QVERIFY2(whole, qPrintable(QStringLiteral("no answer after %1 ms").arg(clock.elapsed())));
        QVERIFY(whole->toUtf8().trimmed() == text.trimmed());
    }

    void aNewerReadEndsAnOlderOneAtOnce_data()
    {
        QTest::addColumn<bool>("answers"); // whether its owner answers, in slow pieces, or never
        QTest::newRow("one whose owner has not answered") << false;
        QTest::newRow("one whose owner answers in slow pieces") << true;
    }

    // The older read ends as soon as the newer one begins, whatever its owner does: it would
    // otherwise hold its pooled thread, once for every mouse-up, for as long as the time-out.
    void aNewerReadEndsAnOlderOneAtOnce()
    {
        QFETCH(bool, answers);
        SelectionOwner owner({.text = QByteArray(1024 * 1024, 'x'),
                              .pieceBytes = 4096,
                              .pauseMs = 2000,
                              .time = answers ? SelectionOwner::Time::none : SelectionOwner::Time::never});
        QVERIFY(owner.owns());
        std::optional<std::optional<QString>> older, newer;
        X11Selection::readTextAsync("PRIMARY", 20000, this, [&](std::optional<QString> t) { older = t; });
        // Its owner has been asked for the time, and (answering) for the text.
        QTRY_VERIFY_WITH_TIMEOUT(owner.requests() >= (answers ? 2 : 1), 10000);
        QElapsedTimer clock;
        clock.start();
        X11Selection::readTextAsync("PRIMARY", 5000, this, [&](std::optional<QString> t) { newer = t; });
        QTRY_VERIFY_WITH_TIMEOUT(older.has_value(), 20000);
        QCOMPARE(*older, std::nullopt);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("the older read ended %1 ms later").arg(clock.elapsed())));
        // The newer one goes on: read whole from an owner that answers, once it hurries.
        owner.setPause(0);
        QTRY_VERIFY_WITH_TIMEOUT(newer.has_value(), 60000);
        QCOMPARE(newer->value_or(QString()).size(), answers ? 1024 * 1024 : 0);
    }

    // Large selections read one after another, as Copy on a terminal's ten megabytes again and
    // again: what each read took is given back once its text is let go, not kept by the allocator
    // for the rest of the process's life.
    void memoryGoesBackAfterLargeReads()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer keeps freed memory for itself");
#endif
        // In a process of its own: the threads of the tests before leave their allocator's heaps
        // behind, and their leftovers would be counted as the reads'.
        if (!qEnvironmentVariableIsSet(aloneVariable)) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(aloneVariable), QStringLiteral("1"));
            QProcess* alone = m_fixture.start(QCoreApplication::applicationFilePath(), {QStringLiteral("memoryGoesBackAfterLargeReads")},
                                              environment);
            QVERIFY(alone);
            const bool ended = alone->waitForFinished(240000);
            const QByteArray output = alone->readAllStandardOutput() + alone->readAllStandardError();
            QVERIFY2(ended, output.constData());
            QVERIFY2(alone->exitStatus() == QProcess::NormalExit && alone->exitCode() == 0, output.constData());
            return;
        }
        QByteArray text;
        for (int line = 0; text.size() < 10 * 1024 * 1024; ++line)
            text += "line " + QByteArray::number(line) + " of a terminal's scrollback, gr\xc3\xbc\xc3\x9f\n";
        QTemporaryDir folder;
        DesktopPasteboards boards(folder.path());
        // The last text read is held until the next comes, as the toolbar holds its selection's.
        QString held;
        const auto readWhole = [&] {
            bool answered = false;
            boards.readSelectionBuffer(this, [&](std::optional<QString> t) {
                held = t.value_or(QString());
                answered = true;
            });
            return QTest::qWaitFor([&] { return answered; }, 60000);
        };
        {
            // Once small first, so that what the reading itself needs is there before.
            SelectionOwner small({.text = "a small selection"});
            QVERIFY(small.owns());
            QVERIFY(readWhole());
            QCOMPARE(held, QStringLiteral("a small selection"));
        }
        ::malloc_trim(0);
        const double before = statusMiB("RssAnon:");
        SelectionOwner owner({.text = text, .pieceBytes = 256 * 1024});
        QVERIFY(owner.owns());
        const qsizetype size = QString::fromUtf8(text).size();
        // Each read takes tens of MiB on the way; kept, they add up to hundreds. Given back, the
        // process soon holds what it held before and the text it holds (two bytes a character).
        const auto near = [&] { return statusMiB("RssAnon:") - before <= 16 + double(held.size()) * 2 / (1 << 20); };
        QStringList figures;
        bool back = true;
        for (int round = 0; round < 8 && back; ++round) {
            QVERIFY(readWhole());
            QCOMPARE(held.size(), size);
            back = QTest::qWaitFor(near, 10000);
            figures << QString::number(statusMiB("RssAnon:"), 'f', 0);
        }
        const QString said = QStringLiteral("%1 MiB before; %2 MiB after each read, its text held")
                                 .arg(before, 0, 'f', 0)
                                 .arg(figures.join(u", "));
        qInfo("%s", qPrintable(said));
        QVERIFY2(back, qPrintable(said));
    }

    void aQuitDoesNotWaitForARead_data()
    {
        QTest::addColumn<SelectionOwner::Time>("time");
        QTest::addColumn<bool>("pasteboards"); // read through the pasteboards, which go at the quit
        QTest::newRow("an owner that never answers") << SelectionOwner::Time::never << false;
        QTest::newRow("an owner that sends its time in pieces without end") << SelectionOwner::Time::inPieces << false;
        QTest::newRow("an owner that never answers, read through the pasteboards") << SelectionOwner::Time::never << true;
    }

    // A process that quits while it reads a selection ends at once: the quit waits for every
    // pooled thread. What the read was handed is let go on the thread it belongs to: Qt says so
    // when a notifier is touched from another.
    void aQuitDoesNotWaitForARead()
    {
        QFETCH(SelectionOwner::Time, time);
        QFETCH(bool, pasteboards);
        SelectionOwner owner({.text = "text", .pieceBytes = 4096, .pauseMs = 100, .time = time});
        QVERIFY(owner.owns());
        QStringList arguments{QString::fromLatin1(readThenQuit)};
        if (pasteboards)
            arguments << QStringLiteral("pasteboards");
        QProcess* child = m_fixture.start(QCoreApplication::applicationFilePath(), arguments, {}, "reading");
        QVERIFY(child);
        QTRY_VERIFY_WITH_TIMEOUT(owner.requests() >= 1, 10000);
        QElapsedTimer clock;
        clock.start();
        child->write("quit\n");
        QVERIFY(child->waitForFinished(30000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("the quit took %1 ms").arg(clock.elapsed())));
        QCOMPARE(child->exitCode(), 0);
        const QByteArray said = child->readAllStandardError();
        QVERIFY2(!said.contains("another thread"), said.constData());
    }

    void hungOwnerTimesOutWithoutBlocking()
    {
        // An owner that never answers.
        Display* hung = XOpenDisplay(nullptr);
        QVERIFY(hung);
        const Window window = XCreateSimpleWindow(hung, DefaultRootWindow(hung), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(hung, XInternAtom(hung, "PRIMARY", False), window, CurrentTime);
        XSync(hung, False);

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QElapsedTimer clock;
        clock.start();
        std::optional<std::optional<QString>> answer;
        X11Selection::readTextAsync("PRIMARY", 400, this, [&](std::optional<QString> t) { answer = t; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 5000);
        QCOMPARE(*answer, std::nullopt);
        QVERIFY(clock.elapsed() >= 390);
        QVERIFY2(clock.elapsed() < 3000, "the time-out was not kept");
        QVERIFY2(ticks >= 5, "the event loop was blocked while waiting");
        XCloseDisplay(hung);
    }

    void ownerServesEveryFormatByteForByte()
    {
        // What another application copied: text and a picture.
        QByteArray png;
        for (int i = 0; i < 300000; ++i)
            png.append(char(i * 7));
        QVERIFY(xclipIn(QStringLiteral("clipboard"), "image/png", png));
        const auto saved = X11Selection::readAll("CLIPBOARD", 20000);
        QVERIFY(saved);
        bool hasPicture = false;
        for (const auto& format : *saved) {
            QVERIFY(!X11Selection::isPseudoTarget(format.target));
            hasPicture = hasPicture || (format.target == "image/png" && format.data == png);
        }
        QVERIFY2(hasPicture, "the large picture was not read whole");

        // Held by us, it reads back the same, and each read is reported.
        X11SelectionOwner owner(m_x, "CLIPBOARD");
        QSignalSpy delivered(&owner, &X11SelectionOwner::delivered);
        QSignalSpy lost(&owner, &X11SelectionOwner::lost);
        QList<X11Selection::Format> formats = *saved;
        formats.append({"text/html", "text/html", 8, "<b>84</b>"});
        QVERIFY(owner.own(formats));
        // xclip waits for our answers, which come from the event loop: read without blocking it.
        auto reader = [&](const QByteArray& type) {
            return m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                            QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                            QString::fromLatin1(type)});
        };
        QProcess* htmlReader = reader("text/html");
        QProcess* pictureReader = reader("image/png");
        QProcess* targetsReader = reader("TARGETS");
        QVERIFY(htmlReader && pictureReader && targetsReader);
        QTRY_VERIFY(htmlReader->state() == QProcess::NotRunning && pictureReader->state() == QProcess::NotRunning
                    && targetsReader->state() == QProcess::NotRunning);
        const QByteArray html = htmlReader->readAllStandardOutput();
        const QByteArray picture = pictureReader->readAllStandardOutput();
        const QByteArray targets = targetsReader->readAllStandardOutput();
        QCOMPARE(html, QByteArray("<b>84</b>"));
        QCOMPARE(picture, png);
        QVERIFY(targets.contains("image/png") && targets.contains("text/html") && targets.contains("TARGETS"));
        QCOMPARE(delivered.size(), 2);
        QSet<QByteArray> fetched{delivered.at(0).first().toByteArray(), delivered.at(1).first().toByteArray()};
        QCOMPARE(fetched, (QSet<QByteArray>{"text/html", "image/png"}));

        QVERIFY(xclipIn(QStringLiteral("clipboard"), "UTF8_STRING", "mine"));
        QTRY_COMPARE(lost.size(), 1);
        QVERIFY(!owner.owns());
    }

    void pasteboardsOnTheSelections()
    {
        QTemporaryDir dir;
        DesktopPasteboards boards(dir.path());
        QVERIFY(boards.hasSelectionBuffer());
        // A new selection somewhere is noticed, and read without a keystroke.
        const qint64 before = boards.selectionBufferChangeCount();
        QVERIFY(xclipIn(QStringLiteral("primary"), "UTF8_STRING", "12*(3+4)"));
        QTRY_VERIFY(boards.selectionBufferChangeCount() > before);
        // The read waits its own short time for the holder; xclip in the background may take
        // longer on a busy machine, so it is asked again until it has answered.
        std::optional<QString> read;
        bool reading = false;
        QObject context; // gone before what its answers write
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (!reading) {
                reading = true;
                boards.readSelectionBuffer(&context, [&](std::optional<QString> text) {
                    read = text;
                    reading = false;
                });
            }
            return read.has_value();
        }()), 20000);
        QCOMPARE(read, std::optional<QString>(QStringLiteral("12*(3+4)")));

        // The clipboard tells when another program read what we wrote; asking for the list of
        // formats is no read.
        auto board = boards.general();
        QVERIFY(board->reportsFetches());
        board->setString(QStringLiteral("84"));
        std::optional<bool> fetched;
        board->whenFetched(std::chrono::milliseconds(8000), std::nullopt, this, [&](bool f) { fetched = f; });
        auto reader = [&](const QString& type) {
            return m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                            QStringLiteral("clipboard"), QStringLiteral("-t"), type});
        };
        QProcess* targets = reader(QStringLiteral("TARGETS"));
        QVERIFY(targets);
        QTRY_VERIFY(targets->state() == QProcess::NotRunning);
        QVERIFY(targets->readAllStandardOutput().contains("UTF8_STRING"));
        QCoreApplication::processEvents();
        QVERIFY(!fetched.has_value());
        QProcess* text = reader(QStringLiteral("UTF8_STRING"));
        QVERIFY(text);
        QTRY_VERIFY(fetched.has_value());
        QVERIFY(*fetched);
        QTRY_VERIFY(text->state() == QProcess::NotRunning);
        QCOMPARE(text->readAllStandardOutput(), QByteArray("84"));
        // Nobody reads: the time-out answers.
        board->setString(QStringLiteral("unread"));
        fetched.reset();
        board->whenFetched(std::chrono::milliseconds(100), std::nullopt, this, [&](bool f) { fetched = f; });
        QTRY_VERIFY(fetched.has_value());
        QVERIFY(!*fetched);
    }

    // A clipboard manager copying what we wrote is no paste: only a read by the program asked
    // about, the one whose window the paste went to, answers. Once it has read, it is not taken
    // to read again: a read of our own later (the capture's, the restore's), which asks nobody
    // through the X server, is nobody's, and only the program's next read answers for the next
    // write.
    void aReadByAnotherProgramIsNoPaste()
    {
        QProcess* app = m_fixture.startTargetApp(
            {QStringLiteral("--line"), QStringLiteral("x"), QStringLiteral("--title"), QStringLiteral("Ambrel paste target")});
        QVERIFY(app);
        const auto window = DesktopFixture::findWindow(QStringLiteral("^Ambrel paste target$"));
        QVERIFY(window);
        QVERIFY(DesktopFixture::activate(*window));
        QTemporaryDir dir;
        DesktopPasteboards boards(dir.path());
        auto board = boards.general();
        QVERIFY(board->reportsFetches());
        board->setString(QStringLiteral("for the field"));
        std::optional<bool> fetched;
        board->whenFetched(std::chrono::milliseconds(DesktopFixture::patienceMs), quint32(*window), this,
                           [&](bool f) { fetched = f; });
        QProcess* manager = m_fixture.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                                      QStringLiteral("clipboard"), QStringLiteral("-t"),
                                                                      QStringLiteral("UTF8_STRING")});
        QVERIFY(manager);
        QTRY_VERIFY(manager->state() == QProcess::NotRunning);
        QCOMPARE(manager->readAllStandardOutput(), QByteArray("for the field"));
        QCoreApplication::processEvents();
        QVERIFY(!fetched.has_value());
        QVERIFY(xdotool(QStringLiteral("key End key ctrl+v")));
        QTRY_VERIFY_WITH_TIMEOUT(fetched.has_value(), DesktopFixture::patienceMs);
        QVERIFY(*fetched);
        QVERIFY(m_fixture.waitForLine(app, "line: xfor the field"));

        board->setString(QStringLiteral(" again"));
        fetched.reset();
        board->whenFetched(std::chrono::milliseconds(DesktopFixture::patienceMs), quint32(*window), this,
                           [&](bool f) { fetched = f; });
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(" again"));
        QCoreApplication::processEvents();
        QVERIFY(!fetched.has_value());
        QVERIFY(xdotool(QStringLiteral("key End key ctrl+v")));
        QTRY_VERIFY_WITH_TIMEOUT(fetched.has_value(), DesktopFixture::patienceMs);
        QVERIFY(*fetched);
        QVERIFY(m_fixture.waitForLine(app, "line: xfor the field again"));
    }

    void pasteKeyLeavesHeldModifiersOut()
    {
        QProcess* app = m_fixture.startTargetApp({QStringLiteral("--line"), QStringLiteral("x")});
        QVERIFY(app);
        QVERIFY(xclipIn(QStringLiteral("clipboard"), "UTF8_STRING", "pasted"));
        DesktopKeystrokes keys(m_x);
        QVERIFY(keys.isAvailable());
        QVERIFY(xdotool(QStringLiteral("key End")));

        // The user holds Alt: Control+Alt+V would not paste, Control+V does.
        QVERIFY(xdotool(QStringLiteral("keydown alt")));
        QTRY_VERIFY(!keys.heldModifierKeys().isEmpty());
        DesktopEventMonitors monitors(m_x);
        int keyDowns = 0;
        QVERIFY(monitors.addGlobalMonitor(keyDown, [&](const InputEvent&) { ++keyDowns; }));
        QVERIFY(keys.post(Keystrokes::Key::v, ModifierFlags{ModifierFlags::command}));
        QVERIFY(m_fixture.waitForLine(app, "line: xpasted"));
        // Monitors never see our own keys; the user's next key they do.
        QVERIFY(xdotool(QStringLiteral("key Home")));
        QTRY_COMPARE(keyDowns, 1);
        // Alt is down again, as the user still holds it.
        QCOMPARE(keys.heldModifierKeys().size(), 1);
        QVERIFY(xdotool(QStringLiteral("keyup alt")));
        QTRY_VERIFY(keys.heldModifierKeys().isEmpty());
    }
};

// With readThenQuit: reads the primary selection and quits when told to on its input, as the
// application quits while a read goes on.
int main(int argc, char** argv)
{
    if (argc >= 2 && QByteArray(argv[1]) == readThenQuit) {
        QCoreApplication app(argc, argv);
        QTemporaryDir folder;
        // As the application reads: through its pasteboards, which are gone once it has quit.
        auto boards = std::make_unique<DesktopPasteboards>(folder.path());
        if (argc == 3)
            boards->readSelectionBufferText(&app, {}, [](std::optional<Pasteboards::SelectionBufferText>) {});
        else
            X11Selection::readTextAsync("PRIMARY", 60000, &app, [](std::optional<QString>) {});
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::puts("reading");
        std::fflush(stdout);
        const int status = app.exec();
        boards.reset();
        return status;
    }
    QApplication app(argc, argv);
    tst_X11Input test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_X11Input.moc"
