// The selection monitor: the mouse-up gate, the settle-and-capture task, what dismisses, local
// versus global events, its lifecycle, presenting the toolbar and running a pressed text action.
#include "MonitorFixture.h"
#include "Selection/SelectionStrings.h"

#include "Platform/Simulated/SimulatedPasteboards.h"

#include "Selection/AccessibilityBridge.h"

#include "Selection/SelectionMonitor.h"
#include "Selection/SelectionStrings.h"
#include "Selection/SelectionToolbarView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace Platform;
using namespace std::chrono_literals;

namespace {
// Starts the kernel's high-water mark of this process's memory again from what it holds now.
void resetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The most memory this process has held since the last reset, in KiB.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace

class SelectionMonitorTest : public QObject {
    Q_OBJECT
private slots:
    void gate_data();
    void gate();
    void aPressLookedUpOnlyAtTheSettleIsJudgedAlike_data();
    void aPressLookedUpOnlyAtTheSettleIsJudgedAlike();
    void onlyTheSecondOfTwoQuickSelectionsIsCaptured();
    void dismissingEventsCancelTheSettle_data();
    void dismissingEventsCancelTheSettle();
    void theSelectionIsReadWhereItWasMadeOnABusyDesktop_data();
    void theSelectionIsReadWhereItWasMadeOnABusyDesktop();
    void aSelectionTakenAtTheReleaseIsNewHoweverLateThePressIsHandled();
    void aCaptureBegunIsPresented_data();
    void aCaptureBegunIsPresented();
    void anEmptySelectionUnderThePressSendsNoCopy();
    void aWindowGoneFromUnderThePressSelectsNothing_data();
    void aWindowGoneFromUnderThePressSelectsNothing();
    void theSettleCountsFromTheMouseUp();
    void theSettleAsksThePressedElementAgain();
    void aBusyApplicationIsAskedAgainLater();
    void keysDuringTheCaptureLeaveIt_data();
    void keysDuringTheCaptureLeaveIt();
    void theSettledSelectionIsWhatIsCaptured_data();
    void theSettledSelectionIsWhatIsCaptured();
    void pressesInsideTheToolbarDoNotDismissIt();
    void activationOfThisApplicationDoesNotDismiss();
    void activationOfTheWindowDraggedInDoesNotDismiss();
    void lifecycle();
    void aCaptureEndingAfterStopShowsNothing();
    void refusedSelectionsShowNothing_data();
    void refusedSelectionsShowNothing();
    void pressRunsTheTextAction();
    void aHugeSelectionIsCapturedWholeAndCheaply();
    void anActionOnALongSelectionHasAllOfItOrNothing_data();
    void anActionOnALongSelectionHasAllOfItOrNothing();
    void anActionOnALongPrimarySelectionHasAllOfItOrNothing_data();
    void anActionOnALongPrimarySelectionHasAllOfItOrNothing();
    void stalenessAtThePress_data();
    void stalenessAtThePress();
    void aPageThatNothingOpenedIsSaid_data();
    void aPageThatNothingOpenedIsSaid();
    void resultDisappearsAndARepeatRestartsItsTime();
    void hoverShowsTheHintOnlyWhileTheToolbarIsUp();
    void onTwoScreensTheToolbarGoesWhereTheSelectionShows();
};

void SelectionMonitorTest::gate_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("captures");
    QTest::addColumn<QString>("logLine"); // expected among the monitor's lines; empty: none checked
    QTest::newRow("drag selection") << "drag" << true << "Mouse-up in org.example.editor; capturing";
    QTest::newRow("plain click") << "click" << false << "";
    QTest::newRow("travel 3.9") << "travel3.9" << false << "";
    QTest::newRow("travel exactly 4") << "travel4" << true << "";
    QTest::newRow("double click in place") << "doubleClick" << true << "";
    QTest::newRow("fn held") << "fn" << false << "";
    QTest::newRow("window dragged by its title") << "windowMoved" << false << "Drag moved a window; not a selection";
    QTest::newRow("window moved by 1") << "windowMoved1" << true << "";
    QTest::newRow("rubber band on the desktop") << "desktop" << false << "Drag began on the desktop; not a selection";
    QTest::newRow("a window the window manager leaves alone, over the desktop") << "unmanagedOverDesktop" << true << "";
    QTest::newRow("file listing") << "fileListing" << false << "Press landed on a file listing; not text";
    QTest::newRow("window chrome") << "chrome" << false << "Drag began on AXWindow; not text";
    QTest::newRow("graphics surface") << "canvas" << false << "Press landed on a graphics surface; not text";
    QTest::newRow("a text view's viewport") << "viewport" << true << "Mouse-up in org.example.editor; capturing";
    QTest::newRow("blocked application") << "blocked" << false << "";
    QTest::newRow("remote desktop") << "remote" << false << "";
    QTest::newRow("no press seen, double click") << "noPressDouble" << true << "";
    QTest::newRow("no press seen, single click") << "noPressSingle" << false << "";
}

void SelectionMonitorTest::gate()
{
    QFETCH(QString, setup);
    QFETCH(bool, captures);
    QFETCH(QString, logLine);
    MonitorFixture f;
    const QPointF end = inText + QPointF(80, 0);
    if (setup == "drag") {
        f.select(inText, end);
    } else if (setup == "click") {
        f.select(inText, inText);
    } else if (setup == "travel3.9") {
        f.select(inText, inText + QPointF(3.9, 0));
    } else if (setup == "travel4") {
        f.select(inText, inText + QPointF(0, 4));
    } else if (setup == "doubleClick") {
        f.select(inText, inText, 2);
    } else if (setup == "fn") {
        f.press(inText);
        f.drag(end);
        f.release(end, 1, {ModifierFlags::function});
    } else if (setup == "windowMoved" || setup == "windowMoved1") {
        f.press(inTitleBar);
        f.drag(inTitleBar + QPointF(40, 0));
        f.windows().moveWindow(100, QPointF(setup == "windowMoved" ? 140 : 101, 101));
        // Moved by the title, the text field now lies under the pointer's end.
        f.ax().setAttribute(f.app->windowElement(), "AXSelectedText", QString("x"));
        f.release(inTitleBar + QPointF(40, 0));
    } else if (setup == "desktop") {
        f.select(onDesktop, onDesktop + QPointF(50, 50));
    } else if (setup == "unmanagedOverDesktop") {
        // A terminal the window manager leaves alone, over the desktop (its frame in the list's
        // coordinates, y down): a drag there is in it.
        QList<Platform::WindowInfo> windows = f.windows().windows();
        Platform::WindowInfo terminal{42, QRectF(900, 600, 400, 290), 0, 4242, "Terminal"};
        terminal.managed = false;
        windows.prepend(terminal);
        f.windows().setWindows(windows);
        f.select(onDesktop, onDesktop + QPointF(50, 50));
        QVERIFY(!f.log.contains("Drag began on the desktop; not a selection"));
    } else if (setup == "fileListing") {
        f.workspace().setFrontmost(ApplicationInfo{"com.apple.finder", "Files", {}, 77});
        f.app->setExposesSelection(false);
        f.select(inText, end);
    } else if (setup == "chrome") {
        f.select(inTitleBar, inTitleBar + QPointF(50, 0));
    } else if (setup == "canvas") {
        f.ax().setAttributeNames(f.app->textElement(), {"AXRole", "AXFrame"});
        f.ax().setAttribute(f.app->textElement(), "AXRole", QString("AXImage"));
        f.select(inText, end);
    } else if (setup == "viewport") {
        // What lies at the point is a part of the text view that holds no text itself.
        const auto viewport = f.ax().addElement({{"AXRole", "AXGroup"}}, QRectF(100, 130, 600, 370), f.app->textElement());
        f.ax().setAttributeNames(viewport, {"AXRole", "AXFrame"});
        f.select(inText, end);
    } else if (setup == "blocked") {
        f.monitor->setBlocklist({"org.example.editor"});
        f.select(inText, end);
    } else if (setup == "remote") {
        f.workspace().setFrontmost(ApplicationInfo{"com.microsoft.rdc.macos", "Remote", {}, 78});
        f.select(inText, end);
    } else if (setup == "noPressDouble" || setup == "noPressSingle") {
        f.release(end, setup == "noPressDouble" ? 2 : 1);
    }
    QCOMPARE(f.monitor->isCapturePending(), captures);
    if (!logLine.isEmpty())
        QVERIFY2(f.log.contains(logLine), qPrintable(logLine));
    if (setup == "blocked" || setup == "remote")
        QVERIFY(!f.log.contains("capturing"));
    QCOMPARE(f.monitor->lastMouseUpLocation().has_value(), true);
}

void SelectionMonitorTest::aPressLookedUpOnlyAtTheSettleIsJudgedAlike_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("graphics surface") << "canvas" << "Press landed on a graphics surface; not text";
    QTest::newRow("window chrome") << "chrome" << "Drag began on AXWindow; not text";
}

// The application was too busy at the mouse-up to say what lies under the press; the settle finds
// it. What the mouse-up would have refused is refused then: no copy keystroke is sent to it.
void SelectionMonitorTest::aPressLookedUpOnlyAtTheSettleIsJudgedAlike()
{
    QFETCH(QString, setup);
    QFETCH(QString, logLine);
    MonitorFixture f;
    if (setup == "canvas") {
        f.ax().setAttributeNames(f.app->textElement(), {"AXRole", "AXFrame"});
        f.ax().setAttribute(f.app->textElement(), "AXRole", QString("AXImage"));
    }
    const QPointF from = setup == "chrome" ? inTitleBar : inText;
    f.ax().failElementAt(Accessibility::Failure::timedOut);
    f.select(from, from + QPointF(50, 0));
    QVERIFY(f.postedHandled());
    QVERIFY(f.monitor->isCapturePending());
    f.ax().failElementAt(std::nullopt);
    QTRY_VERIFY(!f.monitor->isCapturePending());
    QVERIFY2(f.log.contains(logLine), qPrintable(logLine));
    QVERIFY(f.keys().posted.isEmpty());
    QVERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::onlyTheSecondOfTwoQuickSelectionsIsCaptured()
{
    MonitorFixture f("first second", "first");
    f.select(inText, inText + QPointF(40, 0));
    f.app->select("second");
    f.release(inText + QPointF(60, 0), 2); // a double click before the first has settled
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>("second"));
    QCOMPARE(f.monitor->presentationCount(), 1);
}

void SelectionMonitorTest::dismissingEventsCancelTheSettle_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("key down") << "key";
    QTest::newRow("scroll") << "scroll";
    QTest::newRow("right mouse down") << "right";
    QTest::newRow("other mouse down") << "other";
    QTest::newRow("another application") << "activation";
    QTest::newRow("stop") << "stop";
}

void SelectionMonitorTest::dismissingEventsCancelTheSettle()
{
    QFETCH(QString, event);
    MonitorFixture f;
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.monitor->isCapturePending());
    if (event == "key")
        f.input().postGlobal({.type = keyDown});
    else if (event == "scroll")
        f.input().postGlobal({.type = scrollWheel});
    else if (event == "right")
        f.press(inText, rightMouseDown);
    else if (event == "other")
        f.press(inText, otherMouseDown);
    else if (event == "activation") {
        f.workspace().setFrontmost(ApplicationInfo{"org.example.other", "Other", {}, 99});
        QTRY_VERIFY(!f.monitor->isCapturePending());
    } else
        f.monitor->stop();
    QVERIFY(!f.monitor->isCapturePending());
    QTest::qWait(150);
    QVERIFY(!f.monitor->panel().isVisible());
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(f.monitor->presentationCount(), 0);
}

void SelectionMonitorTest::theSelectionIsReadWhereItWasMadeOnABusyDesktop_data()
{
    QTest::addColumn<QString>("lag");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the window pressed in activated a while after the mouse-up") << "activation" << true;
    QTest::newRow("its application too slow to tell its focus at first") << "slowFocus" << true;
    QTest::newRow("its application telling no focus yet") << "noFocus" << true;
    // Read where the settle finds it under the press, not judged by the selection buffer.
    QTest::newRow("its application telling neither its focus nor, at the mouse-up, what lies under the press")
        << "noFocusNorHit" << true;
    // Its field taken for one that takes no text, nothing would be offered to write back.
    QTest::newRow("its application too slow to tell whether the field takes text at first") << "slowSettable" << true;
    // Judged by the selection buffer instead, which its holder did not renew for the same words.
    QTest::newRow("its application too slow to give the selected text at first") << "slowText" << true;
    QTest::newRow("a window that never becomes active (it takes no focus)") << "neverActive" << false;
    // Its element, not the focus beneath, holds the selection: found once the application answers.
    QTest::newRow("a popup of its active window, too slow to say what lies under the press through the settle")
        << "slowPopup" << true;
}

// The program pressed in takes the selection buffer again at the release and does not say when;
// on a busy machine this process hears of that before it gets to the press. The selection is new:
// the buffer is counted as it stood at the press's time, not when the press was handled.
void SelectionMonitorTest::aSelectionTakenAtTheReleaseIsNewHoweverLateThePressIsHandled()
{
    MonitorFixture f;
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    boards.selectionBufferHolder = f.app->options().windowNumber;
    boards.selectInBuffer(QStringLiteral("an older selection"), std::nullopt, 1000);
    f.app->setExposesSelection(false);
    boards.selectInBuffer(QStringLiteral("beta"), std::nullopt, 2300); // at the release, heard of first
    f.input().postGlobal({.type = leftMouseDown, .location = inText, .clickCount = 1, .timestamp = 2000});
    f.drag(inText + QPointF(80, 0));
    f.input().postGlobal({.type = leftMouseUp, .location = inText + QPointF(80, 0), .clickCount = 1, .timestamp = 2300});
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("beta")));

    // A selection its holder took before the press is still an old one, however it is heard of.
    f.monitor->dismiss();
    f.input().postGlobal({.type = leftMouseDown, .location = inText, .clickCount = 1, .timestamp = 3000});
    f.drag(inText + QPointF(80, 0));
    const qsizetype reads = boards.selectionBufferReads;
    f.input().postGlobal({.type = leftMouseUp, .location = inText + QPointF(80, 0), .clickCount = 1, .timestamp = 3300});
    QTRY_VERIFY(boards.selectionBufferReads > reads && !f.monitor->isCapturePending());
    QVERIFY(!f.monitor->panel().isVisible());
}

// Another application is in front, and a quick drag in the editor's window ends before the
// desktop has caught up: the window manager has not activated it yet, or the editor is too busy
// to tell its focus. The selection is read from the editor once it can be, not judged by the
// selection buffer, which holds an older selection of the same words (its holder did not take it
// again for the same range).
void SelectionMonitorTest::theSelectionIsReadWhereItWasMadeOnABusyDesktop()
{
    QFETCH(QString, lag);
    QFETCH(bool, shown);
    MonitorFixture f;
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    boards.selectionBufferHolder = f.app->options().windowNumber;
    boards.selectInBuffer(QStringLiteral("beta"), 1000);
    auto other = std::make_unique<SimulatedTextApplication>(
        f.desktop(), SimulatedTextApplication::Options{.application = {"org.example.other", "Other", {}, 5151},
                                                       .windowNumber = 200,
                                                       .windowFrame = QRectF(800, 100, 300, 300)});
    other->setText("other text", {0, 5});
    if (lag == u"activation" || lag == u"neverActive") {
        other->bringToFront();
        QVERIFY(f.postedHandled()); // the monitor has heard of it
    }
    if (lag == u"slowFocus") {
        // It answers whether it answers at all, but not within a turn's budget for a while; nor
        // does it say what lies under the press.
        f.ax().timeOutLimitedFocus(3);
        f.ax().failElementAt(Accessibility::Failure::timedOut);
    }
    if (lag == u"noFocus" || lag == u"noFocusNorHit")
        f.ax().failFocusedElement(Accessibility::Failure::noValue);
    if (lag == u"noFocusNorHit")
        f.ax().failElementAt(Accessibility::Failure::timedOut);
    if (lag == u"slowSettable")
        f.ax().timeOutLimitedSettable(3);
    if (lag == u"slowText")
        f.ax().timeOutSelectedText(2);
    if (lag == u"slowPopup") {
        // The editor's window, which the window manager leaves alone, over a window of its own
        // program that is the active one.
        auto windows = f.windows().onScreenWindows(false);
        QVERIFY(!windows.isEmpty() && windows.first().number == f.app->options().windowNumber);
        windows.first().managed = false;
        windows.insert(1, WindowInfo{300, windows.first().bounds.adjusted(-20, -20, 20, 20), 0,
                                     windows.first().ownerProcessID, "Beneath"});
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(300);
        f.ax().failElementAt(Accessibility::Failure::timedOut);
    }
    f.input().postGlobal({.type = leftMouseDown, .location = inText, .clickCount = 1, .timestamp = 2000});
    f.drag(inText + QPointF(80, 0));
    f.release(inText + QPointF(80, 0));
    if (lag == u"noFocusNorHit") {
        QVERIFY(f.postedHandled());
        f.ax().failElementAt(std::nullopt);
    }
    if (lag == u"activation")
        QTimer::singleShot(150ms, f.app.get(), [&] { f.app->bringToFront(); });
    if (lag == u"slowFocus")
        QTimer::singleShot(150ms, f.app.get(), [&] { f.ax().failElementAt(std::nullopt); });
    if (lag == u"slowPopup") {
        // Unanswered at the mouse-up and at least once after, when the point is looked up again.
        QVERIFY(f.postedHandled());
        const int atRelease = f.ax().hitTests;
        QVERIFY(QTest::qWaitFor([&] { return f.ax().hitTests > atRelease; }, 2000));
        f.ax().failElementAt(std::nullopt);
    }
    if (shown) {
        QVERIFY(f.waitForToolbar());
        QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("beta")));
        QCOMPARE(f.monitor->currentElement(), std::optional(f.app->textElement()));
        QVERIFY(f.monitor->currentSnapshot()->isEditable);
    } else {
        // Decided once the wait is over, not kept pending.
        QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->isCapturePending(), int(SelectionMonitor::Timings{}.activationPatience.count()) + 1000);
        QTest::qWait(100);
        QVERIFY(!f.monitor->panel().isVisible());
    }
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(other->text(), QString("other text"));
}

void SelectionMonitorTest::aCaptureBegunIsPresented_data()
{
    QTest::addColumn<QString>("road");  // how the selection is read: "copy" or the selection "buffer"
    QTest::addColumn<QString>("event"); // what comes while it is read
    QTest::addColumn<bool>("shown");
    QTest::newRow("a key while the copy is awaited") << "copy" << "key" << true;
    QTest::newRow("a scroll while the copy is awaited") << "copy" << "scroll" << true;
    QTest::newRow("a key while the primary selection is read") << "buffer" << "key" << true;
    // A new press starts a new selection: the one read meanwhile is not it.
    QTest::newRow("a press while the copy is awaited") << "copy" << "press" << false;
    QTest::newRow("a press while the primary selection is read") << "buffer" << "press" << false;
}

// Once the settle is over and the capture has begun, its selection is shown whatever dismissing
// event comes while it is read, but a new press.
void SelectionMonitorTest::aCaptureBegunIsPresented()
{
    QFETCH(QString, road);
    QFETCH(QString, event);
    QFETCH(bool, shown);
    MonitorFixture f;
    f.app->setExposesSelection(false);
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    auto during = [&] {
        if (event == u"key")
            f.input().postGlobal({.type = keyDown});
        else if (event == u"scroll")
            f.input().postGlobal({.type = scrollWheel});
        else
            f.press(inTitleBar);
    };
    if (road == u"buffer") {
        boards.setHasSelectionBuffer(true);
        boards.selectionBufferHolder = f.app->options().windowNumber;
        boards.whileAnswering = [&] {
            boards.whileAnswering = nullptr;
            during();
        };
        f.press(inText);
        boards.selectInBuffer(QStringLiteral("beta"));
        f.drag(inText + QPointF(80, 0));
        f.release(inText + QPointF(80, 0));
    } else {
        f.select(inText, inText + QPointF(80, 0));
        QTRY_COMPARE(f.keys().posted.size(), 1); // the copy is sent and awaited
        during();
    }
    if (shown) {
        QVERIFY(f.waitForToolbar());
        QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>(QStringLiteral("beta")));
        QCOMPARE(f.monitor->presentationCount(), 1);
    } else {
        QTRY_VERIFY(!f.monitor->isCapturePending());
        QTest::qWait(200);
        QVERIFY(!f.monitor->panel().isVisible());
        QCOMPARE(f.monitor->presentationCount(), 0);
    }
}

void SelectionMonitorTest::anEmptySelectionUnderThePressSendsNoCopy()
{
    MonitorFixture f("alpha", "alpha");
    f.select(inText, inText + QPointF(80, 0));
    f.app->setText("alpha", {0, 0}); // the selection went away during the settle
    QTRY_VERIFY(!f.monitor->isCapturePending());
    QVERIFY(f.log.contains("Nothing selected under the press; no copy sent"));
    QVERIFY(f.keys().posted.isEmpty());
    QVERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::theSettleCountsFromTheMouseUp()
{
    // The gate asks the application what lies under the press; a slow answer is part of the
    // settle, not added to it.
    MonitorFixture f;
    f.ax().setHitTestTime(45ms);
    f.select(inText, inText + QPointF(80, 0));
    const auto due = f.monitor->captureDueIn();
    QVERIFY(due.has_value());
    QVERIFY2(*due <= 60ms - 45ms, qPrintable(QString::number(due->count())));
    QVERIFY(f.waitForToolbar());
}

void SelectionMonitorTest::theSettleAsksThePressedElementAgain()
{
    // The element found under the press at the mouse-up is asked again, even when hit tests no
    // longer answer.
    MonitorFixture f("alpha", "alpha");
    f.select(inText, inText + QPointF(80, 0));
    f.ax().failElementAt(Accessibility::Failure::cannotComplete);
    f.app->setText("alpha", {0, 0});
    QTRY_VERIFY(!f.monitor->isCapturePending());
    QVERIFY(f.log.contains("Nothing selected under the press; no copy sent"));
    QVERIFY(!f.monitor->panel().isVisible());
}

// An application busy with what was just selected does not answer for a while: it is asked
// again a little later, rather than waited for, and its selection is shown once it answers.
void SelectionMonitorTest::aBusyApplicationIsAskedAgainLater()
{
    MonitorFixture f;
    f.ax().failFocusedElement(Accessibility::Failure::timedOut);
    f.select(inText, inText + QPointF(80, 0));
    auto askedAgain = [&f] {
        int n = 0;
        for (const auto& entry : f.log.entries("SelectionMonitor"))
            n += entry.message == QLatin1String("The application is busy; asking again") ? 1 : 0;
        return n;
    };
    QTRY_VERIFY(askedAgain() >= 3);
    QVERIFY(!f.showsToolbar());
    QVERIFY(f.monitor->isCapturePending());
    f.ax().failFocusedElement(std::nullopt);
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>("beta"));
    QCOMPARE(f.monitor->currentElement(), std::optional(f.app->textElement()));
    QVERIFY(f.keys().posted.isEmpty()); // never a copy in its place
}

void SelectionMonitorTest::keysDuringTheCaptureLeaveIt_data()
{
    QTest::addColumn<bool>("busy");        // the application is asked again once the settle is over
    QTest::addColumn<bool>("modifierKey"); // else a key that types
    QTest::addColumn<QString>("event");
    QTest::newRow("Shift within the settle") << false << true << "key";
    QTest::newRow("Control while a busy application is asked again") << true << true << "key";
    QTest::newRow("a typing key while a busy application is asked again") << true << false << "key";
    QTest::newRow("a scroll while a busy application is asked again") << true << false << "scroll";
}

// A mouse-up has begun a capture: a key held for what comes next, and anything but a new press
// once the settle is over, leave it to be shown when it comes.
void SelectionMonitorTest::keysDuringTheCaptureLeaveIt()
{
    QFETCH(bool, busy);
    QFETCH(bool, modifierKey);
    QFETCH(QString, event);
    MonitorFixture f;
    if (busy)
        f.ax().failFocusedElement(Accessibility::Failure::timedOut);
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.monitor->isCapturePending());
    if (busy)
        QTRY_VERIFY(f.log.contains("The application is busy; asking again"));
    if (event == u"key")
        f.input().postGlobal({.type = keyDown, .modifierKey = modifierKey});
    else
        f.input().postGlobal({.type = scrollWheel});
    QVERIFY(f.monitor->isCapturePending());
    if (busy)
        f.ax().failFocusedElement(std::nullopt);
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>("beta"));
    // Once shown, a key dismisses it as ever.
    f.input().postGlobal({.type = keyDown, .modifierKey = true});
    QVERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::theSettledSelectionIsWhatIsCaptured_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("captured");
    QTest::addColumn<int>("reads"); // of the selected text, from the press to the toolbar
    // A selection may be megabytes long, and each read of it one long call: it is read at the
    // mouse-up to see there is text, and by the capture; once settled, only its range is asked.
    QTest::newRow("the pressed element") << "pressed" << "beta" << 2;
    QTest::newRow("grown while it settles") << "grown" << "beta gamma" << 2;
    // Another element has the focus: its own selection is read, in place of the pressed one's.
    QTest::newRow("focus elsewhere") << "focusElsewhere" << "typed" << 2;
}

void SelectionMonitorTest::theSettledSelectionIsWhatIsCaptured()
{
    QFETCH(QString, setup);
    QFETCH(QString, captured);
    QFETCH(int, reads);
    MonitorFixture f;
    if (setup == "focusElsewhere") {
        const auto other = f.ax().addElement({{"AXRole", "AXTextField"}}, {}, f.app->windowElement());
        f.ax().setText(other, "typed", {0, 5});
        f.ax().setFocused(other);
    }
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.monitor->isCapturePending());
    if (setup == "grown")
        f.app->setText("alpha beta gamma", {6, 10});
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional(captured));
    QCOMPARE(f.ax().reads.value("AXSelectedText"), reads);
}

void SelectionMonitorTest::pressesInsideTheToolbarDoNotDismissIt()
{
    MonitorFixture f;
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    QWindow* panelWindow = f.monitor->panel().windowHandle();
    QVERIFY(panelWindow);
    f.input().postLocal({.type = leftMouseDown, .location = inText, .clickCount = 1, .window = panelWindow});
    QVERIFY(f.showsToolbar());
    // The overflow menu is a window of its own, opened for the panel.
    QWindow menu;
    menu.setTransientParent(panelWindow);
    f.input().postLocal({.type = leftMouseDown, .location = inText, .clickCount = 1, .window = &menu});
    QVERIFY(f.showsToolbar());
    // A press in any other window of this application dismisses, as does one without a window.
    QWindow settings;
    f.input().postLocal({.type = leftMouseDown, .location = inText, .clickCount = 1, .window = &settings});
    QVERIFY(!f.monitor->panel().isVisible());
    QVERIFY(!f.monitor->currentSnapshot());
}

void SelectionMonitorTest::activationOfThisApplicationDoesNotDismiss()
{
    MonitorFixture f;
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    f.workspace().setFrontmost(ApplicationInfo{"com.corvish.app", "Ambrel", {}, QCoreApplication::applicationPid()});
    QTest::qWait(20);
    QVERIFY(f.showsToolbar());
    emit f.workspace().applicationActivated(ApplicationInfo{}); // an activation that names nobody
    QTRY_VERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::activationOfTheWindowDraggedInDoesNotDismiss()
{
    MonitorFixture f;
    // The window manager tells of the press's activation after the mouse-up.
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.monitor->isCapturePending());
    emit f.workspace().applicationActivated(ApplicationInfo{"org.example.editor", "Editor", {}, 4242});
    QVERIFY(f.waitForToolbar());
    // Another application's activation still dismisses what was captured there.
    emit f.workspace().applicationActivated(ApplicationInfo{"org.example.other", "Other", {}, 99});
    QTRY_VERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::lifecycle()
{
    SelectionFixture f;
    PrivacyLog::Capture log;
    f.ax().setTrusted(false);
    SelectionMonitor monitor(f.services);
    QSignalSpy enabled(&monitor, &SelectionMonitor::isEnabledChanged);
    monitor.start();
    QVERIFY(!monitor.isEnabled());
    QCOMPARE(f.input().installedCount(), 0);
    QVERIFY(log.contains("Selection monitoring not started: Accessibility not granted"));
    f.ax().setTrusted(true);
    monitor.start();
    monitor.start();
    QVERIFY(monitor.isEnabled());
    QCOMPARE(f.input().installedCount(), 8); // four groups, each global and local
    QCOMPARE(enabled.size(), 1);
    monitor.stop();
    monitor.stop();
    QCOMPARE(f.input().installedCount(), 0);
    QCOMPARE(f.input().removals, 8);
    QVERIFY(!monitor.isEnabled());
    monitor.start();
    QCOMPARE(f.input().installedCount(), 8);
    QCOMPARE(enabled.size(), 3);
    // Without input monitoring nothing is installed, and nothing is recorded for it.
    monitor.stop();
    f.input().setAvailable(false);
    monitor.start();
    QCOMPARE(f.input().installedCount(), 0);
    QVERIFY(monitor.blocklist().contains("org.keepassxc.KeePassXC"));
    QCOMPARE(monitor.blocklist(), SelectionMonitor::defaultBlocklist());
}

void SelectionMonitorTest::aCaptureEndingAfterStopShowsNothing()
{
    MonitorFixture f("alpha beta", "beta");
    f.app->setExposesSelection(false); // so the capture waits for the copy
    f.select(inText, inText + QPointF(80, 0));
    QTRY_COMPARE(f.keys().posted.size(), 1);
    f.monitor->stop();
    QTest::qWait(200);
    QVERIFY(!f.monitor->panel().isVisible());
    QCOMPARE(f.monitor->presentationCount(), 0);
}

void SelectionMonitorTest::refusedSelectionsShowNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("said"); // in the log: the capture has come to its end
    QTest::newRow("blanks and line breaks") << " \n\t \r\n " << "AXTextArea" << "Nothing selected but blank space";
    QTest::newRow("password field") << "hunter2" << "AXSecureTextField" << "Selection ignored: secure input field";
}

void SelectionMonitorTest::refusedSelectionsShowNothing()
{
    QFETCH(QString, text);
    QFETCH(QString, role);
    QFETCH(QString, said);
    MonitorFixture f(text, text, {.role = role});
    f.select(inText, inText + QPointF(80, 0));
    QTRY_VERIFY(f.log.contains(said));
    QVERIFY(!f.monitor->isCapturePending());
    QVERIFY(f.postedHandled());
    QVERIFY(!f.monitor->panel().isVisible());
    QCOMPARE(f.monitor->presentationCount(), 0);
    QVERIFY(!f.monitor->currentSnapshot());
}

void SelectionMonitorTest::pressRunsTheTextAction()
{
    MonitorFixture f("sum 12*(3+4) here", "12*(3+4)");
    QSignalSpy count(f.monitor.get(), &SelectionMonitor::presentationCountChanged);
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    QCOMPARE(count.size(), 1);
    QCOMPARE(f.shownActions(), (QStringList{"text.calculate", "text.copy", "text.copyPlain", "text.translate", "text.search"}));
    f.monitor->run(TextActionCatalog::calculate());
    QCOMPARE(f.board().string().value_or(""), QString("84"));
    auto* result = qobject_cast<SelectionResultView*>(f.monitor->panel().content());
    QVERIFY(result);
    QCOMPARE(result->text(), QString("= 84"));
    QVERIFY(f.monitor->panel().isVisible());
    // Copy has no text outcome: it closes.
    f.monitor->run(TextActionCatalog::copy());
    QCOMPARE(f.board().string().value_or(""), QString("12*(3+4)"));
    QVERIFY(!f.monitor->panel().isVisible());
    QVERIFY(!f.monitor->currentSnapshot());
    // A press with nothing current does nothing.
    f.board().setString("mine");
    f.monitor->run(TextActionCatalog::copy());
    QCOMPARE(f.board().string().value_or(""), QString("mine"));
}

void SelectionMonitorTest::aHugeSelectionIsCapturedWholeAndCheaply()
{
    // Ten million characters of prose selected: the toolbar comes, and the way there holds no
    // more than a few copies of the text at once (it is 20 MB in memory), never one object per
    // character. It reads only the beginning of the text; Copy reads all of it and copies every
    // character.
    const QString words = QStringLiteral("lorem ipsum dolor sit amet ");
    QString text = words.repeated(10'000'000 / words.size() + 1);
    text.truncate(10'000'000);
    MonitorFixture f(text, text);
    resetPeakResident();
    const qint64 before = peakResidentKiB();
    QVERIFY(before > 0);
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(QTest::qWaitFor([&f] { return f.showsToolbar(); }, 20000));
    const qint64 grown = peakResidentKiB() - before;
    QVERIFY2(grown < 8 * 20 * 1024, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown / 1024)));
    QCOMPARE(f.monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
    QCOMPARE(f.ax().wholeTextReads, 0);
    QVERIFY(!f.shownActions().contains("text.calculate"));
    f.monitor->run(TextActionCatalog::copy());
    QTRY_COMPARE(f.board().string().value_or(QString()).size(), 10'000'000);
    QVERIFY(f.board().string() == text);
    QCOMPARE(f.ax().wholeTextReads, 1);
}

void SelectionMonitorTest::aWindowGoneFromUnderThePressSelectsNothing_data()
{
    QTest::addColumn<QString>("pressedIn"); // the window the system told was under the press
    QTest::addColumn<QString>("goes");      // when it goes: at the "release", during the "settle", "never"
    QTest::addColumn<bool>("late");         // the press was seen too late for the system to tell its window
    QTest::addColumn<bool>("shown");
    QTest::newRow("a menu of the editor's program, closed at the release") << "menu" << "release" << false << false;
    QTest::newRow("a menu of the editor's program, closed while the capture settles") << "menu" << "settle" << false << false;
    QTest::newRow("another program's menu, closed at the release") << "other menu" << "release" << false << false;
    QTest::newRow("another program's menu, closed while the capture settles") << "other menu" << "settle" << false << false;
    QTest::newRow("the editor itself") << "editor" << "never" << false << true;
    QTest::newRow("not told") << "" << "never" << false << true;
    // Whatever is there when it is seen may be what its release left there.
    QTest::newRow("a menu closed at the release, the press seen too late") << "untold menu" << "release" << true << false;
    QTest::newRow("the editor, the press seen too late") << "" << "never" << true << false;
}

// A menu or popup over selected text, its item chosen with a short slide: the release closes it
// and leaves the editor beneath at the press point. The gesture was in the menu: the editor's
// selection is neither read nor shown.
void SelectionMonitorTest::aWindowGoneFromUnderThePressSelectsNothing()
{
    QFETCH(QString, pressedIn);
    QFETCH(QString, goes);
    QFETCH(bool, late);
    QFETCH(bool, shown);
    MonitorFixture f;
    const QList<Platform::WindowInfo> without = f.windows().windows();
    // Over the text (list coordinates, y down), left alone by the window manager.
    Platform::WindowInfo menu{7, QRectF(120, 150, 200, 100), 0, pressedIn == u"menu" ? qint64(4242) : qint64(5151), "Menu"};
    menu.managed = false;
    if (pressedIn.contains(u"menu"))
        f.windows().setWindows(QList<Platform::WindowInfo>{menu} + without);
    std::optional<quint32> told;
    if (pressedIn.contains(u"menu") && !late)
        told = menu.number;
    else if (pressedIn == u"editor")
        told = f.app->options().windowNumber;
    const QPointF end = inText + QPointF(10, 0);
    f.input().postGlobal({.type = leftMouseDown, .location = inText, .clickCount = 1, .windowAtPress = told, .pressReadLate = late});
    f.drag(end);
    if (goes == u"release")
        f.windows().setWindows(without);
    f.release(end);
    if (goes == u"settle")
        f.windows().setWindows(without);
    if (shown) {
        QVERIFY(f.waitForToolbar());
        QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional(QStringLiteral("beta")));
        return;
    }
    QTRY_VERIFY(!f.monitor->isCapturePending());
    QVERIFY(f.postedHandled());
    QVERIFY(!f.showsToolbar());
    QVERIFY(!f.monitor->currentSnapshot());
    QVERIFY(!f.log.contains("Captured"));
    QVERIFY(f.log.contains(late ? "The press was seen too late" : "The window pressed in is gone"));
}

void SelectionMonitorTest::anActionOnALongSelectionHasAllOfItOrNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<int>("reads");   // of the whole text
    QTest::addColumn<QString>("said"); // the key of what the panel says of it; none when it says nothing
    QTest::newRow("read whole") << "whole" << true << 1 << "";
    QTest::newRow("the whole text cannot be read") << "fails" << false << 1 << "result.selectionUnreadable";
    // A program that ends while its text is read fails the read, and the window list hears a
    // moment later that its window went: one wording for the one event.
    QTest::newRow("the whole text cannot be read, its window gone a moment after")
        << "fails, then gone" << false << 1 << "result.windowGone";
    QTest::newRow("its window gone before the read fails") << "gone, then fails" << false << 1 << "result.windowGone";
    // Once said, it stays what was said.
    QTest::newRow("the whole text cannot be read, its window gone once that was said")
        << "fails, said, then gone" << false << 1 << "result.selectionUnreadable";
    QTest::newRow("dismissed while it is read") << "dismissed" << false << 1 << "";
    QTest::newRow("pressed twice while it is read") << "twice" << true << 1 << "";
    QTest::newRow("pressed once the toolbar is stale") << "stale" << false << 0 << "";
}

// The toolbar decided on the beginning of a long selection: the action gets every character, or
// does not run at all (a copy of the beginning would pass for the selection).
void SelectionMonitorTest::anActionOnALongSelectionHasAllOfItOrNothing()
{
    QFETCH(QString, setup);
    QFETCH(bool, copied);
    QFETCH(int, reads);
    QFETCH(QString, said);
    const QString text = QStringLiteral("0123456789").repeated(AccessibilityBridge::selectionPartLength / 10 + 7);
    MonitorFixture f(text, text);
    f.board().setString(QStringLiteral("the user's own"));
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
    const auto windowGoes = [&] {
        QList<Platform::WindowInfo> windows = f.windows().windows();
        windows.removeIf([&](const Platform::WindowInfo& w) { return w.number == f.app->options().windowNumber; });
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(std::nullopt);
    };
    if (setup.contains(u"fails"))
        f.ax().failRead(f.app->textElement(), Accessibility::selectedTextAttribute, Accessibility::Failure::timedOut);
    if (setup == "dismissed" || setup == "twice" || setup == "gone, then fails")
        f.ax().setWholeTextTime(100ms);
    if (setup == "stale")
        f.clock().advance(31);
    f.monitor->run(TextActionCatalog::copy());
    if (setup == "twice")
        f.monitor->run(TextActionCatalog::copy());
    if (setup == "dismissed")
        f.press(inText);
    if (setup == "gone, then fails")
        windowGoes();
    QTRY_COMPARE_WITH_TIMEOUT(f.ax().wholeTextAnswers, reads, 5000);
    // Failed: its window's going, heard after.
    if (setup == "fails, then gone") {
        QVERIFY(f.monitor->isCompleting());
        windowGoes();
    }
    QCOMPARE(f.board().string(), std::optional(copied ? text : QStringLiteral("the user's own")));
    QCOMPARE(f.ax().wholeTextReads, reads);
    QVERIFY(!f.showsToolbar());
    QTRY_COMPARE(f.shownResult(), said.isEmpty() ? std::nullopt : std::optional(SelectionStrings::string(said)));
    if (setup == "fails, said, then gone") {
        windowGoes();
        QVERIFY(f.postedHandled());
        QCOMPARE(f.shownResult(), std::optional(SelectionStrings::string(said)));
        QVERIFY(f.monitor->isResultPending());
    }
}

void SelectionMonitorTest::anActionOnALongPrimarySelectionHasAllOfItOrNothing_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("read whole") << "";
    // A terminal gathering ten megabytes takes the selection again only once it has them, and
    // answers the read after that.
    QTest::newRow("taken again by its holder before it answered") << "taken again";
    QTest::newRow("another selection since") << "another";
    QTest::newRow("its holder gone since") << "gone";
}

// A select-all in a terminal's long scrollback, which only the primary selection gives: the
// toolbar decides on its beginning, an action gets all of it, or nothing once it is another's.
void SelectionMonitorTest::anActionOnALongPrimarySelectionHasAllOfItOrNothing()
{
    QFETCH(QString, meanwhile);
    const QString text = QStringLiteral("0123456789").repeated(AccessibilityBridge::selectionPartLength / 10 + 7);
    MonitorFixture f;
    f.app->setExposesSelection(false);
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    boards.selectionBufferHolder = f.app->options().windowNumber;
    f.board().setString(QStringLiteral("the user's own"));
    f.press(inText);
    boards.selectInBuffer(text); // taken by the drag
    if (meanwhile == u"taken again")
        boards.whileAnswering = [&] {
            boards.whileAnswering = nullptr;
            boards.selectInBuffer(text);
        };
    f.drag(inText + QPointF(80, 0));
    f.release(inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    QCOMPARE(f.monitor->currentSnapshot()->selectedText->size(), AccessibilityBridge::selectionPartLength);
    QCOMPARE(boards.selectionBufferReads, 1);
    if (meanwhile == u"another")
        boards.selectInBuffer(QStringLiteral("another selection"));
    if (meanwhile == u"gone")
        boards.selectInBuffer(std::nullopt);
    f.monitor->run(TextActionCatalog::copy());
    const bool whole = meanwhile.isEmpty() || meanwhile == u"taken again";
    // While the rest is read, the toolbar says so in place of its buttons.
    QVERIFY(!f.showsToolbar());
    if (whole) {
        QVERIFY(f.monitor->isCompleting());
        QCOMPARE(f.shownResult(), std::optional(SelectionStrings::string(QStringLiteral("result.reading"))));
    }
    QTRY_VERIFY(!f.monitor->isCompleting());
    QCOMPARE(f.board().string(), std::optional(whole ? text : QStringLiteral("the user's own")));
    // What could not be done is said where the toolbar was.
    QCOMPARE(f.shownResult(), whole ? std::nullopt : std::optional(SelectionStrings::string(QStringLiteral("result.selectionUnreadable"))));
}

void SelectionMonitorTest::stalenessAtThePress_data()
{
    QTest::addColumn<double>("after");
    QTest::addColumn<bool>("runs");
    QTest::newRow("30 s") << 30.0 << true;
    QTest::newRow("31 s") << 31.0 << false;
}

void SelectionMonitorTest::stalenessAtThePress()
{
    QFETCH(double, after);
    QFETCH(bool, runs);
    MonitorFixture f("words here", "words");
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    f.clock().advance(after);
    f.monitor->run(TextActionCatalog::search());
    QCOMPARE(f.workspace().openedURLs.size(), runs ? 1 : 0);
    QVERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::aPageThatNothingOpenedIsSaid_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<ActionDefinition>("action");
    QTest::addColumn<bool>("opens");
    QTest::newRow("search, opened") << "words" << TextActionCatalog::search() << true;
    QTest::newRow("search, no browser") << "words" << TextActionCatalog::search() << false;
    QTest::newRow("translate, no browser") << "words" << TextActionCatalog::translate() << false;
    QTest::newRow("open link, no browser") << "https://example.invalid/a" << TextActionCatalog::openLink() << false;
    QTest::newRow("convert, no browser") << "25 EUR" << TextActionCatalog::convertCurrency() << false;
}

void SelectionMonitorTest::aPageThatNothingOpenedIsSaid()
{
    QFETCH(QString, selected);
    QFETCH(ActionDefinition, action);
    QFETCH(bool, opens);
    MonitorFixture f(QStringLiteral("see ") + selected + QStringLiteral(" here"), selected);
    f.workspace().setOpenSucceeds(opens);
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    f.monitor->run(action);
    QCOMPARE(f.workspace().openedURLs.size(), 1);
    if (opens) {
        // Nothing more to say: the toolbar closes and stays closed.
        QVERIFY(!f.monitor->panel().isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!f.monitor->panel().isVisible());
        return;
    }
    // Not silence: the words stand where the selection was.
    QTRY_VERIFY(f.monitor->panel().isVisible());
    auto* result = qobject_cast<SelectionResultView*>(f.monitor->panel().content());
    QVERIFY(result);
    QCOMPARE(result->text(), SelectionStrings::string(QStringLiteral("result.notOpened")));
    // Nothing was copied: no mark says so.
    QVERIFY(!result->showsCopied());
    QVERIFY(!result->findChild<QWidget*>(QStringLiteral("copied")));
}

void SelectionMonitorTest::resultDisappearsAndARepeatRestartsItsTime()
{
    MonitorFixture f("2+2", "2+2");
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    f.monitor->run(TextActionCatalog::calculate());
    QVERIFY(f.monitor->isResultPending());
    QTest::qWait(200);
    f.monitor->run(TextActionCatalog::calculate()); // restarts the 300 ms
    QTest::qWait(200);
    QVERIFY(f.monitor->panel().isVisible());
    QTRY_VERIFY(!f.monitor->panel().isVisible());
    QVERIFY(!f.monitor->currentSnapshot());
}

void SelectionMonitorTest::hoverShowsTheHintOnlyWhileTheToolbarIsUp()
{
    MonitorFixture f;
    f.select(inText, inText + QPointF(80, 0));
    QVERIFY(f.waitForToolbar());
    auto* view = qobject_cast<SelectionToolbarView*>(f.monitor->panel().content());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(view->buttons().first(), &enter);
    QTRY_VERIFY(f.monitor->panel().hint().isVisible());
    QCOMPARE(f.monitor->panel().hint().text(), QString("Copy"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->buttons().first(), &leave);
    QVERIFY(!f.monitor->panel().hint().isVisible());
    f.input().postGlobal({.type = keyDown});
    QVERIFY(!f.monitor->panel().isVisible());
}

void SelectionMonitorTest::onTwoScreensTheToolbarGoesWhereTheSelectionShows()
{
    // A field at the left edge of the right screen, its text scrolled: the selection's rectangle
    // reaches past the field's left edge into the left screen.
    SimulatedTextApplication::Options editor;
    editor.windowFrame = QRectF(1440, 100, 600, 400);
    MonitorFixture f("alpha beta gamma", "beta", editor);
    const ScreenInfo left{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)};
    const ScreenInfo right{QRectF(1440, 0, 1440, 900), QRectF(1440, 0, 1440, 875)};
    f.screens().setScreens({left, right});
    f.ax().setAttribute(f.app->textElement(), "AXFrame", QRectF(1440, 130, 600, 370));
    f.app->setSelectionBounds(QRectF(1140, 150, 360, 20)); // 1140 – 1500, of which 1440 – 1500 shows
    const QPointF inField(1460, 740);
    f.select(inField, inField + QPointF(40, 0));
    QVERIFY(f.waitForToolbar());
    const QRectF bar = f.monitor->panel().screenFrame();
    QVERIFY2(right.visibleFrame.contains(bar), qPrintable(QStringLiteral("toolbar at %1, %2").arg(bar.x()).arg(bar.y())));
    // Beside what the user sees highlighted.
    QVERIFY(bar.left() <= 1500 && bar.right() >= 1440);
}

QTEST_MAIN(SelectionMonitorTest)
#include "tst_SelectionMonitor.moc"
