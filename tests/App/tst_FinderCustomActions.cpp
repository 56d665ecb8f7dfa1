// The user's own actions chosen in the file manager: an image operation shows what it made and
// what failed; a prompt action asks the model about the chosen files and answers in the AI card
// beside the pointer.
#include "AIFixture.h"
#include "AppFixture.h"

#include "AIProviders/AIProvidersStrings.h"
#include "App/AlertPresenter.h"
#include "App/AppDelegate.h"
#include "App/FinderAIPanel.h"
#include "App/FinderActionHandler.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/LocalActionsStrings.h"
#include "Platform/Simulated/SimulatedScreens.h"
#include "Selection/AIResultView.h"
#include "Selection/ToolbarPanel.h"

#include <QDir>
#include <QFutureWatcher>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QPushButton>
#include <QtTest>

using Response = LoopbackHttpServer::Response;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void writeImage(const QString& path)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(path, "PNG"));
}


const QString promptID = QStringLiteral("ai.custom.DESCRIBE");

AIActionTemplate describeFiles()
{
    return AIActionTemplate::make(promptID, QStringLiteral("Describe"), QStringLiteral("sparkles"),
                                  QStringLiteral("Be brief."),
                                  QStringLiteral("Name {{filename}}, type {{extension}}. Files:\n{{selection}}"),
                                  ContextKindSet{ContextKind::singleFile, ContextKind::multipleFiles}, OutputBehavior::preview,
                                  false, ActionScope::files);
}

// A streamed reply whose end waits for the test's release.
Response heldReply(const QStringList& pieces)
{
    Response response = AIFixture::reply(pieces);
    response.steps.insert(response.steps.size() - 1, LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
    return response;
}

// Notes, at each alert, how many files had been revealed by then.
class OrderedAlerts final : public AlertPresenter {
public:
    explicit OrderedAlerts(Platform::SimulatedWorkspace& workspace) : m_workspace(workspace) {}
    void showAlert(const QString& message) override
    {
        alerts << message;
        revealedBefore << m_workspace.revealed.size();
    }
    void alertSound() override {}
    QStringList alerts;
    QList<qsizetype> revealedBefore;

private:
    Platform::SimulatedWorkspace& m_workspace;
};

// A handler over the simulated services whose prompt actions answer in a panel of its own, as
// the application delegate wires them, with the AI model of `ai` (none: no AI at all).
struct PromptFixture {
    AppFixture app;
    QTemporaryDir folder;
    LoopbackHttpServer server;
    AIFixture::Model model;
    AIViewModel* ai = nullptr;
    std::unique_ptr<FinderAIPanel> panel;
    std::unique_ptr<FinderActionHandler> handler;

    explicit PromptFixture(bool connected = true)
    {
        if (connected)
            ai = &model.connectedTo(server);
        panel = std::make_unique<FinderAIPanel>(app.services);
        FinderActionHandler::Hooks hooks{
            .customAction = [](const QString& id) -> std::optional<AIActionTemplate> {
                if (id == promptID)
                    return describeFiles();
                return std::nullopt;
            },
            .runPrompt = [this](const AIActionTemplate& action, const ContextSnapshot& snapshot) {
                panel->run(ai, action, snapshot, QStringLiteral("English"));
            },
        };
        handler = std::make_unique<FinderActionHandler>(app.services, app.alerts, std::move(hooks));
        handler->startListening();
    }

    Platform::SimulatedScreens& screens() { return static_cast<Platform::SimulatedScreens&>(*app.services.screens); }
    QString file(const QString& name)
    {
        writeFile(folder.filePath(name), "text");
        return folder.filePath(name);
    }
    void choose(const QStringList& paths)
    {
        QVERIFY(app.enqueue(finderRequest(promptID, paths, folder.path())));
        FinderActionHandoff::signal(*app.services.notifications);
    }
    AIResultView* card() { return qobject_cast<AIResultView*>(panel->panel().content()); }
    bool offers(const QString& name)
    {
        auto* b = card() ? card()->button(name) : nullptr;
        return b && !b->isHidden();
    }
};

} // namespace

class FinderCustomActionsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void anImageActionRevealsWhatItMadeBeforeItAlerts_data();
    void anImageActionRevealsWhatItMadeBeforeItAlerts();
    void theAlertShowsAFileNameAsGiven_data();
    void theAlertShowsAFileNameAsGiven();
    void aFileScriptThatFailsSaysWhy_data();
    void aFileScriptThatFailsSaysWhy();
    void aPromptActionAnswersInTheCardBesideThePointer();
    void thePromptGetsTheChosenFiles_data();
    void thePromptGetsTheChosenFiles();
    void withoutAnAIThePromptSaysSo_data();
    void withoutAnAIThePromptSaysSo();
    void aFailedAnswerOffersRetryAndCloseEndsTheRun();
    void theDelegateAnswersAPromptFromTheFileManager();
};

void FinderCustomActionsTest::initTestCase()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    defaults->setStringList("AppleLanguages", {"en"});
    ModuleStrings::setUserDefaults(defaults);
}

void FinderCustomActionsTest::anImageActionRevealsWhatItMadeBeforeItAlerts_data()
{
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("broken");
    QTest::newRow("all made") << 2 << 0;
    QTest::newRow("some failed") << 2 << 1;
    QTest::newRow("all failed") << 0 << 2;
    QTest::newRow("more failed than the alert names") << 1 << 12;
}

void FinderCustomActionsTest::anImageActionRevealsWhatItMadeBeforeItAlerts()
{
    QFETCH(int, images);
    QFETCH(int, broken);
    AppFixture f;
    QTemporaryDir folder;
    QStringList paths;
    for (int i = 0; i < images; ++i) {
        paths << folder.filePath(QStringLiteral("photo%1.png").arg(i));
        writeImage(paths.last());
    }
    for (int i = 0; i < broken; ++i) {
        paths << folder.filePath(QStringLiteral("broken%1.png").arg(i));
        writeFile(paths.last(), "not an image");
    }
    const AIActionTemplate toJPEG = AIActionTemplate::fileOperation(
        QStringLiteral("ai.custom.JPEG"), QStringLiteral("To JPEG"), QStringLiteral("photo"),
        FileOperation::convertImage(ImageFormat::jpeg, 80));
    auto alerts = std::make_shared<OrderedAlerts>(f.workspace());
    FinderActionHandler handler(f.services, alerts,
                                {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                    if (id == toJPEG.id)
                                        return toJPEG;
                                    return std::nullopt;
                                }});
    handler.perform(finderRequest(toJPEG.id, paths, folder.path()));

    // Every file made is revealed.
    QStringList revealed;
    for (const QUrl& url : f.workspace().revealed)
        revealed << QFileInfo(url.toLocalFile()).fileName();
    QStringList made;
    for (int i = 0; i < images; ++i)
        made << QStringLiteral("photo%1.jpg").arg(i);
    QCOMPARE(revealed, made);
    for (const QString& name : made)
        QVERIFY(QFile::exists(folder.filePath(name)));
    // Failures are told after the files are shown.
    if (broken == 0) {
        QVERIFY(alerts->alerts.isEmpty());
        return;
    }
    // The alert names the files that failed, the first ten of them.
    QStringList lines{LocalActionsStrings::string("finder.error.partialOperation"), QString()};
    for (int i = 0; i < std::min(broken, 10); ++i)
        lines << QStringLiteral("broken%1.png").arg(i);
    if (broken > 10)
        lines << LocalActionsStrings::string("finder.error.partialOperationMore").arg(broken - 10);
    QCOMPARE(alerts->alerts, QStringList{lines.join(u'\n')});
    QCOMPARE(alerts->revealedBefore, QList<qsizetype>{f.workspace().revealed.size()});
}

void FinderCustomActionsTest::theAlertShowsAFileNameAsGiven_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    const QString markup = QStringLiteral("<b>bold <font color=red>red <img src='x.png' width=40>.png");
    QTest::newRow("markup") << markup << markup;
    const QString face = QStringLiteral("\U0001F600");
    const QString longName = QString(68, u'a') + face + QString(150, u'b') + QStringLiteral("-end.png");
    QTest::newRow("too long for a line, cut between characters")
        << longName << QString(68, u'a') + QStringLiteral("\u2026") + QString(22, u'b') + QStringLiteral("-end.png");
}

// A file's name is the user's text, not markup: the desktop's alert shows it as it is, one that
// would not fit a line shortened in its middle.
void FinderCustomActionsTest::theAlertShowsAFileNameAsGiven()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    AppFixture f;
    QTemporaryDir folder;
    writeFile(folder.filePath(name), "not an image");
    const AIActionTemplate toJPEG = AIActionTemplate::fileOperation(
        QStringLiteral("ai.custom.JPEG"), QStringLiteral("To JPEG"), QStringLiteral("photo"),
        FileOperation::convertImage(ImageFormat::jpeg, 80));
    FinderActionHandler handler(f.services, std::make_shared<DesktopAlertPresenter>(),
                                {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                    if (id == toJPEG.id)
                                        return toJPEG;
                                    return std::nullopt;
                                }});
    handler.perform(finderRequest(toJPEG.id, {folder.filePath(name)}, folder.path()));
    QMessageBox* box = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
            box = shown;
    QVERIFY(box);
    const auto close = qScopeGuard([box] {
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QVERIFY2(label->text().endsWith(u'\n' + shown), qPrintable(label->text()));
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void FinderCustomActionsTest::aFileScriptThatFailsSaysWhy_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("tools");
    QTest::addColumn<QString>("alert"); // empty: none
    QTest::addColumn<bool>("asksAgain");
    QTest::newRow("succeeds") << "wc -c < \"$AMBREL_FILES\"" << QStringList{} << "" << false;
    // As a page opened through the desktop's opener: a browser left running holds the outputs and
    // logs there, once the script has gone, until the test's folder goes. The run ends with the
    // script, far from its time limit.
    QTest::newRow("succeeds, leaving a program running that writes")
        << "( while kill -0 $$ 2>/dev/null; do sleep 0.01; done;"
           " while [ -d \"$AMBREL_DIRECTORY\" ]; do echo browser log; echo browser log >&2; sleep 0.05; done ) & echo opened"
        << QStringList{} << "" << false;
    QTest::newRow("fails with its words")
        << "echo 'checking the files' ; echo \"cannot read ${AMBREL_FILES##*/}\" >&2; exit 1" << QStringList{}
        << LocalActionsStrings::string("script.error.failed") + "\n\ncannot read notes.txt" << false;
    // Its words pass through a logger it started, which writes them on after the script has ended.
    QTest::newRow("fails with its words, through a logger")
        << "exec /bin/bash -c 'exec 2> >(sleep 0.1; sed \"s/^/logged: /\" >&2); echo \"cannot read ${AMBREL_FILES##*/}\" >&2; exit 1'"
        << QStringList{} << LocalActionsStrings::string("script.error.failed") + "\n\nlogged: cannot read notes.txt" << false;
    QTest::newRow("fails without a word") << "exit 1" << QStringList{} << LocalActionsStrings::string("script.error.failed")
                                          << false;
    // The approval window lists what is missing and how to get it.
    QTest::newRow("a program missing") << "true" << QStringList{"zz-absent-tool"} << "" << true;
}

void FinderCustomActionsTest::aFileScriptThatFailsSaysWhy()
{
    QFETCH(QString, source);
    QFETCH(QStringList, tools);
    QFETCH(QString, alert);
    QFETCH(bool, asksAgain);
    AppFixture f;
    QTemporaryDir folder;
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    writeFile(notes, "text");
    const ScriptAction script{ScriptLanguage::shell, source, tools};
    const AIActionTemplate action = AIActionTemplate::script(QStringLiteral("ai.custom.CHECK"), QStringLiteral("Check"),
                                                             QStringLiteral("terminal"), ActionScope::files, std::nullopt,
                                                             script, false);
    ScriptApprovals(f.services.userDefaults).approve(script);
    QStringList asked;
    auto alerts = std::make_shared<OrderedAlerts>(f.workspace());
    FinderActionHandler handler(f.services, alerts,
                                {.customAction = [&](const QString& id) -> std::optional<AIActionTemplate> {
                                     if (id == action.id)
                                         return action;
                                     return std::nullopt;
                                 },
                                 .approveScript = [&](const QString& title, const ScriptAction&, std::function<void()>) {
                                     asked << title;
                                 }});
    handler.perform(finderRequest(action.id, {notes}, folder.path()));
    if (!alert.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(alerts->alerts, QStringList{alert}, 10000);
    } else {
        // The run has ended once its watcher is gone.
        QTRY_VERIFY_WITH_TIMEOUT(handler.findChildren<QFutureWatcherBase*>().isEmpty(), 10000);
        QVERIFY(alerts->alerts.isEmpty());
    }
    QCOMPARE(asked, asksAgain ? QStringList{QStringLiteral("Check")} : QStringList{});
}

void FinderCustomActionsTest::aPromptActionAnswersInTheCardBesideThePointer()
{
    PromptFixture f;
    // Two screens; the user picked the action on the second.
    const QRectF second(1440, 0, 1920, 1080);
    f.screens().setScreens({{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 60},
                            {second, second.adjusted(0, 0, 0, -25), 60}});
    const QPointF pointer(2300, 700);
    f.screens().setPointerLocation(pointer);
    f.server.respond(heldReply({"```\n", "A short ", "note."}));
    f.choose({f.file("notes.txt")});

    QTRY_VERIFY(f.panel->currentRun());
    AIRun* run = f.panel->currentRun();
    QCOMPARE(run->title(), QStringLiteral("Describe"));
    QVERIFY(f.card());
    QVERIFY(f.panel->panel().isVisible());
    QCOMPARE(f.panel->panel().shape(), ToolbarPanel::Shape::card);
    const QRectF frame = f.panel->panel().screenFrame();
    QVERIFY2(second.adjusted(0, 0, 0, -25).contains(frame), "the card stays on the pointer's screen");
    QCOMPARE(frame.center().x(), pointer.x());
    QVERIFY(frame.top() <= pointer.y() && pointer.y() - frame.bottom() < 40);

    // Raw while it streams, cleaned at the end; there is no selection to write back into.
    QTRY_COMPARE(run->output(), QStringLiteral("```\nA short note."));
    QVERIFY(run->isStreaming());
    QVERIFY(!f.card()->button("copy")->isEnabled());
    QVERIFY(!f.offers("replace"));
    QVERIFY(!f.offers("append"));
    f.server.release();
    QTRY_VERIFY(!run->isStreaming());
    QCOMPARE(run->output(), QStringLiteral("A short note."));
    QVERIFY(!run->failureKey());
    QVERIFY(f.offers("copy"));
    QVERIFY(f.offers("close"));
    QVERIFY(!f.offers("replace"));
    QVERIFY(!f.offers("append"));
    QCOMPARE(AIFixture::systemMessage(f.server.lastRequest()), QStringLiteral("Be brief."));

    f.card()->button("copy")->click();
    QCOMPARE(f.app.services.pasteboards->general()->string(), std::optional(QStringLiteral("A short note.")));
    QVERIFY(!f.panel->panel().isVisible());
    QVERIFY(f.app.alerts->alerts.isEmpty());
}

void FinderCustomActionsTest::thePromptGetsTheChosenFiles_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    QTest::newRow("one file") << QStringList{"Report.final.pdf"} << "Report.final" << "pdf";
    QTest::newRow("no extension") << QStringList{"README"} << "README" << "";
    QTest::newRow("hidden file") << QStringList{".profile"} << ".profile" << "";
    QTest::newRow("several, the first names them") << QStringList{"b.txt", "a.md"} << "b" << "txt";
}

void FinderCustomActionsTest::thePromptGetsTheChosenFiles()
{
    QFETCH(QStringList, names);
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    PromptFixture f;
    f.server.respond(AIFixture::reply({"Fine."}));
    QStringList paths;
    for (const QString& name : names)
        paths << f.file(name);
    f.choose(paths);
    QTRY_VERIFY(f.panel->currentRun() && !f.panel->currentRun()->isStreaming());
    QCOMPARE(f.panel->currentRun()->output(), QStringLiteral("Fine."));
    QCOMPARE(AIFixture::userMessage(f.server.lastRequest()),
             QStringLiteral("Name %1, type %2. Files:\n%3").arg(filename, extension, paths.join(u'\n')));
}

void FinderCustomActionsTest::withoutAnAIThePromptSaysSo_data()
{
    QTest::addColumn<bool>("hasModel");
    QTest::addColumn<AIError>("error");
    QTest::newRow("no key stored") << true << AIError::notConfigured(MissingSetting::key);
    QTest::newRow("no AI model at all") << false << AIError::notConfigured();
}

void FinderCustomActionsTest::withoutAnAIThePromptSaysSo()
{
    QFETCH(bool, hasModel);
    QFETCH(AIError, error);
    PromptFixture f(false);
    if (hasModel)
        f.ai = &f.model.make(); // OpenRouter chosen, no key stored
    f.choose({f.file("a.txt")});
    QTRY_VERIFY(f.panel->currentRun());
    AIRun* run = f.panel->currentRun();
    // Once the keychain has said there is no key.
    QTRY_VERIFY(!run->isStreaming());
    const QString key = error.messageKey();
    QCOMPARE(run->failureKey(), std::optional<QString>(key));
    // The toolbar's text for it, never the key.
    auto* failure = f.card()->findChild<QLabel*>("failure");
    QVERIFY(failure);
    QCOMPARE(failure->text(), AIProvidersStrings::string(key));
    QVERIFY(failure->text() != key);
    QVERIFY(!f.offers("copy"));
    QVERIFY(f.offers("close"));
    QVERIFY(f.panel->panel().isVisible());
    QVERIFY(f.server.requests().isEmpty());
    QVERIFY(f.app.alerts->alerts.isEmpty());
}

void FinderCustomActionsTest::aFailedAnswerOffersRetryAndCloseEndsTheRun()
{
    PromptFixture f;
    f.server.respond(Response::withStatus(503, R"({"error":{"message":"busy"}})"));
    // The second answer is held back until the test lets it go.
    Response late = AIFixture::reply({"Late."});
    late.steps.prepend(LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
    f.server.respond(late);
    f.choose({f.file("a.txt")});
    QTRY_VERIFY(f.panel->currentRun() && !f.panel->currentRun()->isStreaming());
    QCOMPARE(f.panel->currentRun()->failureKey(), std::optional<QString>("ai.error.serverError"));
    QVERIFY(f.offers("retry"));

    // Retry asks again about the same files, in a new run.
    QPointer<AIRun> first = f.panel->currentRun();
    f.card()->button("retry")->click();
    QVERIFY(f.panel->currentRun() != first.data());
    QTRY_COMPARE(f.server.requests().size(), 2);
    QCOMPARE(AIFixture::userMessage(f.server.requests().at(1)), AIFixture::userMessage(f.server.requests().at(0)));
    QVERIFY(f.panel->currentRun()->isStreaming());

    // Close hides the card and drops the answer still on its way.
    f.card()->button("close")->click();
    QVERIFY(!f.panel->panel().isVisible());
    f.server.release();
    QTest::qWait(300);
    QVERIFY(f.panel->currentRun()->output().isEmpty());
    QVERIFY(!f.panel->panel().isVisible());
}

void FinderCustomActionsTest::theDelegateAnswersAPromptFromTheFileManager()
{
    AppFixture f;
    LoopbackHttpServer server;
    server.respond(AIFixture::reply({"Two notes."}));
    QTemporaryDir folder;
    writeFile(folder.filePath("a.txt"), "a");
    auto model = f.makeModel();
    AppDelegate delegate(*model, f.alerts);
    delegate.applicationDidFinishLaunching();
    model->ai().selectProvider(AIProviderID::openAICompatible);
    model->ai().setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
    model->ai().setModelID(QStringLiteral("test-model"));
    model->ai().setPendingKey(QStringLiteral("sk-test"));
    model->ai().saveKey();
    AIActionTemplate action = describeFiles();
    model->ai().setCustomActions({action});

    QVERIFY(f.enqueue(finderRequest(action.id, {folder.filePath("a.txt")}, folder.path())));
    FinderActionHandoff::signal(*f.services.notifications);
    QTRY_VERIFY(delegate.finderAIPanel().currentRun() && !delegate.finderAIPanel().currentRun()->isStreaming());
    QCOMPARE(delegate.finderAIPanel().currentRun()->output(), QStringLiteral("Two notes."));
    QVERIFY(delegate.finderAIPanel().panel().isVisible());
    QVERIFY(AIFixture::userMessage(server.lastRequest()).endsWith(folder.filePath("a.txt")));
    QVERIFY(f.alerts->alerts.isEmpty());
}

QTEST_MAIN(FinderCustomActionsTest)
#include "tst_FinderCustomActions.moc"
