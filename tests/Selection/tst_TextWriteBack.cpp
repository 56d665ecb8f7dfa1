// Writing a result back: through Accessibility when the element allows it, else by pasting with
// the user's pasteboard put back; never into a secure field, and only into the selection captured.
#include "SelectionFixture.h"

#include "Selection/TextWriteBack.h"
#include "Platform/Simulated/SimulatedPasteboards.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace Platform;
using Mode = TextWriteBack::Mode;
using Outcome = TextWriteBack::Outcome;

Q_DECLARE_METATYPE(TextWriteBack::Mode)
Q_DECLARE_METATYPE(TextWriteBack::Outcome)

namespace {
// Where a capture in the editor, as it is now, read its selection.
SelectionTarget capturedIn(SelectionFixture& f, const SimulatedTextApplication& app)
{
    SelectionTarget target;
    target.processID = app.options().application.processID;
    target.window = app.options().windowNumber;
    target.element = app.textElement();
    if (auto range = f.ax().rangeAttribute(app.textElement(), Accessibility::selectedTextRangeAttribute))
        target.range = *range;
    return target;
}

std::optional<Outcome> writeNow(SelectionFixture& f, const QString& text, Mode mode, const SelectionTarget& target,
                                const ContextSnapshot& snapshot)
{
    TextWriteBack writer(f.services);
    writer.pasteWait = std::chrono::milliseconds(20);
    auto out = std::make_shared<std::optional<Outcome>>();
    QObject receiver;
    writer.write(text, mode, target, snapshot, &receiver, [out](Outcome o) { *out = o; });
    // It answers once its paste wait is over, however long a busy machine takes.
    (void)QTest::qWaitFor([&] { return out->has_value(); }, 10000);
    return *out;
}

ContextSnapshot snapshotOf(const QString& selected, ContextKind kind = ContextKind::editableText)
{
    ContextSnapshot s;
    s.kind = kind;
    s.selectedText = selected;
    s.isEditable = true;
    return s;
}
} // namespace

class TextWriteBackTest : public QObject {
    Q_OBJECT
private slots:
    void writesThroughAccessibility_data();
    void writesThroughAccessibility();
    void keepsTheWhiteSpaceAtTheSelectionsEdges_data();
    void keepsTheWhiteSpaceAtTheSelectionsEdges();
    void pastesWhenAccessibilityCannotWrite_data();
    void pastesWhenAccessibilityCannotWrite();
    void nothingVouchesForASelectionWithoutItsElement();
    void writesOnlyIntoAFieldThatSaysItIsNotSecure_data();
    void writesOnlyIntoAFieldThatSaysItIsNotSecure();
    void refusingPasteboardSendsNoKeystroke();
    void unrestoredPasteboardIsReported();
    void restoresOnlyOnceTheApplicationReadThePaste_data();
    void restoresOnlyOnceTheApplicationReadThePaste();
    void aPasteGoesOnlyWithTheUsersPasteboardSaved_data();
    void aPasteGoesOnlyWithTheUsersPasteboardSaved();
    void aWriteIsJudgedByTheApplicationsAnswer_data();
    void aWriteIsJudgedByTheApplicationsAnswer();
    void theTargetIsAskedAboutWithoutWaiting_data();
    void theTargetIsAskedAboutWithoutWaiting();
    void noPasteKeystrokeIntoATerminal_data();
    void noPasteKeystrokeIntoATerminal();
};

void TextWriteBackTest::writesThroughAccessibility_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("result");
    QTest::newRow("replace") << Mode::replace << "abc" << "say xyz!";
    QTest::newRow("append") << Mode::append << "abc" << "say abc\nxyz!";
    // Nothing selected, the caret after "say ": the line feed and the text go there.
    QTest::newRow("append without selected text") << Mode::append << "" << "say \nxyzabc!";
}

void TextWriteBackTest::writesThroughAccessibility()
{
    QFETCH(Mode, mode);
    QFETCH(QString, selected);
    QFETCH(QString, result);
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    if (selected.isEmpty())
        app->setText("say abc!", {4, 0});
    f.board().writeItems(f.userClipboard());
    const qint64 count = f.board().changeCount();
    ContextSnapshot s = snapshotOf(selected);
    if (selected.isEmpty())
        s.selectedText.reset();
    const auto out = writeNow(f, "xyz", mode, capturedIn(f, *app), s);
    QCOMPARE(out, std::optional(Outcome::written));
    QCOMPARE(app->text(), result);
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(f.board().changeCount(), count); // the pasteboard is not touched
}

void TextWriteBackTest::keepsTheWhiteSpaceAtTheSelectionsEdges_data()
{
    QTest::addColumn<bool>("paste"); // the application takes no Accessibility write
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("result"); // trimmed, as replies and script outputs are
    QTest::addColumn<QString>("expected");
    const QString words = "Some words to select in the centre window";
    const QString centre = " select in the centre ";
    const QString upper = "SELECT IN THE CENTRE";
    QTest::newRow("spaces at both ends, replace") << false << Mode::replace << words << centre << upper
                                                  << "Some words to SELECT IN THE CENTRE window";
    QTest::newRow("spaces at both ends, replace by paste") << true << Mode::replace << words << centre << upper
                                                           << "Some words to SELECT IN THE CENTRE window";
    QTest::newRow("spaces at both ends, append") << false << Mode::append << words << centre << upper
                                                 << "Some words to select in the centre\nSELECT IN THE CENTRE window";
    const QString lines = "first line\nsecond line\n";
    QTest::newRow("a line with its line feed, replace") << true << Mode::replace << lines << "first line\n"
                                                        << "FIRST LINE" << "FIRST LINE\nsecond line\n";
    QTest::newRow("a line with its line feed, append") << false << Mode::append << lines << "first line\n"
                                                       << "FIRST LINE" << "first line\nFIRST LINE\nsecond line\n";
    QTest::newRow("line feed and tab before") << false << Mode::replace << "a\n\tindented word" << "\n\tindented"
                                              << "X" << "a\n\tX word";
    // White space alone is the selection's start: it is not put back twice.
    QTest::newRow("white space only") << false << Mode::replace << "a \t b" << " \t " << "-" << "a \t -b";
}

void TextWriteBackTest::keepsTheWhiteSpaceAtTheSelectionsEdges()
{
    QFETCH(bool, paste);
    QFETCH(Mode, mode);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(QString, result);
    QFETCH(QString, expected);
    SelectionFixture f;
    auto app = f.editor(text, selected);
    if (paste)
        f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    f.board().writeItems(f.userClipboard());
    QCOMPARE(writeNow(f, result, mode, capturedIn(f, *app), snapshotOf(selected)), std::optional(Outcome::written));
    QCOMPARE(app->text(), expected);
    QCOMPARE(f.keys().posted.size(), paste ? 1 : 0);
    QCOMPARE(f.board().items(), f.userClipboard());
}

void TextWriteBackTest::pastesWhenAccessibilityCannotWrite_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("not settable") << "readOnly";
    QTest::newRow("settable query fails") << "queryFails";
    QTest::newRow("write fails") << "writeFails";
}

void TextWriteBackTest::pastesWhenAccessibilityCannotWrite()
{
    QFETCH(QString, setup);
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    SelectionTarget target = capturedIn(f, *app);
    const QString selected = Accessibility::selectedTextAttribute;
    if (setup == "readOnly")
        f.ax().setSettable(app->textElement(), selected, false);
    else if (setup == "queryFails")
        f.ax().failSettableQuery(app->textElement(), selected, Accessibility::Failure::timedOut);
    else
        f.ax().failWrite(app->textElement(), selected, Accessibility::Failure::cannotComplete);
    f.board().writeItems(f.userClipboard());
    const auto out = writeNow(f, "xyz", Mode::replace, target, snapshotOf("abc"));
    QCOMPARE(out, std::optional(Outcome::written));
    QCOMPARE(f.keys().posted, (QList<SimulatedKeystrokes::Posted>{{Keystrokes::Key::v, {ModifierFlags::command}}}));
    QCOMPARE(app->text(), QString("say xyz!")); // the application pasted
    QCOMPARE(f.board().items(), f.userClipboard());
    QVERIFY(f.ax().writes.isEmpty());
}

// A selection read from the selection buffer has no element: nothing tells that a write would
// land in it, however untouched the buffer is. Nothing is written, no key is posted.
void TextWriteBackTest::nothingVouchesForASelectionWithoutItsElement()
{
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    auto& boards = static_cast<SimulatedPasteboards&>(*f.services.pasteboards);
    boards.setHasSelectionBuffer(true);
    boards.selectInBuffer(QStringLiteral("abc"));
    boards.selectionBufferHolder = app->options().windowNumber;
    SelectionTarget target = capturedIn(f, *app);
    target.element.reset();
    target.range.reset();
    target.selectionBuffer = boards.selectionBufferChangeCount();
    f.board().writeItems(f.userClipboard());
    QCOMPARE(writeNow(f, "xyz", Mode::replace, target, snapshotOf("abc")), std::optional(Outcome::targetChanged));
    QVERIFY(f.keys().posted.isEmpty());
    QVERIFY(f.ax().writes.isEmpty());
    QCOMPARE(app->text(), QString("say abc!"));
    QCOMPARE(f.board().items(), f.userClipboard());
}

void TextWriteBackTest::writesOnlyIntoAFieldThatSaysItIsNotSecure_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("subrole");
    QTest::addColumn<QString>("failing"); // the attribute whose read fails, if any
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("snapshot"); // "plain", "secureText" (no element kept) or "flagged"
    QTest::addColumn<Outcome>("outcome");
    const int none = -1;
    const int timedOut = int(Accessibility::Failure::timedOut);
    const int cannotComplete = int(Accessibility::Failure::cannotComplete);
    QTest::newRow("a text field") << "AXTextField" << "" << "" << none << "plain" << Outcome::written;
    QTest::newRow("a secure subrole") << "AXTextField" << "AXSecureTextField" << "" << none << "plain" << Outcome::refused;
    QTest::newRow("a secure role") << "AXSecureTextField" << "" << "" << none << "plain" << Outcome::refused;
    QTest::newRow("a secure snapshot, no element") << "AXTextField" << "" << "" << none << "secureText" << Outcome::refused;
    QTest::newRow("a snapshot flagged secure") << "AXTextField" << "" << "" << none << "flagged" << Outcome::refused;
    QTest::newRow("role too slow") << "AXTextField" << "" << "AXRole" << timedOut << "plain" << Outcome::unanswered;
    QTest::newRow("subrole too slow") << "AXTextField" << "" << "AXSubrole" << timedOut << "plain" << Outcome::unanswered;
    QTest::newRow("role failing") << "AXTextField" << "" << "AXRole" << cannotComplete << "plain" << Outcome::unanswered;
}

// A field that is secure, or does not say that it is not, is not written: neither through
// Accessibility nor by a paste, and the user's pasteboard is left alone.
void TextWriteBackTest::writesOnlyIntoAFieldThatSaysItIsNotSecure()
{
    QFETCH(QString, role);
    QFETCH(QString, subrole);
    QFETCH(QString, failing);
    QFETCH(int, failure);
    QFETCH(QString, snapshot);
    QFETCH(Outcome, outcome);
    SelectionFixture f;
    auto app = f.editor("say pw!", "pw", {.role = role, .subrole = subrole});
    f.board().setString("mine");
    const qint64 count = f.board().changeCount();
    SelectionTarget target = capturedIn(f, *app);
    if (!failing.isEmpty())
        f.ax().failRead(app->textElement(), failing, Accessibility::Failure(failure));
    ContextSnapshot s = snapshotOf("pw");
    if (snapshot == u"secureText") {
        s = snapshotOf("pw", ContextKind::secureText);
        target.element.reset();
    } else if (snapshot == u"flagged") {
        s.isSecure = true;
    }
    QCOMPARE(writeNow(f, "x", Mode::replace, target, s), std::optional(outcome));
    QCOMPARE(app->text(), outcome == Outcome::written ? QStringLiteral("say x!") : QStringLiteral("say pw!"));
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(f.board().changeCount(), count);
}

void TextWriteBackTest::refusingPasteboardSendsNoKeystroke()
{
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    f.board().setString("mine");
    f.board().setRefusesWrites(true);
    f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    QCOMPARE(writeNow(f, "xyz", Mode::replace, capturedIn(f, *app), snapshotOf("abc")), std::optional(Outcome::pasteboardRefused));
    QVERIFY(f.keys().posted.isEmpty());
    QCOMPARE(f.board().string().value_or(""), QString("mine"));
    QCOMPARE(app->text(), QString("say abc!"));
}

void TextWriteBackTest::unrestoredPasteboardIsReported()
{
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    f.board().setString("mine");
    // The pasteboard takes our text, then refuses everything once the paste is sent.
    f.keys().addReaction([&](const SimulatedKeystrokes::Posted&) { f.board().setRefusesWrites(true); });
    f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    QCOMPARE(writeNow(f, "xyz", Mode::replace, capturedIn(f, *app), snapshotOf("abc")),
             std::optional(Outcome::pasteboardNotRestored));
    QCOMPARE(f.keys().posted.size(), 1);
}


void TextWriteBackTest::restoresOnlyOnceTheApplicationReadThePaste_data()
{
    QTest::addColumn<int>("readAfterMs"); // -1: the application never reads
    QTest::addColumn<bool>("reports");    // the pasteboard tells when it is read
    QTest::addColumn<bool>("manager");    // a clipboard manager copies the text as the paste is sent
    // The application reads the pasteboard as the key comes, for a change of owner it takes in
    // only then: a read after the key that is no paste.
    QTest::addColumn<bool>("lateRead");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<Outcome>("outcome");
    // Later than the plain wait: without the report the application would paste the user's own.
    QTest::newRow("reads late") << 150 << true << false << false << "say xyz!" << Outcome::written;
    QTest::newRow("reads at once") << 0 << true << false << false << "say xyz!" << Outcome::written;
    // Put back, it would paste the user's own whenever it reads: the text stays for the user.
    QTest::newRow("never reads") << -1 << true << false << false << "say abc!" << Outcome::unconfirmed;
    QTest::newRow("a pasteboard that cannot tell") << 0 << false << false << false << "say xyz!" << Outcome::unconfirmed;
    // Another program's read is no paste.
    QTest::newRow("a clipboard manager reads at once, the application late")
        << 150 << true << true << false << "say xyz!" << Outcome::written;
    QTest::newRow("only a clipboard manager reads") << -1 << true << true << false << "say abc!" << Outcome::unconfirmed;
    // Only the field tells the paste from the read for the change.
    QTest::newRow("a read for the change after the key, the paste later")
        << 150 << true << false << true << "say xyz!" << Outcome::written;
    QTest::newRow("a read for the change after the key, no paste") << -1 << true << false << true << "say abc!"
                                                                   << Outcome::unconfirmed;
}

void TextWriteBackTest::restoresOnlyOnceTheApplicationReadThePaste()
{
    QFETCH(int, readAfterMs);
    QFETCH(bool, reports);
    QFETCH(bool, manager);
    QFETCH(bool, lateRead);
    QFETCH(QString, pasted);
    QFETCH(Outcome, outcome);
    SelectionFixture f;
    f.board().setReportsFetches(reports);
    if (manager)
        f.keys().addReaction([&](const SimulatedKeystrokes::Posted&) { f.board().fetch(); });
    auto app = f.editor("say abc!", "abc");
    if (lateRead)
        f.keys().addReaction([&](const SimulatedKeystrokes::Posted&) { f.board().fetch(app->options().windowNumber); });
    if (readAfterMs < 0)
        app->setAnswersPaste(false);
    else
        app->setPasteDelay(std::chrono::milliseconds(readAfterMs));
    f.board().writeItems(f.userClipboard());
    f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    TextWriteBack writer(f.services);
    writer.pasteWait = std::chrono::milliseconds(20);
    writer.fetchTimeout = std::chrono::milliseconds(readAfterMs < 0 ? 100 : 3000);
    writer.showTimeout = std::chrono::milliseconds(readAfterMs < 0 ? 100 : 3000);
    std::optional<Outcome> out;
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    writer.write("xyz", Mode::replace, capturedIn(f, *app), snapshotOf("abc"), &receiver, [&](Outcome o) { out = o; });
    QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), 5000);
    QCOMPARE(*out, outcome);
    QTRY_COMPARE(app->text(), pasted);
    QCOMPARE(f.keys().posted.size(), 1);
    if (outcome == Outcome::written) {
        QCOMPARE(f.board().items(), f.userClipboard());
        QVERIFY(clock.elapsed() < 3000); // the read, not the time-out, put it back
    } else {
        // Never the user's own: whenever the application reads, it gets the text.
        QCOMPARE(f.board().string(), std::optional<QString>("xyz"));
    }
}

void TextWriteBackTest::aPasteGoesOnlyWithTheUsersPasteboardSaved_data()
{
    QTest::addColumn<QString>("during"); // "saving" the user's pasteboard, or "handing over" the change to the program
    QTest::addColumn<QString>("change"); // what happens then
    QTest::addColumn<int>("outcome");    // -1: none given
    const int none = -1;
    QTest::newRow("saved") << "saving" << "" << int(Outcome::written);
    // Its holder does not answer: replaced, it would be lost.
    QTest::newRow("a pasteboard that cannot be saved") << "saving" << "unreadable" << int(Outcome::pasteboardUnsaved);
    // The loop turns while it is saved: the target is judged again before the pasteboard is touched.
    QTest::newRow("the selection moved while saving") << "saving" << "moved" << int(Outcome::targetChanged);
    QTest::newRow("its window left the front while saving") << "saving" << "notActive" << int(Outcome::notInFront);
    QTest::newRow("the receiver went while saving") << "saving" << "receiverGone" << none;
    // The text is on the pasteboard: any ending without a paste puts the user's back.
    QTest::newRow("the program did not take in the change") << "handing over" << "unanswered" << int(Outcome::unanswered);
    QTest::newRow("the selection moved as it took in the change") << "handing over" << "moved" << int(Outcome::targetChanged);
    QTest::newRow("the receiver went as it took in the change") << "handing over" << "receiverGone" << none;
}

// A paste replaces the user's pasteboard only once it is saved whole, and is sent only once the
// target's program has taken in that change and the target is still as captured; whatever ends it
// earlier leaves the user's pasteboard theirs and sends no key.
void TextWriteBackTest::aPasteGoesOnlyWithTheUsersPasteboardSaved()
{
    QFETCH(QString, during);
    QFETCH(QString, change);
    QFETCH(int, outcome);
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    f.board().writeItems(f.userClipboard());
    const qint64 count = f.board().changeCount();
    auto receiver = std::make_unique<QObject>();
    bool happened = false;
    const auto happen = [&] {
        happened = true;
        if (change == u"unreadable")
            f.board().setUnreadable(true);
        else if (change == u"moved")
            app->setText("say abc!", {0, 3});
        else if (change == u"notActive")
            f.windows().setActiveWindow(std::nullopt);
        else if (change == u"receiverGone")
            receiver.reset();
        else if (change == u"unanswered")
            f.board().changesSeen = false;
    };
    if (during == u"saving")
        f.board().whileRead = happen;
    else
        f.board().whileChangesSeen = happen;
    TextWriteBack writer(f.services);
    writer.fetchTimeout = std::chrono::milliseconds(3000);
    std::optional<Outcome> out;
    writer.write("xyz", Mode::replace, capturedIn(f, *app), snapshotOf("abc"), receiver.get(), [&](Outcome o) { out = o; });
    if (outcome < 0) {
        // Nothing follows in another turn: once it happened, it is over.
        QTRY_VERIFY_WITH_TIMEOUT(happened, 10000);
        QCoreApplication::processEvents();
        QVERIFY(!out);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), 10000);
        QCOMPARE(*out, Outcome(outcome));
    }
    const bool written = outcome == int(Outcome::written);
    QCOMPARE(app->text(), written ? QStringLiteral("say xyz!") : QStringLiteral("say abc!"));
    QCOMPARE(f.keys().posted.size(), written ? 1 : 0);
    QCOMPARE(f.board().items(), f.userClipboard());
    if (during == u"saving" && !written)
        QCOMPARE(f.board().changeCount(), count); // not touched at all
}

void TextWriteBackTest::aWriteIsJudgedByTheApplicationsAnswer_data()
{
    QTest::addColumn<int>("answerAfterMs"); // the application applies the write and answers this late
    QTest::addColumn<int>("failure");       // what it answers; -1: that it made it
    QTest::addColumn<QString>("change");    // what else happens while it applies it
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("text");      // the field's text then
    QTest::addColumn<int>("pastes");
    const int made = -1;
    const int unconfirmed = int(Accessibility::Failure::unconfirmed);
    const int refused = int(Accessibility::Failure::cannotComplete);
    // A change handler that takes its time: waited for, nothing else sent meanwhile.
    QTest::newRow("answered after a slow change handler") << 400 << made << "" << Outcome::written << "say xyz!" << 0;
    // Neither answered nor shown: it may still land; a paste would land beside it.
    QTest::newRow("not confirmed") << 0 << unconfirmed << "" << Outcome::unconfirmed << "say abc!" << 0;
    QTest::newRow("not confirmed, slowly") << 300 << unconfirmed << "" << Outcome::unconfirmed << "say abc!" << 0;
    // The application's no: nothing was written, one paste is the write.
    QTest::newRow("refused") << 100 << refused << "" << Outcome::written << "say xyz!" << 1;
    // The loop turned while it answered: the paste looks at the target again.
    QTest::newRow("refused, its window left the front meanwhile")
        << 100 << refused << "notActive" << Outcome::notInFront << "say abc!" << 0;
    QTest::newRow("refused, the selection changed meanwhile")
        << 100 << refused << "moved" << Outcome::targetChanged << "say abc!" << 0;
}

// A write through Accessibility is sent once and judged by what the application says of it:
// waited for however slowly it comes, never followed by a paste unless the application refused it.
void TextWriteBackTest::aWriteIsJudgedByTheApplicationsAnswer()
{
    QFETCH(int, answerAfterMs);
    QFETCH(int, failure);
    QFETCH(QString, change);
    QFETCH(Outcome, outcome);
    QFETCH(QString, text);
    QFETCH(int, pastes);
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    f.board().writeItems(f.userClipboard());
    const qint64 count = f.board().changeCount();
    const SelectionTarget target = capturedIn(f, *app);
    f.ax().setWriteTime(std::chrono::milliseconds(answerAfterMs));
    if (failure >= 0)
        f.ax().failWrite(app->textElement(), Accessibility::selectedTextAttribute, Accessibility::Failure(failure));
    TextWriteBack writer(f.services);
    writer.fetchTimeout = std::chrono::milliseconds(3000);
    std::optional<Outcome> out;
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    writer.write("xyz", Mode::replace, target, snapshotOf("abc"), &receiver, [&](Outcome o) { out = o; });
    // Nothing is decided before the application answers.
    QVERIFY(!out);
    // The target found as captured, the write sent: what follows happens while it is applied.
    QTRY_COMPARE_WITH_TIMEOUT(f.ax().writesSent, 1, 10000);
    if (change == u"notActive")
        f.windows().setActiveWindow(std::nullopt);
    else if (change == u"moved")
        app->setText("say abc!", {0, 3});
    QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), 10000);
    QVERIFY(clock.elapsed() >= answerAfterMs);
    QCOMPARE(*out, outcome);
    QTRY_COMPARE(app->text(), text);
    QCOMPARE(f.keys().posted.size(), pastes);
    if (pastes)
        QCOMPARE(f.board().items(), f.userClipboard());
    else
        QCOMPARE(f.board().changeCount(), count); // the pasteboard untouched: the caller leaves the text there
}

void TextWriteBackTest::theTargetIsAskedAboutWithoutWaiting_data()
{
    QTest::addColumn<bool>("paste");     // the field takes no Accessibility write
    QTest::addColumn<QString>("change"); // what happens while the application has not answered yet
    QTest::addColumn<int>("outcome");    // -1: none given
    QTest::addColumn<QString>("text");   // the field's text then
    const int none = -1;
    QTest::newRow("answered late") << false << "" << int(Outcome::written) << "say xyz!";
    QTest::newRow("answered late, pasted") << true << "" << int(Outcome::written) << "say xyz!";
    // Our own state is judged once the answer came, in the same turn as the write.
    QTest::newRow("its window left the front meanwhile") << false << "notActive" << int(Outcome::notInFront) << "say abc!";
    QTest::newRow("its window left the front meanwhile, pasted") << true << "notActive" << int(Outcome::notInFront) << "say abc!";
    QTest::newRow("its window went meanwhile") << false << "windowGone" << int(Outcome::targetChanged) << "say abc!";
    // What the application answers is what it holds as it answers.
    QTest::newRow("the selection moved meanwhile") << false << "moved" << int(Outcome::targetChanged) << "say abc!";
    QTest::newRow("the selection moved meanwhile, pasted") << true << "moved" << int(Outcome::targetChanged) << "say abc!";
    QTest::newRow("it became a secure field meanwhile") << false << "secure" << int(Outcome::refused) << "say abc!";
    QTest::newRow("it did not say whether it is secure") << false << "silent" << int(Outcome::unanswered) << "say abc!";
    // Nobody to tell: nothing written.
    QTest::newRow("the receiver went meanwhile") << false << "receiverGone" << none << "say abc!";
}

// What decides a write (a secure field? the selection as captured? settable?) is asked of the
// application without waiting for it: the write's caller goes on at once, and nothing is decided
// or written before the application answers; then our own state is judged with the answer.
void TextWriteBackTest::theTargetIsAskedAboutWithoutWaiting()
{
    QFETCH(bool, paste);
    QFETCH(QString, change);
    QFETCH(int, outcome);
    QFETCH(QString, text);
    SelectionFixture f;
    auto app = f.editor("say abc!", "abc");
    if (paste)
        f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    f.board().writeItems(f.userClipboard());
    const SelectionTarget target = capturedIn(f, *app);
    constexpr int answerMs = 300;
    f.ax().setCheckTime(std::chrono::milliseconds(answerMs));
    TextWriteBack writer(f.services);
    writer.fetchTimeout = std::chrono::milliseconds(3000);
    std::optional<Outcome> out;
    auto receiver = std::make_unique<QObject>();
    QElapsedTimer clock;
    clock.start();
    writer.write("xyz", Mode::replace, target, snapshotOf("abc"), receiver.get(), [&](Outcome o) { out = o; });
    // Asked, not yet answered: nothing decided.
    QVERIFY(!out);
    QCOMPARE(f.ax().writeChecks, 1);
    QCOMPARE(f.ax().writeCheckAnswers, 0);
    if (change == u"notActive")
        f.windows().setActiveWindow(std::nullopt);
    else if (change == u"windowGone")
        f.windows().setWindows({});
    else if (change == u"moved")
        app->setText("say abc!", {0, 3});
    else if (change == u"secure")
        f.ax().setAttribute(app->textElement(), Accessibility::subroleAttribute, QString(Accessibility::secureTextFieldSubrole));
    else if (change == u"silent")
        f.ax().failRead(app->textElement(), Accessibility::roleAttribute, Accessibility::Failure::timedOut);
    else if (change == u"receiverGone")
        receiver.reset();
    if (outcome < 0) {
        QTRY_COMPARE_WITH_TIMEOUT(f.ax().writeCheckAnswers, 1, 10000);
        QCoreApplication::processEvents();
        QVERIFY(!out);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), 10000);
        QVERIFY(clock.elapsed() >= answerMs);
        QCOMPARE(*out, Outcome(outcome));
    }
    QTRY_COMPARE(app->text(), text);
    const bool written = outcome == int(Outcome::written);
    QCOMPARE(f.ax().writes.size(), written && !paste ? 1 : 0);
    QCOMPARE(f.keys().posted.size(), written && paste ? 1 : 0);
    QCOMPARE(f.board().items(), f.userClipboard());
}

void TextWriteBackTest::noPasteKeystrokeIntoATerminal_data()
{
    QTest::addColumn<QString>("categories");
    QTest::addColumn<bool>("pastes");
    QTest::newRow("terminal emulator") << "System;TerminalEmulator;" << false;
    QTest::newRow("text editor") << "Utility;TextEditor;" << true;
}

void TextWriteBackTest::noPasteKeystrokeIntoATerminal()
{
    QFETCH(QString, categories);
    QFETCH(bool, pastes);
    SelectionFixture f;
    const QString entry = f.root.path() + "/org.example.console.desktop";
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Console\nExec=console\nCategories=" + categories.toUtf8() + "\n");
    file.close();
    SimulatedTextApplication::Options options;
    options.application = {"org.example.console", "Console", QUrl::fromLocalFile(entry), 77};
    auto app = f.editor("say abc!", "abc", options);
    f.board().writeItems(f.userClipboard());
    f.ax().setSettable(app->textElement(), Accessibility::selectedTextAttribute, false);
    const qint64 count = f.board().changeCount();
    const auto out = writeNow(f, "xyz", Mode::replace, capturedIn(f, *app), snapshotOf("abc"));
    QCOMPARE(f.keys().posted.size(), pastes ? 1 : 0);
    QCOMPARE(app->text(), QString(pastes ? "say xyz!" : "say abc!"));
    QCOMPARE(f.board().items(), f.userClipboard());
    if (pastes) {
        QCOMPARE(out, std::optional(Outcome::written));
    } else {
        // The caller leaves the text on the pasteboard and tells the user.
        QCOMPARE(out, std::optional(Outcome::pasteboardNotRestored));
        QCOMPARE(f.board().changeCount(), count);
    }
}

QTEST_MAIN(TextWriteBackTest)
#include "tst_TextWriteBack.moc"
