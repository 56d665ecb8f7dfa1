// Pressed AI and script actions on the toolbar: the model's reply streamed into the card and
// cleaned at the end, cancellation by a newer run, failures, the script approval and its runs,
// what the card offers and what its buttons do, and the usage events of the toolbar.
#include "AIFixture.h"
#include "MonitorFixture.h"
#include "ToolbarDriver.h"

#include "AIProviders/AIActionLibrary.h"
#include "AIProviders/AIActionStore.h"
#include "AIProviders/AIProvidersStrings.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/LocalActionsStrings.h"
#include "Selection/AIResultView.h"
#include "Selection/AccessibilityBridge.h"
#include "Selection/SelectionStrings.h"
#include "Telemetry/TelemetryClient.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <csignal>

using Response = LoopbackHttpServer::Response;
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)

namespace {

// A shell plug-in action of scope text.
AIActionTemplate shellAction(const QString& source, QStringList tools = {}, bool replaces = false)
{
    return AIActionTemplate::script(QStringLiteral("ai.custom.SHELL"), QStringLiteral("Shout"), QStringLiteral("terminal"),
                                    ActionScope::text, std::nullopt,
                                    ScriptAction{ScriptAction::Language::shell, source, std::move(tools)}, replaces);
}

// A streamed reply whose end waits for the test's release.
Response heldReply(const QStringList& pieces)
{
    Response response = AIFixture::reply(pieces);
    response.steps.insert(response.steps.size() - 1, LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
    return response;
}

AIActionTemplate customPrompt(const QString& id, const QString& title, const QString& userPrompt,
                              OutputBehavior output = OutputBehavior::replaceable)
{
    return AIActionTemplate::make(id, title, QStringLiteral("sparkles"), QStringLiteral("Be brief."), userPrompt,
                                  ContextKindSet{ContextKind::selectedText, ContextKind::editableText}, output, false,
                                  ActionScope::text);
}

// A monitor on the simulated desktop whose AI actions come from a view model connected to a
// loopback model server, and whose usage reports go to a second loopback server.
struct RunFixture : MonitorFixture {
    LoopbackHttpServer server;
    LoopbackHttpServer reports;
    AIFixture::Model model;
    QNetworkAccessManager network;
    std::unique_ptr<TelemetryClient> telemetry;
    QList<QPair<QString, QString>> approvals; // title, script source

    explicit RunFixture(const QString& text = "alpha beta gamma", const QString& selected = "beta",
                        SimulatedTextApplication::Options options = {})
        : MonitorFixture(text, selected, options)
    {
        model.connectedTo(server);
        monitor->setAI(model.ai.get());
        reports.setHandler([](const LoopbackHttpServer::Request&) { return Response::withStatus(200, "{}"); });
        TelemetryClient::Options sending;
        sending.baseURL = reports.url(QStringLiteral("")).toString();
        sending.schedule = [](std::chrono::milliseconds, std::function<void()>) {}; // flushed by the test
        telemetry = std::make_unique<TelemetryClient>(
            QStringLiteral("APP"), TelemetryClient::Destination::v2(QStringLiteral("test")),
            TelemetryEnvironment{"1.0", "1", "6.1.0", "x86_64", "en_US", "en"}, QStringLiteral("install"), true,
            &network, true, sending);
        monitor->setTelemetry(telemetry.get());
        monitor->setScriptApproval([this](const QString& title, const ScriptAction& script, std::function<void()> allow) {
            approvals.append({title, script.source});
            onApprove = std::move(allow);
        });
    }
    std::function<void()> onApprove;

    bool showToolbar()
    {
        select(inText, inText + QPointF(80, 0));
        return waitForToolbar();
    }
    AIResultView* card() { return qobject_cast<AIResultView*>(monitor->panel().content()); }
    bool offers(const QString& name)
    {
        auto* b = card() ? card()->button(name) : nullptr;
        return b && !b->isHidden();
    }
    void press(const AIActionTemplate& t) { monitor->run(t.actionDefinition()); }
    void addCustom(const QList<AIActionTemplate>& actions) { model.ai->setCustomActions(actions); }
    // Approves a script action, presses it on the toolbar and waits for its run to end; none when
    // no toolbar or no run came.
    AIRun* runApproved(const AIActionTemplate& action)
    {
        ScriptApprovals(services.userDefaults).approve(std::get<ScriptAction>(action.kind.value));
        addCustom({action});
        if (!showToolbar())
            return nullptr;
        press(action);
        AIRun* run = monitor->currentRun();
        if (!run || !QTest::qWaitFor([run] { return !run->isStreaming(); }, 10000))
            return nullptr;
        return run;
    }

    // The signals reported so far, as (type, parameters) pairs.
    QList<QJsonObject> reported()
    {
        telemetry->flush();
        telemetry->waitForRequests(5s);
        QList<QJsonObject> list;
        for (const auto& request : reports.requests())
            for (const QJsonValue& v : QJsonDocument::fromJson(request.body).array())
                list << v.toObject();
        return list;
    }
    QStringList reportedTypes()
    {
        QStringList types;
        for (const QJsonObject& s : reported())
            types << s.value("type").toString();
        return types;
    }
};

} // namespace

class AIRunsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<AIError>(); }
    void theToolbarOffersTheAIActions();
    void thousandsOfImportedActionsWaitInTheMenuUntilItOpens();
    void importedFilesKeepTheirOrder();
    void aReplyStreamsRawAndIsCleanedAtTheEnd();
    void aNewerRunCancelsTheLiveOne();
    void failuresAreShownWithRetryWhereItHelps_data();
    void failuresAreShownWithRetryWhereItHelps();
    void aFailedLocalRequestIsReportedUnderItsProvider();
    void anEmptyReplyIsAnErrorWithRetryAndNeverReplaces_data();
    void anEmptyReplyIsAnErrorWithRetryAndNeverReplaces();
    void whatTheReplySaysOfItsEndIsOnTheCard_data();
    void whatTheReplySaysOfItsEndIsOnTheCard();
    void aBuiltInWinsOverACustomActionWithItsIdentifier();
    void onlyPromptsGoToTheModel();
    void theOutputLanguageFillsThePrompt_data();
    void theOutputLanguageFillsThePrompt();
    void replaceIsOfferedForAnEditableSelectionAndAReplaceableAction_data();
    void replaceIsOfferedForAnEditableSelectionAndAReplaceableAction();
    void copyAndReplaceFromTheCard();
    void replaceKeepsTheSpacesAroundTheSelection_data();
    void replaceKeepsTheSpacesAroundTheSelection();
    void aResultIsWrittenOnlyIntoTheSelectionCaptured_data();
    void aResultIsWrittenOnlyIntoTheSelectionCaptured();
    void aWriteThatWritesNothingKeepsTheReply_data();
    void aWriteThatWritesNothingKeepsTheReply();
    void theCardSaysWhenTheSelectionsWindowIsNotInFront_data();
    void theCardJudgesTheWindowAsTheWriteDoes_data();
    void theCardJudgesTheWindowAsTheWriteDoes();
    void theCardSaysWhenTheSelectionsWindowIsNotInFront();
    void theCardGoesWithTheSelectionsWindow_data();
    void theCardGoesWithTheSelectionsWindow();
    void theKeyringsPromptForTheCardsRequestKeepsTheCard_data();
    void theKeyringsPromptForTheCardsRequestKeepsTheCard();
    void appendInAOneLineFieldSeparatesWithASpace_data();
    void appendInAOneLineFieldSeparatesWithASpace();
    void aScriptIsApprovedOnceThenRuns();
    void failedScriptsShowTheFailureWithoutRetry_data();
    void failedScriptsShowTheFailureWithoutRetry();
    void aScriptsResultThroughALoggerReachesTheCard();
    void allowingFinishesThePressWithItsResult();
    void aScriptWhoseCardGoesIsEnded_data();
    void aScriptWhoseCardGoesIsEnded();
    void theToolbarReportsItsUse();
    void aWriteEndingAfterTheNextSelectionLeavesItsToolbar_data();
    void aWriteEndingAfterTheNextSelectionLeavesItsToolbar();
    void aSecondPressWhileTheWriteIsUnderWayWritesNothingMore_data();
    void aSecondPressWhileTheWriteIsUnderWayWritesNothingMore();
};

void AIRunsTest::theToolbarOffersTheAIActions()
{
    RunFixture f;
    f.addCustom({customPrompt("ai.custom.A", "Pirate", "Say {{selection}} like a pirate"),
                 AIActionTemplate::fileOperation("ai.custom.F", "Shrink", "photo",
                                                 FileOperation::resizeImage(512))});
    QVERIFY(f.showToolbar());
    const QStringList all = ToolbarDriver::actions(*f.monitor);
    // The AI actions that apply to text; a files-scope action is never on the toolbar.
    QVERIFY(all.contains("ai.polish"));
    QVERIFY(all.contains("ai.custom.A"));
    QVERIFY(!all.contains("ai.custom.F"));
    QVERIFY(!all.contains("ai.smartRename"));
    QCOMPARE(f.monitor->displayTitle(AIActionTemplate::polish().actionDefinition()), QString("Polish"));
    QCOMPARE(f.monitor->displayTitle(f.model.ai->customActions().first().actionDefinition()), QString("Pirate"));
    // Without the AI model only the text actions are offered, and AI titles stay keys.
    f.monitor->dismiss();
    f.monitor->setAI(nullptr);
    QVERIFY(f.showToolbar());
    for (auto* b : qobject_cast<SelectionToolbarView*>(f.monitor->panel().content())->buttons())
        QVERIFY(b->objectName().startsWith("text."));
    QCOMPARE(f.monitor->displayTitle(AIActionTemplate::polish().actionDefinition()), AIActionTemplate::polish().titleKey);
}

void AIRunsTest::thousandsOfImportedActionsWaitInTheMenuUntilItOpens()
{
    // An action library of 2,000 prompts: the toolbar is built for its row, not for its menu,
    // whose items are made when the user opens it; then every one is there, titled as written,
    // in the library's order (their identifiers are random).
    RunFixture f;
    AIActionLibrary library;
    library.name = "Many";
    for (int i = 0; i < 2000; ++i)
        library.actions << customPrompt(QStringLiteral("ai.custom.X"), QStringLiteral("Imported %1").arg(i), "{{selection}}");
    f.addCustom(AIActionStore::importing(library));
    QVERIFY(f.showToolbar());
    auto* view = qobject_cast<SelectionToolbarView*>(f.monitor->panel().content());
    QVERIFY(view && view->moreButton());
    QMenu* menu = view->moreButton()->menu();
    QVERIFY(menu->actions().isEmpty());
    menu->popup(QPoint(200, 200));
    QTRY_VERIFY(menu->isVisible());
    QStringList titles;
    for (QAction* item : menu->actions())
        if (item->objectName().startsWith("ai.custom."))
            titles << item->text();
    // The row's AI actions are built-in ones: every imported action is in the menu, in order.
    QStringList expected;
    for (int i = 0; i < 2000; ++i)
        expected << QStringLiteral("Imported %1").arg(i);
    QCOMPARE(titles, expected);

    // One column within the screen, which scrolls to the rest.
    const QRect screen = menu->screen()->availableGeometry();
    QVERIFY2(screen.contains(menu->geometry()), qPrintable(QString("menu %1×%2 at %3,%4 on a screen of %5×%6")
                                                               .arg(menu->width()).arg(menu->height())
                                                               .arg(menu->x()).arg(menu->y())
                                                               .arg(screen.width()).arg(screen.height())));
    QAction* first = menu->actions().first();
    QAction* last = menu->actions().last();
    QCOMPARE(menu->actionGeometry(last).left(), menu->actionGeometry(first).left());
    QVERIFY(!menu->rect().contains(menu->actionGeometry(last)));
    const QPoint top = menu->actionGeometry(first).center();
    QCOMPARE(menu->actionAt(top), first);
    // A few notches of the wheel take the first items out of sight.
    for (int notch = 0; notch < 5; ++notch) {
        QWheelEvent down(QPointF(top), menu->mapToGlobal(QPointF(top)), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &down);
    }
    QVERIFY(menu->actionAt(top) != first);
    QVERIFY(!menu->rect().intersects(menu->actionGeometry(first)));
    QTest::keyClick(menu, Qt::Key_End);
    QTRY_VERIFY(menu->rect().contains(menu->actionGeometry(last)));
    menu->hide();
}

void AIRunsTest::importedFilesKeepTheirOrder()
{
    // Two plug-in files imported one after the other: each file's actions as it lists them, the
    // first file's before the second's.
    RunFixture f;
    QTemporaryDir dir;
    const auto plugin = [&](const QString& name, const QStringList& titles) {
        QString text = "name: " + name + "\nactions:\n";
        for (const QString& title : titles)
            text += "  - title: " + title + "\n    on: text\n    run: ai\n    prompt: \"" + title + " {{selection}}\"\n";
        QFile file(dir.filePath(name + ".ambrel"));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            return QString();
        return file.fileName();
    };
    const QStringList first{"Zebra", "Apple", "Mango", "Kiwi", "Banana", "Cherry"};
    const QStringList second{"Walnut", "Almond", "Pecan"};
    QVERIFY(f.model.ai->importPlugin(plugin("Fruit", first)));
    QVERIFY(f.model.ai->importPlugin(plugin("Nuts", second)));
    QVERIFY(f.showToolbar());
    auto* view = qobject_cast<SelectionToolbarView*>(f.monitor->panel().content());
    QVERIFY(view && view->moreButton());
    QStringList titles;
    for (QAction* item : view->overflowMenu()->actions())
        if (item->objectName().startsWith("ai.custom."))
            titles << item->text();
    QCOMPARE(titles, first + second);
}

void AIRunsTest::aReplyStreamsRawAndIsCleanedAtTheEnd()
{
    RunFixture f;
    // The end is held back until the test has seen the raw text.
    f.server.respond(heldReply({"```\n", "Beta, ", "polished."}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    AIRun* run = f.monitor->currentRun();
    QVERIFY(run);
    QCOMPARE(run->title(), QString("Polish"));
    QVERIFY(f.card());
    QCOMPARE(f.monitor->panel().shape(), ToolbarPanel::Shape::card);
    QTRY_COMPARE(run->output(), QString("```\nBeta, polished."));
    QVERIFY(run->isStreaming());
    QVERIFY(f.card()->isSpinnerShown());
    QVERIFY(!f.card()->button("copy")->isEnabled());
    f.server.release();
    QTRY_VERIFY(!run->isStreaming());
    QCOMPARE(run->output(), QString("Beta, polished."));
    QVERIFY(!run->failureKey());
    QVERIFY(f.card()->button("copy")->isEnabled());
    // The selection went to the model in the built-in prompt.
    QVERIFY(AIFixture::userMessage(f.server.lastRequest()).contains("beta"));
}

void AIRunsTest::aNewerRunCancelsTheLiveOne()
{
    RunFixture f;
    f.server.respond(Response().stall());
    f.server.respond(AIFixture::reply({"Short."}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QPointer<AIRun> first = f.monitor->currentRun();
    QTRY_COMPARE(f.server.requests().size(), 1);
    f.press(AIActionTemplate::summarize());
    AIRun* second = f.monitor->currentRun();
    QVERIFY(second != first.data());
    QTRY_VERIFY(!second->isStreaming());
    QCOMPARE(second->output(), QString("Short."));
    // The first was left as it was: still "streaming", no failure shown.
    if (first) {
        QVERIFY(first->isStreaming());
        QVERIFY(!first->failureKey());
    }
    QStringList outcomes;
    for (const QJsonObject& s : f.reported())
        if (s.value("type") == "Model.request")
            outcomes << s.value("payload").toObject().value("outcome").toString();
    QCOMPARE(outcomes, (QStringList{"cancelled", "succeeded"}));
}

void AIRunsTest::failuresAreShownWithRetryWhereItHelps_data()
{
    // Each failure in the provider's words where it gave some, with Retry only where the same
    // request may succeed later.
    QTest::addColumn<Response>("reply");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QString>("words");
    const auto failing = [](int status, const QByteArray& message) {
        return Response::withStatus(status, R"({"error":{"message":")" + message + R"("}})");
    };
    QTest::newRow("server error") << failing(503, "no") << "ai.error.serverError" << true << "no";
    QTest::newRow("server error in its words")
        << failing(500, "The server had an error while processing your request") << "ai.error.serverError" << true
        << "The server had an error while processing your request";
    QTest::newRow("a request the provider refused") << failing(400, R"(Invalid model \"model-x\")") << "ai.error.serverError"
                                                    << true << "Invalid model \"model-x\"";
    QTest::newRow("an error in place of the stream") << failing(200, "Model is overloaded") << "ai.error.serverError"
                                                     << true << "Model is overloaded";
    QTest::newRow("rate limited") << failing(429, "no") << "ai.error.rateLimited" << true << "no";
    QTest::newRow("bad key") << failing(401, "no") << "ai.error.auth.generic" << false << "no";
    QTest::newRow("no model") << failing(404, "no") << "ai.error.modelNotFound" << false << "no";
}

void AIRunsTest::failuresAreShownWithRetryWhereItHelps()
{
    QFETCH(Response, reply);
    QFETCH(QString, key);
    QFETCH(bool, retry);
    QFETCH(QString, words);
    RunFixture f;
    f.server.respond(reply);
    f.server.respond(AIFixture::reply({"Fine now."}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    AIRun* run = f.monitor->currentRun();
    QTRY_VERIFY(!run->isStreaming());
    QCOMPARE(run->failureKey(), std::optional<QString>(key));
    QCOMPARE(f.offers("retry"), retry);
    QVERIFY(!f.offers("copy"));
    QCOMPARE(f.card()->findChild<QLabel*>("failure")->text(), AIProvidersStrings::string(key));
    QCOMPARE(f.card()->failureDetailText(), AIProvidersStrings::string(QStringLiteral("ai.error.providerSaid")).arg(words));
    if (!retry)
        return;
    // Retry is a new run of the same action on the same selection.
    f.card()->button("retry")->click();
    AIRun* again = f.monitor->currentRun();
    QVERIFY(again != run);
    QTRY_VERIFY(!again->isStreaming());
    QCOMPARE(again->output(), QString("Fine now."));
    QCOMPARE(f.server.requests().size(), 2);
}

void AIRunsTest::anEmptyReplyIsAnErrorWithRetryAndNeverReplaces_data()
{
    QTest::addColumn<Response>("reply");
    QTest::newRow("only the end marker") << AIFixture::reply({});
    QTest::newRow("a web page") << Response::withStatus(200, "<html><body>Gateway</body></html>", "text/html");
    QTest::newRow("blank pieces") << AIFixture::reply({"\n", "  "});
    QTest::newRow("an empty code fence") << AIFixture::reply({"```\n", "```"});
}

void AIRunsTest::anEmptyReplyIsAnErrorWithRetryAndNeverReplaces()
{
    QFETCH(Response, reply);
    RunFixture f("say Polished now", "Polished", {.editable = true});
    f.server.respond(reply);
    f.server.respond(AIFixture::reply({"Shiny"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    AIRun* run = f.monitor->currentRun();
    QTRY_VERIFY(!run->isStreaming());
    QCOMPARE(run->failureKey(), std::optional<QString>("ai.error.invalidResponse"));
    QVERIFY(run->canRetry());
    for (const char* absent : {"replace", "append", "copy"})
        QVERIFY2(!f.offers(absent), absent);
    QVERIFY(f.offers("retry"));
    QCOMPARE(f.card()->findChild<QLabel*>("failure")->text(),
             AIProvidersStrings::string(QStringLiteral("ai.error.invalidResponse")));
    QCOMPARE(f.app->text(), QString("say Polished now"));
    f.card()->button("retry")->click();
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    QCOMPARE(f.monitor->currentRun()->output(), QString("Shiny"));
    QVERIFY(f.offers("replace"));
    QStringList outcomes;
    for (const QJsonObject& s : f.reported())
        if (s.value("type") == "Model.request")
            outcomes << s.value("payload").toObject().value("outcome").toString();
    QCOMPARE(outcomes, (QStringList{"failed", "succeeded"}));
}

void AIRunsTest::whatTheReplySaysOfItsEndIsOnTheCard_data()
{
    // An error the provider reports inside its reply is shown in its words, with or without text
    // before it; a reply cut at the close is no answer; one stopped at the model's length limit,
    // by the provider's filter or for another reason is an answer that says so; one filtered
    // before any text is the filter's refusal.
    QTest::addColumn<Response>("reply");
    QTest::addColumn<QString>("failureKey"); // empty: the run finishes
    QTest::addColumn<bool>("retry");
    QTest::addColumn<QString>("said");       // the provider's words on the card
    QTest::addColumn<QString>("noteKey");
    const QByteArray error =
        R"(data: {"error":{"code":502,"message":"Provider disconnected unexpectedly"},"choices":[{"delta":{"content":""},"finish_reason":"error"}]})" "\n\n";
    const auto ending = [](const QByteArray& content, const QByteArray& reason) {
        return R"(data: {"choices":[{"delta":{"content":")" + content + R"("},"finish_reason":")" + reason + R"("}]})" "\n\n";
    };
    QTest::newRow("an error after some text")
        << Response::events({AIFixture::piece("one"), AIFixture::piece("two"), error}) << "ai.error.serverError" << true
        << "Provider disconnected unexpectedly" << "";
    QTest::newRow("an error before any text") << Response::events({error}) << "ai.error.serverError" << true
                                              << "Provider disconnected unexpectedly" << "";
    QTest::newRow("cut at the close") << Response::untilClosed(AIFixture::piece("one") + AIFixture::piece("two"), "text/event-stream")
                                      << "ai.error.network.connectionLost" << true << "" << "";
    QTest::newRow("stopped at the length limit")
        << Response::events({AIFixture::piece("Shiny and"), ending(" long", "length"), "data: [DONE]\n\n"}) << "" << false
        << "" << "ai.reply.lengthLimit";
    QTest::newRow("filtered")
        << Response::events({AIFixture::piece("Shiny and"), ending("", "content_filter"), "data: [DONE]\n\n"}) << "" << false
        << "" << "ai.reply.filtered";
    QTest::newRow("stopped for another reason")
        << Response::events({AIFixture::piece("Shiny and"), ending("", "tool_calls"), "data: [DONE]\n\n"}) << "" << false
        << "" << "ai.reply.stoppedEarly";
    QTest::newRow("filtered before any text") << Response::events({ending("", "content_filter"), "data: [DONE]\n\n"})
                                              << "ai.error.contentFiltered" << false << "" << "";
}

void AIRunsTest::whatTheReplySaysOfItsEndIsOnTheCard()
{
    QFETCH(Response, reply);
    QFETCH(QString, failureKey);
    QFETCH(bool, retry);
    QFETCH(QString, said);
    QFETCH(QString, noteKey);
    RunFixture f("say Polished now", "Polished", {.editable = true});
    f.server.respond(reply);
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    AIRun* run = f.monitor->currentRun();
    QTRY_VERIFY(!run->isStreaming());
    const QString failure = f.card()->findChild<QLabel*>("failure")->text();
    if (failureKey.isEmpty()) {
        QVERIFY(!run->failureKey());
        QVERIFY(f.offers("replace"));
        QCOMPARE(f.card()->noteText(), AIProvidersStrings::string(noteKey));
        return;
    }
    QCOMPARE(run->failureKey(), std::optional<QString>(failureKey));
    QCOMPARE(run->canRetry(), retry);
    QVERIFY(!f.offers("replace"));
    QCOMPARE(f.offers("retry"), retry);
    QCOMPARE(f.card()->noteText(), QString());
    QCOMPARE(failure, AIProvidersStrings::string(failureKey));
    QCOMPARE(f.card()->failureDetailText(),
             said.isEmpty() ? QString() : AIProvidersStrings::string(QStringLiteral("ai.error.providerSaid")).arg(said));
}

void AIRunsTest::aFailedLocalRequestIsReportedUnderItsProvider()
{
    // The local server's port, answered by a server that hangs up at once.
    QTcpServer local;
    if (!local.listen(QHostAddress::LocalHost, 11434))
        QSKIP("the local model port is taken on this machine");
    connect(&local, &QTcpServer::newConnection, &local, [&local] {
        while (QTcpSocket* s = local.nextPendingConnection()) {
            s->readAll();
            s->close();
            s->deleteLater();
        }
    });
    RunFixture f;
    f.model.ai->selectProvider(AIProviderID::ollama);
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::explain());
    AIRun* run = f.monitor->currentRun();
    QTRY_VERIFY_WITH_TIMEOUT(!run->isStreaming(), 10000);
    QVERIFY(run->failureKey());
    QJsonObject request;
    for (const QJsonObject& s : f.reported())
        if (s.value("type") == "Model.request")
            request = s.value("payload").toObject();
    QCOMPARE(request.value("provider").toString(), QString("ollama"));
    QCOMPARE(request.value("outcome").toString(), QString("failed"));
}

void AIRunsTest::aBuiltInWinsOverACustomActionWithItsIdentifier()
{
    RunFixture f;
    f.addCustom({customPrompt(AIActionTemplate::polish().id, "Impostor", "IMPOSTOR {{selection}}")});
    f.server.respond(AIFixture::reply({"ok"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_COMPARE(f.server.requests().size(), 1);
    QCOMPARE(f.monitor->currentRun()->title(), QString("Polish"));
    QVERIFY(!AIFixture::userMessage(f.server.lastRequest()).contains("IMPOSTOR"));
}

void AIRunsTest::onlyPromptsGoToTheModel()
{
    // An image operation offered on text has nothing to work on: it closes, and nothing is sent.
    RunFixture f;
    auto convert = AIActionTemplate::make("ai.custom.IMG", "To PNG", "photo", {}, {},
                                          ContextKindSet{ContextKind::selectedText, ContextKind::editableText},
                                          OutputBehavior::none, false, ActionScope::text,
                                          ActionKind(FileOperation::convertImage(ImageFormat::png, 90)));
    f.addCustom({convert});
    QVERIFY(f.showToolbar());
    f.press(convert);
    QVERIFY(f.postedHandled());
    QVERIFY(f.server.requests().isEmpty());
    QVERIFY(!f.monitor->panel().isVisible());
    QVERIFY(!f.monitor->currentRun());
    // An action the model does not know of closes too.
    QVERIFY(f.showToolbar());
    f.press(customPrompt("ai.custom.GONE", "Gone", "{{selection}}"));
    QVERIFY(!f.monitor->panel().isVisible());
    QVERIFY(f.server.requests().isEmpty());
    // A prompt pressed after them is answered; by then a request sent for either would have
    // reached the server before its own.
    f.server.respond(AIFixture::reply({"ok"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::explain());
    QTRY_VERIFY_WITH_TIMEOUT(f.monitor->currentRun() && !f.monitor->currentRun()->isStreaming(), 10000);
    QCOMPARE(f.monitor->currentRun()->output(), QString("ok"));
    QCOMPARE(f.server.requests().size(), 1);
}

void AIRunsTest::theOutputLanguageFillsThePrompt_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("words");
    QTest::newRow("follow the selection") << "selection" << "the same language as the input";
    QTest::newRow("a named target") << "ja" << "日本語";
    QTest::newRow("a code no target has") << "tlh" << "tlh";
}

void AIRunsTest::theOutputLanguageFillsThePrompt()
{
    QFETCH(QString, setting);
    QFETCH(QString, words);
    RunFixture f;
    f.addCustom({customPrompt("ai.custom.L", "Lang", "In {{language}}: {{selection}}")});
    f.monitor->setOutputLanguage(setting);
    f.server.respond(AIFixture::reply({"ok"}));
    QVERIFY(f.showToolbar());
    f.press(f.model.ai->customActions().first());
    QTRY_COMPARE(f.server.requests().size(), 1);
    QCOMPARE(AIFixture::userMessage(f.server.lastRequest()), "In " + words + ": beta");
}

void AIRunsTest::replaceIsOfferedForAnEditableSelectionAndAReplaceableAction_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("replaceable");
    QTest::addColumn<bool>("offered");
    QTest::newRow("editable, replaceable") << true << true << true;
    QTest::newRow("read-only, replaceable") << false << true << false;
    QTest::newRow("editable, preview") << true << false << false;
}

void AIRunsTest::replaceIsOfferedForAnEditableSelectionAndAReplaceableAction()
{
    QFETCH(bool, editable);
    QFETCH(bool, replaceable);
    QFETCH(bool, offered);
    RunFixture f("alpha beta gamma", "beta", {.editable = editable});
    f.addCustom({customPrompt("ai.custom.R", "Redo", "{{selection}}",
                              replaceable ? OutputBehavior::replaceable : OutputBehavior::preview)});
    f.server.respond(heldReply({"new"}));
    QVERIFY(f.showToolbar());
    f.press(f.model.ai->customActions().first());
    QTRY_COMPARE(f.server.requests().size(), 1);
    // Never while it streams.
    QVERIFY(!f.offers("replace"));
    QVERIFY(!f.offers("append"));
    f.server.release();
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    QCOMPARE(f.offers("replace"), offered);
    QCOMPARE(f.offers("append"), offered);
}

void AIRunsTest::aWriteEndingAfterTheNextSelectionLeavesItsToolbar_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("said"); // the key of what is said apart; none for a write confirmed
    QTest::newRow("confirmed") << "written" << "";
    QTest::newRow("not confirmed") << "unconfirmed" << "result.writeUnconfirmed";
    QTest::newRow("not told whether the field is secure") << "unanswered" << "result.writeBackFailed";
    QTest::newRow("the clipboard takes nothing to paste") << "clipboardRefuses" << "result.clipboardRefused";
}

// The program answers the write only once the user has gone on to another selection: its
// outcome is said apart, beside the selection it was for, and never takes the new selection's
// toolbar (which a result shown there would close when its time is up).
void AIRunsTest::aWriteEndingAfterTheNextSelectionLeavesItsToolbar()
{
    QFETCH(QString, ending);
    QFETCH(QString, said);
    RunFixture f("say beta now", "beta");
    f.server.respond(AIFixture::reply({"Delta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    f.board().setString("mine");
    const auto element = f.app->textElement();
    const auto late = std::chrono::milliseconds(1500);
    if (ending == u"unconfirmed")
        f.ax().failWrite(element, Accessibility::selectedTextAttribute, Accessibility::Failure::unconfirmed);
    if (ending == u"clipboardRefuses") {
        f.ax().setSettable(element, Accessibility::selectedTextAttribute, false); // pasted into
        f.board().setRefusesWrites(true);
    }
    if (ending == u"written" || ending == u"unconfirmed")
        f.ax().setWriteTime(late);
    else
        f.ax().setCheckTime(late);
    f.card()->button("replace")->click();
    QVERIFY(f.ax().writes.isEmpty());
    QVERIFY(f.showToolbar());
    const QPointer<QWidget> toolbar = f.monitor->panel().content();
    QVERIFY(qobject_cast<SelectionToolbarView*>(toolbar.data()));
    // Its answer, read once the wait is over, does not say.
    if (ending == u"unanswered")
        f.ax().failRead(element, Accessibility::roleAttribute, Accessibility::Failure::timedOut);
    QTRY_COMPARE_WITH_TIMEOUT(f.ax().writeCheckAnswers, 1, 10000);
    if (ending == u"written" || ending == u"unconfirmed")
        QTRY_COMPARE_WITH_TIMEOUT(f.ax().writesSent, 1, 10000);
    QVERIFY(f.postedHandled());
    auto* notice = qobject_cast<SelectionResultView*>(f.monitor->lateNotice().content());
    if (said.isEmpty()) {
        QTRY_COMPARE(f.app->text(), QString("say Delta now"));
        QVERIFY(!notice);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT((notice = qobject_cast<SelectionResultView*>(f.monitor->lateNotice().content())), 10000);
        QCOMPARE(notice->text(), SelectionStrings::string(said));
        QVERIFY(f.monitor->lateNotice().isVisible());
        QCOMPARE(notice->showsCopied(), ending != u"clipboardRefuses");
        QCOMPARE(f.board().string(), std::optional<QString>(ending == u"clipboardRefuses" ? "mine" : "Delta"));
        QCOMPARE(f.app->text(), QString("say beta now"));
        // Clear of the toolbar shown now.
        QVERIFY(!f.monitor->lateNotice().screenFrame().intersects(f.monitor->panel().screenFrame()));
    }
    // The new selection's toolbar, as it was, with nothing set to close it.
    QVERIFY(f.monitor->panel().isVisible());
    QVERIFY2(toolbar && f.monitor->panel().content() == toolbar, "the new selection's toolbar was taken over");
    QVERIFY(f.monitor->currentSnapshot());
    QVERIFY(!f.monitor->isResultPending());
    if (notice)
        QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->lateNotice().isVisible(), 10000);
    QVERIFY(toolbar && f.monitor->panel().content() == toolbar);
}

void AIRunsTest::aSecondPressWhileTheWriteIsUnderWayWritesNothingMore_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("checking"); // pressed while the target is asked about, else while the write is applied
    QTest::newRow("replace while checking") << "replace" << true;
    QTest::newRow("append while checking") << "append" << true;
    QTest::newRow("replace while writing") << "replace" << false;
}

// Replace pressed again (or Append) before the first press's write has its outcome: one write.
void AIRunsTest::aSecondPressWhileTheWriteIsUnderWayWritesNothingMore()
{
    QFETCH(QString, second);
    QFETCH(bool, checking);
    RunFixture f("say beta now", "beta");
    f.server.respond(AIFixture::reply({"Delta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    if (checking)
        f.ax().setCheckTime(std::chrono::milliseconds(300));
    else
        f.ax().setWriteTime(std::chrono::milliseconds(300));
    f.card()->button("replace")->click();
    if (!checking)
        QTRY_COMPARE_WITH_TIMEOUT(f.ax().writeCheckAnswers, 1, 10000);
    f.card()->button(second)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->panel().isVisible(), 10000);
    QCOMPARE(f.app->text(), QString("say Delta now"));
    QCOMPARE(f.ax().writes.size(), 1);
    QCOMPARE(f.ax().writeChecks, 1);
}

void AIRunsTest::copyAndReplaceFromTheCard()
{
    RunFixture f("say beta now", "beta");
    f.server.respond(AIFixture::reply({"\"Gamma.\""}));
    f.server.respond(AIFixture::reply({"Here is the improved text:\n\nDelta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    f.card()->button("copy")->click();
    QCOMPARE(f.board().string().value_or(""), QString("Gamma."));
    QVERIFY(!f.monitor->panel().isVisible());
    QVERIFY(!f.monitor->currentRun());

    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    f.board().setString("mine");
    f.card()->button("replace")->click();
    // Written through Accessibility, the cleaned reply in place of the selection.
    QTRY_COMPARE(f.app->text(), QString("say Delta now"));
    QVERIFY(!f.monitor->panel().isVisible());
    QCOMPARE(f.board().string().value_or(""), QString("mine"));
}

void AIRunsTest::replaceKeepsTheSpacesAroundTheSelection_data()
{
    QTest::addColumn<bool>("script"); // else a model's reply
    QTest::newRow("script") << true;
    QTest::newRow("model reply") << false;
}

void AIRunsTest::replaceKeepsTheSpacesAroundTheSelection()
{
    // A drag that took in the spaces on both sides; the result comes trimmed.
    QFETCH(bool, script);
    RunFixture f("Some words to select in the centre window", " select in the centre ");
    const auto shout = shellAction("printf '%s\\n' \"$AMBREL_SELECTION\" | tr a-z A-Z", {}, true);
    ScriptApprovals(f.services.userDefaults).approve(std::get<ScriptAction>(shout.kind.value));
    f.addCustom({shout});
    for (int i = 0; i < 2; ++i)
        f.server.respond(AIFixture::reply({"\n SELECT IN THE CENTRE \n"}));
    const AIActionTemplate& action = script ? shout : AIActionTemplate::polish();

    QVERIFY(f.showToolbar());
    f.press(action);
    QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->currentRun()->isStreaming(), 10000);
    // Copy gives the result alone.
    f.card()->button("copy")->click();
    QCOMPARE(f.board().string().value_or(""), QString("SELECT IN THE CENTRE"));

    QVERIFY(f.showToolbar());
    f.press(action);
    QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->currentRun()->isStreaming(), 10000);
    f.card()->button("replace")->click();
    QTRY_COMPARE(f.app->text(), QString("Some words to SELECT IN THE CENTRE window"));
}

void AIRunsTest::aResultIsWrittenOnlyIntoTheSelectionCaptured_data()
{
    QTest::addColumn<QString>("change"); // what became of the selection once it was captured
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("paste");      // the field takes no Accessibility write: pasted into
    QTest::addColumn<QString>("written"); // the editor's text after the press; empty: nothing written
    QTest::addColumn<QString>("said");    // then, the key of what the panel says
    QTest::newRow("nothing: replace") << "none" << "replace" << false << "say Delta now beta" << "result.selectionChanged";
    QTest::newRow("nothing: append") << "none" << "append" << false << "say beta\nDelta now beta" << "result.selectionChanged";
    QTest::newRow("nothing: replace by pasting") << "none" << "replace" << true << "say Delta now beta" << "result.selectionChanged";
    QTest::newRow("its element is gone") << "elementGone" << "replace" << false << "" << "result.selectionChanged";
    QTest::newRow("its window is gone") << "windowGone" << "append" << false << "" << "result.selectionChanged";
    QTest::newRow("another window of its application is active") << "otherWindow" << "replace" << false << "" << "result.notInFrontCopied";
    QTest::newRow("another window of its application is active, by pasting") << "otherWindow" << "replace" << true << "" << "result.notInFrontCopied";
    QTest::newRow("its window's number now another process's") << "otherProcess" << "replace" << false << "" << "result.selectionChanged";
    QTest::newRow("another application's window is active") << "notActive" << "append" << false << "" << "result.notInFrontCopied";
    QTest::newRow("another application's window is active, by pasting") << "notActive" << "replace" << true << "" << "result.notInFrontCopied";
    QTest::newRow("no window is active") << "noneActive" << "replace" << false << "" << "result.notInFrontCopied";
    QTest::newRow("one of our own windows is active") << "ownWindow" << "replace" << false << "" << "result.notInFrontCopied";
    // Its window one the window manager leaves alone (a popup), over an active window.
    QTest::newRow("its window a popup over its application's active window") << "popup" << "replace" << false
                                                                               << "say Delta now beta" << "result.selectionChanged";
    // A paste goes where the keyboard is: the window beneath.
    QTest::newRow("its window a popup over its application's active window, by pasting")
        << "popup" << "replace" << true << "" << "result.notInFrontCopied";
    QTest::newRow("its window a popup over another application's active window")
        << "popupElsewhere" << "replace" << false << "" << "result.notInFrontCopied";
    QTest::newRow("the selection moved to the same words further on") << "moved" << "replace" << false << "" << "result.selectionChanged";
    QTest::newRow("the selection collapsed to the caret") << "collapsed" << "append" << false << "" << "result.selectionChanged";
    QTest::newRow("the selection collapsed to the caret, by pasting") << "collapsed" << "replace" << true << "" << "result.selectionChanged";
    QTest::newRow("the selected text changed in place") << "changed" << "replace" << false << "" << "result.selectionChanged";
    // Its range unknown: only its text tells, and there is more of it now.
    QTest::newRow("more selected, its range unknown") << "grown" << "replace" << false << "" << "result.selectionChanged";
    QTest::newRow("the end of a long selection changed in place") << "longEnd" << "replace" << false << "" << "result.selectionChanged";
    // Its beginning and end the same: only its length tells.
    QTest::newRow("a long selection grown in its middle, its range unknown when captured")
        << "longMiddle" << "replace" << false << "" << "result.selectionChanged";
    QTest::newRow("a long selection as it was") << "long" << "replace" << false << "say Delta now" << "result.selectionChanged";
}

// Replace and Append write only into the selection the toolbar was shown for, as it was: its
// element, in its window, of its process, that window active. Otherwise nothing is written
// anywhere, and the result is left on the clipboard with a word that says so.
void AIRunsTest::aResultIsWrittenOnlyIntoTheSelectionCaptured()
{
    QFETCH(QString, change);
    QFETCH(QString, button);
    QFETCH(bool, paste);
    QFETCH(QString, written);
    QFETCH(QString, said);
    // A long selection is read whole for the action; the check reads its beginning and its end.
    const QString longText = QString(AccessibilityBridge::selectionPartLength, u'b') + QStringLiteral("eta end");
    const bool isLong = change.startsWith(u"long");
    RunFixture f(isLong ? "say " + longText + " now" : "say beta now beta", isLong ? longText : "beta");
    if (paste)
        f.ax().setSettable(f.app->textElement(), Accessibility::selectedTextAttribute, false);
    if (change == "grown" || change == "longMiddle")
        f.ax().failRead(f.app->textElement(), Accessibility::selectedTextRangeAttribute, Accessibility::Failure::timedOut);
    f.server.respond(AIFixture::reply({"Delta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(f.monitor->currentRun() && !f.monitor->currentRun()->isStreaming());
    f.board().setString("mine");

    auto windows = f.windows().onScreenWindows(true);
    const WindowInfo editor = windows.first();
    if (change == "elementGone") {
        f.ax().removeElement(f.app->textElement());
    } else if (change == "windowGone") {
        windows.removeFirst();
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(std::nullopt);
    } else if (change == "otherWindow" || change == "notActive" || change == "ownWindow") {
        const qint64 owner = change == "otherWindow" ? editor.ownerProcessID
            : change == "ownWindow"                  ? QCoreApplication::applicationPid()
                                                     : 777;
        windows.prepend(WindowInfo{300, editor.bounds, 0, owner, "Another"});
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(300);
    } else if (change == "popup" || change == "popupElsewhere") {
        windows.first().managed = false;
        windows.append(WindowInfo{300, editor.bounds.adjusted(-20, -20, 20, 20), 0,
                                  change == "popup" ? editor.ownerProcessID : 777, "Beneath"});
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(300);
    } else if (change == "otherProcess") {
        windows.first().ownerProcessID = 777;
        f.windows().setWindows(windows);
    } else if (change == "noneActive") {
        f.windows().setActiveWindow(std::nullopt);
    } else if (change == "moved") {
        f.app->setText("say beta now beta", {13, 4});
    } else if (change == "collapsed") {
        f.app->setText("say beta now beta", {8, 0});
    } else if (change == "changed") {
        f.app->setText("say BETA now beta", {4, 4});
    } else if (change == "grown") {
        f.app->setText("say beta now beta", {4, 8});
    } else if (change == "longMiddle") {
        f.ax().clearFailures();
        QString edited = f.app->text();
        edited.insert(4 + longText.size() / 2, "bb");
        f.app->setText(edited, {4, longText.size() + 2});
    } else if (change == "longEnd") {
        QString edited = f.app->text();
        edited.replace(4 + longText.size() - 3, 3, "END");
        f.app->setText(edited, {4, longText.size()});
    }
    const QString before = f.app->text();
    // Pressed before the loop turns: whatever the card would make of the change by itself, the
    // write looks for itself.
    f.card()->button(button)->click();
    if (!written.isEmpty()) {
        QTRY_COMPARE(f.app->text(), written);
        QTRY_VERIFY(!f.monitor->panel().isVisible());
        QCOMPARE(f.board().string().value_or(""), QString("mine"));
        QCOMPARE(f.keys().posted.size(), paste ? 1 : 0);
        return;
    }
    // Decided once the application told what decides it.
    QTRY_COMPARE(f.board().string().value_or(""), QString("Delta"));
    QCOMPARE(f.app->text(), before);
    QVERIFY(f.ax().writes.isEmpty());
    QVERIFY(f.keys().posted.isEmpty());
    auto* message = qobject_cast<SelectionResultView*>(f.monitor->panel().content());
    QVERIFY(message);
    QCOMPARE(message->text(), SelectionStrings::string(said));
    QVERIFY(message->showsCopied());
    // The change's announcements handled: they write nothing either.
    QVERIFY(f.postedHandled());
    QCOMPARE(f.app->text(), before);
}

void AIRunsTest::aWriteThatWritesNothingKeepsTheReply_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("said"); // the key of what is said; on the card when the card stays
    QTest::addColumn<bool>("stays");   // the card stays with the reply (the clipboard takes nothing)
    QTest::newRow("the clipboard refuses the text to paste") << "clipboardRefuses" << "result.clipboardRefused" << true;
    // What the clipboard holds could not be saved to be put back: it is not replaced.
    QTest::newRow("the clipboard's holder does not answer") << "clipboardUnsaved" << "result.clipboardUnsaved" << true;
    QTest::newRow("the field turned into a password field") << "secure" << "result.secureTarget" << false;
    QTest::newRow("the field cannot hold all of it") << "doesNotFit" << "result.doesNotFit" << false;
    QTest::newRow("the selection changed, and the clipboard takes nothing")
        << "changedAndClipboardRefuses" << "result.clipboardRefused" << true;
    // Sent, and neither answered nor seen in the field: the card does not close as on a success.
    QTest::newRow("the field does not confirm the write") << "unconfirmed" << "result.writeUnconfirmed" << false;
    QTest::newRow("the paste is never read") << "pasteUnread" << "result.writeUnconfirmed" << false;
}

// Replace writes nothing: the reply stays within reach, on the clipboard or on the card, and the
// panel says why nothing was written.
void AIRunsTest::aWriteThatWritesNothingKeepsTheReply()
{
    QFETCH(QString, cause);
    QFETCH(QString, said);
    QFETCH(bool, stays);
    RunFixture f("say beta now", "beta");
    f.server.respond(AIFixture::reply({"Delta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(f.monitor->currentRun() && !f.monitor->currentRun()->isStreaming());
    f.board().setString("mine");
    const auto element = f.app->textElement();
    if (cause == u"clipboardRefuses") {
        f.ax().setSettable(element, Accessibility::selectedTextAttribute, false); // pasted into
        f.board().setRefusesWrites(true);
    } else if (cause == u"clipboardUnsaved") {
        f.ax().setSettable(element, Accessibility::selectedTextAttribute, false);
        f.board().setUnreadable(true);
    } else if (cause == u"secure") {
        f.ax().setAttribute(element, Accessibility::subroleAttribute, QString::fromLatin1(Accessibility::secureTextFieldSubrole));
    } else if (cause == u"doesNotFit") {
        f.ax().failWrite(element, Accessibility::selectedTextAttribute, Accessibility::Failure::doesNotFit);
    } else if (cause == u"unconfirmed") {
        f.ax().failWrite(element, Accessibility::selectedTextAttribute, Accessibility::Failure::unconfirmed);
    } else if (cause == u"pasteUnread") {
        f.ax().setSettable(element, Accessibility::selectedTextAttribute, false);
        f.app->setAnswersPaste(false);
    } else {
        f.app->setText("say BETA now", {4, 4});
        f.board().setRefusesWrites(true);
    }
    f.card()->button("replace")->click();
    if (stays) {
        QTRY_COMPARE(f.card() ? f.card()->notice() : std::nullopt, std::optional(SelectionStrings::string(said)));
        QCOMPARE(f.monitor->currentRun()->output(), QString("Delta"));
        QVERIFY(f.offers("copy"));
        QCOMPARE(f.board().string(), std::optional<QString>("mine"));
    } else {
        QTRY_COMPARE(f.shownResult(), std::optional(SelectionStrings::string(said)));
        QCOMPARE(f.board().string(), std::optional<QString>("Delta"));
    }
    QCOMPARE(f.app->text(), cause == u"changedAndClipboardRefuses" ? QString("say BETA now") : QString("say beta now"));
    QCOMPARE(f.keys().posted.size(), cause == u"pasteUnread" ? 1 : 0);
}

void AIRunsTest::theCardSaysWhenTheSelectionsWindowIsNotInFront_data()
{
    QTest::addColumn<QString>("change");
    // Minimised, or sent to another desktop: off screen here, and nothing has the focus.
    QTest::newRow("its window out of sight") << "hidden";
    QTest::newRow("one of our own windows in front") << "ownWindow";
}

// While the reply streams, the selection's window leaves the front, the focus going nowhere (or
// to a window of ours): the card stays, and says before any press that the result cannot be
// written there now; once the window is back in front it says nothing more, and Replace writes.
void AIRunsTest::theCardSaysWhenTheSelectionsWindowIsNotInFront()
{
    QFETCH(QString, change);
    RunFixture f("say beta now", "beta");
    f.server.respond(heldReply({"Del", "ta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(f.card() && f.monitor->isAITaskLive());
    QCOMPARE(f.card()->notice(), std::nullopt);

    const auto windows = f.windows().onScreenWindows(true);
    if (change == u"ownWindow") {
        f.windows().setWindows(QList<WindowInfo>{{300, QRectF(900, 100, 300, 300), 0, QCoreApplication::applicationPid(), "Ours"}}
                               + windows);
        f.windows().setActiveWindow(300);
        f.workspace().setFrontmost(ApplicationInfo{"com.corvish.app", "Ambrel", {}, QCoreApplication::applicationPid()});
    } else {
        // Still known to the window list.
        QList<WindowInfo> gone = windows;
        for (WindowInfo& w : gone)
            if (w.number == f.app->options().windowNumber)
                w.bounds = QRectF();
        f.windows().setWindows(gone);
        f.windows().setActiveWindow(std::nullopt);
    }
    QTRY_COMPARE(f.card() ? f.card()->notice() : std::nullopt, std::optional(SelectionStrings::string("result.notInFront")));
    f.server.release();
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    QCOMPARE(f.card()->notice(), std::optional(SelectionStrings::string("result.notInFront")));

    f.windows().setWindows(windows);
    f.windows().setActiveWindow(f.app->options().windowNumber);
    f.workspace().setFrontmost(f.app->options().application);
    QTRY_COMPARE(f.card() ? f.card()->notice() : std::optional<QString>("no card"), std::nullopt);
    f.card()->button("replace")->click();
    QTRY_COMPARE(f.app->text(), QString("say Delta now"));
}

void AIRunsTest::theCardJudgesTheWindowAsTheWriteDoes_data()
{
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("window");  // what the selection's window is
    QTest::addColumn<bool>("notice");     // the card says the window is not in front
    QTest::addColumn<QString>("written"); // what Replace writes; empty: nothing is offered or written
    // A window the window manager leaves alone, over its own application's active window: written into.
    QTest::newRow("a popup over its application's active window") << true << "popup" << false << "say Delta now";
    // Its window out of sight: said where Replace is offered, nothing to warn of where it is not.
    QTest::newRow("its window out of sight once the reply is in") << true << "hidden" << true << "";
    QTest::newRow("read-only, its window out of sight once the reply is in") << false << "hidden" << false << "";
}

// The card warns that the result cannot be written where the write itself would refuse to write,
// and only where it offers a write.
void AIRunsTest::theCardJudgesTheWindowAsTheWriteDoes()
{
    QFETCH(bool, editable);
    QFETCH(QString, window);
    QFETCH(bool, notice);
    QFETCH(QString, written);
    RunFixture f("say beta now", "beta", {.editable = editable});
    f.server.respond(AIFixture::reply({"Delta"}));
    auto windows = f.windows().onScreenWindows(true);
    const WindowInfo editor = windows.first();
    if (window != u"hidden") {
        windows.first().managed = false;
        windows.append(WindowInfo{300, editor.bounds.adjusted(-20, -20, 20, 20), 0,
                                  editor.ownerProcessID, "Beneath"});
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(300);
        QVERIFY(f.postedHandled()); // the switch is over before the selection is made
    }
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(f.monitor->currentRun() && !f.monitor->currentRun()->isStreaming());
    QCOMPARE(f.offers("replace"), editable);
    if (window == u"hidden") {
        windows.first().bounds = QRectF();
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(std::nullopt);
    }
    QVERIFY(f.postedHandled());
    QVERIFY(f.card());
    QCOMPARE(f.card()->notice(), notice ? std::optional(SelectionStrings::string("result.notInFront")) : std::nullopt);
    if (written.isEmpty())
        return;
    f.card()->button("replace")->click();
    QTRY_COMPARE(f.app->text(), written);
}

void AIRunsTest::theCardGoesWithTheSelectionsWindow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stays");
    // Another application's text lies under the press point, and takes the focus.
    QTest::newRow("its window closed") << "closed" << false;
    // Only the window list tells: no application comes to the front.
    QTest::newRow("its window closed, the focus gone nowhere") << "closedNoFocus" << false;
    QTest::newRow("its application ended") << "ended" << false;
    QTest::newRow("another window of its application took the focus") << "otherWindow" << false;
    QTest::newRow("its window minimised, another application's under the press") << "hidden" << false;
    QTest::newRow("one of our own windows took the focus") << "ownWindow" << true;
    QTest::newRow("its window moved (still active)") << "moved" << true;
}

// While a reply streams, the selection's window goes away or stops being active: the card goes
// with it, whatever lies under the press point now, and the reply is written nowhere.
void AIRunsTest::theCardGoesWithTheSelectionsWindow()
{
    QFETCH(QString, change);
    QFETCH(bool, stays);
    RunFixture f("say beta now", "beta");
    f.server.respond(heldReply({"Del", "ta"}));
    // Application C, a text view under the editor's window.
    auto below = std::make_unique<SimulatedTextApplication>(
        f.desktop(), SimulatedTextApplication::Options{.application = {"org.example.notes", "Notes", {}, 5151},
                                                       .windowNumber = 200,
                                                       .windowFrame = QRectF(100, 100, 600, 400)});
    below->setText("notes text", {0, 5});
    f.app->bringToFront();
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(f.card() && f.monitor->isAITaskLive());

    auto windows = f.windows().onScreenWindows(true);
    if (change == "closedNoFocus") {
        windows.removeIf([&](const WindowInfo& w) { return w.number == f.app->options().windowNumber; });
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(std::nullopt);
    } else if (change == "closed" || change == "ended" || change == "hidden") {
        windows.removeIf([&](const WindowInfo& w) { return w.number == f.app->options().windowNumber; });
        f.windows().setWindows(windows);
        if (change == "ended")
            f.app.reset();
        below->bringToFront();
        if (change == "hidden") // still known to the window list, only not on screen
            f.windows().setWindows(windows << WindowInfo{100, QRectF(), 0, 4242, "Editor"});
    } else if (change == "otherWindow" || change == "ownWindow") {
        const qint64 owner = change == "ownWindow" ? QCoreApplication::applicationPid() : qint64(4242);
        windows.prepend(WindowInfo{300, QRectF(900, 100, 300, 300), 0, owner, "Another"});
        f.windows().setWindows(windows);
        f.windows().setActiveWindow(300);
        if (change == "ownWindow")
            f.workspace().setFrontmost(ApplicationInfo{"com.corvish.app", "Ambrel", {}, owner});
    } else if (change == "moved") {
        f.windows().moveWindow(100, QPointF(150, 120));
    }
    if (stays) {
        QVERIFY(f.postedHandled());
        QVERIFY(f.card());
        QVERIFY(f.monitor->isAITaskLive());
    } else {
        QTRY_VERIFY(!f.monitor->panel().isVisible());
        QVERIFY(!f.monitor->currentRun());
        QVERIFY(!f.monitor->isAITaskLive());
    }
    f.server.release();
    // The reply handled: read to its end by the run that stayed, or dropped with its connection.
    if (stays)
        QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    else
        QTRY_COMPARE(f.server.openConnections(), 0);
    QVERIFY(f.postedHandled());
    QCOMPARE(below->text(), QString("notes text"));
    QVERIFY(f.keys().posted.isEmpty());
}

void AIRunsTest::theKeyringsPromptForTheCardsRequestKeepsTheCard_data()
{
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QString>("seen");  // "listed" as it comes; "active" before the window list has it; "never" in
                                        // the list, only its keys; "unseen": not even its keys reach us
    QTest::addColumn<QString>("late");  // what is told only once the prompt has gone and answered
    QTest::addColumn<quint32>("named"); // the window that late event names (301: its frame, gone)
    QTest::newRow("unlocked") << true << "listed" << "" << 0u;
    QTest::newRow("refused") << false << "listed" << "" << 0u;
    QTest::newRow("unlocked, active first, its press told after it went") << true << "active" << "press" << 301u;
    QTest::newRow("refused, active first, its press told after it went") << false << "active" << "press" << 301u;
    QTest::newRow("refused, its press told after it went, naming nothing") << false << "listed" << "press" << 0u;
    QTest::newRow("unlocked, never listed, its press told after it went") << true << "never" << "press" << 301u;
    QTest::newRow("refused, never listed, its press told after it went, naming nothing") << false << "never" << "press" << 0u;
    QTest::newRow("unlocked, never seen, its press told after it went") << true << "unseen" << "press" << 301u;
    QTest::newRow("refused, never seen, its press told after it went, naming nothing") << false << "unseen" << "press" << 0u;
    QTest::newRow("unlocked, its last key told after it went") << true << "active" << "key" << 301u;
    QTest::newRow("refused, its last key told after it went, naming nothing") << false << "listed" << "key" << 0u;
    // The prompt closes at its last key (Enter): asked after it, the focus is back in the editor.
    // The key was made before the focus came back there.
    QTest::newRow("unlocked, its last key told after it went, naming the editor") << true << "listed" << "key" << 100u;
    QTest::newRow("refused, its last key told after it went, naming the editor") << false << "listed" << "key" << 100u;
    QTest::newRow("unlocked, never seen, its last key told after it went, naming the editor") << true << "unseen" << "key" << 100u;
}

// The card's request reads the provider's key from a locked keyring, whose prompt is an ordinary
// window: it comes in front, takes the password typed and the press on its button. None of that is
// the user leaving: the card waits, the request goes once after the unlock, a refusal is said.
// On a busy machine the last key or press is told only after the prompt has gone (its frame left
// empty, or nothing, named), and the prompt may be active before the window list has it, or be
// seen only through the keys typed into it, once it has gone.
void AIRunsTest::theKeyringsPromptForTheCardsRequestKeepsTheCard()
{
    QFETCH(bool, unlocked);
    QFETCH(QString, seen);
    QFETCH(QString, late);
    QFETCH(quint32, named);
    RunFixture f("say beta now", "beta");
    f.server.respond(AIFixture::reply({"Delta"}));
    f.model.keychain->hold();
    f.model.keychain->setWaitingForUser(true);
    f.app->bringToFront();
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(f.card() && f.monitor->currentRun() && f.monitor->currentRun()->waitsForKeyring());

    // The prompt, of a program of its own, in front; typed into and pressed in.
    const auto editorWindows = f.windows().onScreenWindows(true);
    const ApplicationInfo prompter{"org.example.prompter", "Prompter", {}, 6060};
    const QRectF promptFrame(500, 300, 360, 140); // y down
    // Times on the clock of the keys' time stamps.
    const quint64 promptActive = 900, keyAnswering = 1000, editorActiveAgain = 1005, keyAfter = 2000;
    if (seen == u"active") {
        f.windows().setActiveWindow(300, promptActive);
        QVERIFY(f.postedHandled());
    }
    if (seen == u"listed" || seen == u"active") {
        f.windows().setWindows(QList<WindowInfo>{WindowInfo{300, promptFrame, 0, prompter.processID, "Prompter"}} + editorWindows);
        f.windows().setActiveWindow(300, promptActive);
        f.workspace().setFrontmost(prompter);
        QVERIFY(f.postedHandled());
    }
    const QPointF onButton(700, 900 - 420); // screen coordinates, y up
    if (seen != u"unseen")
        for (int key = 0; key < 3; ++key)
            f.input().postGlobal({.type = keyDown, .location = onButton, .focusAtKey = 300});
    if (late.isEmpty()) {
        f.input().postGlobal({.type = leftMouseDown, .location = onButton, .clickCount = 1, .windowAtPress = 300});
        f.release(onButton);
    }
    QVERIFY(f.postedHandled());
    QVERIFY(f.card());
    QVERIFY(f.monitor->isAITaskLive());
    QCOMPARE(f.server.requests().size(), 0);

    // Answered: the prompt goes, the focus comes back to the editor.
    if (!unlocked)
        f.model.keychain->failNext(SimulatedKeychain::Operation::Copy, Keychain::statusAuthFailed);
    f.windows().setWindows(editorWindows);
    f.windows().setActiveWindow(f.app->options().windowNumber, editorActiveAgain);
    f.model.keychain->setWaitingForUser(false);
    f.model.keychain->release();
    f.workspace().setFrontmost(f.app->options().application);
    QTRY_VERIFY(f.card() && !f.monitor->currentRun()->isStreaming());
    // The answer's own key or press, told only now.
    if (late == u"press") {
        f.input().postGlobal({.type = leftMouseDown, .location = onButton, .clickCount = 1, .windowAtPress = named});
        f.release(onButton);
    } else if (late == u"key") {
        f.input().postGlobal({.type = keyDown, .location = onButton, .timestamp = keyAnswering, .focusAtKey = named});
    }
    QVERIFY(f.postedHandled());
    QVERIFY(f.card());
    QVERIFY(f.monitor->panel().isVisible());
    if (unlocked) {
        QCOMPARE(f.server.requests().size(), 1);
        QCOMPARE(f.monitor->currentRun()->output(), QStringLiteral("Delta"));
    } else {
        QCOMPARE(f.server.requests().size(), 0);
        QCOMPARE(f.monitor->currentRun()->failureKey(), std::optional(QStringLiteral("ai.error.notConfigured.keyring")));
    }
    if (named == f.app->options().windowNumber) {
        // A key made once the focus was back in the editor is leaving.
        f.input().postGlobal({.type = keyDown, .location = onButton, .timestamp = keyAfter, .focusAtKey = named});
        QTRY_VERIFY(!f.monitor->panel().isVisible());
        return;
    }
    // A press now in another program's window, where the prompt stood, is leaving.
    f.windows().setWindows(QList<WindowInfo>{WindowInfo{400, promptFrame, 0, 7070, "Other"}} + editorWindows);
    QVERIFY(f.postedHandled());
    QVERIFY(f.card());
    f.input().postGlobal({.type = leftMouseDown, .location = onButton, .clickCount = 1, .windowAtPress = 400});
    QTRY_VERIFY(!f.monitor->panel().isVisible());
}

void AIRunsTest::appendInAOneLineFieldSeparatesWithASpace_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("paste"); // the field takes no Accessibility write
    QTest::addColumn<QString>("written");
    QTest::newRow("a one-line field") << "AXTextField" << false << "say beta Delta now";
    QTest::newRow("a one-line field, pasted into") << "AXTextField" << true << "say beta Delta now";
    QTest::newRow("an editable combo box") << "AXComboBox" << false << "say beta Delta now";
    QTest::newRow("a text area") << "AXTextArea" << false << "say beta\nDelta now";
}

void AIRunsTest::appendInAOneLineFieldSeparatesWithASpace()
{
    QFETCH(QString, role);
    QFETCH(bool, paste);
    QFETCH(QString, written);
    RunFixture f("say beta now", "beta", {.role = role});
    if (paste)
        f.ax().setSettable(f.app->textElement(), Accessibility::selectedTextAttribute, false);
    f.server.respond(AIFixture::reply({"Delta"}));
    QVERIFY(f.showToolbar());
    f.press(AIActionTemplate::polish());
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    f.card()->button("append")->click();
    QTRY_COMPARE(f.app->text(), written);
}

void AIRunsTest::aScriptIsApprovedOnceThenRuns()
{
    RunFixture f;
    const auto shout = shellAction("printf %s \"$AMBREL_SELECTION\" | tr a-z A-Z");
    f.addCustom({shout});
    QVERIFY(f.showToolbar());
    f.press(shout);
    // Not approved yet: the toolbar goes, the approval window asks, nothing runs.
    QVERIFY(!f.monitor->panel().isVisible());
    QCOMPARE(f.approvals.size(), 1);
    QCOMPARE(f.approvals.first().first, QString("Shout"));
    QVERIFY(!f.monitor->currentRun());
    const auto script = std::get<ScriptAction>(shout.kind.value);
    QVERIFY(!ScriptApprovals(f.services.userDefaults).isApproved(script));
    f.onApprove();
    QVERIFY(ScriptApprovals(f.services.userDefaults).isApproved(script));
    AIRun* run = f.monitor->currentRun();
    QVERIFY(run);
    QTRY_VERIFY_WITH_TIMEOUT(!run->isStreaming(), 10000);
    QCOMPARE(run->output(), QString("BETA"));
    QVERIFY(!run->failureKey());
    QVERIFY(f.card());
    // A later press runs it without asking.
    f.monitor->dismiss();
    QVERIFY(f.showToolbar());
    f.press(shout);
    QCOMPARE(f.approvals.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->currentRun()->isStreaming(), 10000);
    QCOMPARE(f.monitor->currentRun()->output(), QString("BETA"));
    // Script runs are not model requests.
    QVERIFY(!f.reportedTypes().contains("Model.request"));
}

void AIRunsTest::failedScriptsShowTheFailureWithoutRetry_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("tools");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("said"); // what the card shows under the failure
    QTest::newRow("exit status 1") << "echo broken >&2; exit 1" << QStringList{} << "broken" << "script.error.failed"
                                   << "broken";
    QTest::newRow("only standard output") << "echo 'not a number'; exit 2" << QStringList{} << "" << "script.error.failed"
                                          << "not a number";
    QTest::newRow("many lines, the last ones")
        << "seq 1 20 >&2; exit 1" << QStringList{} << "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20"
        << "script.error.failed" << "\u2026\n13\n14\n15\n16\n17\n18\n19\n20";
    QTest::newRow("a missing tool") << "nosuchtool-ambrel" << QStringList{"nosuchtool-ambrel", "sh"} << "nosuchtool-ambrel"
                                    << "script.error.missingTools" << "nosuchtool-ambrel";
    QTest::newRow("ended by a signal") << "echo going >&2; kill -TERM $$" << QStringList{} << "going"
                                       << "script.error.stopped" << "going";
    // Its words pass through a logger it started, which writes them on after the script has ended.
    QTest::newRow("its words through a logger")
        << "exec /bin/bash -c 'exec 2> >(sleep 0.1; sed \"s/^/logged: /\" >&2); echo broken >&2; exit 1'" << QStringList{}
        << "logged: broken" << "script.error.failed" << "logged: broken";
}

void AIRunsTest::failedScriptsShowTheFailureWithoutRetry()
{
    QFETCH(QString, source);
    QFETCH(QStringList, tools);
    QFETCH(QString, kept);
    QFETCH(QString, key);
    QFETCH(QString, said);
    RunFixture f;
    AIRun* run = f.runApproved(shellAction(source, tools));
    QVERIFY(run);
    QCOMPARE(run->failureKey(), std::optional<QString>(key));
    QVERIFY(!run->canRetry());
    QVERIFY(!f.offers("retry"));
    QCOMPARE(run->output(), kept);
    // The script's own words, in the card: not a provider's reply that could not be read.
    const QString shown = f.card()->findChild<QLabel*>("failure")->text();
    QCOMPARE(shown, LocalActionsStrings::string(key));
    QVERIFY(shown != key);
    QVERIFY(shown != AIProvidersStrings::string(QStringLiteral("ai.error.invalidResponse")));
    // And what the script said of it, so that its author can see why.
    QCOMPARE(f.card()->failureDetailText(), said);
}

void AIRunsTest::allowingFinishesThePressWithItsResult()
{
    RunFixture f;
    const auto shout = shellAction("printf %s \"$AMBREL_SELECTION\" | tr a-z A-Z");
    f.addCustom({shout});
    QVERIFY(f.showToolbar());
    f.press(shout);
    QVERIFY(f.onApprove);
    // The user presses Allow in the approval window, one of ours, away from the editor's window.
    const QPointF allow(1100, 150);
    f.input().postLocal({.type = leftMouseDown, .location = allow, .clickCount = 1});
    f.input().postLocal({.type = leftMouseUp, .location = allow, .clickCount = 1});
    f.onApprove();
    // The window closes and the window manager gives the focus back to the editor.
    emit f.workspace().applicationActivated(f.app->options().application);
    QTRY_VERIFY_WITH_TIMEOUT(f.monitor->currentRun() && !f.monitor->currentRun()->isStreaming(), 10000);
    QCOMPARE(f.monitor->currentRun()->output(), QString("BETA"));
    QVERIFY(f.card());
    QVERIFY(f.monitor->panel().isVisible());
    // Still the press on that selection, with its element to write back into.
    QCOMPARE(f.monitor->currentSnapshot()->selectedText, std::optional<QString>("beta"));
    QCOMPARE(f.monitor->currentElement(), std::optional(f.app->textElement()));
    // Its window having the focus again is no switch away; a switch to another application is.
    emit f.workspace().applicationActivated(f.app->options().application);
    QVERIFY(f.postedHandled());
    QVERIFY(f.card());
    f.workspace().setFrontmost(ApplicationInfo{"org.example.other", "Other", {}, 99});
    QTRY_VERIFY(!f.monitor->panel().isVisible());
}

// The script's result passes through a program it started, which writes it on a moment after the
// script has ended: the card shows it, never an empty success.
void AIRunsTest::aScriptsResultThroughALoggerReachesTheCard()
{
    RunFixture f;
    AIRun* run = f.runApproved(
        shellAction("exec /bin/bash -c 'exec > >(sleep 0.1; tr a-z A-Z); printf %s \"$AMBREL_SELECTION\"'"));
    QVERIFY(run);
    QCOMPARE(run->output(), QString("BETA"));
    QVERIFY(!run->failureKey());
}

void AIRunsTest::aScriptWhoseCardGoesIsEnded_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed") << "close";
    QTest::newRow("a press elsewhere") << "press";
    QTest::newRow("a newer run") << "newer";
    QTest::newRow("the application ends") << "end";
}

void AIRunsTest::aScriptWhoseCardGoesIsEnded()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    RunFixture f;
    const auto slow = shellAction(QString("echo $$ > '%1'; exec sleep 30").arg(pidFile));
    auto other = shellAction("echo done");
    other.id = "ai.custom.OTHER";
    for (const auto& t : {slow, other})
        ScriptApprovals(f.services.userDefaults).approve(std::get<ScriptAction>(t.kind.value));
    f.addCustom({slow, other});
    QVERIFY(f.showToolbar());
    f.press(slow);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t script = pid_t(file.readAll().trimmed().toLongLong());
    QVERIFY(script > 0);
    QCOMPARE(::kill(script, 0), 0);
    if (how == "close") {
        QVERIFY(f.card());
        f.card()->button("close")->click();
    } else if (how == "press") {
        f.MonitorFixture::press(onDesktop);
    } else if (how == "newer") {
        f.press(other);
        QTRY_VERIFY_WITH_TIMEOUT(!f.monitor->currentRun()->isStreaming(), 10000);
        QCOMPARE(f.monitor->currentRun()->output(), QString("done"));
    } else {
        f.monitor.reset();
    }
    // Ended now, not at its time limit.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(script, 0) != 0, 5000);
}

void AIRunsTest::theToolbarReportsItsUse()
{
    RunFixture f("sum 2+2", "2+2");
    f.addCustom({customPrompt("ai.custom.P", "Pirate", "{{selection}}")});
    f.server.respond(AIFixture::reply({"four"}));
    QVERIFY(f.showToolbar());
    const auto primary = qobject_cast<SelectionToolbarView*>(f.monitor->panel().content())->buttons().size();
    f.monitor->run(TextActionCatalog::calculate());
    QVERIFY(f.showToolbar());
    f.press(f.model.ai->customActions().first());
    QTRY_VERIFY(!f.monitor->currentRun()->isStreaming());
    // A press on a stale toolbar is reported too.
    QVERIFY(f.showToolbar());
    f.clock().advance(31);
    f.press(AIActionTemplate::polish());
    QVERIFY(!f.monitor->panel().isVisible());

    QStringList seen;
    for (const QJsonObject& s : f.reported()) {
        const QString type = s.value("type").toString();
        const QJsonObject payload = s.value("payload").toObject();
        if (type == "Selection.toolbarShown")
            seen << type + " " + QString::number(s.value("floatValue").toDouble());
        else if (type == "Action.run")
            seen << type + " " + payload.value("action").toString() + " " + payload.value("entryPoint").toString();
        else if (type == "Model.request")
            seen << type + " " + payload.value("provider").toString() + " " + payload.value("outcome").toString();
    }
    const QString shown = "Selection.toolbarShown " + QString::number(primary);
    QCOMPARE(seen, (QStringList{shown, "Action.run text.calculate selection", shown, "Action.run custom selection",
                                "Model.request openAICompatible succeeded", shown, "Action.run ai.polish selection"}));
}

QTEST_MAIN(AIRunsTest)
#include "tst_AIRuns.moc"
