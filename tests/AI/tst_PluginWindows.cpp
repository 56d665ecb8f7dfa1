/*
 * Drives the plug-in windows through their named child widgets: the paste view and import window,
 * the composer, the inspector, the settings list of actions and the export chooser. Each test
 * checks what these windows show and what ends up in the AIViewModel's custom actions. init makes
 * a fresh AIFixture model and LoopbackHttpServer before every test, so a composer test can script
 * the provider's streamed reply and then read the request the server received. Helpers in the
 * anonymous namespace build plug-in texts, wrap text as a pasteboard item and read the tooltip a
 * widget shows at a point. initTestCase fixes English as the language and applies the label
 * setting the application uses.
 */
#include "AI/AIActionComposerView.h"
#include "AI/AIActionRow.h"
#include "AI/AIActionSettingsView.h"
#include "AI/ActionInspectorView.h"
#include "AI/PluginPasteView.h"
#include "AI/PluginProblem.h"
#include "AIFixture.h"
#include "TurnTime.h"
#include "AIProviders/AIActionAuthor.h"
#include "AIProviders/ImageFormatAvailability.h"
#include "AIProviders/PluginBridge.h"
#include "Platform/Simulated/SimulatedPasteboards.h"
#include "SecurityCore/ModuleStrings.h"
#include "ViewStyle/SymbolIcons.h"
#include "ViewStyle/ViewStyle.h"

#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolTip>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>


using Response = LoopbackHttpServer::Response;
using AIFixture::titles;
// Lets a scripted server response be a QTest data column, as composerShowsWhatWentWrong_data uses
// it.
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {

// A valid plug-in of two actions: "Shout" on text runs a script whose output replaces the
// selection, and "Shrink" on files resizes images to 800 pixels. Many tests reuse it and expect
// these two titles.
const QString twoActions = QStringLiteral("name: Kit\n"
                                          "actions:\n"
                                          "  - title: Shout\n"
                                          "    on: text\n"
                                          "    run: javascript\n"
                                          "    output: replace\n"
                                          "    script: |-\n"
                                          "      output = input.toUpperCase()\n"
                                          "  - title: Shrink\n"
                                          "    on: files\n"
                                          "    run: resizeImage\n"
                                          "    maxPixels: 800\n");

// Finds a descendant by its objectName. Qt's findChild gives null when there is none, so a test
// that dereferences the result relies on the name being present.
template <typename T>
T* child(QWidget& w, const char* name)
{
    return w.findChild<T*>(QString::fromLatin1(name));
}

// A title a plug-in may carry that looks like markup: bold, coloured, a local picture, a mnemonic.
const QString markupTitle = QStringLiteral("<b>Bold</b> <font color=red>red</font> <img src='/tmp/pic.png' width=40> & more");

// The title is put inside double quotes, with each inner quote escaped as \", so markup characters
// and quotes stay part of one string value in the plug-in text.
QString pluginTitled(const QString& title)
{
    return QStringLiteral("name: Marked\nactions:\n  - title: \"") + QString(title).replace(u'"', QStringLiteral("\\\""))
        + QStringLiteral("\"\n    on: text\n    run: javascript\n    script: x\n");
}

// Whether the label draws its text as written: plain, or text Qt would not take for markup.
bool showsAsWritten(const QLabel* label)
{
    // An AutoText label counts as written only if Qt::mightBeRichText says no. markupTitle starts
    // with <b>, so an AutoText label holding it fails this check.
    return label->textFormat() == Qt::PlainText
        || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// A title of 300 characters, as a plug-in may carry one.
QString longTitle()
{
    // The sentence is repeated until the title reaches at least 300 characters, then cut to
    // exactly 300. That is over the 100 characters above which the paste list is expected to show
    // a tooltip.
    QString title = QStringLiteral("Rewrite the selected paragraph as a formal letter to the county planning office, ");
    while (title.size() < 300)
        title += QStringLiteral("keep every figure, date and name exactly as written, ");
    return title.left(300);
}

// A plug-in of these actions: on text (a script) unless the title ends in "files".
QString pluginOf(const QStringList& titles)
{
    QString plugin = QStringLiteral("name: Many\nactions:\n");
    for (const QString& title : titles) {
        plugin += QStringLiteral("  - title: \"") + QString(title).replace(u'"', QStringLiteral("\\\"")) + QStringLiteral("\"\n");
        // The title's ending picks the action: a title ending in "files" gives a files action that
        // resizes images, and any other title gives a text action with a script.
        plugin += title.endsWith(u"files") ? QStringLiteral("    on: files\n    run: resizeImage\n    maxPixels: 800\n")
                                           : QStringLiteral("    on: text\n    run: javascript\n    script: x\n");
    }
    return plugin;
}

// The tooltip a widget shows when the pointer rests at `at`, as written; empty for none.
QString tipAt(QWidget* widget, QPoint at)
{
    // A tip fades out a moment after it is hidden: gone before the next is asked for.
    QToolTip::hideText();
    // If the previous tip is still visible after the wait, a marker text is returned, so the
    // caller's comparison fails on that marker and not on an older tip.
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
        return QStringLiteral("(the last tooltip stays)");
    // A tooltip help event at the local point, with its global position, sent synchronously, so
    // the tip is already visible or not once sendEvent returns.
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    // The tip is read and then hidden, so the next call starts with no tip on screen.
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

Platform::PasteboardItem textItem(const QString& text)
{
    Platform::PasteboardItem item;
    // The text is stored as UTF-8 bytes under the pasteboard's string type, the form the paste
    // view reads.
    item.setData(QString::fromLatin1(Platform::Pasteboard::typeString), text.toUtf8());
    return item;
}

} // namespace

// The plug-in windows driven through their controls: paste and import, the composer, the
// inspector and the export chooser.
class PluginWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void pasteTakesOnlyAValidPluginFromTheClipboard_data();
    void pasteTakesOnlyAValidPluginFromTheClipboard();
    void pasteValidatesEveryEdit();
    void pasteAddsFreshActionsEachTime();
    void pasteNamesEveryActionItAdds_data();
    void pasteNamesEveryActionItAdds();
    void importWindowShowsOnePluginAtATime();

    void composerStreamsAReplyIntoAValidatedDraft();
    void composerShowsWhatWentWrong_data();
    void composerShowsWhatWentWrong();
    void composerShowsTheProvidersWords();
    void composerTakesABurstAtTheCostOfEachPiece();
    void composerStreamsALongParagraphAtTheCostOfEachPiece();
    void composerTemplateSavesAsWrittenByHand();
    void composerGenerateNeedsMoreThanBlanks();

    void inspectorSavesInPlace();
    void inspectorSaveWithoutEditWritesNothing();
    void inspectorRefusesBrokenText();
    void inspectorEditsOneActionOnly_data();
    void inspectorEditsOneActionOnly();
    void aTitleIsShownAsWritten_data();
    void aTitleIsShownAsWritten();
    void exportChoosesInListOrderUnderAName();
    void exportShortensALongTitleToItsRow();
    void exportOfAnInvalidPluginIsRefused();

private:
    // Replaced in init before every test, so the actions one test adds do not reach the next.
    AIFixture::Model m_fixture;
    // The provider endpoint the composer tests talk to; each test scripts its reply with respond()
    // and reads what was sent with lastRequest() and requests().
    std::unique_ptr<LoopbackHttpServer> m_server;
};

void PluginWindowsTest::initTestCase()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    // English first, so every expected window text is the English one.
    defaults->setStringList("AppleLanguages", {"en"});
    ModuleStrings::setUserDefaults(defaults);
    // As the application does at its start.
    ViewStyle::showLabelsAsWritten(QCoreApplication::instance());
}

void PluginWindowsTest::init()
{
    // A fresh model and server for every test.
    m_fixture = AIFixture::Model{};
    m_server = std::make_unique<LoopbackHttpServer>();
}

// The clipboard is read from the program holding it, which answers later or not at all: the
// window is there before the answer, and takes only a valid plug-in, and only into an empty editor.
void PluginWindowsTest::pasteTakesOnlyAValidPluginFromTheClipboard_data()
{
    QTest::addColumn<QString>("copied");
    QTest::addColumn<bool>("unreadable");  // its holder did not answer in time
    QTest::addColumn<QString>("written");  // by the user before the answer came
    QTest::addColumn<QString>("expected");
    // A valid plug-in on the clipboard is taken into the empty editor, while plain words or an
    // unanswered read leave the editor empty.
    QTest::newRow("a plug-in") << twoActions << false << QString() << twoActions;
    QTest::newRow("other words") << QStringLiteral("just some words") << false << QString() << QString();
    QTest::newRow("a holder that does not answer") << twoActions << true << QString() << QString();
    // Here the whileRead callback types into the editor while the read is pending, so the
    // clipboard text must not replace what the user wrote.
    QTest::newRow("the user wrote first") << twoActions << false << QStringLiteral("name: Mine")
                                          << QStringLiteral("name: Mine");
}

void PluginWindowsTest::pasteTakesOnlyAValidPluginFromTheClipboard()
{
    QFETCH(QString, copied);
    QFETCH(bool, unreadable);
    QFETCH(QString, written);
    QFETCH(QString, expected);
    AIViewModel& ai = m_fixture.make();
    Platform::SimulatedPasteboards pasteboards;
    // The cast reaches the simulated pasteboard's controls: the stored items, unreadability and
    // the whileRead hook.
    auto general = std::dynamic_pointer_cast<Platform::SimulatedPasteboard>(pasteboards.general());
    QVERIFY(general);
    general->writeItems({textItem(copied)});
    general->setUnreadable(unreadable);
    bool answered = false;
    PluginPasteView* opened = nullptr;
    // whileRead runs when the view reads the pasteboard. It uses `opened`, which is only set after
    // the view is built, so the read must not happen during construction, as the check below
    // shows.
    general->whileRead = [&] {
        answered = true;
        if (!written.isEmpty())
            child<QPlainTextEdit>(*opened, "source")->setPlainText(written);
    };
    PluginPasteView view(ai, {.pasteboard = general});
    opened = &view;
    // Nothing is waited for while the window is made.
    QVERIFY(!answered);
    QCOMPARE(view.source(), QString());
    // Spins the event loop until the pasteboard has been read.
    QTRY_VERIFY(answered);
    // One more turn lets the view act on the answer before the editor is checked.
    QCoreApplication::processEvents();
    QCOMPARE(view.source(), expected);
    // Without a plug-in taken, the status label stays hidden, unless the user's own text gave it
    // something to show.
    if (expected != twoActions) {
        QVERIFY(!child<QLabel>(view, "status")->isVisibleTo(&view) || !written.isEmpty());
        return;
    }
    QCOMPARE(child<QLabel>(view, "status")->text(), QStringLiteral("These 2 actions will be added:"));
    auto* listed = child<QListWidget>(view, "actions");
    QVERIFY(listed);
    QCOMPARE(listed->count(), 2);
    QCOMPARE(listed->item(0)->text(), QStringLiteral("Shout"));
    // noteRole holds the scope note drawn after the title, with a leading dash.
    QCOMPARE(listed->item(0)->data(ViewStyle::ElidedRows::noteRole).toString(), QStringLiteral("— Text"));
    QCOMPARE(listed->item(1)->text(), QStringLiteral("Shrink"));
    QCOMPARE(listed->item(1)->data(ViewStyle::ElidedRows::noteRole).toString(), QStringLiteral("— Files"));
    // The list of a valid plug-in stands beside its check mark.
    auto* mark = child<QLabel>(view, "statusIcon");
    QVERIFY(mark->isVisibleTo(&view));
    QVERIFY(!mark->pixmap().isNull());
    QVERIFY(child<QPushButton>(view, "add")->isEnabled());
}

void PluginWindowsTest::pasteValidatesEveryEdit()
{
    AIViewModel& ai = m_fixture.make();
    // "desk" is not a scope, so the view opens already showing a problem.
    PluginPasteView view(ai, {.initialSource = "name: Broken\nactions:\n  - title: X\n    on: desk\n    run: javascript\n    script: x\n"});
    auto* status = child<QLabel>(view, "status");
    QCOMPARE(status->text(), QStringLiteral("“desk” is not a place an action can appear (action “X”). Use “text” or “files”."));
    QVERIFY(!child<QPushButton>(view, "add")->isEnabled());
    child<QPlainTextEdit>(view, "source")->setPlainText(twoActions);
    QVERIFY(view.manifest() && !view.problem());
    QVERIFY(child<QPushButton>(view, "add")->isEnabled());
    // Blank text gives neither a manifest nor a problem: it is not an error, but there is nothing
    // to add.
    child<QPlainTextEdit>(view, "source")->setPlainText(" \n\t\n ");
    QVERIFY(!view.manifest() && !view.problem());
    QVERIFY(!child<QPushButton>(view, "add")->isEnabled());
    // About two million characters are refused as too long, with a problem of their own.
    child<QPlainTextEdit>(view, "source")->setPlainText(QString(2 * 1024 * 1024, u'x'));
    QCOMPARE(*view.problem(), QStringLiteral("The text is too long to be a plug-in."));
}

void PluginWindowsTest::pasteAddsFreshActionsEachTime()
{
    AIViewModel& ai = m_fixture.make();
    int added = 0;
    int finished = 0;
    for (int i = 0; i < 2; ++i) {
        // Each view adds the same text and then finishes, calling onFinish and onAdded once.
        PluginPasteView view(ai, {.initialSource = twoActions, .onFinish = [&] { ++finished; }, .onAdded = [&] { ++added; }});
        child<QPushButton>(view, "add")->click();
    }
    QCOMPARE(titles(ai.customActions()), (QStringList{"Shout", "Shrink", "Shout", "Shrink"}));
    // The second copy of "Shout" gets an id of its own, so the four actions stay distinct.
    QVERIFY(ai.customActions()[0].id != ai.customActions()[2].id);
    QCOMPARE(added, 2);
    QCOMPARE(finished, 2);

    // A cancelled view adds nothing and does not call onAdded.
    PluginPasteView cancelled(ai, {.initialSource = twoActions, .onAdded = [&] { ++added; }});
    child<QPushButton>(cancelled, "cancel")->click();
    QCOMPARE(ai.customActions().size(), 4);
    QCOMPARE(added, 2);
}

void PluginWindowsTest::pasteNamesEveryActionItAdds_data()
{
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QString>("heading");
    QTest::newRow("one action") << QStringList{"Shout"} << "This action will be added:";
    QTest::newRow("a title of 300 characters, then a second action")
        << QStringList{longTitle(), "Shrink files"} << "These 2 actions will be added:";
    QStringList many;
    // 21 titles, each different from the others, with the first replaced by the 300-character
    // title.
    for (int i = 1; i <= 21; ++i)
        many << QStringLiteral("Action number %1 of an exported set").arg(i);
    many.first() = longTitle();
    QTest::newRow("21 actions, the first with a long title") << many << "These 21 actions will be added:";
}

void PluginWindowsTest::pasteNamesEveryActionItAdds()
{
    // Before "Add Actions", the review names every action it will add, with their number: each
    // title on one line, shortened to it and whole in its tooltip; what does not fit scrolls. A
    // long title hides no other action.
    QFETCH(QStringList, named);
    QFETCH(QString, heading);
    AIViewModel& ai = m_fixture.make();
    PluginPasteView view(ai, {.initialSource = pluginOf(named)});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY2(view.manifest(), qPrintable(view.problem().value_or(QString())));
    QCOMPARE(child<QLabel>(view, "status")->text(), heading);
    auto* list = child<QListWidget>(view, "actions");
    QVERIFY(list && list->isVisible());
    QCOMPARE(list->count(), named.size());
    // Every row is expected to be as tall as the first, so the list's viewport shows exactly
    // min(count, visibleActions) rows. For example, two actions give a viewport two rows tall when
    // visibleActions is at least 2.
    const int row = list->sizeHintForRow(0);
    const int inSight = int(std::min<qsizetype>(named.size(), PluginPasteView::visibleActions));
    QCOMPARE(list->viewport()->height(), inSight * row);
    // The list scrolls vertically only when there are more actions than fit in sight.
    QCOMPARE(list->verticalScrollBar()->maximum() > 0, named.size() > inSight);
    // No sideways scrolling: a long title is shortened to the width of its row.
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    for (int i = 0; i < named.size(); ++i) {
        QListWidgetItem* item = list->item(i);
        QCOMPARE(item->text(), named[i]);
        QCOMPARE(item->data(ViewStyle::ElidedRows::noteRole).toString(),
                 named[i].endsWith(u"files") ? QStringLiteral("— Files") : QStringLiteral("— Text"));
        // Scrolled to, each row is in sight on one line.
        list->scrollToItem(item);
        const QRect shown = list->visualItemRect(item);
        QCOMPARE(shown.height(), row);
        QVERIFY(list->viewport()->rect().contains(shown));
        const QString tip = tipAt(list->viewport(), shown.center());
        // The whole title appears as a tooltip only for titles over 100 characters, such as the
        // 300-character one. A short title such as "Shrink files" shows no tip.
        QCOMPARE(tip, named[i].size() > 100 ? named[i] : QString());
    }
    // The list stands above the buttons, within the window.
    QVERIFY(list->geometry().bottom() < child<QPushButton>(view, "add")->geometry().top());
    // After the review, adding stores the actions under exactly the titles listed, in order.
    child<QPushButton>(view, "add")->click();
    QCOMPARE(titles(ai.customActions()), named);
}

void PluginWindowsTest::importWindowShowsOnePluginAtATime()
{
    AIViewModel& ai = m_fixture.make();
    // The import window holds one paste view at a time and replaces it each time present() is
    // called.
    PluginImportWindow window;
    window.present(twoActions, ai);
    // A QPointer turns null when its window is destroyed, so it shows whether the first view is
    // gone.
    QPointer<PluginPasteView> first = window.window();
    QVERIFY(first && first->isVisible());
    QCOMPARE(first->source(), twoActions);
    window.present(QStringLiteral("not: a plug-in"), ai);
    QVERIFY(window.window() != first);
    // Waits on the event loop, as the replaced view may be deleted on a later turn.
    QTRY_VERIFY(!first);
    QVERIFY(window.window()->problem());
    QVERIFY(!child<QPushButton>(*window.window(), "add")->isEnabled());
    child<QPushButton>(*window.window(), "cancel")->click();
    // Cancelling closes the view and leaves the import window holding none.
    QVERIFY(!window.window());
    QVERIFY(ai.customActions().isEmpty());
}

void PluginWindowsTest::composerStreamsAReplyIntoAValidatedDraft()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // The reply comes in three streamed pieces: a fenced YAML plug-in with an unknown icon name,
    // then prose after the fence.
    m_server->respond(AIFixture::reply({"```yaml\nname: Loud\nactions:\n  - title: Shout\n    on: text\n",
                                        "    icon: no.such.symbol\n    run: javascript\n    script: |-\n",
                                        "      output = input.toUpperCase()\n```\nEnjoy!"}));
    std::optional<bool> byHand;
    // The callback receives whether the saved plug-in was written by hand; for a generated draft
    // it gets false.
    AIActionComposerView composer(ai, [&](bool hand) { byHand = hand; });
    composer.show();
    child<QPlainTextEdit>(composer, "request")->setPlainText("make the selection loud");
    QVERIFY(child<QPushButton>(composer, "generate")->isEnabled());
    child<QPushButton>(composer, "generate")->click();
    // While the reply streams, the composer reports that it is working and Generate is disabled.
    QVERIFY(composer.isWorking());
    QVERIFY(!child<QPushButton>(composer, "generate")->isEnabled());
    QTRY_VERIFY(!composer.isWorking());

    QCOMPARE(AIFixture::userMessage(m_server->lastRequest()), QStringLiteral("make the selection loud"));
    const QString instructions = AIFixture::systemMessage(m_server->lastRequest());
    QVERIFY(instructions.startsWith("You write plugins"));
    // The model is told the image formats and the icon names of this system.
    QCOMPARE(instructions,
             AIActionAuthor::systemPrompt(ImageFormatAvailability::writable(), SymbolIcons::actionSymbols()));
    QVERIFY(instructions.endsWith(SymbolIcons::actionSymbols().join(", ") + "."));
    QVERIFY(composer.draft());
    QVERIFY(!composer.failure());
    // The canonical text, without fences, with the unknown icon replaced.
    QCOMPARE(composer.source(), composer.draft()->encoded());
    QVERIFY(!composer.source().contains("```"));
    // The unknown icon name was replaced with "sparkles".
    QCOMPARE(composer.draft()->actions[0].symbolName, QStringLiteral("sparkles"));
    QCOMPARE(child<QLabel>(composer, "caption")->text(), QStringLiteral("Shout — Text"));
    QVERIFY(child<QPushButton>(composer, "save")->isEnabled());

    // Broken by hand, then repaired, without asking the model again.
    auto* editor = child<QPlainTextEdit>(composer, "source");
    const QString good = editor->toPlainText();
    // A tab-indented line added at the end makes the text fail to decode: Save is disabled and a
    // failure is shown.
    editor->setPlainText(good + "\n\tbad");
    QVERIFY(!child<QPushButton>(composer, "save")->isEnabled());
    QVERIFY(composer.failure());
    editor->setPlainText(good);
    QVERIFY(child<QPushButton>(composer, "save")->isEnabled());
    // Fixing the text by hand sends no new request: the server saw exactly one.
    QCOMPARE(m_server->requests().size(), 1);

    int notified = 0;
    // Counts change notifications, so a save must notify exactly once.
    ai.onCustomActionsChanged = [&] { ++notified; };
    child<QPushButton>(composer, "save")->click();
    QCOMPARE(titles(ai.customActions()), QStringList{"Shout"});
    QCOMPARE(notified, 1);
    QCOMPARE(byHand, std::optional<bool>(false));
    // Saving closes the composer.
    QVERIFY(!composer.isVisible());
}

void PluginWindowsTest::composerShowsWhatWentWrong_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("editorEmpty");
    // An empty reply leaves the editor empty, and the composer shows a fixed message.
    QTest::newRow("no reply at all") << AIFixture::reply({}) << "The reply is not a plug-in." << true;
    // With text in the editor, the message is what validating that text says.
    QTest::newRow("only fences") << AIFixture::reply({"```\n```"}) << QString() << false;
    QTest::newRow("prose") << AIFixture::reply({"Sure! Here is what you asked for."}) << QString() << false;
    QTest::newRow("a plug-in missing its script")
        << AIFixture::reply({"name: Loud\nactions:\n  - title: Shout\n    on: text\n    run: javascript\n"})
        << "The plug-in lacks “script” in the action “Shout”." << false;
    // A 401 answer is checked only for not showing a raw ai.error key; the wording is left to the
    // provider messages.
    QTest::newRow("the server refuses the key")
        << Response::withStatus(401, R"({"error":{"message":"no"}})") << "ai.error.auth.generic" << true;
}

void PluginWindowsTest::composerShowsWhatWentWrong()
{
    QFETCH(Response, response);
    QFETCH(QString, failure);
    QFETCH(bool, editorEmpty);
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    m_server->respond(response);
    AIActionComposerView composer(ai);
    child<QPlainTextEdit>(composer, "request")->setPlainText("anything");
    composer.generate();
    QTRY_VERIFY(!composer.isWorking());
    QVERIFY(!composer.draft());
    // The reply's text stays in the editor whenever it had any, even when it is not a plug-in.
    QCOMPARE(composer.source().isEmpty(), editorEmpty);
    QVERIFY(composer.failure());
    if (failure.isEmpty())
        QCOMPARE(*composer.failure(), PluginProblem::describe(PluginManifest::decode(composer.source()).error()));
    else if (failure.startsWith("ai.error."))
        QVERIFY2(!composer.failure()->startsWith("ai.error."), "an error key shown raw");
    else
        QCOMPARE(*composer.failure(), failure);
    // Save is either disabled or not shown at all, and nothing is stored.
    QVERIFY(!child<QPushButton>(composer, "save")->isEnabled() || !child<QPushButton>(composer, "save")->isVisibleTo(&composer));
    QVERIFY(ai.customActions().isEmpty());
}

void PluginWindowsTest::composerShowsTheProvidersWords()
{
    // An error the provider reports inside its reply: the failure in our words, then its own.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // A single server-sent event carrying an error object and finish_reason "error", with empty
    // content.
    m_server->respond(Response::events(
        {R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})" "\n\n"}));
    AIActionComposerView composer(ai);
    composer.show();
    child<QPlainTextEdit>(composer, "request")->setPlainText("anything");
    composer.generate();
    QTRY_VERIFY(!composer.isWorking());
    // The failure is a general sentence, and the provider's own message goes to the separate
    // failureDetail label.
    QCOMPARE(composer.failure(), std::optional<QString>("The provider reported an error. Try again later."));
    auto* detail = child<QLabel>(composer, "failureDetail");
    QVERIFY(detail->isVisible());
    QCOMPARE(detail->text(), QStringLiteral("The provider said: “Provider disconnected unexpectedly”"));
    // Asked again, the words of the attempt before are gone.
    m_server->respond(AIFixture::reply({"name: Loud\nactions:\n  - title: Shout\n    on: text\n    run: javascript\n    script: x\n"}));
    // The detail is hidden as soon as Generate is called, before the new reply arrives.
    composer.generate();
    QVERIFY(!detail->isVisible());
    QTRY_VERIFY(!composer.isWorking());
    QVERIFY(composer.draft());
    QVERIFY(!detail->isVisible());
}

void PluginWindowsTest::composerTakesABurstAtTheCostOfEachPiece()
{
    // A plug-in of 60 KiB streamed in pieces of a few characters, as fast as they come: no turn of
    // the loop takes the main thread long, and the editor ends with the whole plug-in.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // About a thousand script lines of roughly 58 bytes are added until the text reaches 60 KiB,
    // then cut into pieces of five characters, over twelve thousand pieces in all.
    QString plugin = QStringLiteral("name: Long\nactions:\n  - title: Long\n    on: text\n    run: javascript\n    script: |-\n"
                                    "      output = input\n");
    for (int line = 0; plugin.toUtf8().size() < 60 * 1024; ++line)
        plugin += QStringLiteral("      output = output + ' lorem ipsum dolor sit amet %1'\n").arg(line);
    QStringList pieces;
    for (qsizetype at = 0; at < plugin.size(); at += 5)
        pieces << plugin.mid(at, 5);
    m_server->respond(AIFixture::reply(pieces));
    AIActionComposerView composer(ai);
    composer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&composer));
    child<QPlainTextEdit>(composer, "request")->setPlainText("a long one");
    double longest = 0;
    // Measures the thread's user CPU time for the work plus one processEvents turn, and keeps the
    // largest.
    const auto turn = [&](const std::function<void()>& work) {
        const double before = TurnTime::threadUserMs();
        work();
        QCoreApplication::processEvents();
        longest = std::max(longest, TurnTime::threadUserMs() - before);
    };
    turn([&] { composer.generate(); });
    QElapsedTimer waited;
    waited.start();
    // At most 60 seconds of wall time, so a stuck stream ends the loop and fails on the check
    // below.
    while (composer.isWorking() && waited.elapsed() < 60000)
        turn([] {});
    QVERIFY(!composer.isWorking());
    QVERIFY2(composer.draft(), qPrintable(composer.failure().value_or(QString())));
    QCOMPARE(composer.draft()->actions.size(), 1);
    QVERIFY(composer.source().contains(QStringLiteral("lorem ipsum dolor sit amet 900")));
    qInfo("the longest turn took %.1f ms of the main thread in its own code", longest);
    // TurnTime::boundMs is the limit each turn must stay under.
    QVERIFY2(longest < TurnTime::boundMs, qPrintable(QStringLiteral("a turn took %1 ms of the main thread").arg(longest)));
}

void PluginWindowsTest::composerStreamsALongParagraphAtTheCostOfEachPiece()
{
    // A reply of one long paragraph streamed slowly, a piece a turn: a piece costs the main thread
    // as much at the end of the paragraph as at its start (the editor does not lay the paragraph
    // out again for each), and the editor ends with the whole reply to be edited.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    QString reply;
    // 878 copies of a 28-character phrase give 24,584 characters with no newline: one paragraph.
    while (reply.size() < 24 * 1024)
        reply += QStringLiteral("lorem ipsum dolor sit amet, ");
    constexpr int pieceLength = 6;
    LoopbackHttpServer::Response paced = Response::events({});
    // Each six-character piece is followed by a wait, so the pieces arrive over many turns,
    // followed by the stream's [DONE] marker.
    for (qsizetype at = 0; at < reply.size(); at += pieceLength)
        paced.chunk(AIFixture::piece(reply.mid(at, pieceLength))).wait(1);
    paced.chunk("data: [DONE]\n\n");
    m_server->respond(paced);
    AIActionComposerView composer(ai);
    composer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&composer));
    child<QPlainTextEdit>(composer, "request")->setPlainText("a long one");
    const QTextDocument* shown = child<QPlainTextEdit>(composer, "source")->document();
    // The thread's own time in each turn, told by how far the reply was shown.
    double longest = 0;
    double early = 0, late = 0;           // time spent while the first and the last quarter came
    qsizetype earlyCame = 0, lateCame = 0; // characters that came meanwhile
    const auto turn = [&](const std::function<void()>& work) {
        // Progress is measured by the number of characters the editor's document holds before and
        // after the turn.
        const qsizetype before = shown->characterCount();
        const double started = TurnTime::threadUserMs();
        work();
        QCoreApplication::processEvents();
        const double took = TurnTime::threadUserMs() - started;
        longest = std::max(longest, took);
        const qsizetype after = shown->characterCount();
        // Turns after the reply has ended count only toward the longest turn.
        if (!composer.isWorking())
            return;
        // With 24,584 characters, a turn counts as early if it ends at or below 6,146 characters,
        // and as late if it starts at or above 18,438. Turns in between count as neither.
        if (after <= reply.size() / 4) {
            early += took;
            earlyCame += after - before;
        } else if (before >= reply.size() * 3 / 4) {
            late += took;
            lateCame += after - before;
        }
    };
    turn([&] { composer.generate(); });
    QElapsedTimer waited;
    waited.start();
    while (composer.isWorking() && waited.elapsed() < 120000)
        turn([] {});
    QVERIFY(!composer.isWorking());
    QCOMPARE(composer.source(), reply);
    QVERIFY(earlyCame > 0 && lateCame > 0);
    // The cost of a piece is the time per character that arrived, times six characters.
    const double earlyPerPiece = early / double(earlyCame) * pieceLength;
    const double latePerPiece = late / double(lateCame) * pieceLength;
    qInfo("the longest turn took %.1f ms of the main thread in its own code; a piece took %.3f ms at the start of the "
          "paragraph, %.3f ms at its end",
          longest, earlyPerPiece, latePerPiece);
    // A late piece may cost up to three times an early one. The 0.1 ms floor keeps a tiny early
    // cost from making the bound impossible to meet.
    QVERIFY2(latePerPiece < std::max(3 * earlyPerPiece, 0.1),
             qPrintable(QStringLiteral("a piece took %1 ms at the start, %2 ms at the end").arg(earlyPerPiece).arg(latePerPiece)));
    QVERIFY2(longest < TurnTime::boundMs, qPrintable(QStringLiteral("a turn took %1 ms of the main thread").arg(longest)));
    // The text is the one text again, to be edited as written.
    auto* editor = child<QPlainTextEdit>(composer, "source");
    QCOMPARE(editor->toPlainText(), reply);
    // The editor does not wrap, so the paragraph stays one line.
    QCOMPARE(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(editor->isEnabled() && !editor->isReadOnly());
}

void PluginWindowsTest::composerTemplateSavesAsWrittenByHand()
{
    AIViewModel& ai = m_fixture.make();
    std::optional<bool> byHand;
    AIActionComposerView composer(ai, [&](bool hand) { byHand = hand; });
    composer.show();
    child<QPushButton>(composer, "writeItMyself")->click();
    // "Write it myself" fills the editor with the starter template, whose two actions the caption
    // names with their scopes.
    QCOMPARE(composer.source(), AIActionComposerView::starterTemplate());
    QCOMPARE(child<QLabel>(composer, "caption")->text(), QStringLiteral("Uppercase — Text · Convert to PNG — Files"));
    QVERIFY(child<QPushButton>(composer, "save")->isEnabled());
    // With an empty description, Regenerate is still offered.
    QVERIFY(child<QPushButton>(composer, "regenerate")->isEnabled());
    child<QPushButton>(composer, "save")->click();
    QCOMPARE(byHand, std::optional<bool>(true));
    QCOMPARE(titles(ai.customActions()), (QStringList{"Uppercase", "Convert to PNG"}));
    // The template's second action works on files.
    QCOMPARE(ai.customActions()[1].scope, ActionScope::files);
}

void PluginWindowsTest::composerGenerateNeedsMoreThanBlanks()
{
    AIViewModel& ai = m_fixture.make();
    AIActionComposerView composer(ai);
    composer.show();
    auto* request = child<QPlainTextEdit>(composer, "request");
    request->setPlainText(" \t ");
    QVERIFY(!child<QPushButton>(composer, "generate")->isEnabled());
    request->setPlainText("\n");
    QVERIFY(child<QPushButton>(composer, "generate")->isEnabled());
    // Emptying the editor brings the first buttons back.
    child<QPushButton>(composer, "writeItMyself")->click();
    QVERIFY(!child<QPushButton>(composer, "writeItMyself")->isVisible());
    // Emptying the editor returns the composer to its first buttons and clears the draft.
    child<QPlainTextEdit>(composer, "source")->setPlainText(QString());
    QVERIFY(child<QPushButton>(composer, "writeItMyself")->isVisible());
    QVERIFY(!composer.draft());
}

void PluginWindowsTest::inspectorSavesInPlace()
{
    AIViewModel& ai = m_fixture.make();
    // Both actions of twoActions are stored as custom actions before Shout is inspected.
    ai.appendCustomActions(PluginBridge::templates(*PluginManifest::decode(twoActions)));
    const AIActionTemplate inspected = ai.customActions()[0];
    ActionInspectorView inspector(ai, inspected);
    QVERIFY(inspector.source().contains("title: Shout"));
    // A script action says that a changed script is approved again.
    QCOMPARE(child<QLabel>(inspector, "noteText")->text(),
             QStringLiteral("Saving a changed script asks for your approval again before it runs."));
    QVERIFY(child<QLabel>(inspector, "noteIcon")->isVisibleTo(&inspector));
    QVERIFY(!child<QLabel>(inspector, "noteIcon")->pixmap().isNull());
    QString text = inspector.source();
    text.replace("title: Shout", "title: Yell");
    // The title is edited in the text, and the save must keep the same id: the action is changed
    // where it is, not added again.
    inspector.setSource(text);
    QVERIFY(child<QPushButton>(inspector, "save")->isEnabled());
    child<QPushButton>(inspector, "save")->click();
    QCOMPARE(titles(ai.customActions()), (QStringList{"Yell", "Shrink"}));
    QCOMPARE(ai.customActions()[0].id, inspected.id);
}

void PluginWindowsTest::inspectorSaveWithoutEditWritesNothing()
{
    AIViewModel& ai = m_fixture.make();
    // An output the plug-in text cannot say: read back, it would become a preview.
    AIActionTemplate rename = AIActionTemplate::summarize();
    rename.id = AIActionTemplate::newCustomID();
    rename.titleKey = "Gist";
    rename.isBuiltIn = false;
    rename.outputBehavior = OutputBehavior::copiedToPasteboard;
    ai.appendCustomActions({rename});
    int notified = 0;
    ai.onCustomActionsChanged = [&] { ++notified; };
    ActionInspectorView inspector(ai, rename);
    QVERIFY(!child<QWidget>(inspector, "note")->isVisibleTo(&inspector));
    QVERIFY(child<QPushButton>(inspector, "save")->isEnabled());
    child<QPushButton>(inspector, "save")->click();
    // Saving without an edit sends no change notification and leaves the stored action exactly as
    // it was.
    QCOMPARE(notified, 0);
    QCOMPARE(ai.customActions(), QList<AIActionTemplate>{rename});
}

void PluginWindowsTest::inspectorRefusesBrokenText()
{
    AIViewModel& ai = m_fixture.make();
    ai.appendCustomActions(PluginBridge::templates(*PluginManifest::decode(twoActions)));
    // Shrink is a files action, so with good text no note is shown.
    ActionInspectorView inspector(ai, ai.customActions()[1]);
    const QString good = inspector.source();
    // A name without actions is refused, with the problem shown in the note.
    inspector.setSource("name: x\n");
    QCOMPARE(child<QLabel>(inspector, "noteText")->text(), QStringLiteral("The plug-in has no actions."));
    QVERIFY(!child<QPushButton>(inspector, "save")->isEnabled());
    inspector.setSource(good);
    QVERIFY(!child<QWidget>(inspector, "note")->isVisibleTo(&inspector));
    QVERIFY(child<QPushButton>(inspector, "save")->isEnabled());
}

void PluginWindowsTest::inspectorEditsOneActionOnly_data()
{
    QTest::addColumn<QString>("added"); // appended to the inspected action's text
    QTest::addColumn<int>("count");
    const QString another = QStringLiteral("  - title: Extra\n    on: text\n    run: javascript\n    script: x\n");
    QTest::newRow("a second action") << another << 2;
    QTest::newRow("two more, one on files")
        << another + QStringLiteral("  - title: Shrink\n    on: files\n    run: resizeImage\n    maxPixels: 800\n") << 3;
}

void PluginWindowsTest::inspectorEditsOneActionOnly()
{
    // The text stands for the one action inspected: with more, Save is refused and says why, and
    // nothing is stored, the first action's edit included.
    QFETCH(QString, added);
    QFETCH(int, count);
    AIViewModel& ai = m_fixture.make();
    ai.appendCustomActions(PluginBridge::templates(*PluginManifest::decode(twoActions)));
    const QList<AIActionTemplate> before = ai.customActions();
    int notified = 0;
    ai.onCustomActionsChanged = [&] { ++notified; };
    ActionInspectorView inspector(ai, before[0]);
    inspector.show();
    QString text = inspector.source();
    text.replace("title: Shout", "title: Yell");
    inspector.setSource(text + added);
    // The longer text still decodes as a plug-in; Save is refused only because it holds more than
    // one action.
    QVERIFY(PluginManifest::decode(inspector.source()));
    QVERIFY(!child<QPushButton>(inspector, "save")->isEnabled());
    QCOMPARE(child<QLabel>(inspector, "noteText")->text(),
             QStringLiteral("This text holds %1 actions, and Inspect changes one. Leave one action here; add the others with "
                            "Paste… on the actions page.").arg(count));
    QVERIFY(child<QLabel>(inspector, "noteText")->isVisible());
    // Asked to save all the same (Return, the default button): nothing is stored, the window stays.
    inspector.save();
    QCOMPARE(ai.customActions(), before);
    QCOMPARE(notified, 0);
    QVERIFY(inspector.isVisible());
    // Back to one action, it saves in place.
    inspector.setSource(text);
    QVERIFY(child<QPushButton>(inspector, "save")->isEnabled());
    child<QPushButton>(inspector, "save")->click();
    QCOMPARE(titles(ai.customActions()), (QStringList{"Yell", "Shrink"}));
}

void PluginWindowsTest::aTitleIsShownAsWritten_data()
{
    // Every window that shows a plug-in's title, and what shows it there.
    QTest::addColumn<QString>("where");
    QTest::newRow("Add a Plug-in, its list of actions") << "paste";
    QTest::newRow("Add a Plug-in, a problem that quotes the title") << "pasteProblem";
    QTest::newRow("the composer's summary") << "composer";
    QTest::newRow("the inspector, a problem that quotes the title") << "inspector";
    QTest::newRow("the actions list") << "list";
    QTest::newRow("the export chooser's problem") << "export";
}

void PluginWindowsTest::aTitleIsShownAsWritten()
{
    QFETCH(QString, where);
    AIViewModel& ai = m_fixture.make();
    // The title carries markup; the same text without its script yields a problem that quotes it.
    const QString valid = pluginTitled(markupTitle);
    const auto manifest = PluginManifest::decode(valid);
    QVERIFY(manifest);
    QCOMPARE(manifest->actions.first().title, markupTitle);
    // The action without its script: the problem quotes the title.
    const QString missingScript = QString(valid).remove(QStringLiteral("    script: x\n"));

    std::unique_ptr<QWidget> window;
    QLabel* label = nullptr;
    if (where == u"paste") {
        // A row of its list of actions: drawn as written, whatever it holds.
        PluginPasteView view(ai, {.initialSource = valid});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* list = child<QListWidget>(view, "actions");
        QVERIFY(list);
        QCOMPARE(list->item(0)->text(), markupTitle);
        // The paste list draws the item's text itself, with no QLabel, so only the item's text is
        // checked.
        return;
    }
    if (where == u"pasteProblem") {
        auto* view = new PluginPasteView(ai, {.initialSource = missingScript});
        window.reset(view);
        label = child<QLabel>(*view, "status");
    } else if (where == u"composer") {
        auto* view = new AIActionComposerView(ai);
        window.reset(view);
        view->writeItMyself();
        child<QPlainTextEdit>(*view, "source")->setPlainText(valid);
        label = child<QLabel>(*view, "caption");
    } else if (where == u"inspector") {
        ai.appendCustomActions(PluginBridge::templates(*manifest));
        auto* view = new ActionInspectorView(ai, ai.customActions().first());
        window.reset(view);
        view->setSource(missingScript);
        label = child<QLabel>(*view, "noteText");
    } else if (where == u"list") {
        ai.appendCustomActions(PluginBridge::templates(*manifest));
        auto* view = new AIActionSettingsView(ai, ActionScope::text, {});
        window.reset(view);
        // Each row of the settings list is named "actionRow:" followed by the title, and holds a
        // "title" label.
        label = view->findChild<AIActionRow*>(QStringLiteral("actionRow:") + markupTitle)->findChild<QLabel*>("title");
    } else {
        AIActionTemplate broken = PluginBridge::templates(*manifest).first();
        // A prompt without the selection placeholder makes the export chooser show a problem that
        // quotes the title.
        broken.kind = ActionKind::prompt("be nice", "no placeholder here");
        broken.userPromptTemplate = "no placeholder here";
        auto* view = new ActionExportView({broken}, {});
        window.reset(view);
        label = child<QLabel>(*view, "problem");
    }
    QVERIFY(label);
    // A large window gives the label room to be laid out before its text is read.
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY2(label->text().contains(markupTitle), qPrintable(label->text()));
    QVERIFY2(showsAsWritten(label), qPrintable(QStringLiteral("taken for markup: ") + label->text()));
}

void PluginWindowsTest::exportChoosesInListOrderUnderAName()
{
    const auto actions = PluginBridge::templates(*PluginManifest::decode(twoActions));
    std::optional<PluginManifest> exported;
    ActionExportView chooser(actions, [&](const PluginManifest& m) { exported = m; });
    QCOMPARE(chooser.selected().size(), 2);
    // The chooser starts with every action ticked and the name "My Actions".
    QCOMPARE(child<QLineEdit>(chooser, "name")->text(), QStringLiteral("My Actions"));
    child<QPushButton>(chooser, "none")->click();
    QVERIFY(!child<QPushButton>(chooser, "export")->isEnabled());
    // Ticked in reverse, exported in the list's order.
    chooser.setSelected(actions[1].id, true);
    chooser.setSelected(actions[0].id, true);
    // A name of only spaces falls back to "My Actions", as the check after Export shows.
    child<QLineEdit>(chooser, "name")->setText("   ");
    child<QPushButton>(chooser, "export")->click();
    QVERIFY(exported);
    QCOMPARE(exported->name, QStringLiteral("My Actions"));
    QCOMPARE(exported->actions.size(), 2);
    // Although Shrink was ticked first, Shout is exported first, in the list's order.
    QCOMPARE(exported->actions[0].title, QStringLiteral("Shout"));
    // What is exported reads back as a plug-in.
    QVERIFY(PluginManifest::decode(exported->encoded()));
}

void PluginWindowsTest::exportShortensALongTitleToItsRow()
{
    // A long title is shortened to its row, whole in its tooltip; the list does not scroll
    // sideways. A title that fits has no tooltip.
    auto actions = PluginBridge::templates(*PluginManifest::decode(pluginOf({longTitle(), "Shout"})));
    ActionExportView chooser(actions, {});
    chooser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chooser));
    auto* list = chooser.findChild<QListWidget*>(QStringLiteral("actions"));
    QVERIFY(list);
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(list->item(0)->text(), longTitle());
    // Unlike the paste list, the export note carries no leading dash.
    QCOMPARE(list->item(0)->data(ViewStyle::ElidedRows::noteRole).toString(), QStringLiteral("Text"));
    QCOMPARE(tipAt(list->viewport(), list->visualItemRect(list->item(0)).center()), longTitle());
    QCOMPARE(tipAt(list->viewport(), list->visualItemRect(list->item(1)).center()), QString());
    // Still ticked and chosen as before.
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(chooser.selected().size(), 2);
}

void PluginWindowsTest::exportOfAnInvalidPluginIsRefused()
{
    // A prompt action that lost its placeholder cannot be read back as a plug-in.
    AIActionTemplate broken = AIActionTemplate::polish();
    broken.id = AIActionTemplate::newCustomID();
    broken.titleKey = "Tidy";
    broken.isBuiltIn = false;
    broken.kind = ActionKind::prompt("be nice", "no placeholder here");
    broken.userPromptTemplate = "no placeholder here";
    bool called = false;
    ActionExportView chooser({broken}, [&](const PluginManifest&) { called = true; });
    QVERIFY(!child<QPushButton>(chooser, "export")->isEnabled());
    QCOMPARE(child<QLabel>(chooser, "problem")->text(),
             QStringLiteral("The prompt of the action “Tidy” must contain {{selection}}."));
    // Called directly, exportChosen still does not call back for a plug-in that cannot be read
    // back.
    chooser.exportChosen();
    QVERIFY(!called);
}

// The windows need a full application with widgets, so QTEST_MAIN is used rather than the GUI-less
// form.
QTEST_MAIN(PluginWindowsTest)
#include "tst_PluginWindows.moc"
