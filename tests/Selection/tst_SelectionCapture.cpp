// Reading the selection: Accessibility first, the synthetic copy only when it may help, the
// user's pasteboard always put back; and the small readers the gate uses.
#include "SelectionFixture.h"

#include "Selection/AccessibilityBridge.h"
#include "Selection/DraggedWindow.h"
#include "Selection/Keystroke.h"
#include "Selection/PasteboardGuard.h"
#include "Selection/ScreenGeometry.h"
#include "Selection/SelectionCapture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

#include <cmath>
#include <limits>

using namespace Platform;
using Evidence = SelectionGate::SelectionEvidence;

namespace {
struct Outcome {
    bool called = false;
    std::optional<SelectionCapture::Result> result;
};

Outcome captureNow(SelectionFixture& f, std::optional<QPointF> fallback = std::nullopt, QObject* receiver = nullptr)
{
    SelectionCapture capture(f.services);
    capture.copyWait = std::chrono::milliseconds(20);
    auto out = std::make_shared<Outcome>();
    QObject context;
    capture.capture(fallback, receiver ? receiver : &context, [out](std::optional<SelectionCapture::Result> r) {
        out->called = true;
        out->result = std::move(r);
    });
    // It answers once its copy wait is over, however long a busy machine takes; what it answered,
    // or that it did not, is the caller's to check.
    (void)QTest::qWaitFor([&] { return out->called; }, 10000);
    return *out;
}

int copiesSent(SelectionFixture& f)
{
    int n = 0;
    for (const auto& k : f.keys().posted)
        n += k.key == Keystrokes::Key::c ? 1 : 0;
    return n;
}
} // namespace

class SelectionCaptureTest : public QObject {
    Q_OBJECT
private slots:
    void kindFollowsTextAndEditability_data();
    void kindFollowsTextAndEditability();
    void evidenceDecidesWhetherACopyIsSent_data();
    void evidenceDecidesWhetherACopyIsSent();
    void aTextReadThatFailedAsksNoMore_data();
    void aTextReadThatFailedAsksNoMore();
    void onlyAFieldThatSaysItIsNotSecureIsRead_data();
    void onlyAFieldThatSaysItIsNotSecureIsRead();
    void anchorComesFromBoundsOrTheFallback_data();
    void anchorComesFromBoundsOrTheFallback();
    void anchorIsCutToWhatTheElementShows_data();
    void anchorIsCutToWhatTheElementShows();
    void fallbackCopyRestoresTheUsersPasteboard_data();
    void fallbackCopyRestoresTheUsersPasteboard();
    void aReceiverGoneMidCopyStillGetsThePasteboardBack();
    void selectionBufferInsteadOfACopy_data();
    void selectionBufferInsteadOfACopy();
    void aLongSelectionBufferIsReadInPart();
    void keystrokeIsTheShortcutModifierAlone();
    void emptySnapshotRestoresToAnEmptyPasteboard();
    void theFocusIsReadOnlyInTheApplicationPressedIn_data();
    void theFocusIsReadOnlyInTheApplicationPressedIn();
    void elementUnderAPoint();
    void theTextElementOfAPress_data();
    void theTextElementOfAPress();
    void theWindowsOfAPressAreToldQuickly_data();
    void theWindowsOfAPressAreToldQuickly();
    void windowUnderAPointAndItsFrame();
};

void SelectionCaptureTest::kindFollowsTextAndEditability_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<ContextKind>("kind");
    QTest::newRow("read-only words") << "hello world" << false << ContextKind::selectedText;
    QTest::newRow("editable words") << "hello world" << true << ContextKind::editableText;
    QTest::newRow("editable address") << "https://example.com/a" << true << ContextKind::selectedURL;
    QTest::newRow("read-only address") << "https://example.com/a" << false << ContextKind::selectedURL;
    QTest::newRow("control characters and a lone surrogate") << QString("a\u0001b") + QChar(0xD800) << false
                                                             << ContextKind::selectedText;
}

void SelectionCaptureTest::kindFollowsTextAndEditability()
{
    QFETCH(QString, text);
    QFETCH(bool, editable);
    QFETCH(ContextKind, kind);
    SelectionFixture f;
    auto app = f.editor("before " + text + " after", text, {.editable = editable});
    const auto out = captureNow(f);
    QVERIFY(out.called && out.result);
    QCOMPARE(out.result->snapshot.kind, kind);
    QCOMPARE(out.result->snapshot.selectedText.value_or(""), text);
    QCOMPARE(out.result->snapshot.isEditable, editable);
    QCOMPARE(out.result->snapshot.sourceBundleID, QString("org.example.editor"));
    QCOMPARE(out.result->target.element, std::optional(app->textElement()));
    QCOMPARE(copiesSent(f), 0); // Accessibility answered
}

void SelectionCaptureTest::evidenceDecidesWhetherACopyIsSent_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QString>("text"); // empty: no result
    QTest::newRow("empty selected text") << "emptyText" << 0 << "";
    QTest::newRow("range of 3, no text") << "range3" << 1 << "abc";
    QTest::newRow("range of 0, no text") << "range0" << 0 << "";
    QTest::newRow("nothing exposed") << "opaque" << 1 << "abc";
    QTest::newRow("no focused element") << "noFocus" << 1 << "abc";
    // It told what the field is (not a secure one), then gave nothing of its text in time.
    QTest::newRow("every read of the text times out") << "timeouts" << 1 << "abc";
    QTest::newRow("command held") << "command" << 0 << "";
    QTest::newRow("shift held") << "shift" << 0 << "";
    QTest::newRow("application ignores the copy") << "deaf" << 1 << "";
}

void SelectionCaptureTest::evidenceDecidesWhetherACopyIsSent()
{
    QFETCH(QString, setup);
    QFETCH(int, copies);
    QFETCH(QString, text);
    SelectionFixture f;
    auto app = f.editor("abc def", "abc");
    const auto e = app->textElement();
    const QString selected = Accessibility::selectedTextAttribute;
    if (setup == "emptyText") {
        f.ax().setAttribute(e, selected, QString());
    } else if (setup == "range3" || setup == "range0") {
        f.ax().removeAttribute(e, selected);
        if (setup == "range0")
            f.ax().setAttribute(e, Accessibility::selectedTextRangeAttribute, QVariant::fromValue(TextRange{0, 0}));
    } else if (setup == "opaque") {
        app->setExposesSelection(false);
    } else if (setup == "noFocus") {
        f.ax().setFocused(std::nullopt);
        // The application still holds its selection and copies it when asked.
        f.keys().addReaction([&](const SimulatedKeystrokes::Posted&) { f.board().setString("abc"); });
    } else if (setup == "timeouts") {
        for (const char* name : {Accessibility::selectedTextAttribute, Accessibility::selectedTextRangeAttribute,
                                 Accessibility::valueAttribute, Accessibility::numberOfCharactersAttribute,
                                 Accessibility::boundsForRangeAttribute, Accessibility::frameAttribute})
            f.ax().failRead(e, QString::fromLatin1(name), Accessibility::Failure::timedOut);
    } else if (setup == "command") {
        app->setExposesSelection(false);
        f.input().setModifierFlags({ModifierFlags::command});
    } else if (setup == "shift") {
        app->setExposesSelection(false);
        f.input().setModifierFlags({ModifierFlags::shift});
    } else if (setup == "deaf") {
        app->setExposesSelection(false);
        app->setAnswersCopy(false);
    }
    f.board().writeItems(f.userClipboard());
    const auto out = captureNow(f, QPointF(10, 10));
    QVERIFY(out.called);
    QCOMPARE(copiesSent(f), copies);
    QCOMPARE(out.result.has_value(), !text.isEmpty());
    if (out.result) {
        QCOMPARE(out.result->snapshot.selectedText.value_or(""), text);
        if (setup == "noFocus") {
            QVERIFY(!out.result->target.element);
            QVERIFY(!out.result->snapshot.isEditable);
        }
    }
    QCOMPARE(f.board().items(), f.userClipboard());
}

void SelectionCaptureTest::aTextReadThatFailedAsksNoMore_data()
{
    QTest::addColumn<int>("length"); // of the selected range; -1: it cannot be read either
    QTest::addColumn<int>("copies");
    QTest::newRow("a range of 3") << 3 << 1;
    QTest::newRow("a range of 0") << 0 << 0;
    QTest::newRow("no range") << -1 << 1;
}

// The selected text is read without waiting; when that read fails (an application busy past its
// time), the range read before it decides, and the application is not asked again on this thread.
void SelectionCaptureTest::aTextReadThatFailedAsksNoMore()
{
    QFETCH(int, length);
    QFETCH(int, copies);
    SelectionFixture f;
    auto app = f.editor("abc def", "abc");
    const auto e = app->textElement();
    const QString range = Accessibility::selectedTextRangeAttribute;
    f.ax().failRead(e, Accessibility::selectedTextAttribute, Accessibility::Failure::timedOut);
    if (length < 0)
        f.ax().failRead(e, range, Accessibility::Failure::timedOut);
    else
        f.ax().setAttribute(e, range, QVariant::fromValue(TextRange{0, length}));
    f.board().writeItems(f.userClipboard());
    SelectionCapture capture(f.services);
    capture.copyWait = std::chrono::milliseconds(20);
    bool called = false;
    QObject context;
    capture.capture(QPointF(10, 10), &context, [&called](std::optional<SelectionCapture::Result>) { called = true; });
    const int rangeReads = f.ax().reads.value(range);
    QVERIFY(QTest::qWaitFor([&called] { return called; }, 10000));
    QCOMPARE(f.ax().reads.value(range), rangeReads);
    QCOMPARE(copiesSent(f), copies);
    QCOMPARE(f.board().items(), f.userClipboard());
}

void SelectionCaptureTest::onlyAFieldThatSaysItIsNotSecureIsRead_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("subrole");
    QTest::addColumn<QString>("failing"); // the attribute whose read fails, if any
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("timeLeft"); // whether the application may still be asked again
    QTest::addColumn<QString>("outcome"); // "read", "secure" or "askedAgain"
    const int none = -1;
    const int timedOut = int(Accessibility::Failure::timedOut);
    const int cannotComplete = int(Accessibility::Failure::cannotComplete);
    const int noValue = int(Accessibility::Failure::noValue);
    QTest::newRow("a text field") << "AXTextField" << "" << "" << none << true << "read";
    QTest::newRow("a secure subrole") << "AXTextField" << "AXSecureTextField" << "" << none << true << "secure";
    QTest::newRow("a secure role") << "AXSecureTextField" << "" << "" << none << true << "secure";
    QTest::newRow("no role at all: told") << "AXTextField" << "" << "AXRole" << noValue << false << "read";
    QTest::newRow("role too slow, time left") << "AXTextField" << "" << "AXRole" << timedOut << true << "askedAgain";
    QTest::newRow("subrole too slow, time left") << "AXTextField" << "" << "AXSubrole" << timedOut << true << "askedAgain";
    QTest::newRow("role too slow, no time left") << "AXTextField" << "" << "AXRole" << timedOut << false << "secure";
    QTest::newRow("role failing, no time left") << "AXTextField" << "" << "AXRole" << cannotComplete << false << "secure";
    QTest::newRow("subrole failing, no time left") << "AXTextField" << "" << "AXSubrole" << cannotComplete << false << "secure";
}

// A secure field gives a snapshot without its text; so does one whose application never says
// whether it is secure, once there is no time left to ask it again. Nothing of it is read, copied
// or taken from the primary selection meanwhile.
void SelectionCaptureTest::onlyAFieldThatSaysItIsNotSecureIsRead()
{
    QFETCH(QString, role);
    QFETCH(QString, subrole);
    QFETCH(QString, failing);
    QFETCH(int, failure);
    QFETCH(bool, timeLeft);
    QFETCH(QString, outcome);
    SelectionFixture f;
    auto app = f.editor("hunter2", "hunter2", {.role = role, .subrole = subrole});
    app->setSelectionBounds(QRectF(10, 10, 50, 20));
    if (!failing.isEmpty())
        f.ax().failRead(app->textElement(), failing, Accessibility::Failure(failure));
    f.board().setString("mine");
    const qint64 count = f.board().changeCount();
    // The field's text as a primary selection would hold it, were it to stand in.
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    boards.selectInBuffer(QStringLiteral("hunter2"));

    SelectionCapture capture(f.services);
    capture.copyWait = std::chrono::milliseconds(20);
    bool called = false;
    int askedAgain = 0;
    std::optional<SelectionCapture::Result> result;
    SelectionCapture::Gesture gesture;
    if (timeLeft)
        gesture.askAgain = [&askedAgain] { ++askedAgain; };
    QObject context;
    capture.capture(QPointF(500, 300), &context,
                    [&](std::optional<SelectionCapture::Result> r) {
                        called = true;
                        result = std::move(r);
                    },
                    gesture);
    QVERIFY(QTest::qWaitFor([&] { return called || askedAgain > 0; }, 10000));
    QCOMPARE(f.board().changeCount(), count);

    if (outcome == u"askedAgain") {
        QCOMPARE(askedAgain, 1);
        QVERIFY(!called);
        QCOMPARE(f.ax().reads.value(Accessibility::selectedTextAttribute), 0);
        QCOMPARE(f.ax().wholeTextReads, 0);
        QVERIFY(f.keys().posted.isEmpty());
        QCOMPARE(boards.selectionBufferReads, 0);
        return;
    }
    QCOMPARE(askedAgain, 0);
    QVERIFY(result);
    if (outcome == u"read") {
        QCOMPARE(result->snapshot.selectedText, std::optional(QStringLiteral("hunter2")));
        QVERIFY(!result->snapshot.isSecure);
        QCOMPARE(result->target.element, std::optional(app->textElement()));
        return;
    }
    QCOMPARE(result->snapshot.kind, ContextKind::secureText);
    QVERIFY(result->snapshot.isSecure);
    QVERIFY(!result->snapshot.selectedText);
    QVERIFY(!result->snapshot.anchorRect);
    QVERIFY(!result->snapshot.isEditable);
    QVERIFY(!result->target.element);
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(f.ax().reads.value(Accessibility::selectedTextAttribute), 0);
    QCOMPARE(f.ax().wholeTextReads, 0);
    QCOMPARE(boards.selectionBufferReads, 0);
}

void SelectionCaptureTest::anchorComesFromBoundsOrTheFallback_data()
{
    QTest::addColumn<std::optional<QRectF>>("bounds"); // window-list coordinates; none: unavailable
    QTest::addColumn<std::optional<QPointF>>("fallback");
    QTest::addColumn<std::optional<QRectF>>("anchor");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::optional<QPointF> at500(QPointF(500, 300));
    const std::optional<QRectF> zeroAt500(QRectF(500, 300, 0, 0));
    QTest::newRow("converted") << std::optional(QRectF(100, 50, 80, 20)) << at500 << std::optional(QRectF(100, 830, 80, 20));
    QTest::newRow("caret") << std::optional(QRectF(100, 50, 0, 20)) << at500 << std::optional(QRectF(100, 830, 0, 20));
    QTest::newRow("unavailable, fallback") << std::optional<QRectF>() << at500 << zeroAt500;
    QTest::newRow("unavailable, no fallback") << std::optional<QRectF>() << std::optional<QPointF>() << std::optional<QRectF>();
    QTest::newRow("infinite width") << std::optional(QRectF(100, 50, inf, 20)) << at500 << zeroAt500;
    QTest::newRow("NaN height") << std::optional(QRectF(100, 50, 80, nan)) << at500 << zeroAt500;
    QTest::newRow("huge") << std::optional(QRectF(-1e12, 50, 2e12, 20)) << at500 << zeroAt500;
    QTest::newRow("negative size") << std::optional(QRectF(100, 50, -80, 20)) << at500 << zeroAt500;
}

void SelectionCaptureTest::anchorComesFromBoundsOrTheFallback()
{
    QFETCH(std::optional<QRectF>, bounds);
    QFETCH(std::optional<QPointF>, fallback);
    QFETCH(std::optional<QRectF>, anchor);
    SelectionFixture f;
    auto app = f.editor("some words", "words");
    if (bounds)
        app->setSelectionBounds(*bounds);
    const auto out = captureNow(f, fallback);
    QVERIFY(out.result);
    QCOMPARE(out.result->snapshot.anchorRect, anchor);
}

void SelectionCaptureTest::anchorIsCutToWhatTheElementShows_data()
{
    // Window-list coordinates; the field shows (100, 130) – (700, 500) on a screen 900 high.
    QTest::addColumn<std::optional<QRectF>>("frame");
    QTest::addColumn<QRectF>("bounds");
    QTest::addColumn<QRectF>("anchor");
    const std::optional<QRectF> field(QRectF(100, 130, 600, 370));
    QTest::newRow("inside") << field << QRectF(200, 150, 80, 20) << QRectF(200, 730, 80, 20);
    QTest::newRow("scrolled out on the left") << field << QRectF(40, 150, 100, 20) << QRectF(100, 730, 40, 20);
    QTest::newRow("out on the right and below") << field << QRectF(650, 480, 100, 40) << QRectF(650, 400, 50, 20);
    QTest::newRow("wholly out of sight") << field << QRectF(10, 150, 50, 20) << QRectF(100, 730, 0, 20);
    QTest::newRow("a caret at the edge") << field << QRectF(100, 150, 0, 20) << QRectF(100, 730, 0, 20);
    QTest::newRow("frame unknown") << std::optional<QRectF>() << QRectF(40, 150, 100, 20) << QRectF(40, 730, 100, 20);
    QTest::newRow("frame of no sense") << std::optional(QRectF(100, 130, -600, 370)) << QRectF(40, 150, 100, 20)
                                       << QRectF(40, 730, 100, 20);
}

void SelectionCaptureTest::anchorIsCutToWhatTheElementShows()
{
    QFETCH(std::optional<QRectF>, frame);
    QFETCH(QRectF, bounds);
    QFETCH(QRectF, anchor);
    SelectionFixture f;
    auto app = f.editor("some words", "words");
    if (frame)
        f.ax().setAttribute(app->textElement(), "AXFrame", *frame);
    app->setSelectionBounds(bounds);
    const auto out = captureNow(f, QPointF(500, 300));
    QVERIFY(out.result);
    QCOMPARE(out.result->snapshot.anchorRect, std::optional(anchor));
}

void SelectionCaptureTest::fallbackCopyRestoresTheUsersPasteboard_data()
{
    QTest::addColumn<QString>("copied"); // what the application puts on the pasteboard
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << "text" << "abc";
    QTest::newRow("files, no text") << "files" << "";
    QTest::newRow("megabytes") << "large" << QString(3'000'000, u'x');
}

void SelectionCaptureTest::fallbackCopyRestoresTheUsersPasteboard()
{
    QFETCH(QString, copied);
    QFETCH(QString, text);
    SelectionFixture f;
    auto app = f.editor("abc", "abc");
    app->setExposesSelection(false);
    app->setAnswersCopy(false);
    f.keys().addReaction([&](const SimulatedKeystrokes::Posted&) {
        PasteboardItem item;
        if (copied == "files")
            item.setData(Pasteboard::typeFileURL, "file:///tmp/a.txt");
        else
            item.setData(Pasteboard::typeString, text.toUtf8());
        f.board().writeItems({item});
    });
    f.board().writeItems(f.userClipboard());
    const auto out = captureNow(f);
    QCOMPARE(out.result.has_value(), !text.isEmpty());
    if (out.result)
        QCOMPARE(out.result->snapshot.selectedText->size(), text.size());
    QCOMPARE(f.board().items(), f.userClipboard());
}

void SelectionCaptureTest::selectionBufferInsteadOfACopy_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("takenAt"); // when its holder says it took the buffer; -1: it does not say
    QTest::addColumn<QString>("text");   // the captured text; empty: no result
    // The press came at 5000.
    QTest::newRow("selected") << "after" << qint64(-1) << "abc";
    QTest::newRow("selected, its holder says after the press") << "after" << qint64(5040) << "abc";
    QTest::newRow("the holder does not answer") << "deaf" << qint64(-1) << "";
    QTest::newRow("modifiers held: no keystroke, so it still reads") << "command" << qint64(-1) << "abc";
    QTest::newRow("an element reporting an empty selection") << "empty" << qint64(-1) << "";
    QTest::newRow("nobody took the buffer since the press: an old selection") << "stale" << qint64(-1) << "";
    // A holder busy at the mouse-up (a terminal drawing) takes it a while later.
    QTest::newRow("taken a while after the mouse-up") << "late" << qint64(-1) << "abc";
    // A program that holds the buffer may keep it through a new selection: its word decides.
    QTest::newRow("held by the program pressed in, which says it took it at the press") << "kept" << qint64(5000) << "abc";
    QTest::newRow("held by the program pressed in, which says it took it before") << "kept" << qint64(4000) << "";
    QTest::newRow("held by the program pressed in, which does not say when") << "kept" << qint64(-1) << "";
    // Its taking it again at the release is heard of before its answer, not always before the read.
    QTest::newRow("held by the program pressed in, which takes it again before it answers") << "taken again" << qint64(-1)
                                                                                             << "abc";
    QTest::newRow("taken since the press, by a holder that says before") << "after" << qint64(4999) << "";
    // A terminal dates its taking by the press that began the selection.
    QTest::newRow("taken by a holder that dates it by the press") << "at the press" << qint64(-1) << "abc";
    // The notice of another program's taking, dated by the system before the press, handled after it.
    QTest::newRow("a taking before the press heard after it") << "heard late" << qint64(-1) << "";
    QTest::newRow("a taking before the press heard after it, then the holder's") << "heard late, then taken" << qint64(-1)
                                                                                   << "abc";
    // Whose taking it is decides on both roads: another program that takes it after the press
    // (while the one pressed in, stalled, still handles its drag) holds no selection of this one.
    QTest::newRow("taken since the press by another program") << "another's" << qint64(-1) << "";
    QTest::newRow("taken since the press by another program, which says after the press") << "another's" << qint64(5040) << "";
    QTest::newRow("taken by another program, then by the program pressed in") << "another's, then taken" << qint64(-1)
                                                                              << "abc";
}

void SelectionCaptureTest::selectionBufferInsteadOfACopy()
{
    QFETCH(QString, setup);
    QFETCH(qint64, takenAt);
    QFETCH(QString, text);
    SelectionFixture f;
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    auto app = f.editor("abc def", "abc");
    if (setup == "empty")
        f.ax().setAttribute(app->textElement(), Accessibility::selectedTextAttribute, QString());
    else
        app->setExposesSelection(false);
    f.board().writeItems(f.userClipboard());
    SelectionCapture capture(f.services);
    capture.selectionBufferPatience = 400ms;
    const auto holderSays = takenAt < 0 ? std::nullopt : std::optional<quint64>(quint64(takenAt));
    const bool heardLate = setup.startsWith(QStringLiteral("heard late"));
    const bool another = setup.startsWith(QStringLiteral("another's"));
    // The count when the gesture began: before the program took the buffer, or after.
    const bool untaken = setup == "stale" || setup == "kept" || setup == "late" || setup == "taken again";
    // When the system dates the taking: the press came at 5000.
    const quint64 changedAt = heardLate ? 4990 : untaken ? 4000 : setup == "at the press" ? 5000 : 5010;
    if (heardLate || another)
        boards.selectInBuffer(QStringLiteral("another program's"), holderSays, changedAt);
    else if (setup == "deaf")
        boards.selectInBuffer(std::nullopt, holderSays, changedAt);
    else if (setup != "late")
        boards.selectInBuffer(QStringLiteral("abc"), holderSays, changedAt);
    if (setup == "command")
        f.input().setModifierFlags({ModifierFlags::command});
    // (Heard late: after the press, so not in the count then.)
    const qint64 atPress = boards.selectionBufferChangeCount() - (untaken ? 0 : 1);
    const quint64 pressTime = 5000;
    // The editor's window is 100, its program holds what it took; another program's window is 7.
    boards.selectionBufferHolder = heardLate || another || setup == "stale" || setup == "late" ? 7 : 100;
    if (setup == "taken again")
        boards.whileAnswering = [&boards] { boards.selectInBuffer(QStringLiteral("abc"), std::nullopt, 5200); };

    auto out = std::make_shared<Outcome>();
    QObject context;
    if (setup == "late" || setup.endsWith(u", then taken"))
        QTimer::singleShot(100ms, &context, [&boards] {
            boards.selectInBuffer(QStringLiteral("abc"), std::nullopt, 5100);
            boards.selectionBufferHolder = 100;
        });
    capture.capture(
        QPointF(10, 10), &context,
        [out](std::optional<SelectionCapture::Result> r) {
            out->called = true;
            out->result = std::move(r);
        },
        SelectionCapture::Gesture{.selectionBufferAtPress = atPress, .pressTime = pressTime, .window = 100});
    QTRY_VERIFY_WITH_TIMEOUT(out->called, 2000);
    QCOMPARE(out->result.has_value(), !text.isEmpty());
    if (out->result) {
        QCOMPARE(out->result->snapshot.selectedText.value_or(""), text);
        // Nothing but the buffer vouches for it: no element to write into, nor offered to.
        QVERIFY(!out->result->target.element);
        QCOMPARE(out->result->target.selectionBuffer, std::optional(boards.selectionBufferChangeCount()));
        QVERIFY(!out->result->snapshot.isEditable);
    }
    // Nothing was copied, and the user's pasteboard was never written.
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(f.board().changeCount(), 1);
    QCOMPARE(f.board().items(), f.userClipboard());
    QCOMPARE(boards.selectionBufferReads, setup == "empty" || setup == "stale" || setup == "heard late" || setup == "another's" ? 0 : 1);
}

// A select-all over a long terminal scrollback: the toolbar decides on the buffer's beginning, and
// an action gets the whole of it, read then.
void SelectionCaptureTest::aLongSelectionBufferIsReadInPart()
{
    SelectionFixture f;
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    auto app = f.editor("abc def", "abc");
    app->setExposesSelection(false);
    const QString scrollback = QString(AccessibilityBridge::selectionPartLength, u'x') + QStringLiteral("the rest");
    boards.selectInBuffer(scrollback);
    boards.selectionBufferHolder = 100;
    SelectionCapture capture(f.services);
    std::optional<SelectionCapture::Result> result;
    QObject context;
    capture.capture(
        QPointF(10, 10), &context, [&](std::optional<SelectionCapture::Result> r) { result = std::move(r); },
        SelectionCapture::Gesture{.selectionBufferAtPress = boards.selectionBufferChangeCount() - 1, .window = 100});
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2000);
    QCOMPARE(result->snapshot.selectedText->size(), AccessibilityBridge::selectionPartLength);
    QVERIFY(!result->textComplete);
}

void SelectionCaptureTest::theFocusIsReadOnlyInTheApplicationPressedIn_data()
{
    QTest::addColumn<quint32>("pressed"); // the window pressed in
    QTest::addColumn<bool>("buffer");    // the desktop has a selection buffer
    QTest::addColumn<bool>("taken");     // a program took the buffer since the press
    QTest::addColumn<QString>("text");   // the captured text; empty: no result
    QTest::newRow("the focused application's window") << 100u << false << false << "abc";
    QTest::newRow("another application's window, no buffer") << 200u << false << false << "";
    QTest::newRow("another application's window, the buffer untaken") << 200u << true << false << "";
    QTest::newRow("another application's window that took the buffer") << 200u << true << true << "drawn";
    // One that takes no focus, of the same application as the editor.
    QTest::newRow("another window of the same application, no buffer") << 300u << false << false << "";
    QTest::newRow("another window of the same application, the buffer untaken") << 300u << true << false << "";
}

// The editor has the focus and a selection; another window, which takes no focus, lies over it
// (another application's, or the editor's own). A press in that window is not a press in the
// editor: its selection is neither read, nor copied by a keystroke, nor the element written
// back into.
void SelectionCaptureTest::theFocusIsReadOnlyInTheApplicationPressedIn()
{
    QFETCH(quint32, pressed);
    QFETCH(bool, buffer);
    QFETCH(bool, taken);
    QFETCH(QString, text);
    SelectionFixture f;
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(buffer);
    auto app = f.editor("abc def", "abc");
    auto windows = f.windows().onScreenWindows(true);
    windows.prepend(WindowInfo{200, QRectF(90, 90, 620, 420), 0, 777, "Canvas"});
    windows.prepend(WindowInfo{300, QRectF(90, 90, 620, 420), 0, app->options().application.processID, "Editor"});
    f.windows().setWindows(windows);
    boards.selectInBuffer(QStringLiteral("abc"));
    if (taken) {
        boards.selectInBuffer(QStringLiteral("drawn"));
        boards.selectionBufferHolder = 200;
    }
    const qint64 atPress = boards.selectionBufferChangeCount() - (taken ? 1 : 0);
    const int readsBefore = f.ax().reads.value(Accessibility::selectedTextAttribute);

    SelectionCapture capture(f.services);
    capture.copyWait = std::chrono::milliseconds(20);
    auto out = std::make_shared<Outcome>();
    QObject context;
    capture.capture(
        QPointF(300, 500), &context,
        [out](std::optional<SelectionCapture::Result> r) {
            out->called = true;
            out->result = std::move(r);
        },
        SelectionCapture::Gesture{.selectionBufferAtPress = atPress, .window = pressed});
    QTRY_VERIFY_WITH_TIMEOUT(out->called, 5000);
    QCOMPARE(out->result.has_value(), !text.isEmpty());
    if (out->result)
        QCOMPARE(out->result->snapshot.selectedText, std::optional(text));
    if (pressed != 100) {
        QCOMPARE(copiesSent(f), 0);
        QCOMPARE(f.ax().reads.value(Accessibility::selectedTextAttribute), readsBefore);
        if (out->result) {
            QVERIFY(!out->result->target.element);
            QVERIFY(!out->result->snapshot.isEditable);
        }
    } else {
        QCOMPARE(out->result->target.element, std::optional(app->textElement()));
    }
}

void SelectionCaptureTest::aReceiverGoneMidCopyStillGetsThePasteboardBack()
{
    SelectionFixture f;
    auto app = f.editor("abc", "abc");
    app->setExposesSelection(false);
    f.board().writeItems(f.userClipboard());
    SelectionCapture capture(f.services);
    capture.copyWait = std::chrono::milliseconds(500);
    bool called = false;
    {
        QObject receiver;
        capture.capture(std::nullopt, &receiver, [&](auto) { called = true; });
        // Gone while the copy waits for the application.
        QTRY_COMPARE(f.keys().posted.size(), 1);
    }
    QTRY_COMPARE(f.board().items(), f.userClipboard());
    QVERIFY(!called);
    capture.copyWait = std::chrono::milliseconds(20);

    // A pasteboard that cannot be cleared would hand back the user's own text: no copy at all.
    f.board().setRefusesWrites(true);
    const auto out = captureNow(f);
    QVERIFY(out.called && !out.result);
    QCOMPARE(f.keys().posted.size(), 1); // still only the first capture's
}

void SelectionCaptureTest::keystrokeIsTheShortcutModifierAlone()
{
    SelectionFixture f;
    f.input().setModifierFlags({ModifierFlags::shift});
    QVERIFY(Keystroke::post(f.keys(), Keystroke::VirtualKey::v));
    QCOMPARE(f.keys().posted, (QList<SimulatedKeystrokes::Posted>{{Keystrokes::Key::v, {ModifierFlags::command}}}));
    QCOMPARE(quint16(Keystroke::VirtualKey::v), quint16(9));
    QCOMPARE(quint16(Keystroke::VirtualKey::c), quint16(8));
}

void SelectionCaptureTest::emptySnapshotRestoresToAnEmptyPasteboard()
{
    SimulatedPasteboard board;
    const auto empty = PasteboardGuard::snapshot(board);
    QVERIFY(empty.isEmpty());
    board.setString("x");
    QVERIFY(PasteboardGuard::restore(empty, board));
    QVERIFY(board.items().isEmpty());
    board.writeItems({PasteboardItem{}});
    QVERIFY(PasteboardGuard::snapshot(board).isEmpty()); // an item without types is nothing
    board.setString("kept");
    board.setRefusesWrites(true);
    QVERIFY(!PasteboardGuard::restore(PasteboardGuard::snapshot(SimulatedPasteboard()), board));
    QVERIFY(!PasteboardGuard::setString(board, "other"));
    QCOMPARE(board.string().value_or(""), QString("kept"));
}

void SelectionCaptureTest::elementUnderAPoint()
{
    SelectionFixture f;
    auto app = f.editor("one two", "two");
    // The text field's area starts 30 below the window's top at (100, 100): y 130 in window-list
    // coordinates is 770 on a screen 900 high.
    auto d = AccessibilityBridge::elementDescription(f.ax(), 900.0, QPointF(150, 760));
    QVERIFY(d.elementFound);
    QCOMPARE(d.role, std::optional<QString>("AXTextArea"));
    QVERIFY(d.exposesSelectedText);
    QCOMPARE(d.evidence, Evidence::nonEmpty);
    QVERIFY(d.advertisesTextAttributes);
    // The title bar: a window, nothing selected there.
    d = AccessibilityBridge::elementDescription(f.ax(), 900.0, QPointF(150, 790));
    QCOMPARE(d.role, std::optional<QString>("AXWindow"));
    QVERIFY(!d.exposesSelectedText);
    QVERIFY(!d.advertisesTextAttributes);
    QCOMPARE(AccessibilityBridge::elementDescription(f.ax(), std::nullopt, QPointF(150, 760)),
             AccessibilityBridge::ElementDescription{});
    QCOMPARE(AccessibilityBridge::elementDescription(f.ax(), 900.0, QPointF(5, 5)), AccessibilityBridge::ElementDescription{});
    // Attribute names that cannot be read count as advertising text.
    f.ax().failRead(app->windowElement(), QString(), Accessibility::Failure::cannotComplete);
    QVERIFY(AccessibilityBridge::advertisesTextAttributes(f.ax(), app->windowElement()));
    QVERIFY(!AccessibilityBridge::isEditable(f.ax(), app->windowElement()));
    QVERIFY(AccessibilityBridge::isEditable(f.ax(), app->textElement()));
    QCOMPARE(AccessibilityBridge::selectionEvidence(f.ax(), std::nullopt), Evidence::unknown);
}

void SelectionCaptureTest::theTextElementOfAPress_data()
{
    // The element at the point has no text of its own; which one holds the text pressed on.
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("expected"); // "view", "focused", "pressed"
    QTest::newRow("a text view's viewport") << "viewport" << "view";
    QTest::newRow("deeper inside a text view") << "deeper" << "view";
    QTest::newRow("a viewport the focused text covers") << "focusedCovers" << "focused";
    QTest::newRow("focused text elsewhere") << "focusedElsewhere" << "pressed";
    // The focus stays where it was when the window pressed in takes none, or lies over it.
    QTest::newRow("focused text of another application under the point") << "otherApplication" << "pressed";
    QTest::newRow("focused text of another window under the point") << "otherWindow" << "pressed";
    QTest::newRow("a canvas in a window") << "canvas" << "pressed";
    QTest::newRow("parent unreadable") << "parentFails" << "pressed";
}

void SelectionCaptureTest::theTextElementOfAPress()
{
    QFETCH(QString, tree);
    QFETCH(QString, expected);
    SelectionFixture f;
    auto& ax = f.ax();
    const QRectF area(100, 130, 600, 370); // window-list coordinates
    const QPointF at(150, 200);
    const QStringList noText{"AXRole", "AXFrame"};
    const auto window = ax.addElement({{"AXRole", "AXWindow"}}, QRectF(100, 100, 600, 400));
    // A text view holding the text, another text field with the focus.
    const auto view = ax.addElement({{"AXRole", "AXTextArea"}}, area, window);
    ax.setText(view, "one two", {4, 3});
    const auto other = ax.addElement({{"AXRole", "AXTextField"}, {"AXFrame", QRectF(100, 600, 300, 30)}}, {}, window);
    ax.setText(other, "typed", {0, 5});
    ax.setFocused(other);
    AccessibilityElement pressed;
    if (tree == "viewport" || tree == "parentFails") {
        pressed = ax.addElement({{"AXRole", "AXGroup"}}, area, view);
        if (tree == "parentFails")
            ax.failRead(pressed, "AXParent", Accessibility::Failure::timedOut);
    } else if (tree == "deeper") {
        const auto viewport = ax.addElement({{"AXRole", "AXGroup"}}, area, view);
        ax.setAttributeNames(viewport, noText);
        pressed = ax.addElement({{"AXRole", "AXGroup"}}, area, viewport);
    } else if (tree == "focusedCovers" || tree == "focusedElsewhere" || tree == "canvas") {
        // No text above it: a surface straight in the window.
        ax.removeElement(view);
        pressed = ax.addElement({{"AXRole", tree == "canvas" ? "AXImage" : "AXGroup"}}, area, window);
        if (tree == "focusedCovers")
            ax.setAttribute(other, "AXFrame", QRectF(100, 130, 600, 370));
    } else if (tree == "otherApplication" || tree == "otherWindow") {
        // A window in front holding a surface, over the focused text's window.
        ax.removeElement(view);
        ax.setAttribute(other, "AXFrame", QRectF(100, 130, 600, 370));
        const auto front = ax.addElement({{"AXRole", "AXWindow"}}, QRectF(90, 90, 620, 420), {},
                                         tree == "otherApplication" ? "org.example.canvas" : QString());
        pressed = ax.addElement({{"AXRole", "AXGroup"}}, area, front);
    }
    ax.setAttributeNames(pressed, noText);

    const auto d = AccessibilityBridge::elementDescription(ax, 900.0, ScreenGeometry::flipped(at, 900.0));
    QVERIFY(d.elementFound);
    const AccessibilityElement want = expected == "view" ? view : expected == "focused" ? other : pressed;
    QCOMPARE(d.element, std::optional(want));
    QCOMPARE(d.advertisesTextAttributes, expected != "pressed");
    QCOMPARE(d.exposesSelectedText, expected != "pressed");
    if (expected == "view") {
        QCOMPARE(d.role, std::optional<QString>("AXTextArea"));
        QCOMPARE(d.evidence, Evidence::nonEmpty);
    }
}

void SelectionCaptureTest::theWindowsOfAPressAreToldQuickly_data()
{
    QTest::addColumn<int>("windows"); // what the window list says: -1 it cannot tell, 0 the focus is elsewhere, 1 where pressed
    QTest::addColumn<bool>("focused"); // the focused text is taken as what was pressed on
    QTest::newRow("the window list: the focus is in the window pressed in") << 1 << true;
    QTest::newRow("the window list: the focus is in another window") << 0 << false;
    QTest::newRow("no window list: an application slow to walk up to its windows") << -1 << false;
}

// A surface without text deep inside a window, the focused text field beside it, its frame over
// the point: whether that focused text is what was pressed on is a question of windows. The
// window list answers it at once; without it, the walk up to the windows asks the application
// only for a short while, and an answer not found by then is no.
void SelectionCaptureTest::theWindowsOfAPressAreToldQuickly()
{
    QFETCH(int, windows);
    QFETCH(bool, focused);
    SelectionFixture f;
    auto& ax = f.ax();
    const QStringList noText{"AXRole", "AXFrame"};
    AccessibilityElement layer = ax.addElement({{"AXRole", "AXWindow"}}, QRectF(100, 100, 600, 400));
    for (int depth = 0; depth < 60; ++depth) {
        layer = ax.addElement({{"AXRole", "AXGroup"}}, QRectF(100, 100, 600, 400), layer);
        ax.setAttributeNames(layer, noText);
    }
    const auto pressed = ax.addElement({{"AXRole", "AXGroup"}}, QRectF(100, 130, 600, 370), layer);
    ax.setAttributeNames(pressed, noText);
    const auto field = ax.addElement({{"AXRole", "AXTextField"}, {"AXFrame", QRectF(100, 130, 600, 370)}}, {}, layer);
    ax.setText(field, "typed", {0, 5});
    ax.setFocused(field);
    ax.setReadTime(std::chrono::milliseconds(2));

    const int before = ax.calls;
    const auto found = AccessibilityBridge::textElement(ax, pressed, QPointF(150, 200),
                                                        windows < 0 ? std::nullopt : std::optional<bool>(windows == 1));
    const int asked = ax.calls - before;
    QCOMPARE(found, focused ? std::optional(field) : std::nullopt);
    // Walked to the end, the two windows are 240 reads away (half a second here). Counted, not
    // timed: a loaded machine stretches every read's pause, not how many there are.
    qInfo("%d questions", asked);
    QVERIFY2(asked < 80, qPrintable(QStringLiteral("%1 questions").arg(asked)));
}

void SelectionCaptureTest::windowUnderAPointAndItsFrame()
{
    SelectionFixture f;
    f.windows().setWindows({{9, QRectF(0, 0, 300, 40), 25, 1, "Dock"},
                            {0, QRectF(0, 0, 1440, 900), 0, 2, "Numberless"},
                            {7, QRectF(100, 100, 400, 300), 0, 3, "Editor"},
                            {1, QRectF(0, 0, 1440, 900), -2147483623, 4, "Desktop"}});
    // (150, 880) is (150, 20) from the top: inside the dock (layer 25) and the editor is not there.
    QVERIFY(!DraggedWindow::window(f.windows(), 900.0, QPointF(150, 880)));
    const auto found = DraggedWindow::window(f.windows(), 900.0, QPointF(150, 700));
    QVERIFY(found);
    QCOMPARE(found->number, 7u);
    QCOMPARE(found->frame, QRectF(100, 100, 400, 300));
    QVERIFY(!DraggedWindow::window(f.windows(), std::nullopt, QPointF(150, 700)));
    QCOMPARE(DraggedWindow::frame(f.windows(), 7), std::optional(QRectF(100, 100, 400, 300)));
    QVERIFY(!DraggedWindow::frame(f.windows(), 8));
    // What the screen shows at a point, and nothing beneath it; a window the window manager leaves
    // alone counts, though the list of windows on screen lacks it.
    const auto levelAt = [&](QPointF point) {
        const auto surfaces = DraggedWindow::surfacesAt(f.windows(), point);
        return surfaces.size() == 1 ? std::optional(surfaces.first().level) : std::nullopt;
    };
    QCOMPARE(levelAt(QPointF(150, 200)), std::optional(0));
    QCOMPARE(levelAt(QPointF(150, 20)), std::optional(25));
    QCOMPARE(levelAt(QPointF(1000, 700)), std::optional(-2147483623));
    QList<Platform::WindowInfo> windows = f.windows().windows();
    Platform::WindowInfo unmanaged{5, QRectF(900, 600, 300, 200), 0, 5, "Terminal"};
    unmanaged.managed = false;
    windows.prepend(unmanaged);
    f.windows().setWindows(windows);
    QCOMPARE(levelAt(QPointF(1000, 700)), std::optional(0));
}

QTEST_MAIN(SelectionCaptureTest)
#include "tst_SelectionCapture.moc"
