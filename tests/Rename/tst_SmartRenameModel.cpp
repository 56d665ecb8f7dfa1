/*
 * Runs smart renames against a local HTTP server and checks the asking, the proposals, the
 * applying, the undoing and the window. init gives each test a new fixture, server and temporary
 * folder. The tests connect an AIViewModel to the server, create real files, and let
 * SmartRenameModel send one request per file; answers routes each request to a reply by a key
 * found in its user message. The model's phase goes from thinking to ready or failed, apply
 * renames the selected candidates on disk, and undo reverses them. The window tests drive
 * SmartRenameWindow and find its widgets by object name, while names lists the folder so on-disk
 * results can be compared.
 */
#include "AIFixture.h"
#include "Rename/SmartRenameModel.h"
#include "Rename/SmartRenameWindow.h"
#include "ViewStyle/ViewStyle.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using Kind = SmartRenameModel::Phase::Kind;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;

namespace {

// Writes the file with its own name as content and returns its local URL, or an empty URL when the
// file cannot be opened for writing.
QUrl makeFile(const QTemporaryDir& dir, const QString& name)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(name.toUtf8());
    return QUrl::fromLocalFile(dir.filePath(name));
}

QStringList names(const QTemporaryDir& dir)
{
    // QDir::Files without QDir::Hidden leaves out dot files on Unix, so a file given a leading-dot
    // name would not be listed.
    QStringList list = QDir(dir.path()).entryList(QDir::Files);
    // A case-sensitive sort puts upper case first, e.g. {"Beach sunset.jpg", "Quarterly
    // report.txt", "notes"}, so expected lists must follow that order.
    list.sort();
    return list;
}

// Answers each request by the first key the user message holds; a missing one fails the request.
std::function<Response(const LoopbackHttpServer::Request&)> answers(QList<std::pair<QString, Response>> table)
{
    // The table is captured by value so the handler outlives the argument; entries are tried in
    // list order and the first key contained in the message wins, so a key that is part of another
    // must come after it.
    return [table](const LoopbackHttpServer::Request& request) {
        const QString message = AIFixture::userMessage(request);
        for (const auto& [key, response] : table)
            if (message.contains(key))
                return response;
        // No key matched: the request fails with 404.
        return Response::withStatus(404);
    };
}

} // namespace

// A smart rename run against a model server: asking, proposals, applying, undoing, and the window.
class SmartRenameModelTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void asksEachFileInTurnThenAppliesAndUndoes();
    void aFailedRequestEndsTheRun();
    void withoutAKeyNothingIsAsked();
    void aReplyThatDidNotEndAsMeantNamesNothing_data();
    void aReplyThatDidNotEndAsMeantNamesNothing();
    void aFailureShowsTheProvidersWords();
    void unusableProposalsKeepTheirNames();
    void theUndoOfferEnds();
    void noFilesIsReadyAtOnce();

    void windowFollowsTheRun();
    void windowSummaryCounts_data();
    void windowSummaryCounts();
    void aSecondRequestReplacesTheWindow();
    void aLongNameIsShortenedInItsRow();

private:
    // Replaced in init, so each test starts from a new AIFixture::Model.
    AIFixture::Model m_fixture;
    // Each test gets a new server, so requests() holds only that test's requests.
    std::unique_ptr<LoopbackHttpServer> m_server;
    // Destroying the QTemporaryDir removes its folder and every file a test made.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before every test; assigning the new objects destroys the previous server and folder, so no
// requests or files carry over.
void SmartRenameModelTest::init()
{
    m_fixture = AIFixture::Model{};
    m_server = std::make_unique<LoopbackHttpServer>();
    m_dir = std::make_unique<QTemporaryDir>();
}

void SmartRenameModelTest::asksEachFileInTurnThenAppliesAndUndoes()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    const QList<QUrl> files{makeFile(*m_dir, "IMG_0042.jpg"), makeFile(*m_dir, "notes"), makeFile(*m_dir, "draft.final.txt")};
    // The first reply arrives in three streamed pieces that are joined; the second is wrapped in
    // quotes and the third in a code fence, and the expected names show both are stripped to the
    // bare name.
    m_server->setHandler(answers({{"IMG_0042", AIFixture::reply({"Beach ", "sunset", ".jpg"})},
                                  {"notes", AIFixture::reply({"\"Meeting notes\""})},
                                  {"draft.final", AIFixture::reply({"```\nQuarterly report\n```"})}}));

    SmartRenameModel model(files, ai);
    model.start();
    // start returns while the first request is still under way, so the phase is still thinking;
    // QTRY then runs the event loop until all three replies are in.
    QCOMPARE(model.phase().kind, Kind::thinking);
    QTRY_COMPARE(model.phase().kind, Kind::ready);

    const auto requests = m_server->requests();
    // One request per file, in the order of the files, shows they are asked in turn rather than at
    // once.
    QCOMPARE(requests.size(), 3);
    QVERIFY(AIFixture::userMessage(requests[0]).contains("IMG_0042"));
    QVERIFY(AIFixture::userMessage(requests[1]).contains("notes"));
    QVERIFY(AIFixture::userMessage(requests[2]).contains("draft.final"));
    // The name without its extension is asked for; a file without one has none to fill in.
    QVERIFY(!AIFixture::userMessage(requests[2]).contains("draft.final.txt"));
    // "notes" has no extension, so its prompt must not keep the template's extension placeholder
    // as literal text.
    QVERIFY(!AIFixture::userMessage(requests[1]).contains("{{extension}}"));

    QCOMPARE(model.candidates().size(), 3);
    QCOMPARE(model.candidates()[0].resultingName(), QStringLiteral("Beach sunset.jpg"));
    QCOMPARE(model.candidates()[1].resultingName(), QStringLiteral("Meeting notes"));
    // "draft.final.txt" splits at its last dot: "draft.final" is asked for, ".txt" is kept, giving
    // "Quarterly report.txt".
    QCOMPARE(model.candidates()[2].resultingName(), QStringLiteral("Quarterly report.txt"));
    QCOMPARE(model.selectedCount(), 3);

    // Deselecting "notes" leaves two selected, so apply renames only those two and "notes" stays
    // as it was.
    model.toggle(model.candidates()[1]);
    QCOMPARE(model.selectedCount(), 2);
    model.apply();
    // Phase compares whole: applied, with counts 2 and 0 and no message key, after the two
    // selected renames.
    QCOMPARE(model.phase(), (SmartRenameModel::Phase{Kind::applied, 2, 0, {}}));
    QVERIFY(model.canUndo());
    QCOMPARE(names(*m_dir), (QStringList{"Beach sunset.jpg", "Quarterly report.txt", "notes"}));

    model.undo();
    QVERIFY(!model.canUndo());
    QCOMPARE(names(*m_dir), (QStringList{"IMG_0042.jpg", "draft.final.txt", "notes"}));
    // A second undo has nothing left to reverse.
    makeFile(*m_dir, "Beach sunset.jpg");
    model.undo();
    QCOMPARE(names(*m_dir), (QStringList{"Beach sunset.jpg", "IMG_0042.jpg", "draft.final.txt", "notes"}));
    QCOMPARE(model.phase().kind, Kind::applied);
}

void SmartRenameModelTest::aFailedRequestEndsTheRun()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    const QList<QUrl> files{makeFile(*m_dir, "one.txt"), makeFile(*m_dir, "two.txt"), makeFile(*m_dir, "three.txt")};
    m_server->setHandler(answers({{"one", AIFixture::reply({"First"})},
                                  {"two", Response::withStatus(503, R"({"error":{"message":"busy"}})")},
                                  {"three", AIFixture::reply({"Third"})}}));
    SmartRenameModel model(files, ai);
    model.start();
    // The second file gets 503, which ends the run: the third file is never asked, and even the
    // first file's proposal is dropped.
    QTRY_COMPARE(model.phase().kind, Kind::failed);
    QCOMPARE(model.phase().messageKey, QStringLiteral("ai.error.serverError"));
    QVERIFY(model.candidates().isEmpty());
    QCOMPARE(m_server->requests().size(), 2);
    QCOMPARE(model.selectedCount(), 0);
}

void SmartRenameModelTest::aReplyThatDidNotEndAsMeantNamesNothing_data()
{
    // A reply the provider's filter stopped, or one cut at the model's length limit, is no name:
    // that file keeps its own and says why, as the card says it; the other files go on.
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("said");
    QTest::newRow("content filter") << QByteArray("content_filter")
                                    << "The provider's content filter stopped this reply, so it may be incomplete.";
    QTest::newRow("length limit") << QByteArray("length") << "The reply stopped at the model's length limit.";
    QTest::newRow("stopped for another reason") << QByteArray("tool_calls")
                                                << "The provider ended this reply early, so it may be incomplete.";
}

void SmartRenameModelTest::aReplyThatDidNotEndAsMeantNamesNothing()
{
    QFETCH(QByteArray, reason);
    QFETCH(QString, said);
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // Builds the final stream event with the given finish_reason; the reply thus streams "Hello
    // world", then "." with that reason, then [DONE], and the trailing "\n\n" ends the event.
    const QByteArray ending = R"(data: {"choices":[{"delta":{"content":"."},"finish_reason":")" + reason + R"("}]})" "\n\n";
    m_server->setHandler(answers({{"one", Response::events({AIFixture::piece("Hello world"), ending, "data: [DONE]\n\n"})},
                                  {"two", AIFixture::reply({"Second"})}}));
    SmartRenameWindow window;
    window.present({makeFile(*m_dir, "one.txt"), makeFile(*m_dir, "two.txt")}, ai);
    QTRY_COMPARE(window.model()->phase().kind, Kind::ready);
    const auto& cut = window.model()->candidates()[0];
    // The cut reply leaves a problem on the first candidate, which starts unselected.
    QVERIFY(cut.problemKey);
    QVERIFY(!cut.isSelected);
    QCOMPARE(window.model()->selectedCount(), 1);
    // A candidate with a problem cannot be selected, so toggling it leaves the count at 1.
    window.model()->toggle(cut);
    QCOMPARE(window.model()->selectedCount(), 1);

    QDialog* dialog = window.window();
    QWidget* row = nullptr;
    // Rows are named "row:" plus the original file name and appear only after the dialog builds
    // them, hence the QTRY.
    QTRY_VERIFY((row = dialog->findChild<QWidget*>("row:one.txt")));
    QVERIFY(!row->findChild<QLabel*>("resulting"));
    QCOMPARE(row->findChild<QLabel*>("problemText")->text(), said);
    QTRY_VERIFY(dialog->findChild<QPushButton*>("apply") && dialog->findChild<QPushButton*>("apply")->isEnabled());
    dialog->findChild<QPushButton*>("apply")->click();
    // Only "two.txt" was selected, so one file is renamed to "Second.txt" and "one.txt" keeps its
    // name.
    QCOMPARE(window.model()->phase(), (SmartRenameModel::Phase{Kind::applied, 1, 0, {}}));
    QCOMPARE(names(*m_dir), (QStringList{"Second.txt", "one.txt"}));
}

void SmartRenameModelTest::aFailureShowsTheProvidersWords()
{
    // An error the provider reports inside its reply: the failure in our words, then its own.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // respond gives this reply to every request; the error arrives inside the stream with markup
    // in its message.
    m_server->respond(Response::events(
        {R"(data: {"error":{"code":502,"message":"Provider <b>disconnected</b>"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})" "\n\n"}));
    SmartRenameWindow window;
    window.present({makeFile(*m_dir, "one.txt")}, ai);
    QTRY_COMPARE(window.model()->phase().kind, Kind::failed);
    QCOMPARE(window.model()->phase().messageKey, QStringLiteral("ai.error.serverError"));
    QDialog* dialog = window.window();
    QTRY_VERIFY(dialog->findChild<QLabel*>("failureText"));
    QCOMPARE(dialog->findChild<QLabel*>("failureText")->text(), QStringLiteral("The provider reported an error. Try again later."));
    auto* detail = dialog->findChild<QLabel*>("failureDetail");
    QVERIFY(detail);
    QCOMPARE(detail->text(), QStringLiteral("The provider said: “Provider <b>disconnected</b>”"));
    // Plain text keeps the provider's markup as literal characters instead of rendering it.
    QCOMPARE(detail->textFormat(), Qt::PlainText);
    QCOMPARE(names(*m_dir), QStringList{"one.txt"});
}

void SmartRenameModelTest::withoutAKeyNothingIsAsked()
{
    // make gives an unconnected view model; provider, endpoint and model are set below but no key
    // is set.
    AIViewModel& ai = m_fixture.make();
    ai.selectProvider(AIProviderID::openAICompatible);
    ai.setCustomEndpoint(m_server->url(QStringLiteral("/v1")).toString());
    ai.setModelID(QStringLiteral("m"));
    SmartRenameModel model({makeFile(*m_dir, "one.txt")}, ai);
    model.start();
    QTRY_COMPARE(model.phase().kind, Kind::failed);
    QCOMPARE(model.phase().messageKey, QStringLiteral("ai.error.notConfigured.key"));
    // The run fails before any request reaches the server.
    QVERIFY(m_server->requests().isEmpty());
}

void SmartRenameModelTest::unusableProposalsKeepTheirNames()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    makeFile(*m_dir, "Taken.txt");
    const QList<QUrl> files{makeFile(*m_dir, "a.txt"), makeFile(*m_dir, "b.txt"), makeFile(*m_dir, "c.txt"),
                            makeFile(*m_dir, "d.txt"), makeFile(*m_dir, "e.txt"), makeFile(*m_dir, "f.txt")};
    // Replies in order: only whitespace, a slash, a good name, the same name in lower case, the
    // name of an existing file, and a leading dot.
    m_server->setHandler(answers({{"\"a\"", AIFixture::reply({"  \n "})},
                                  {"\"b\"", AIFixture::reply({"one/two"})},
                                  {"\"c\"", AIFixture::reply({"Report"})},
                                  {"\"d\"", AIFixture::reply({"report"})},
                                  {"\"e\"", AIFixture::reply({"Taken"})},
                                  {"\"f\"", AIFixture::reply({".hidden"})}}));
    // The built-in prompt quotes the name; a server that does not see it refuses.
    SmartRenameModel model(files, ai);
    model.start();
    // Waiting for any phase other than thinking and then checking ready makes a failure show its
    // kind instead of a timeout.
    QTRY_VERIFY(model.phase().kind != Kind::thinking);
    QCOMPARE(model.phase().kind, Kind::ready);

    QStringList problems;
    for (const auto& c : model.candidates())
        problems << c.problemKey.value_or(QStringLiteral("-"));
    // "report" clashes with "Report" though only the case differs, so names are compared without
    // regard to case; "Taken" clashes with the existing "Taken.txt".
    QCOMPARE(problems, (QStringList{"rename.problem.empty", "rename.problem.illegalCharacters", "-",
                                    "rename.problem.duplicate", "rename.problem.exists", "rename.problem.leadingDot"}));
    // The first candidate has a problem and stays unselected; only the "Report" candidate remains
    // selected.
    model.toggle(model.candidates()[0]);
    QVERIFY(!model.candidates()[0].isSelected);
    QCOMPARE(model.selectedCount(), 1);

    model.apply();
    QCOMPARE(model.phase(), (SmartRenameModel::Phase{Kind::applied, 1, 0, {}}));
    // Only c.txt becomes "Report.txt"; every file with a problem keeps its name, and "Taken.txt"
    // is untouched.
    QCOMPARE(names(*m_dir), (QStringList{"Report.txt", "Taken.txt", "a.txt", "b.txt", "d.txt", "e.txt", "f.txt"}));
}

void SmartRenameModelTest::theUndoOfferEnds()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    m_server->setHandler(answers({{"one", AIFixture::reply({"Uno"})}}));
    // The last argument sets how long undo stays offered, here 300 ms.
    SmartRenameModel model({makeFile(*m_dir, "one.txt")}, ai, FileOperations::standard(), 300ms);
    model.start();
    QTRY_COMPARE(model.phase().kind, Kind::ready);
    model.apply();
    QVERIFY(model.canUndo());
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!model.canUndo(), 5000);
    // At least 290 ms must pass, leaving 10 ms of slack below the 300 ms given.
    QVERIFY(clock.elapsed() >= 290);
    // The renaming stays once the offer is over.
    QCOMPARE(names(*m_dir), QStringList{"Uno.txt"});
}

void SmartRenameModelTest::noFilesIsReadyAtOnce()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    SmartRenameModel model({}, ai);
    model.start();
    // With no files the phase is ready as soon as start returns, with no QTRY needed.
    QCOMPARE(model.phase().kind, Kind::ready);
    QVERIFY(model.candidates().isEmpty());
    QVERIFY(m_server->requests().isEmpty());
}

void SmartRenameModelTest::windowFollowsTheRun()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // "two/bad" contains a slash, so the second row gets a problem and only the first is selected.
    m_server->setHandler(answers({{"one", AIFixture::reply({"Uno"})}, {"two", AIFixture::reply({"two/bad"})}}));
    SmartRenameWindow window;
    window.present({makeFile(*m_dir, "one.txt"), makeFile(*m_dir, "two.txt")}, ai);
    QDialog* dialog = window.window();
    QVERIFY(dialog && dialog->isVisible());
    auto button = [&](const char* name) { return dialog->findChild<QPushButton*>(QString::fromLatin1(name)); };
    // While the run is thinking the spinner shows and apply is disabled.
    QVERIFY(dialog->findChild<QProgressBar*>("spinner")->isVisible());
    QVERIFY(!button("apply")->isEnabled());

    QTRY_COMPARE(window.model()->phase().kind, Kind::ready);
    QTRY_VERIFY(button("apply") && button("apply")->isEnabled());
    QVERIFY(!dialog->findChild<QProgressBar*>("spinner")->isVisible());
    QTRY_COMPARE(dialog->findChild<QLabel*>("selectedCount")->text(), QStringLiteral("1 selected"));

    // A row with a problem does not tick; the good one unticks and ticks again.
    QWidget* bad = dialog->findChild<QWidget*>("row:two.txt");
    QVERIFY(bad);
    QVERIFY(bad->findChild<QWidget*>("problem"));
    // Clicking a row toggles it; the row with a problem ignores the click.
    QTest::mouseClick(bad, Qt::LeftButton);
    QCOMPARE(window.model()->selectedCount(), 1);
    QTest::mouseClick(dialog->findChild<QWidget*>("row:one.txt"), Qt::LeftButton);
    QCOMPARE(window.model()->selectedCount(), 0);
    QTRY_VERIFY(!button("apply")->isEnabled());
    QTest::mouseClick(dialog->findChild<QWidget*>("row:one.txt"), Qt::LeftButton);
    QTRY_VERIFY(button("apply")->isEnabled());

    button("apply")->click();
    // The undo button appears only after the renames are done.
    QTRY_VERIFY(button("undo"));
    QCOMPARE(names(*m_dir), (QStringList{"Uno.txt", "two.txt"}));
    QVERIFY(dialog->findChild<QWidget*>("done"));
    button("undo")->click();
    QCOMPARE(names(*m_dir), (QStringList{"one.txt", "two.txt"}));
    // Undoing restores both names and closes the window, so window() becomes null.
    QVERIFY(!window.window());
}

void SmartRenameModelTest::windowSummaryCounts_data()
{
    QTest::addColumn<QStringList>("files");
    // Files deleted after the proposals arrive, so that their renames fail on apply.
    QTest::addColumn<QStringList>("goneBeforeApplying");
    QTest::addColumn<QString>("done");
    QTest::addColumn<bool>("successMark");
    QTest::addColumn<QString>("failed"); // empty: no line
    QTest::newRow("one renamed") << QStringList{"alpha.txt"} << QStringList{} << "Renamed 1 item." << true << "";
    QTest::newRow("two renamed") << QStringList{"alpha.txt", "beta.txt"} << QStringList{} << "Renamed 2 items." << true << "";
    QTest::newRow("none renamed, one failed") << QStringList{"alpha.txt"} << QStringList{"alpha.txt"}
                                              << "No items were renamed." << false << "1 item could not be renamed.";
    // Three files with two deleted: one rename succeeds, so the done line shows "Renamed 1 item."
    // with its mark and the failed line counts 2.
    QTest::newRow("one renamed, two failed") << QStringList{"alpha.txt", "beta.txt", "gamma.txt"}
                                             << QStringList{"beta.txt", "gamma.txt"} << "Renamed 1 item." << true
                                             << "2 items could not be renamed.";
}

void SmartRenameModelTest::windowSummaryCounts()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, goneBeforeApplying);
    QFETCH(QString, done);
    QFETCH(bool, successMark);
    QFETCH(QString, failed);
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    m_server->setHandler(answers({{"alpha", AIFixture::reply({"Eins"})},
                                  {"beta", AIFixture::reply({"Zwei"})},
                                  {"gamma", AIFixture::reply({"Drei"})}}));
    QList<QUrl> urls;
    for (const QString& name : files)
        urls << makeFile(*m_dir, name);
    SmartRenameWindow window;
    window.present(urls, ai);
    QTRY_COMPARE(window.model()->phase().kind, Kind::ready);
    // Waits until every file's proposal is selected, so each file is part of the apply.
    QTRY_COMPARE(window.model()->selectedCount(), files.size());
    for (const QString& name : goneBeforeApplying)
        QVERIFY(QFile::remove(m_dir->filePath(name)));
    QDialog* dialog = window.window();
    QTRY_VERIFY(dialog->findChild<QPushButton*>("apply") && dialog->findChild<QPushButton*>("apply")->isEnabled());
    dialog->findChild<QPushButton*>("apply")->click();
    QTRY_COMPARE(window.model()->phase().kind, Kind::applied);
    QTRY_VERIFY(dialog->findChild<QWidget*>("done"));
    QWidget* line = dialog->findChild<QWidget*>("done");
    QCOMPARE(line->findChild<QLabel*>("doneText")->text(), done);
    // The line's first label is its mark: shown for a success only.
    QLabel* mark = line->findChildren<QLabel*>().first();
    QVERIFY(mark->objectName().isEmpty());
    QCOMPARE(!mark->isHidden(), successMark);
    QWidget* failedLine = dialog->findChild<QWidget*>("failedCount");
    // The failed-count line exists only when something failed.
    QCOMPARE(bool(failedLine), !failed.isEmpty());
    if (failedLine)
        QCOMPARE(failedLine->findChild<QLabel*>("failedCountText")->text(), failed);
    // Saves a screenshot only when the environment variable names a folder; the file name comes
    // from the data tag, e.g. "one renamed, two failed" gives "rename-one-renamed-two-failed.png".
    if (const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QTRY_VERIFY(line->isVisible());
        dialog->grab().save(folder + QStringLiteral("/rename-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',') + QStringLiteral(".png"));
    }
}

void SmartRenameModelTest::aSecondRequestReplacesTheWindow()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    m_server->setHandler([](const LoopbackHttpServer::Request&) { return AIFixture::reply({"Name"}); });
    SmartRenameWindow window;
    window.present({makeFile(*m_dir, "one.txt")}, ai);
    QPointer<QDialog> first = window.window();
    // Presenting again while the first run is still thinking replaces its dialog and its model.
    window.present({makeFile(*m_dir, "two.txt")}, ai);
    QVERIFY(window.window() != first);
    // QPointer clears when the old dialog is deleted; QTRY lets the event loop run until then.
    QTRY_VERIFY(!first);
    QCOMPARE(window.model()->urls().size(), 1);
    // The new model holds only the second file.
    QVERIFY(window.model()->urls().first().toLocalFile().endsWith("two.txt"));
    QTRY_COMPARE(window.model()->phase().kind, Kind::ready);
}

void SmartRenameModelTest::aLongNameIsShortenedInItsRow()
{
    // A long name and the name proposed for it are shortened in their row, in their middle so
    // that the extension stays, and are whole in their tooltips: the list never scrolls sideways.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // Repeating the sentence twice makes the name long enough to need shortening; trimmed drops
    // the trailing space.
    const QString base = QStringLiteral("Minutes of the county planning office meeting on the new ring road ").repeated(2).trimmed();
    const QString proposal = QStringLiteral("Planning office minutes on the ring road, with every objection raised ").repeated(2).trimmed();
    m_server->respond(AIFixture::reply({proposal}));
    SmartRenameWindow window;
    window.present({makeFile(*m_dir, base + QStringLiteral(".txt"))}, ai);
    QTRY_COMPARE(window.model()->phase().kind, Kind::ready);
    QDialog* dialog = window.window();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* list = dialog->findChild<QScrollArea*>(QStringLiteral("list"));
    QVERIFY(list);
    // Laid out at the width of the window.
    QTRY_VERIFY(list->widget() && list->widget()->isVisible());
    // The inner widget takes the viewport's width, so the horizontal scroll bar has no range.
    QTRY_COMPARE(list->widget()->width(), list->viewport()->width());
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    const QList<std::pair<const char*, QString>> names{{"original", base + QStringLiteral(".txt")},
                                                       {"resulting", proposal + QStringLiteral(".txt")}};
    for (const auto& [name, whole] : names) {
        auto* label = list->findChild<ViewStyle::ElidedLabel*>(QString::fromLatin1(name));
        QVERIFY2(label, name);
        QCOMPARE(label->text(), whole);
        QVERIFY(label->isElided());
        // The shown text holds an ellipsis and ends with the last 12 characters, e.g. "ing
        // road.txt", so the middle is cut and the extension stays.
        QVERIFY2(label->shownText().contains(QChar(0x2026)) && label->shownText().endsWith(whole.right(12)),
                 qPrintable(label->shownText()));
        QCOMPARE(label->toolTip(), whole);
    }
}

QTEST_MAIN(SmartRenameModelTest)
#include "tst_SmartRenameModel.moc"
