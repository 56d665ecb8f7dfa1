/*
 * End-to-end tests of the application's AI features, each built on an AppFixture whose simulated
 * services live in a temporary folder and whose outside services point at a refusing port, with a
 * LoopbackHttpServer standing in for the AI provider. A test makes the model, usually wraps it in
 * a launched AppDelegate, points the AI settings at the server with connectTo, and then acts as a
 * user would. It either queues a file-manager request and posts the extension's notification,
 * drags a selection for the toolbar, or clicks widgets found by object name. Results are awaited
 * with the QTRY macros because replies, keyring reads and window creation finish later on the
 * event loop. The keyring test is data-driven and runs once per road and language, plus one
 * refused row per road.
 */
#include "AIFixture.h"
#include "AppFixture.h"
#include "ToolbarDriver.h"
#include "AI/AIActionComposerView.h"
#include "App/AppDelegate.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/Finder/FinderMenuPreferences.h"
#include "LocalActions/Finder/SharedPreferencesStore.h"
#include "Platform/Simulated/SimulatedPasteboards.h"
#include "Selection/AIResultView.h"
#include "AIProviders/AIProvidersStrings.h"
#include "SecurityCore/ModuleStrings.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QScopeGuard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <QtTest>

using Kind = SmartRenameModel::Phase::Kind;

namespace {

const QString stamp = QStringLiteral("name: Stamp\n"
                                     "actions:\n"
                                     "  - title: Stamp Files\n"
                                     "    on: files\n"
                                     "    run: shell\n"
                                     "    script: |-\n"
                                     "      printf '%s\\n' \"$AMBREL_FILES\" > \"$AMBREL_DIRECTORY/stamped.txt\"\n");

// A plug-in with one AI action on text whose reply replaces the selection; the whole user message
// sent is this prompt with {{selection}} filled in.
const QString pirate = QStringLiteral("name: Pirate Kit\n"
                                      "actions:\n"
                                      "  - title: Pirate\n"
                                      "    on: text\n"
                                      "    run: ai\n"
                                      "    output: replace\n"
                                      "    prompt: 'Say like a pirate: {{selection}}'\n");

// A failed open records the failure but returns only from this helper, so the calling test goes on
// and fails at a later check.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An unreadable or missing file gives an empty array, so a comparison fails instead of the test
// stopping.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


// Points the application's AI model at the loopback server with a key.
void connectTo(AIViewModel& ai, const LoopbackHttpServer& server)
{
    ai.selectProvider(AIProviderID::openAICompatible);
    ai.setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
    ai.setModelID(QStringLiteral("test-model"));
    ai.setPendingKey(QStringLiteral("sk-test"));
    ai.saveKey();
    // The key may be stored only after saveKey returns, so this waits up to ten seconds; it only
    // warns, leaving a test that needs the key to fail at its own check.
    if (!QTest::qWaitFor([&] { return ai.hasStoredKey(); }, 10000))
        qWarning("The keychain did not take the key");
}

} // namespace

// The AI roads through the application: imported plug-ins reach the file manager and run, smart
// rename from a request to undo, the composer saves a plug-in, and the sign-in key is adopted.
class AIRoadTest : public QObject {
    Q_OBJECT
private slots:
    void aFilesScriptFromAPluginIsPublishedAndRuns();
    void aSmartRenameRequestRenamesAndUndoes();
    void theComposerSavesAPluginThatValidates();
    void aSignInCallbackStoresTheKey();
    void theToolbarRunsPolishAndAnImportedPrompt();
    void everyAIWindowSaysWhileItWaitsForTheKeyring_data();
    void everyAIWindowSaysWhileItWaitsForTheKeyring();
};

// Imports the stamp plug-in, checks that the extension's shared file lists it, then runs it twice
// from the file-manager queue: once through the approval window and once already approved.
void AIRoadTest::aFilesScriptFromAPluginIsPublishedAndRuns()
{
    AppFixture f;
    QTemporaryDir folder;
    writeFile(folder.filePath("a.txt"), "a");
    writeFile(folder.filePath("stamp.ambrel"), stamp.toUtf8());
    auto model = f.makeModel();
    AppDelegate delegate(*model, f.alerts);
    delegate.applicationDidFinishLaunching();

    QVERIFY(model->ai().importPlugin(folder.filePath("stamp.ambrel")));
    // The plug-in holds one action and nothing else was imported, so the first custom action is
    // that one.
    const AIActionTemplate action = model->ai().customActions().first();
    // The extension's shared file lists it as soon as it was added.
    const FinderMenuPreferences shared = SharedPreferencesStore(f.services.folders).read();
    QCOMPARE(shared.customActions.size(), 1);
    QCOMPARE(shared.customActions.first().id, action.id);
    QCOMPARE(shared.customActions.first().title, QStringLiteral("Stamp Files"));
    // A shell action calls no AI model, so the extension may offer it even without a provider.
    QVERIFY(!shared.customActions.first().needsModel);

    // Not yet approved: the approval window asks, and nothing runs until the user allows it.
    QVERIFY(f.enqueue(finderRequest(action.id, {folder.filePath("a.txt")}, folder.path())));
    f.notifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
    QTRY_VERIFY(delegate.scriptApprovalWindow().window());
    QVERIFY(!QFile::exists(folder.filePath("stamped.txt")));
    // Approval is recorded per script, and the request sits unrun while the window waits.
    QVERIFY(!ScriptApprovals(f.services.userDefaults).isApproved(*action.kind.script()));
    // One click both records the approval and lets the waiting request run, as the next checks
    // show.
    delegate.scriptApprovalWindow().window()->findChild<QAbstractButton*>("allow")->click();
    QVERIFY(ScriptApprovals(f.services.userDefaults).isApproved(*action.kind.script()));
    QTRY_VERIFY(QFile::exists(folder.filePath("stamped.txt")));
    // With one file selected, the script's variable holds exactly that file's path.
    QCOMPARE(readFile(folder.filePath("stamped.txt")).trimmed(), folder.filePath("a.txt").toUtf8());
    QVERIFY(f.alerts->alerts.isEmpty());

    // Approved, a later request runs without asking.
    QFile::remove(folder.filePath("stamped.txt"));
    QVERIFY(f.enqueue(finderRequest(action.id, {folder.filePath("a.txt")}, folder.path())));
    f.notifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
    QTRY_VERIFY(QFile::exists(folder.filePath("stamped.txt")));
    // An approved script opens no window.
    QVERIFY(!delegate.scriptApprovalWindow().window());
    QVERIFY(f.alerts->alerts.isEmpty());

    // Removed, it leaves the extension's menu.
    model->ai().removeCustomAction(action);
    QVERIFY(SharedPreferencesStore(f.services.folders).read().customActions.isEmpty());
}

// Two photos are renamed from the model's replies and then restored with Undo, all through the
// smart rename window that the queued request opens.
void AIRoadTest::aSmartRenameRequestRenamesAndUndoes()
{
    AppFixture f;
    LoopbackHttpServer server;
    // The reply is chosen by the file the message names, not by arrival order, so the two requests
    // can come in either order.
    server.setHandler([](const LoopbackHttpServer::Request& r) {
        return AIFixture::reply({AIFixture::userMessage(r).contains("IMG_1") ? "Harbour at dusk" : "Market square"});
    });
    QTemporaryDir folder;
    writeFile(folder.filePath("IMG_1.jpg"), "1");
    writeFile(folder.filePath("IMG_2.jpg"), "2");
    auto model = f.makeModel();
    connectTo(model->ai(), server);
    AppDelegate delegate(*model, f.alerts);
    delegate.applicationDidFinishLaunching();

    QVERIFY(f.enqueue(finderRequest("finder.smartRename", {folder.filePath("IMG_1.jpg"), folder.filePath("IMG_2.jpg")}, folder.path())));
    f.notifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
    SmartRenameWindow& window = delegate.smartRenameWindow();
    QTRY_VERIFY(window.model());
    QTRY_COMPARE(window.model()->phase().kind, Kind::ready);
    // One request per selected file.
    QCOMPARE(server.requests().size(), 2);
    auto* apply = window.window()->findChild<QPushButton*>("apply");
    QTRY_VERIFY(apply && apply->isEnabled());
    apply->click();
    QStringList names = QDir(folder.path()).entryList(QDir::Files);
    names.sort();
    // Each proposed name keeps its file's extension.
    QCOMPARE(names, (QStringList{"Harbour at dusk.jpg", "Market square.jpg"}));
    auto* undo = window.window()->findChild<QPushButton*>("undo");
    // The Undo button exists only after Apply, so it is looked up again until it appears; the
    // first lookup may have been null.
    QTRY_VERIFY((undo = window.window()->findChild<QPushButton*>("undo")));
    undo->click();
    names = QDir(folder.path()).entryList(QDir::Files);
    names.sort();
    QCOMPARE(names, (QStringList{"IMG_1.jpg", "IMG_2.jpg"}));
    QVERIFY(f.alerts->alerts.isEmpty());
}

// The composer asks the model for a plug-in, validates the draft, saves it, and the saved action
// survives a new model built on the same settings.
void AIRoadTest::theComposerSavesAPluginThatValidates()
{
    AppFixture f;
    LoopbackHttpServer server;
    // The reply arrives in two chunks, and the first alone has no prompt, so the draft validates
    // only once the whole stream is joined.
    server.respond(AIFixture::reply({"name: Tidy\nactions:\n  - title: Bullets\n    on: text\n    run: ai\n",
                                     "    prompt: |-\n      Turn {{selection}} into bullets\n"}));
    auto model = f.makeModel();
    connectTo(model->ai(), server);
    AIActionComposerView composer(model->ai());
    composer.findChild<QPlainTextEdit*>("request")->setPlainText("bullets from my text");
    composer.findChild<QPushButton*>("generate")->click();
    QTRY_VERIFY(composer.draft());
    composer.findChild<QPushButton*>("save")->click();
    QCOMPARE(model->ai().customActions().size(), 1);
    const AIActionTemplate saved = model->ai().customActions().first();
    QCOMPARE(saved.titleKey, QStringLiteral("Bullets"));
    // The "|-" block drops the final newline, so the template has none.
    QCOMPARE(saved.userPromptTemplate, QStringLiteral("Turn {{selection}} into bullets"));
    // A later start reads it back from the settings.
    model.reset();
    QCOMPARE(f.makeModel()->ai().customActions(), QList<AIActionTemplate>{saved});
}

// The sign-in flow: start opens the provider's page, the callback URL handed to the delegate
// carries the code and the session's state, and the exchange with the loopback server yields the
// key.
void AIRoadTest::aSignInCallbackStoresTheKey()
{
    AppFixture f;
    LoopbackHttpServer server;
    server.respond(LoopbackHttpServer::Response::withStatus(200, R"({"key":"sk-or-signed"})"));
    // Only the sign-in exchange goes to the test's server; offline() sends every other service to
    // the closed port.
    auto model = f.makeModel(server.url("/api/v1/auth/keys"));
    AppDelegate delegate(*model, f.alerts);
    // The application's flow, with its exchange pointed at the loopback server.
    OpenRouterSignIn& signIn = model->ai().signIn();
    signIn.start();
    QCOMPARE(f.workspace().openedURLs.size(), 1);
    // The callback must carry the state of the pending session, so it is copied from there.
    const QString state = signIn.pendingSession()->state;
    QUrl callback(QStringLiteral("corvish://openrouter-callback"));
    QUrlQuery query;
    query.addQueryItem("code", "c0de");
    query.addQueryItem("state", state);
    callback.setQuery(query);
    delegate.open({callback});
    // Opening the callback starts the exchange at once; the server's reply arrives later on the
    // event loop.
    QCOMPARE(signIn.state().kind, OpenRouterSignIn::State::Kind::exchanging);
    QTRY_VERIFY(model->ai().hasStoredKey());
    QCOMPARE(model->ai().providerID(), AIProviderID::openRouter);
    // The returned key is stored under this service and account as the exact bytes the server
    // sent.
    QCOMPARE(f.keychain().item("com.corvish.credentials", "ai.openRouter.apiKey"), std::optional<QByteArray>("sk-or-signed"));
}

// The selection toolbar with a provider set: Polish streams a reply and Replace writes it back
// into the editor, then an imported prompt action appears and runs from the same toolbar.
void AIRoadTest::theToolbarRunsPolishAndAnImportedPrompt()
{
    AppFixture f;
    // Trust is granted before the model is made, so the selection monitor is enabled when checked
    // below.
    f.permissions().setAccessibilityTrusted(true);
    auto& input = static_cast<Platform::SimulatedEventMonitors&>(*f.services.eventMonitors);
    auto& board = static_cast<Platform::SimulatedPasteboard&>(*f.services.pasteboards->general());
    auto app = ToolbarDriver::editor(f.services, "Fix this sentance please", "this sentance");
    Platform::SimulatedTextApplication& editor = *app;
    // The clipboard holds the user's own text, checked again after Replace to show it is left as
    // it was.
    board.setString("mine");
    LoopbackHttpServer server;
    QTemporaryDir folder;
    writeFile(folder.filePath("pirate.ambrel"), pirate.toUtf8());

    auto model = f.makeModel();
    AppDelegate delegate(*model, f.alerts);
    delegate.applicationDidFinishLaunching();
    connectTo(model->ai(), server);
    SelectionMonitor& monitor = model->selectionMonitor();
    QVERIFY(monitor.isEnabled());

    // With a provider configured the toolbar offers the AI actions; Polish streams into the card
    // and Replace writes the cleaned reply back.
    server.respond(AIFixture::reply({"```\n", "this sentence", "\n```"}));
    // A simulated drag across the editor's text, which selects it and brings up the toolbar.
    ToolbarDriver::dragSelect(input, {150, 700}, {250, 700});
    QTRY_VERIFY_WITH_TIMEOUT(monitor.panel().isVisible(), 2000);
    QVERIFY(ToolbarDriver::actions(monitor).contains("ai.polish"));
    QVERIFY(ToolbarDriver::press(monitor, "ai.polish"));
    auto* card = qobject_cast<AIResultView*>(monitor.panel().content());
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.currentRun()->isStreaming(), 5000);
    QCOMPARE(monitor.currentRun()->output(), QString("this sentence"));
    // The request carried the selection as it was, typo included.
    QCOMPARE(AIFixture::userMessage(server.lastRequest()).contains("this sentance"), true);
    card->button("replace")->click();
    // Only the selected words change; the rest of the editor's text stays.
    QTRY_COMPARE(editor.text(), QString("Fix this sentence please"));
    QVERIFY(!monitor.panel().isVisible());
    QCOMPARE(board.string().value_or(""), QString("mine"));

    // A prompt action from an opened plug-in file, added in the import window, runs from the toolbar.
    delegate.open({QUrl::fromLocalFile(folder.filePath("pirate.ambrel"))});
    QVERIFY(model->pluginImportWindow().window());
    auto* add = model->pluginImportWindow().window()->findChild<QPushButton*>("add");
    QVERIFY(add && add->isEnabled());
    add->click();
    QCOMPARE(model->ai().customActions().size(), 1);
    const QString id = model->ai().customActions().first().id;
    server.respond(AIFixture::reply({"Arr, this sentence!"}));
    // After the replacement the editor holds "this sentence", so that is the selection now.
    editor.select("this sentence");
    ToolbarDriver::dragSelect(input, {150, 700}, {250, 700});
    QTRY_VERIFY_WITH_TIMEOUT(monitor.panel().isVisible(), 2000);
    QVERIFY(ToolbarDriver::actions(monitor).contains(id));
    QCOMPARE(monitor.displayTitle(model->ai().customActions().first().actionDefinition()), QString("Pirate"));
    QVERIFY(ToolbarDriver::press(monitor, id));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.currentRun() && !monitor.currentRun()->isStreaming(), 5000);
    QCOMPARE(monitor.currentRun()->title(), QString("Pirate"));
    QCOMPARE(monitor.currentRun()->output(), QString("Arr, this sentence!"));
    // The user message is exactly the plug-in's prompt with the selection filled in.
    QCOMPARE(AIFixture::userMessage(server.lastRequest()), QString("Say like a pirate: this sentence"));
}

// An AI request from each window that asks for one waits for the keyring while the keyring waits
// for the user to unlock it, and the window says so beside its progress, in the interface's
// language, as the AI settings do; once the keyring answers for the key, the window goes on with
// the reply, or shows why there is none, even while the keyring still asks for something else.
void AIRoadTest::everyAIWindowSaysWhileItWaitsForTheKeyring_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("refused"); // the keyring refuses the key
    const QList<QPair<QString, QString>> languages{{"en", "Waiting for you to unlock the keyring…"},
                                                   {"zh-Hans", "正在等待你解锁钥匙环…"},
                                                   {"zh-Hant", "正在等待你解鎖鑰匙圈…"}};
    // Each of the four roads gets one row per language, expecting that language's words, and one
    // refused row in English: sixteen rows in all.
    for (const QString road : {"toolbar", "file manager", "smart rename", "composer"}) {
        for (const auto& [language, words] : languages)
            QTest::addRow("%s, %s", qPrintable(road), qPrintable(language)) << road << language << words << false;
        QTest::addRow("%s, refused", qPrintable(road)) << road << "en" << languages.first().second << true;
    }
}

// Holds the keyring at its unlock prompt, starts an AI request on the row's road, and checks the
// waiting line and the progress; then answers the key, or refuses it, and checks what the window
// shows afterwards.
void AIRoadTest::everyAIWindowSaysWhileItWaitsForTheKeyring()
{
    QFETCH(QString, road);
    QFETCH(QString, language);
    QFETCH(QString, words);
    QFETCH(bool, refused);
    AppFixture f;
    // Set before the model is made, since makeModel hands these defaults to ModuleStrings, which
    // picks the interface language from them.
    f.defaults().setStringList(ModuleStrings::interfaceLanguagesKey, {language});
    // ModuleStrings keeps the defaults it was given; the guard clears them when the row ends, so
    // no later row reads this fixture's defaults after they are destroyed.
    const auto restore = qScopeGuard([] { ModuleStrings::setUserDefaults(nullptr); });
    f.permissions().setAccessibilityTrusted(true);
    auto& input = static_cast<Platform::SimulatedEventMonitors&>(*f.services.eventMonitors);
    auto app = ToolbarDriver::editor(f.services, "Fix this sentance please", "this sentance");
    LoopbackHttpServer server;
    // Only the composer's request mentions "bullets" and gets a plug-in back; the toolbar,
    // file-manager and rename roads all get the same one-line reply.
    server.setHandler([](const LoopbackHttpServer::Request& r) {
        return AIFixture::reply({AIFixture::userMessage(r).contains("bullets")
                                     ? "name: Tidy\nactions:\n  - title: Bullets\n    on: text\n    run: ai\n    prompt: |-\n      Turn {{selection}} into bullets\n"
                                     : "Harbour at dusk"});
    });
    QTemporaryDir folder;
    writeFile(folder.filePath("IMG_1.jpg"), "1");
    auto model = f.makeModel();
    AppDelegate delegate(*model, f.alerts);
    delegate.applicationDidFinishLaunching();
    connectTo(model->ai(), server);
    // A custom files action for the file-manager road; the queued request names it by this ID.
    const AIActionTemplate describe = AIActionTemplate::make(
        "ai.custom.DESCRIBE", "Describe", "sparkles", "Be brief.", "Describe {{filename}}",
        ContextKindSet{ContextKind::singleFile}, OutputBehavior::preview, false, ActionScope::files);
    model->ai().setCustomActions({describe});

    // The keyring asks the user to unlock it, and keeps every read of a key until answered.
    f.keychain().hold();
    f.keychain().setWaitingForUser(true);
    std::unique_ptr<AIActionComposerView> composer;
    // The window is looked up each time it is needed, because on most roads it exists only once
    // the request arrives.
    std::function<QWidget*()> window;
    // The object name of the widget that shows progress: the composer calls it "progress", every
    // other window "spinner".
    QString progress = QStringLiteral("spinner");
    if (road == u"toolbar") {
        SelectionMonitor& monitor = model->selectionMonitor();
        ToolbarDriver::dragSelect(input, {150, 700}, {250, 700});
        QTRY_VERIFY_WITH_TIMEOUT(monitor.panel().isVisible(), 2000);
        QVERIFY(ToolbarDriver::press(monitor, "ai.polish"));
        window = [&monitor] { return monitor.panel().content(); };
    } else if (road == u"file manager") {
        QVERIFY(f.enqueue(finderRequest(describe.id, {folder.filePath("IMG_1.jpg")}, folder.path())));
        f.notifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
        window = [&delegate] { return delegate.finderAIPanel().panel().content(); };
    } else if (road == u"smart rename") {
        QVERIFY(f.enqueue(finderRequest("finder.smartRename", {folder.filePath("IMG_1.jpg")}, folder.path())));
        f.notifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
        window = [&delegate]() -> QWidget* { return delegate.smartRenameWindow().window(); };
    } else {
        composer = std::make_unique<AIActionComposerView>(model->ai());
        composer->findChild<QPlainTextEdit*>("request")->setPlainText("bullets from my text");
        composer->findChild<QPushButton*>("generate")->click();
        window = [&composer]() -> QWidget* { return composer.get(); };
        progress = QStringLiteral("progress");
    }
    // What the window says of the keyring, and whether its progress shows.
    const auto said = [&]() -> QString {
        QWidget* w = window();
        auto* label = w ? w->findChild<QLabel*>("keyringWaiting") : nullptr;
        // isVisibleTo asks about visibility relative to the window, so the check holds even while
        // the window itself is not on screen.
        return label && label->isVisibleTo(w) ? label->text() : QString();
    };
    const auto busy = [&] {
        QWidget* w = window();
        auto* shown = w ? w->findChild<QWidget*>(progress) : nullptr;
        return shown && shown->isVisibleTo(w);
    };
    // The line appears in the row's language while progress shows, and exactly one key read is
    // held.
    QTRY_COMPARE(said(), words);
    QVERIFY(busy());
    QCOMPARE(f.keychain().pending(), 1);
    // Saved where AMBREL_SCREENSHOT_DIR is set, to be looked at.
    if (const QString shots = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR"); !shots.isEmpty() && !refused) {
        // Laid out anew for the words first, as the next turn of the loop does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window()->grab().save(shots + QStringLiteral("/waiting-for-keyring-%1-%2.png").arg(QString(road).replace(u' ', u'-'), language));
    }
    // The prompt goes and comes back: the window follows it, still in progress.
    f.keychain().setWaitingForUser(false);
    // With no QTRY around it, the line must follow the keyring's prompt at once, hiding and
    // showing again while the request stays in progress.
    QCOMPARE(said(), QString());
    QVERIFY(busy());
    f.keychain().setWaitingForUser(true);
    QCOMPARE(said(), words);

    // Answered for this key while the keyring still asks for something else.
    if (refused)
        f.keychain().failNext(Platform::SimulatedKeychain::Operation::Copy, Platform::Keychain::statusAuthFailed);
    // Answering only the held read leaves the keyring still asking, so the checks that follow show
    // the window goes by the answer for its key, not by the prompt.
    f.keychain().release();
    QTRY_VERIFY(!busy());
    QCOMPARE(said(), QString());
    QVERIFY(f.keychain().isWaitingForUser());
    // A refused key sends nothing to the server.
    QCOMPARE(server.requests().size(), refused ? 0 : 1);
    // The error text for a missing keyring key; refused rows run in English, so the English text
    // is expected.
    const QString failure = AIProvidersStrings::string(AIError::notConfigured(MissingSetting::keyring).messageKey());
    if (road == u"toolbar" || road == u"file manager") {
        auto* card = qobject_cast<AIResultView*>(window());
        QVERIFY(card);
        if (refused)
            QCOMPARE(card->findChild<QLabel*>("failure")->text(), failure);
        else
            QTRY_COMPARE(card->inlineText(), QStringLiteral("Harbour at dusk"));
    } else if (road == u"smart rename") {
        SmartRenameModel* rename = delegate.smartRenameWindow().model();
        // A refused key leaves the rename failed; an answered one leaves it ready with the reply
        // as the proposed name.
        QCOMPARE(rename->phase().kind, refused ? Kind::failed : Kind::ready);
        if (!refused)
            QCOMPARE(rename->candidates().first().proposedName, QStringLiteral("Harbour at dusk"));
    } else {
        // A refused key leaves the composer without a draft and showing the failure.
        QCOMPARE(composer->draft().has_value(), !refused);
        if (refused)
            QCOMPARE(*composer->failure(), failure);
    }
    f.keychain().setWaitingForUser(false);
}

// QTEST_MAIN makes the application object and runs every slot, feeding the keyring test one run
// per row of its data function.
QTEST_MAIN(AIRoadTest)
#include "tst_AIRoad.moc"
