/*
 * Drives a RadialMenuController through simulated platform services (event taps, workspace, window
 * list, screens, global monitors and keyboard) and checks how it handles middle-button presses,
 * wheel steps, other buttons and keys. Each test builds a Fixture, feeds TapEvents into the
 * simulated taps, lets the main thread catch up with settle(), and moves a manual clock so the
 * hold timer sees time pass only when the test says so. Results are read from four places: what
 * the taps delivered to applications, the events the controller replayed with its own marker, the
 * items handed to onLaunch, and the controller's ring, gesture and selection state. The
 * readsEvents rows test MouseButtonTap::read on its own, with no controller.
 */
#include "Platform/Simulated/SimulatedEventMonitors.h"
#include "Platform/Simulated/SimulatedEventTaps.h"
#include "Platform/Simulated/SimulatedKeyboardState.h"
#include "Platform/Simulated/SimulatedScreens.h"
#include "Platform/Simulated/SimulatedWindowList.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "Radial/RadialMenuController.h"

#include <QSignalSpy>
#include <QFontMetricsF>
#include <QTest>

#include <atomic>

using Platform::TapEvent;
using Type = TapEvent::Type;
using Key = Platform::KeyboardState::Key;
// Registers TapEvent with Qt's meta-type system so that readsEvents_data can put whole events into
// a QTest column and QFETCH can read them back.
Q_DECLARE_METATYPE(TapEvent)

namespace {

// Builds an event for button number 2, which these tests treat as the middle button. Every other
// field keeps its default, so flags stay empty unless a test sets them.
TapEvent middle(Type type, QPointF at)
{
    TapEvent e;
    e.type = type;
    e.location = at;
    e.button = 2;
    return e;
}

// Builds a wheel event counted in lines. In the tests below, each line of -1 moves the ring's
// selection forward one item and +1 moves it back. A call with only a sideways value is a tilt
// with no vertical step.
TapEvent wheel(double lines, double sideways = 0)
{
    TapEvent e;
    e.type = Type::scrollWheel;
    e.lineDeltaY = lines;
    e.lineDeltaX = sideways;
    return e;
}

// A left press with no location. The tests use it as the other button: it reaches the application
// itself, and it cancels a pending gesture or a shown ring.
TapEvent left()
{
    TapEvent e;
    e.type = Type::leftMouseDown;
    return e;
}

// The controller on the simulated chain with three running applications, one screen of 1440 x 900
// and a clock that moves only when told (the hold timer polls it).
struct Fixture {
    std::shared_ptr<Platform::SimulatedEventTaps> taps = std::make_shared<Platform::SimulatedEventTaps>();
    std::shared_ptr<Platform::SimulatedWorkspace> workspace = std::make_shared<Platform::SimulatedWorkspace>();
    std::shared_ptr<Platform::SimulatedWindowList> windows = std::make_shared<Platform::SimulatedWindowList>();
    std::shared_ptr<Platform::SimulatedScreens> screens = std::make_shared<Platform::SimulatedScreens>();
    std::shared_ptr<Platform::SimulatedEventMonitors> monitors = std::make_shared<Platform::SimulatedEventMonitors>();
    std::shared_ptr<Platform::SimulatedKeyboardState> keyboard = std::make_shared<Platform::SimulatedKeyboardState>();
    // Starts at 1000 s and changes only through advance() or frames(). Being atomic, it can be
    // read from any thread, and the controller's now() holds its own copy of the shared pointer.
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(1000.0);
    std::unique_ptr<RadialMenuController> controller;
    // Every item passed to onLaunch, in order. Tests read its size and bundle identifiers to learn
    // what was committed.
    QList<RadialItem> launched;

    explicit Fixture(RadialSettings settings = enabled())
    {
        // Four running applications. The last one has the same identifier as ownBundleIdentifier
        // below, and holdOpensAroundThePress expects only the other three in the ring.
        workspace->setRunning({{QStringLiteral("org.example.Alpha"), QStringLiteral("Alpha"), {}, 11},
                               {QStringLiteral("org.example.Beta"), QStringLiteral("Beta"), {}, 12},
                               {QStringLiteral("org.example.Gamma"), QStringLiteral("Gamma"), {}, 13},
                               {QStringLiteral("com.corvish.ambrel"), QStringLiteral("Ambrel"), {}, 14}});
        // Built with default settings, which disablingStopsTheTap shows leave no tap running. The
        // wanted settings are then set by apply(), the same call tests use to change settings
        // later.
        controller = std::make_unique<RadialMenuController>(
            RadialMenuController::Environment{.taps = taps,
                                              .workspace = workspace,
                                              .windows = windows,
                                              .screens = screens,
                                              .monitors = monitors,
                                              .keyboard = keyboard,
                                              .ownBundleIdentifier = QStringLiteral("com.corvish.ambrel"),
                                              .now = [c = clock] { return c->load(); }},
            RadialSettings());
        // The lambda captures this, so it appends to this Fixture's launched list for as long as
        // the controller lives.
        controller->onLaunch = [this](const RadialItem& item) { launched.append(item); };
        controller->apply(settings);
    }
    // Members are destroyed in reverse order, so launched would go before controller. Resetting
    // the controller first removes it, and its onLaunch callback into launched, while every member
    // is still alive.
    ~Fixture() { controller.reset(); }

    // Default settings with only isEnabled turned on. Tests that need another shape or
    // confirmation mode start from this and change one field.
    static RadialSettings enabled()
    {
        RadialSettings s;
        s.isEnabled = true;
        return s;
    }
    // Moves the manual clock forward. Nothing reacts until a timer or tick() next reads it.
    void advance(double seconds) { clock->store(clock->load() + seconds); }
    // Lets the main thread run what the tap handed it.
    void settle()
    {
        // waitUntilIdle lets the tap's thread finish the events it was given. The processEvents
        // passes then run on the main thread what the tap handed over; the second pass handles
        // work the first one may have queued.
        taps->waitUntilIdle();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Returns true when the press went on to the applications and false when the controller kept
    // it. Locations are in the taps' coordinates, where holdOpensAroundThePress shows a y of 300
    // becoming 600 on a 900 pt screen.
    bool press(QPointF at = {100, 100})
    {
        const bool reached = taps->input(middle(Type::otherMouseDown, at));
        settle();
        return reached;
    }
    // Same as press() for the release. A false result means the controller swallowed the event at
    // that moment, even if it replays the click later.
    bool release(QPointF at = {100, 100})
    {
        const bool reached = taps->input(middle(Type::otherMouseUp, at));
        settle();
        return reached;
    }
    // Presses, then moves the clock 0.2 s, past the 0.18 s hold that holdOpensAroundThePress shows
    // is enough. It then waits up to 3 s of real time for the hold timer to notice and show the
    // ring, and returns whether it did.
    bool openByHolding(QPointF at = {100, 100})
    {
        press(at);
        advance(0.2);
        return QTest::qWaitFor([&] { return controller->isRingShown(); }, 3000);
    }
    // Frames of the ring's clock, each 1/120 s later on the clock.
    void frames(int count)
    {
        // Each step moves the clock 1/120 s before calling tick(), so every tick sees time pass.
        // frames(60) covers half a second, which the tests use to let the ring finish opening.
        for (int i = 0; i < count; ++i) {
            advance(1.0 / 120);
            controller->tick();
        }
    }
    QList<TapEvent> replayed() const
    {
        // Only events carrying MouseButtonTap::ownershipMarker count. These are the events the
        // controller sent back itself, not events that merely passed through the tap.
        QList<TapEvent> out;
        for (const auto& e : taps->delivered())
            if (e.userData == MouseButtonTap::ownershipMarker)
                out.append(e);
        return out;
    }
};

} // namespace

// QTest runs the private slots in order. Each slot ending in _data fills the rows for the slot of
// the same name, which then runs once per row.
class TestRadialMenuController : public QObject {
    Q_OBJECT
private slots:
    void readsEvents_data()
    {
        // Each row gives an event and whether MouseButtonTap::read should yield anything. If it
        // should, the row also gives the expected kind, as an int so it fits a column, and the
        // expected line count.
        QTest::addColumn<TapEvent>("event");
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("lines");
        // A continuous event with a pixel delta and no line delta. The row expects 32 pixels to
        // come out as 2 lines, with 5.0 passed as read's second argument.
        TapEvent trackpad = wheel(0);
        trackpad.isContinuous = true;
        trackpad.pixelDeltaY = 32;
        // Carries scrollEngineMarker, which read must ignore even though the event is an ordinary
        // one-line wheel step.
        TapEvent ours = wheel(1);
        ours.userData = MouseButtonTap::scrollEngineMarker;
        // Button 3 instead of 2, so read yields nothing.
        TapEvent button3 = middle(Type::otherMouseDown, {});
        button3.button = 3;
        using K = MouseButtonTap::Event::Kind;
        QTest::newRow("trackpad 32 px is 2 lines") << trackpad << true << int(K::scrolled) << 2.0;
        QTest::newRow("a wheel click down") << wheel(-1) << true << int(K::scrolled) << -1.0;
        QTest::newRow("smooth scrolling's own post") << ours << false << 0 << 0.0;
        QTest::newRow("button 3 is not ours") << button3 << false << 0 << 0.0;
        QTest::newRow("middle down") << middle(Type::otherMouseDown, {}) << true << int(K::middleDown) << 0.0;
        QTest::newRow("middle drag") << middle(Type::otherMouseDragged, {}) << true << int(K::moved) << 0.0;
        QTest::newRow("left press") << left() << true << int(K::otherButton) << 0.0;
    }
    void readsEvents()
    {
        QFETCH(TapEvent, event);
        QFETCH(bool, read);
        QFETCH(int, kind);
        QFETCH(double, lines);
        // Calls read directly, with no tap or controller. The kind and lines are compared only
        // when read yields an event.
        const auto got = MouseButtonTap::read(event, 5.0);
        QCOMPARE(got.has_value(), read);
        if (read) {
            QCOMPARE(int(got->kind), kind);
            QCOMPARE(got->lines, lines);
        }
    }

    void plainClickIsReplayedOnce()
    {
        Fixture f;
        QVERIFY(f.controller->isRunning());
        // Both halves are kept from the applications at first. The controller then gives the click
        // back as one replayed pair at the pressed place.
        QVERIFY(!f.press({100, 100}));
        QVERIFY(!f.release({100, 100}));
        QTRY_COMPARE(f.replayed().size(), 2);
        const auto r = f.replayed();
        QCOMPARE(r[0].type, Type::otherMouseDown);
        QCOMPARE(r[1].type, Type::otherMouseUp);
        QCOMPARE(r[0].button, 2);
        QCOMPARE(r[0].location, QPointF(100, 100)); // back in the taps' coordinates
        QCOMPARE(f.taps->delivered().size(), 2);     // nothing else reached the applications
        QVERIFY(f.controller->gesture().isIdle());
        // Moving the clock well past the hold time and waiting gives any leftover hold timer a
        // chance to fire. The ring must stay shut and nothing may be replayed a second time.
        f.advance(1);
        QTest::qWait(250);
        QVERIFY(!f.controller->isRingShown());
        QCOMPARE(f.replayed().size(), 2);
    }

    // The click is given back by the tap's thread at the release, where and with the modifiers it
    // was pressed, while the main thread has not run at all; it does nothing once it does.
    void plainClickIsGivenBackFromTheTapThread_data()
    {
        QTest::addColumn<QPointF>("releasedAt");
        QTest::addColumn<quint64>("flags");
        QTest::newRow("still") << QPointF(200, 150) << quint64(0);
        QTest::newRow("moved a little, Shift") << QPointF(204, 152) << quint64(TapEvent::shiftMask);
        QTest::newRow("Control and Super") << QPointF(200, 150) << quint64(TapEvent::controlMask | TapEvent::commandMask);
    }
    void plainClickIsGivenBackFromTheTapThread()
    {
        QFETCH(QPointF, releasedAt);
        QFETCH(quint64, flags);
        Fixture f;
        TapEvent down = middle(Type::otherMouseDown, {200, 150});
        down.flags = flags;
        // Input goes straight to the taps with no settle(), so the main thread does not run until
        // after the replay has been checked.
        QVERIFY(!f.taps->input(down));
        // The drag to (204,152) is about 4.5 pt from the press. That is less than the 6 pt drag
        // that opens the ring in aGestureIsNotAClick.
        if (releasedAt != down.location)
            QVERIFY(!f.taps->input(middle(Type::otherMouseDragged, releasedAt)));
        // 0.1 s is below the 0.18 s hold used elsewhere, so the release still counts as a click.
        f.advance(0.1);
        QVERIFY(!f.taps->input(middle(Type::otherMouseUp, releasedAt)));
        QVERIFY(f.taps->waitUntilIdle());
        auto r = f.replayed();
        QCOMPARE(r.size(), 2);
        for (const auto& e : r) {
            // Both replayed halves carry the press's place and flags, even when the release came
            // elsewhere.
            QCOMPARE(e.location, QPointF(200, 150));
            QCOMPARE(e.flags, flags);
            QCOMPARE(e.button, 2);
        }
        QCOMPARE(r[0].type, Type::otherMouseDown);
        QCOMPARE(r[1].type, Type::otherMouseUp);
        // Only now does the main thread run. It must not replay the click again or open the ring
        // from the old press.
        f.settle();
        f.advance(1);
        QTest::qWait(250);
        QVERIFY(f.controller->gesture().isIdle());
        QVERIFY(!f.controller->isRingShown());
        QCOMPARE(f.replayed().size(), 2);
    }

    // A release after the hold or the drag could open the ring gives nothing back from the tap.
    void aGestureIsNotAClick_data()
    {
        QTest::addColumn<double>("held");
        QTest::addColumn<QPointF>("draggedTo");
        // One row holds 0.18 s with no drag, the other drags 6 pt with no hold. Each is enough on
        // its own to show the ring.
        QTest::newRow("held to the threshold") << 0.18 << QPointF();
        QTest::newRow("dragged to the threshold") << 0.0 << QPointF(206, 150);
    }
    void aGestureIsNotAClick()
    {
        QFETCH(double, held);
        QFETCH(QPointF, draggedTo);
        Fixture f;
        QVERIFY(!f.taps->input(middle(Type::otherMouseDown, {200, 150})));
        if (!draggedTo.isNull())
            QVERIFY(!f.taps->input(middle(Type::otherMouseDragged, draggedTo)));
        f.advance(held);
        f.settle();
        QTRY_VERIFY(f.controller->isRingShown());
        // The release is swallowed and closes the ring. Nothing is replayed, because it was not a
        // click.
        QVERIFY(!f.release({200, 150}));
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(f.replayed().isEmpty());
    }

    // Wherever the press, the ring lies whole on the visible part of the press's monitor; away from
    // the edges it is centred on the press.
    void ringStaysWholeOnItsMonitor_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QPointF>("at"); // the taps' coordinates
        QTest::addColumn<bool>("centred");
        for (const auto shape : {RadialShape::circle, RadialShape::semicircle}) {
            const char* name = shape == RadialShape::circle ? "circle" : "semicircle";
            QTest::addRow("%s, middle", name) << int(shape) << QPointF(700, 450) << true;
            QTest::addRow("%s, top left corner", name) << int(shape) << QPointF(2, 3) << false;
            QTest::addRow("%s, bottom edge", name) << int(shape) << QPointF(700, 898) << false;
            QTest::addRow("%s, right edge next to the second monitor", name) << int(shape) << QPointF(1438, 450) << false;
            // 1441 is just past the primary's 1440 pt width, so this press is on the second
            // monitor.
            QTest::addRow("%s, second monitor's left edge", name) << int(shape) << QPointF(1441, 450) << false;
            QTest::addRow("%s, second monitor's bottom right", name) << int(shape) << QPointF(2462, 898) << false;
        }
    }
    void ringStaysWholeOnItsMonitor()
    {
        QFETCH(int, shape);
        QFETCH(QPointF, at);
        QFETCH(bool, centred);
        RadialSettings settings = Fixture::enabled();
        settings.shape = RadialShape(shape);
        Fixture f(settings);
        // Two monitors side by side, bottoms aligned; y up from the primary's bottom.
        const Platform::ScreenInfo primary{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 60};
        const Platform::ScreenInfo second{QRectF(1440, 0, 1024, 900), QRectF(1440, 0, 1024, 900), 60};
        f.screens->setScreens({primary, second});
        QVERIFY(f.openByHolding(at));
        // The taps' y runs down from the top of the 900 pt tall screens. For example, (2, 3)
        // becomes (2, 897), above the primary's visible part.
        const QPointF press(at.x(), 900 - at.y());
        // A press x below 1440 lies on the primary; anything else lies on the second monitor.
        const QRectF visible = press.x() < 1440 ? primary.visibleFrame : second.visibleFrame;
        if (centred)
            QCOMPARE(f.controller->origin(), press);
        else
            QVERIFY(f.controller->origin() != press);
        // Every item shown, also at the top of the opening's overshoot.
        const double half = f.controller->effectiveIconSize() * RadialMenuController::cellFactor / 2;
        // Uses the largest radius fraction of the presentation, so items are checked where the
        // opening carries them farthest, not only where they rest.
        const double radius = f.controller->effectiveRadius() * RadialPresentation::largestRadiusFraction;
        // Widened by a millionth of a point on each side, so that rounding at an exact edge does
        // not fail the check.
        const QRectF within = visible.adjusted(-1e-6, -1e-6, 1e-6, 1e-6);
        for (const auto& placement : f.controller->makeView().placements) {
            // Placements at or below hittableOpacity are skipped, as the menu treats them as gone.
            if (placement.opacity <= RadialMenuController::hittableOpacity)
                continue;
            const QPointF c = f.controller->origin() + placement.offset(radius);
            const QRectF cell(c.x() - half, c.y() - half, 2 * half, 2 * half);
            QVERIFY2(within.contains(cell), qPrintable(QStringLiteral("item %1 at %2,%3").arg(placement.index).arg(c.x()).arg(c.y())));
        }
    }

    // The chosen item's name stays whole on the ring's monitor, as the ring does, wherever the
    // press; only a name wider than the monitor itself is shortened.
    void theChosenNameStaysWholeOnItsMonitor_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QPointF>("at"); // the taps' coordinates
        QTest::addColumn<QString>("name");
        const QString longName = QStringLiteral("An application whose name is long enough to reach past the edge it stands by");
        for (const auto shape : {RadialShape::circle, RadialShape::semicircle}) {
            const char* kind = shape == RadialShape::circle ? "circle" : "semicircle";
            QTest::addRow("%s, middle", kind) << int(shape) << QPointF(700, 450) << longName;
            QTest::addRow("%s, top left corner", kind) << int(shape) << QPointF(2, 3) << longName;
            QTest::addRow("%s, bottom left corner", kind) << int(shape) << QPointF(2, 898) << longName;
            QTest::addRow("%s, right edge next to the second monitor", kind) << int(shape) << QPointF(1438, 450) << longName;
            QTest::addRow("%s, second monitor's left edge", kind) << int(shape) << QPointF(1441, 450) << longName;
            QTest::addRow("%s, second monitor's bottom right", kind) << int(shape) << QPointF(2462, 898) << longName;
            // Eight copies of the long name, wider than either monitor, so the label has to be
            // shortened.
            QTest::addRow("%s, wider than the monitor", kind) << int(shape) << QPointF(1441, 450) << longName.repeated(8);
            QTest::addRow("%s, Chinese, right edge", kind) << int(shape) << QPointF(1438, 450)
                                                           << QStringLiteral("一个名字很长很长的应用程序，长到足以越过它旁边屏幕的边缘");
        }
    }
    void theChosenNameStaysWholeOnItsMonitor()
    {
        QFETCH(int, shape);
        QFETCH(QPointF, at);
        QFETCH(QString, name);
        RadialSettings settings = Fixture::enabled();
        settings.shape = RadialShape(shape);
        Fixture f(settings);
        // Only one application runs, so the ring holds the cancel item and this one. One wheel
        // step then chooses the application with the tested name.
        f.workspace->setRunning({{QStringLiteral("org.example.Long"), name, {}, 21}});
        const Platform::ScreenInfo primary{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 60};
        const Platform::ScreenInfo second{QRectF(1440, 0, 1024, 900), QRectF(1440, 0, 1024, 900), 60};
        f.screens->setScreens({primary, second});
        QVERIFY(f.openByHolding(at));
        f.taps->input(wheel(-1));
        f.settle();
        // Half a second of frames lets the ring finish opening before the view is read.
        f.frames(60);
        const RadialMenuView view = f.controller->makeView();
        QCOMPARE(view.label(), std::optional<QString>(name));
        const auto label = view.labelBox();
        QVERIFY(label);
        const QRectF panel(0, 0, view.width, view.height);
        // The panel covers the whole frame of the press's monitor, not just its visible part.
        QCOMPARE(panel.size(), (at.x() < 1440 ? primary : second).frame.size());
        QVERIFY2(panel.contains(label->box), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(label->box.x()).arg(label->box.y())
                                                           .arg(label->box.width()).arg(label->box.height())));
        // Whole where it fits; shortened only when the monitor is narrower than the name.
        const bool fits = QFontMetricsF(QFont()).horizontalAdvance(name) < view.width / 2;
        if (fits)
            QCOMPARE(label->text, name);
        else
            QVERIFY(label->text.size() < name.size());
        // The panel paints and, without a compositor, shows the name's box with the ring.
        QVERIFY(view.drawnBounds().contains(label->box));
    }

    void holdOpensAroundThePress()
    {
        Fixture f;
        QSignalSpy shown(f.controller.get(), &RadialMenuController::ringShown);
        f.press({400, 300});
        // The press alone, with the clock still, must not open the ring.
        QTest::qWait(250); // the hold timer has fired at least once: the clock has not moved
        QVERIFY(!f.controller->isRingShown());
        // 0.18 s on the clock after the press is enough to open it.
        f.advance(0.18);
        QTRY_VERIFY(f.controller->isRingShown());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(f.controller->origin(), QPointF(400, 600)); // y up on a 900 pt screen
        QStringList ids;
        for (const auto& e : f.controller->entries())
            ids << e.item.bundleIdentifier;
        // The cancel item comes first, then the three running applications in the order given. The
        // controller's own application is left out.
        QCOMPARE(ids, (QStringList{RadialItem::cancelIdentifier, "org.example.Alpha", "org.example.Beta",
                                   "org.example.Gamma"}));
        QVERIFY(f.controller->panel().isShown());
        // Released without a wheel step: nothing is launched, the release stays ours.
        QVERIFY(!f.release());
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(f.launched.isEmpty());
        // Nothing at all reached the applications: both the press and the release stayed with the
        // controller.
        QVERIFY(f.taps->delivered().isEmpty());
    }

    void dragOpens()
    {
        Fixture f;
        f.press({400, 300});
        // (403,303) is about 4.24 pt from the press, which is not enough to open the ring.
        QVERIFY(!f.taps->input(middle(Type::otherMouseDragged, {403, 303})));
        f.settle();
        QVERIFY(!f.controller->isRingShown());
        // (400,306) is 6 pt away, and the ring opens with no clock movement at all.
        QVERIFY(!f.taps->input(middle(Type::otherMouseDragged, {400, 306})));
        f.settle();
        QVERIFY(f.controller->isRingShown());
        // The origin stays at the press, not where the drag ended.
        QCOMPARE(f.controller->origin(), QPointF(400, 600));
        // Once open, drags change nothing but stay swallowed.
        QVERIFY(!f.taps->input(middle(Type::otherMouseDragged, {600, 500})));
        f.settle();
        QCOMPARE(f.controller->origin(), QPointF(400, 600));
    }

    void wheelMovesAndReleaseCommits()
    {
        Fixture f;
        QVERIFY(f.taps->input(wheel(1))); // no ring: the wheel belongs to the applications
        QVERIFY(f.openByHolding());
        // Forgets the earlier wheel event, so the final check sees only what happened while the
        // ring was open.
        f.taps->clearDelivered();
        QVERIFY(!f.taps->input(wheel(-1)));
        f.settle();
        // One line of -1 sets the selection's target to item 1 and counts as a choice.
        QCOMPARE(f.controller->selection().target, 1.0);
        QVERIFY(f.controller->hasChosen());
        QVERIFY(!f.taps->input(wheel(-1)));
        f.settle();
        // A second step reaches item 2. Item 0 is the cancel item and item 1 is Alpha, so this is
        // Beta.
        QCOMPARE(f.controller->selection().selectedIndex(), 2);
        QVERIFY(!f.release());
        QTRY_COMPARE(f.launched.size(), 1);
        QCOMPARE(f.launched[0].bundleIdentifier, QStringLiteral("org.example.Beta"));
        QVERIFY(!f.controller->isRingShown());
        // Neither the wheel steps nor the release reached any application.
        QVERIFY(f.taps->delivered().isEmpty());
        QVERIFY(f.taps->input(wheel(1))); // closed: the wheel is free again
    }

    void zeroLineScrollIsNoChoice()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        QVERIFY(!f.taps->input(wheel(0, 1))); // a tilt sideways: swallowed, moves nothing
        f.settle();
        // The sideways tilt made no choice, so the release that follows launches nothing.
        QVERIFY(!f.controller->hasChosen());
        f.release();
        QVERIFY(f.launched.isEmpty());
    }

    void committingTheCancelItemLaunchesNothing()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        // One step forward and one back returns to item 0, the cancel item. A choice exists, yet
        // committing it launches nothing.
        f.taps->input(wheel(-1));
        f.taps->input(wheel(1));
        f.settle();
        QCOMPARE(f.controller->selection().selectedIndex(), 0);
        f.release();
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(f.launched.isEmpty());
    }

    void excludedAndDisabledAreUntouched_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("underPointer");
        QTest::addColumn<bool>("frontmost");
        QTest::newRow("disabled") << false << false << false;
        QTest::newRow("excluded window under the pointer") << true << true << false;
        QTest::newRow("excluded frontmost, no window under the pointer") << true << false << true;
    }
    void excludedAndDisabledAreUntouched()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, underPointer);
        QFETCH(bool, frontmost);
        // These settings exclude Beta. The Fixture starts disabled and gets them only after the
        // windows and the frontmost application are set up.
        RadialSettings s;
        s.isEnabled = enabled;
        s.exclude(QStringLiteral("org.example.Beta"));
        Fixture f(RadialSettings{});
        if (underPointer)
            f.windows->setWindows({{1, QRectF(50, 50, 200, 200), 0, 12, QStringLiteral("beta")},
                                   {2, QRectF(0, 0, 1440, 900), 0, 11, QStringLiteral("alpha")}});
        if (frontmost)
            f.workspace->setFrontmost(Platform::ApplicationInfo{QStringLiteral("org.example.Beta"), {}, {}, 12});
        f.controller->apply(s);
        // In every row the press goes straight to the application, and later nothing is replayed.
        QVERIFY(f.press({100, 100}));
        f.advance(1);
        QTest::qWait(220);
        QVERIFY(f.release({100, 100}));
        QVERIFY(!f.controller->isRingShown());
        QCOMPARE(f.taps->delivered().size(), 2);
        QVERIFY(f.replayed().isEmpty());
        // Elsewhere (another application's window), the menu works.
        if (underPointer) {
            // (400,400) lies outside window 1 but inside window 2, which is Alpha's, so the menu
            // takes this click.
            QVERIFY(!f.press({400, 400}));
            QVERIFY(!f.release({400, 400}));
            QTRY_COMPARE(f.replayed().size(), 2);
        }
    }

    void otherButtonCancelsAndTheReleaseIsSwallowedOnce()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        QVERIFY(f.taps->input(left())); // the left press itself reaches the application
        f.settle();
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(!f.release()); // the held middle button's release is ours
        QVERIFY(f.replayed().isEmpty());
        // The next ordinary click keeps both halves.
        f.taps->clearDelivered();
        QVERIFY(!f.press({200, 200}));
        QVERIFY(!f.release({200, 200}));
        QTRY_COMPARE(f.replayed().size(), 2);
    }

    void otherButtonWhilePendingCancels()
    {
        Fixture f;
        f.press();
        // A left press while the gesture is still pending cancels it and itself reaches the
        // application.
        QVERIFY(f.taps->input(left()));
        f.settle();
        // Even a full second later the cancelled press opens nothing. Its release is swallowed and
        // nothing is replayed, so neither half of that press reaches the applications.
        f.advance(1);
        QTest::qWait(220);
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(!f.release());
        QVERIFY(f.replayed().isEmpty());
    }

    void escapeCancelsAndSwallowsTheRelease()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        // Escape comes through the simulated keyboard state, not the taps, so the test waits until
        // the controller notices and closes the ring.
        f.keyboard->press(Key::escape);
        QTRY_VERIFY(!f.controller->isRingShown());
        f.keyboard->release(Key::escape);
        // The button is still held, so its release is swallowed, and nothing is ever delivered.
        QVERIFY(!f.release());
        QVERIFY(f.taps->delivered().isEmpty());
    }

    // Escape while a click is awaited: the button is already up, so the next click must keep its
    // release and no ring may open by itself.
    void escapeWhileAwaitingAClickLeavesTheNextClickWhole()
    {
        RadialSettings s = Fixture::enabled();
        s.confirmation = RadialConfirmation::onClick;
        Fixture f(s);
        QVERIFY(f.openByHolding());
        // With onClick, the release leaves the ring up and the gesture awaiting a click.
        f.release();
        QVERIFY(f.controller->gesture().isAwaitingClick());
        QVERIFY(f.controller->isRingShown());
        f.keyboard->press(Key::escape);
        QTRY_VERIFY(!f.controller->isRingShown());
        f.keyboard->release(Key::escape);
        // The button was already up when Escape came, so this new click must be treated as an
        // ordinary one and replayed whole.
        QVERIFY(!f.press({300, 300}));
        QVERIFY(!f.release({300, 300}));
        QTRY_COMPARE(f.replayed().size(), 2);
        f.advance(1);
        QTest::qWait(250);
        QVERIFY(!f.controller->isRingShown());
    }

    void returnCommitsOnlyAfterAChoice()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        f.keyboard->press(Key::returnKey);
        // Return before any wheel step: 60 ms later the ring is still shown.
        QTest::qWait(60);
        QVERIFY(f.controller->isRingShown());
        f.keyboard->release(Key::returnKey);
        f.taps->input(wheel(-1));
        f.settle();
        // After one step, keypad Enter commits item 1, which is Alpha.
        f.keyboard->press(Key::keypadEnter);
        QTRY_COMPARE(f.launched.size(), 1);
        f.keyboard->release(Key::keypadEnter);
        QCOMPARE(f.launched[0].bundleIdentifier, QStringLiteral("org.example.Alpha"));
        QVERIFY(!f.release()); // the release of the held button is swallowed and does nothing
        QCOMPARE(f.launched.size(), 1);
        QVERIFY(f.taps->delivered().isEmpty());
    }

    void ringKeysTappedBetweenFrames_data()
    {
        QTest::addColumn<bool>("wheelFirst");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("Escape") << false << int(Key::escape) << "cancel";
        QTest::newRow("Return after a wheel step") << true << int(Key::returnKey) << "commit";
        QTest::newRow("keypad Enter after a wheel step") << true << int(Key::keypadEnter) << "commit";
        QTest::newRow("Return before any wheel step") << false << int(Key::returnKey) << "stays";
    }
    // The ring's keys are taken from the applications while it is shown, and only then; a key
    // pressed and let go between two frames still counts, as the applications no longer get it.
    void ringKeysTappedBetweenFrames()
    {
        QFETCH(bool, wheelFirst);
        QFETCH(int, key);
        QFETCH(QString, outcome);
        Fixture f;
        QVERIFY(!f.keyboard->isTaken());
        QVERIFY(f.openByHolding());
        QVERIFY(f.keyboard->isTaken());
        if (wheelFirst) {
            f.taps->input(wheel(-1));
            f.settle();
        }
        // Two frames run before the key and one after, and tap() is called between ticks rather
        // than across one. The key must still take effect on the next frame.
        f.frames(2);
        f.keyboard->tap(Key(key));
        f.frames(1);
        // Only the "stays" row keeps the ring and the keyboard, and only the "commit" rows launch
        // an item.
        QCOMPARE(f.controller->isRingShown(), outcome == u"stays");
        QCOMPARE(f.launched.size(), outcome == u"commit" ? 1 : 0);
        QCOMPARE(f.keyboard->isTaken(), outcome == u"stays");
        if (outcome == u"stays") {
            // Seen once: a wheel step later, nothing commits without a new press.
            f.taps->input(wheel(-1));
            f.settle();
            f.frames(2);
            QVERIFY(f.controller->isRingShown());
            QVERIFY(f.launched.isEmpty());
        }
        // Releasing the held button closes whatever is left and gives the keys back to the
        // applications.
        QVERIFY(!f.release());
        QVERIFY(!f.keyboard->isTaken());
    }

    void clickToConfirm()
    {
        RadialSettings s = Fixture::enabled();
        s.confirmation = RadialConfirmation::onClick;
        Fixture f(s);
        QVERIFY(f.openByHolding());
        // Let the ring finish opening and come to rest before the release.
        f.frames(60);
        QVERIFY(f.controller->panel().view().presentation.isComplete());
        QVERIFY(f.controller->selection().isResting());
        // No tap handler exists while the button is still held.
        QVERIFY(f.controller->panel().view().onTap == nullptr);
        f.release();
        QVERIFY(f.controller->isRingShown());
        // After the release the panel takes mouse events, so clicks land on the ring.
        QVERIFY(!f.controller->panel().ignoresMouseEvents());
        // The resting ring was drawn again at once: its items answer a click right away.
        QVERIFY(f.controller->panel().view().onTap != nullptr);
        // Calls the handler as a click on item 2 would, which commits Beta at once.
        f.controller->panel().view().onTap(2);
        QCOMPARE(f.launched.size(), 1);
        QCOMPARE(f.launched[0].bundleIdentifier, QStringLiteral("org.example.Beta"));
        QVERIFY(!f.controller->isRingShown());
        // Committing closes the ring and lets mouse events pass through the panel again.
        QVERIFY(f.controller->panel().ignoresMouseEvents());
    }

    void clickToConfirmCancels_data()
    {
        QTest::addColumn<bool>("onPanel");
        QTest::newRow("click on the panel, not on an item") << true;
        QTest::newRow("click elsewhere on the screen") << false;
    }
    void clickToConfirmCancels()
    {
        QFETCH(bool, onPanel);
        RadialSettings s = Fixture::enabled();
        s.confirmation = RadialConfirmation::onClick;
        Fixture f(s);
        QVERIFY(f.openByHolding());
        f.taps->input(wheel(-1));
        f.settle();
        f.release();
        QVERIFY(f.controller->gesture().isAwaitingClick());
        // A click on an item is recognised where the item stands.
        const QPointF item = f.controller->origin() + QPointF(f.controller->effectiveRadius(), 0);
        QVERIFY(f.controller->isOverAnItem(item));
        if (onPanel)
            f.controller->panel().onClick(std::nullopt);
        else
            f.monitors->postGlobal({.type = Platform::leftMouseDown, .location = {1400, 50}});
        QTRY_VERIFY(!f.controller->isRingShown());
        QVERIFY(f.launched.isEmpty());
        // The next click is whole.
        QVERIFY(!f.press());
        QVERIFY(!f.release());
        QTRY_COMPARE(f.replayed().size(), 2);
    }

    void newPressWhileAwaitingAClick()
    {
        RadialSettings s = Fixture::enabled();
        s.confirmation = RadialConfirmation::onClick;
        Fixture f(s);
        QVERIFY(f.openByHolding({100, 100}));
        f.release();
        // A new press while a click is awaited starts a fresh pending gesture. Released at once,
        // it closes the ring and is replayed at its own place.
        QVERIFY(!f.press({500, 500}));
        QVERIFY(f.controller->gesture().isPending());
        QVERIFY(!f.release({500, 500}));
        QVERIFY(!f.controller->isRingShown());
        QTRY_COMPARE(f.replayed().size(), 2);
        QCOMPARE(f.replayed()[0].location, QPointF(500, 500));
    }

    void applyingWhileShownClosesTheRing()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        RadialSettings s = Fixture::enabled();
        // Any change of settings while the ring is shown, here a radius of 150.
        s.radius = 150;
        f.controller->apply(s);
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(f.taps->input(wheel(1))); // the wheel is not kept any more
        QVERIFY(!f.release());            // the held button's release is still ours
        QVERIFY(f.replayed().isEmpty());
        // Applying identical settings a second time must not start a second tap: order() still
        // lists one.
        f.controller->apply(s);
        QVERIFY(f.controller->isRunning()); // the same settings again: still one running tap
        QCOMPARE(f.taps->order().size(), 1);
    }

    void disablingStopsTheTap()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        // Default settings turn the menu off, which stops the tap and closes the ring.
        f.controller->apply(RadialSettings());
        QVERIFY(!f.controller->isRunning());
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(f.taps->order().isEmpty());
        // With no tap running, a middle release reaches the applications.
        QVERIFY(f.taps->input(middle(Type::otherMouseUp, {})));
    }

    void startFailures()
    {
        Fixture f(RadialSettings{});
        QSignalSpy changed(f.controller.get(), &RadialMenuController::startFailureChanged);
        // Untrusted taps give notPermitted and refusing taps give unavailable. A successful start
        // clears the failure, and each of these three changes emits startFailureChanged once.
        f.taps->setTrusted(false);
        f.controller->apply(Fixture::enabled());
        QCOMPARE(f.controller->startFailure(), MouseButtonTap::StartFailure::notPermitted);
        f.taps->setTrusted(true);
        f.taps->setRefusing(true);
        f.controller->apply(Fixture::enabled());
        QCOMPARE(f.controller->startFailure(), MouseButtonTap::StartFailure::unavailable);
        QVERIFY(!f.controller->isRunning());
        QVERIFY(f.taps->input(middle(Type::otherMouseDown, {}))); // nothing is taken without a tap
        f.taps->setRefusing(false);
        f.controller->apply(Fixture::enabled());
        QCOMPARE(f.controller->startFailure(), std::nullopt);
        QVERIFY(f.controller->isRunning());
        QCOMPARE(changed.size(), 3);
    }

    void noItemsNoRing()
    {
        RadialSettings s = Fixture::enabled();
        // With neither the cancel item nor recent applications there is nothing to show, so no
        // ring opens.
        s.hasCancelItem = false;
        s.fillsFromRecentApps = false;
        Fixture f(s);
        f.press();
        f.advance(1);
        QTest::qWait(250);
        QVERIFY(!f.controller->isRingShown());
        QVERIFY(f.controller->gesture().isIdle());
        QVERIFY(f.release()); // tracking ended: the release goes to the application
    }

    void radialTapBeforeScrollTap()
    {
        Fixture f;
        // order() lists the running taps from first to last, and MouseButtonTap's thread must come
        // first.
        QCOMPARE(f.taps->order().first(), MouseButtonTap::threadName);
    }

    void floodOfPressesNeverSticks()
    {
        Fixture f;
        // Forty quick clicks at x from 100 to 139. Every third one (i = 0, 3, ..., 39, fourteen in
        // all) gets a left press between down and up, which cancels that click.
        for (int i = 0; i < 40; ++i) {
            f.taps->input(middle(Type::otherMouseDown, {100.0 + i, 100}));
            if (i % 3 == 0)
                f.taps->input(left());
            f.taps->input(middle(Type::otherMouseUp, {100.0 + i, 100}));
        }
        f.settle();
        // After the flood, the gesture must settle back to idle and no ring may open later.
        QTRY_VERIFY(f.controller->gesture().isIdle());
        f.advance(1);
        QTest::qWait(250);
        QVERIFY(!f.controller->isRingShown());
        // Every click not cancelled by a left press is replayed once, whole.
        const auto r = f.replayed();
        QCOMPARE(r.size() % 2, 0);
        // 40 - 14 = 26 uncancelled clicks, each replayed as a down and an up: 52 events.
        QCOMPARE(r.size(), 2 * (40 - 14));
        // The wheel passes through freely once the flood is over.
        QVERIFY(f.taps->input(wheel(1)));
        // Destroying the controller removes its tap.
        f.controller.reset();
        QVERIFY(f.taps->order().isEmpty());
    }

    void viewLooks()
    {
        Fixture f;
        QVERIFY(f.openByHolding());
        f.frames(60);
        // A local copy of the view, so the fields changed below affect only this copy.
        RadialMenuView view = f.controller->makeView();
        QVERIFY(view.presentation.isComplete());
        const auto looks = view.looks();
        // The cancel item plus three applications.
        QCOMPARE(looks.size(), 4);
        // With no step taken, item 0 is drawn at full emphasis and full size.
        QCOMPARE(looks[0].emphasis, 1.0);
        QCOMPARE(looks[0].scale, 1.0);
        // Item 0 stands at the top: r points above the centre on screen.
        QCOMPARE(looks[0].centre, QPointF(view.centre.x(), view.height - view.centre.y() - view.radius));
        // A neighbouring item is drawn smaller, below two thirds of full size.
        QVERIFY(looks[1].scale < 0.67);
        QVERIFY(!view.label()); // no choice yet
        // The label is turned on by hand here. The selected index then picks the name, and an
        // index past the four items gives none.
        view.showsLabel = true;
        QCOMPARE(*view.label(), QStringLiteral("Cancel"));
        view.selectedIndex = 1;
        QCOMPARE(*view.label(), QStringLiteral("Alpha"));
        view.selectedIndex = 9;
        QVERIFY(!view.label());
        // A point on an item's centre hits that item, while the ring's own centre hits none.
        QCOMPARE(view.itemAt(looks[2].centre), 2);
        QCOMPARE(view.itemAt(QPointF(view.centre.x(), view.height - view.centre.y())), std::nullopt);
        // A placement faded out is neither drawn nor clickable.
        view.placements[2].opacity = 0.01;
        // Item 2 no longer shows, so three looks remain, and a click where it stood now hits
        // nothing.
        QCOMPARE(view.looks().size(), 3);
        QCOMPARE(view.itemAt(looks[2].centre), std::nullopt);
    }
};

QTEST_MAIN(TestRadialMenuController)
#include "tst_RadialMenuController.moc"
