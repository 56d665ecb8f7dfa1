/*
 * Drives the AI settings pages, the provider sections and the action lists, through their named
 * child widgets as a user would, and checks what they show and what reaches the simulated
 * keychain, the defaults and a loopback model server. Before each test function and each data row,
 * init() builds a fresh fixture (simulated defaults, keychain and workspace behind a new
 * AIViewModel) and a new server, so nothing stored or queued carries over. initTestCase fixes the
 * interface language at English; the tests that switch language restore it through a scope guard
 * that calls initTestCase again. Asynchronous keychain and network answers are awaited with the
 * QTRY_ macros, and the simulated keychain's hold and release expose the states in between.
 */
#include "AI/AIActionSettingsView.h"
#include "AI/AIProviderSections.h"
#include "AI/AIStrings.h"
#include "AI/PluginDocument.h"
#include "AIFixture.h"
#include "AIProviders/PluginBridge.h"
#include "RefusingPort.h"
#include "SecurityCore/ModuleStrings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using Response = LoopbackHttpServer::Response;
using Source = AIActionSettingsView::PluginSource;

namespace {

// Looks up a descendant of the given type by object name; findChild searches recursively, so with
// two matches the first one found is returned, and null when none matches.
template <typename T>
T* child(QWidget& w, const QString& name)
{
    return w.findChild<T*>(name);
}

// isVisibleTo(&page) rather than isVisible, so a page that was never put on screen still tells
// whether the widget would show within it; a widget that is not found counts as not shown.
bool shown(QWidget& page, const QString& name)
{
    QWidget* w = page.findChild<QWidget*>(name);
    return w && w->isVisibleTo(&page);
}

// Presses "Remove All Keys" and gives the question that follows the answer `button` ("remove" or
// "cancel"); false when no question came.
bool removeAllKeys(QWidget& page, const QString& button)
{
    // This helper does not wait: the question must be a child of the page named
    // "confirmKeyRemoval" and visible as soon as the click returns.
    page.findChild<QPushButton*>("clearCredentials")->click();
    auto* question = page.findChild<QMessageBox*>("confirmKeyRemoval");
    if (!question || !question->isVisible())
        return false;
    // The answer buttons are found by object name, so `button` is "remove" or "cancel" as object
    // names, not the texts the buttons show.
    question->findChild<QPushButton*>(button)->click();
    return true;
}

// One text action run by a script and one files action run by an image resize: the action-list,
// import and export tests rely on this split of one custom action per scope, two in all.
const QString kit = QStringLiteral("name: Kit\n"
                                   "actions:\n"
                                   "  - title: Shout\n"
                                   "    on: text\n"
                                   "    run: javascript\n"
                                   "    script: |-\n"
                                   "      output = input.toUpperCase()\n"
                                   "  - title: Shrink\n"
                                   "    on: files\n"
                                   "    run: resizeImage\n"
                                   "    maxPixels: 800\n");

} // namespace

// The AI settings pages driven through their controls.
class AISettingsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void eachProviderShowsItsControls_data();
    void eachProviderShowsItsControls();
    void theKeyIsSavedOnlyByItsButton();
    void aRefusedKeyStaysInTheFieldAndIsTold();
    void theTestShowsItsOutcome();
    void eachKeyControlShowsItsWait_data();
    void eachKeyControlShowsItsWait();
    void noKeyringIsToldAlikeByEachControl_data();
    void noKeyringIsToldAlikeByEachControl();
    void aProviderNeverTakesTheModelOfTheOneBefore_data();
    void aProviderNeverTakesTheModelOfTheOneBefore();
    void anAnswerForTheEndpointBeforeIsNotShown_data();
    void anAnswerForTheEndpointBeforeIsNotShown();
    void theKeyInTheFieldIsTheOneTested_data();
    void theKeyInTheFieldIsTheOneTested();
    void removingEveryKeyIsAskedFirst_data();
    void removingEveryKeyIsAskedFirst();
    void theSectionsInEachLanguage_data();
    void theSectionsInEachLanguage();
    void theAnswerLanguageIsStoredAndAnnounced();

    void actionListsFollowTheScope();
    void composeNeedsAKeyOrTheLocalServer();
    void importReportsFailuresOnceEach();
    void exportWritesTheChosenPlugin();

private:
    AIFixture::Model m_fixture;
    std::unique_ptr<LoopbackHttpServer> m_server;
};

// Strings are looked up in English unless a test changes the language; the language tests call
// this again from a scope guard to put English back.
void AISettingsTest::initTestCase()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    defaults->setStringList(ModuleStrings::interfaceLanguagesKey, {"en"});
    ModuleStrings::setUserDefaults(defaults);
}

// Assigning a new Model destroys the previous view model along with its defaults and keychain, so
// no stored key, failure queued by failNext, or held keychain answer leaks into the next row.
void AISettingsTest::init()
{
    m_fixture = AIFixture::Model{};
    m_server = std::make_unique<LoopbackHttpServer>();
}

// One row per provider: which controls its page shows. freeModel means the model is typed (the
// modelName field with Fetch Models) rather than picked from presets; the preset combo box shows
// exactly when it is false.
void AISettingsTest::eachProviderShowsItsControls_data()
{
    QTest::addColumn<AIProviderID>("provider");
    QTest::addColumn<bool>("region");
    QTest::addColumn<bool>("endpoint");
    QTest::addColumn<bool>("ollamaHint");
    QTest::addColumn<bool>("key");
    QTest::addColumn<bool>("freeModel");
    QTest::newRow("Bailian") << AIProviderID::alibabaBailian << true << false << false << true << false;
    QTest::newRow("OpenRouter") << AIProviderID::openRouter << false << false << false << true << true;
    QTest::newRow("Ollama") << AIProviderID::ollama << false << false << true << false << true;
    QTest::newRow("compatible") << AIProviderID::openAICompatible << false << true << false << true << true;
}

void AISettingsTest::eachProviderShowsItsControls()
{
    QFETCH(AIProviderID, provider);
    QFETCH(bool, region);
    QFETCH(bool, endpoint);
    QFETCH(bool, ollamaHint);
    QFETCH(bool, key);
    QFETCH(bool, freeModel);
    AIViewModel& ai = m_fixture.make();
    AIProviderSections page(ai, m_fixture.defaults, {});
    auto* picker = child<QComboBox>(page, "provider");
    // setCurrentIndex does not emit activated, so the test emits it by hand to stand for the
    // user's pick; findData looks the provider up by its raw value from toRaw.
    picker->setCurrentIndex(picker->findData(toRaw(provider)));
    emit picker->activated(picker->currentIndex());
    QCOMPARE(ai.providerID(), provider);
    QCOMPARE(shown(page, "region"), region);
    QCOMPARE(shown(page, "endpoint"), endpoint);
    QCOMPARE(shown(page, "ollamaHint"), ollamaHint);
    QCOMPARE(shown(page, "apiKey"), key);
    QCOMPARE(shown(page, "modelName"), freeModel);
    QCOMPARE(shown(page, "fetchModels"), freeModel);
    QCOMPARE(shown(page, "model"), !freeModel);
    // The sign-in is offered by no provider of the table.
    QVERIFY(!shown(page, "signIn"));
    // With presets the combo box holds one entry per preset model of the provider's descriptor,
    // and its first entry's text must differ from its data, the identifier.
    if (!freeModel) {
        // Summaries, not identifiers.
        auto* models = child<QComboBox>(page, "model");
        QCOMPARE(models->count(), AIProviderDescriptor::descriptor(provider).presetModels.size());
        QVERIFY(models->itemText(0) != models->itemData(0).toString());
    }
    // The Bailian row expects a region picker of exactly two entries; the compatible row expects a
    // placeholder in the endpoint field.
    if (region)
        QCOMPARE(child<QComboBox>(page, "region")->count(), 2);
    if (endpoint)
        QVERIFY(!child<QLineEdit>(page, "endpoint")->placeholderText().isEmpty());
}

// Even two blanks enable Save Key, but Return in the field stores nothing: only the button saves.
// After a save the field is emptied and the button disabled again, and Remove All Keys takes the
// stored mark away.
void AISettingsTest::theKeyIsSavedOnlyByItsButton()
{
    AIViewModel& ai = m_fixture.make();
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.show();
    auto* field = child<QLineEdit>(page, "apiKey");
    auto* save = child<QPushButton>(page, "saveKey");
    QVERIFY(!save->isEnabled());
    QVERIFY(!shown(page, "keyStored"));
    QTest::keyClicks(field, "  ");
    QVERIFY(save->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // A fixed short wait gives any save started by Return time to reach the keychain before the
    // negative check; a polling QTRY would pass at once and prove nothing.
    QTest::qWait(20);
    QVERIFY(!ai.hasStoredKey());
    save->click();
    QTRY_VERIFY(ai.hasStoredKey());
    QCOMPARE(field->text(), QString());
    QVERIFY(!save->isEnabled());
    QVERIFY(shown(page, "keyStored"));
    QVERIFY(removeAllKeys(page, "remove"));
    QTRY_VERIFY(!shown(page, "keyStored"));
}

void AISettingsTest::aRefusedKeyStaysInTheFieldAndIsTold()
{
    using Op = Platform::SimulatedKeychain::Operation;
    AIViewModel& ai = m_fixture.make();
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.show();
    auto* field = child<QLineEdit>(page, "apiKey");
    auto* save = child<QPushButton>(page, "saveKey");
    auto* problem = child<QLabel>(page, "keyProblem");
    QVERIFY(!shown(page, "keyProblem"));
    QTest::keyClicks(field, "sk-typed");
    // failNext makes only the next Add fail, so the second click on Save Key succeeds and clears
    // the problem line, the field and the button's reason to stay enabled.
    m_fixture.keychain->failNext(Op::Add, Platform::Keychain::statusInteractionNotAllowed);
    save->click();
    QTRY_VERIFY(shown(page, "keyProblem"));
    QVERIFY(!shown(page, "keyStored"));
    QCOMPARE(field->text(), QStringLiteral("sk-typed"));
    QVERIFY(save->isEnabled());
    QVERIFY(shown(page, "keyProblem"));
    QVERIFY(ai.keyProblem());
    // The page's problem text is the view model's own description of the refusal, so both must
    // name the same problem.
    QCOMPARE(problem->text(), AIViewModel::describeKeyProblem(*ai.keyProblem()));
    QVERIFY(!shown(page, "removalProblem"));

    save->click();
    QTRY_VERIFY(!shown(page, "keyProblem"));
    QVERIFY(shown(page, "keyStored"));
    QCOMPARE(field->text(), QString());

    // A refused removal is told beside its own button, and the key still shows as stored.
    m_fixture.keychain->failNext(Op::RemoveAll, Platform::Keychain::statusAuthFailed);
    QVERIFY(removeAllKeys(page, "remove"));
    QTRY_VERIFY(shown(page, "removalProblem"));
    QTRY_VERIFY(shown(page, "keyStored"));
    QVERIFY(!shown(page, "keyProblem"));
    QVERIFY(!child<QLabel>(page, "removalProblem")->text().isEmpty());
}

// An empty answer stands for dismissing the question with Escape, which must count as a refusal
// like Cancel.
void AISettingsTest::removingEveryKeyIsAskedFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("removed");
    QTest::newRow("remove") << "remove" << true;
    QTest::newRow("cancel") << "cancel" << false;
    QTest::newRow("closed with Escape") << "" << false;
}

void AISettingsTest::removingEveryKeyIsAskedFirst()
{
    QFETCH(QString, answer);
    QFETCH(bool, removed);
    AIViewModel& ai = m_fixture.make();
    // Keys of two providers are put straight into the keychain; the answer "remove" must take
    // both, which the Bailian check at the end shows, not only the current provider's.
    m_fixture.keychain->store("com.corvish.credentials", "ai.openRouter.apiKey", "sk-or");
    m_fixture.keychain->store("com.corvish.credentials", "ai.alibabaBailian.apiKey", "sk-ali");
    ai.setProviderID(AIProviderID::openRouter);
    AIProviderSections page(ai, m_fixture.defaults, {});
    // Asked of the keychain once the page is shown.
    QTest::qWait(20);
    // asked() counts the keychain's queries; zero after the wait shows that constructing the page
    // starts none.
    QCOMPARE(m_fixture.keychain->asked(), 0);
    page.show();
    QTRY_VERIFY(shown(page, "keyStored"));
    child<QPushButton>(page, "clearCredentials")->click();
    // Nothing is removed while the question stands.
    auto* question = page.findChild<QMessageBox*>("confirmKeyRemoval");
    QVERIFY(question);
    QTRY_VERIFY(question->isVisible());
    QVERIFY(ai.hasStoredKey());
    QVERIFY(m_fixture.stored("ai.alibabaBailian.apiKey"));
    // The informative text must be a looked-up string: empty, or still starting with its
    // "settings." key, would mean the lookup failed.
    QVERIFY(!question->informativeText().isEmpty() && !question->informativeText().startsWith("settings."));
    if (answer.isEmpty())
        QTest::keyClick(question, Qt::Key_Escape);
    else
        question->findChild<QPushButton*>(answer)->click();
    // After any answer the question box is gone from the page, not merely hidden: findChild no
    // longer finds it.
    QTRY_VERIFY(!page.findChild<QMessageBox*>("confirmKeyRemoval"));
    // The removal answers asynchronously, so the stored state is polled; after a refusal it must
    // stay true.
    QTRY_COMPARE(ai.hasStoredKey(), !removed);
    QCOMPARE(shown(page, "keyStored"), !removed);
    QCOMPARE(m_fixture.stored("ai.alibabaBailian.apiKey").has_value(), !removed);
}

void AISettingsTest::theSectionsInEachLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("noModel"); // the connection line without a model
    QTest::addColumn<QString>("question"); // the title of the removal's question
    QTest::newRow("en") << "en" << "No model is chosen for this provider. Choose a model in Settings."
                        << "Remove all API keys?";
    QTest::newRow("zh-Hans") << "zh-Hans" << "尚未为此服务商选择模型。请在设置中选择模型。" << "移除所有 API 密钥？";
}

void AISettingsTest::theSectionsInEachLanguage()
{
    // Saved as pictures where AMBREL_SCREENSHOT_DIR is set, to be looked at.
    QFETCH(QString, language);
    QFETCH(QString, noModel);
    QFETCH(QString, question);
    // Replacing the defaults ModuleStrings reads changes the language for the whole process; the
    // guard below restores English even when a failed check leaves the function early.
    auto languageDefaults = std::make_shared<Platform::SimulatedUserDefaults>();
    languageDefaults->setStringList(ModuleStrings::interfaceLanguagesKey, {language});
    ModuleStrings::setUserDefaults(languageDefaults);
    const auto restore = qScopeGuard([this] { initTestCase(); });
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // With the model cleared, Test Connection fails before any request with the no-model line, the
    // text each row compares in its own language.
    ai.setModelID(QString());
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.resize(560, page.sizeHint().height());
    page.show();
    child<QPushButton>(page, "test")->click();
    QTRY_COMPARE(child<QLabel>(page, "connectionStatus")->text(), noModel);
    const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
    // Pictures are written only when the variable names a folder; events are processed first so
    // pending layout and painting are done before grab. Each file is named after the picture and
    // the language.
    const auto save = [&](QWidget& w, const QString& name) {
        if (folder.isEmpty())
            return;
        QApplication::processEvents();
        w.grab().save(folder + u'/' + name + u'-' + language + QStringLiteral(".png"));
    };
    save(page, QStringLiteral("ai-provider-no-model"));
    child<QPushButton>(page, "clearCredentials")->click();
    auto* box = page.findChild<QMessageBox*>("confirmKeyRemoval");
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    QCOMPARE(box->text(), question);
    QVERIFY(!box->informativeText().isEmpty() && !box->informativeText().startsWith("settings."));
    save(*box, QStringLiteral("ai-remove-all-keys"));
    box->findChild<QPushButton*>("cancel")->click();
    // Cancel touches no key, so the stored key is checked without waiting.
    QVERIFY(ai.hasStoredKey());

    // A key saved while the keyring asks the user to unlock it.
    m_fixture.keychain->hold();
    m_fixture.keychain->setWaitingForUser(true);
    QTest::keyClicks(child<QLineEdit>(page, "apiKey"), "sk-new");
    child<QPushButton>(page, "saveKey")->click();
    QVERIFY(shown(page, "saveKeyWaiting"));
    save(page, QStringLiteral("ai-key-waiting-for-unlock"));
    m_fixture.keychain->setWaitingForUser(false);
    m_fixture.keychain->release();
    QTRY_VERIFY(!shown(page, "saveKeyProgress"));
}

void AISettingsTest::theTestShowsItsOutcome()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    AIProviderSections page(ai, m_fixture.defaults, {});
    // A 401 with an error message must show a looked-up message, never a raw "ai.error." key; the
    // next click gets a streamed "ok" and shows success.
    m_server->respond(Response::withStatus(401, R"({"error":{"message":"no"}})"));
    child<QPushButton>(page, "test")->click();
    // The progress mark shows as soon as the click returns and is gone once the outcome shows.
    QVERIFY(shown(page, "testProgress"));
    QTRY_VERIFY(shown(page, "connectionStatus"));
    QVERIFY(!shown(page, "testProgress"));
    const QString message = child<QLabel>(page, "connectionStatus")->text();
    QVERIFY2(!message.startsWith("ai.error."), qPrintable(message));
    m_server->respond(AIFixture::reply({"ok"}));
    child<QPushButton>(page, "test")->click();
    QTRY_COMPARE(child<QLabel>(page, "connectionStatus")->text(), QStringLiteral("The connection works"));
    // Typing in the model field is a change of connection: the outcome goes.
    QTest::keyClicks(child<QLineEdit>(page, "modelName"), "x");
    // The typed "x" is appended to "test-model", the model connectedTo set, so the view model
    // follows each keystroke in the field.
    QCOMPARE(ai.modelID(), QStringLiteral("test-modelx"));
    QVERIFY(!shown(page, "connectionStatus"));
}

// A key saved, every key removed or the connection tested while the keyring has not answered:
// the control shows that it waits, and, while the keyring waits for the user to unlock it, says
// so; once the keyring answers, the wait is over and the outcome shows.
void AISettingsTest::eachKeyControlShowsItsWait_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("note");
    QTest::newRow("Save Key") << "saveKey" << "saveKeyProgress" << "saveKeyWaiting";
    QTest::newRow("Remove All Keys") << "clearCredentials" << "removalProgress" << "removalWaiting";
    QTest::newRow("Test Connection") << "test" << "testProgress" << "testWaiting";
}

void AISettingsTest::eachKeyControlShowsItsWait()
{
    QFETCH(QString, control);
    QFETCH(QString, progress);
    QFETCH(QString, note);
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // The reply is queued for the Test Connection row; the other rows send no request.
    m_server->respond(AIFixture::reply({"ok"}));
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.show();
    QTRY_VERIFY(shown(page, "keyStored"));
    auto* button = child<QPushButton>(page, control);
    // The keychain is held only after the stored mark shows, so the page's first query is done and
    // only the control's own operation waits.
    m_fixture.keychain->hold();
    // Remove All Keys passes through its question first; Save Key needs text in the field, or the
    // button stays disabled.
    if (control == u"clearCredentials") {
        QVERIFY(removeAllKeys(page, "remove"));
    } else {
        if (control == u"saveKey")
            QTest::keyClicks(child<QLineEdit>(page, "apiKey"), "sk-new");
        button->click();
    }
    QVERIFY(shown(page, progress));
    QVERIFY(!shown(page, note));
    // Not asked twice while the first is under way; the test may be asked again at any time.
    QCOMPARE(button->isEnabled(), control == u"test");
    // A key being saved replaces the stored one, which is removed first.
    QCOMPARE(shown(page, "keyStored"), control != u"saveKey");

    // The note follows setWaitingForUser at once, with no polling, both on and off, while the
    // progress mark stays.
    m_fixture.keychain->setWaitingForUser(true);
    QVERIFY(shown(page, note));
    QCOMPARE(child<QLabel>(page, note)->text(), QStringLiteral("Waiting for you to unlock the keyring…"));
    m_fixture.keychain->setWaitingForUser(false);
    QVERIFY(!shown(page, note));
    QVERIFY(shown(page, progress));

    m_fixture.keychain->release();
    QTRY_VERIFY(!shown(page, progress));
    QVERIFY(!shown(page, note));
    if (control == u"saveKey") {
        // The compatible provider's account, which connectedTo selected, now holds the key typed
        // during the wait.
        QCOMPARE(m_fixture.stored("ai.openAICompatible.apiKey"), std::optional<QString>("sk-new"));
        // Saved, the field is empty: nothing to save again.
        QVERIFY(!button->isEnabled());
    } else if (control == u"clearCredentials") {
        QTRY_VERIFY(!shown(page, "keyStored"));
        QVERIFY(button->isEnabled());
    } else {
        QTRY_COMPARE(child<QLabel>(page, "connectionStatus")->text(), QStringLiteral("The connection works"));
    }
}

// No keyring running: Save Key, Remove All Keys and Test Connection each say so, in the same
// words.
void AISettingsTest::noKeyringIsToldAlikeByEachControl_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("zh-Hans") << "zh-Hans";
    QTest::newRow("zh-Hant") << "zh-Hant";
}

void AISettingsTest::noKeyringIsToldAlikeByEachControl()
{
    using Op = Platform::SimulatedKeychain::Operation;
    QFETCH(QString, language);
    auto languageDefaults = std::make_shared<Platform::SimulatedUserDefaults>();
    languageDefaults->setStringList(ModuleStrings::interfaceLanguagesKey, {language});
    ModuleStrings::setUserDefaults(languageDefaults);
    const auto restore = qScopeGuard([this] { initTestCase(); });
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.show();
    // The expected words are looked up in the row's language. The key and removal problems need
    // only contain them, as they may say more; the connection status must equal them.
    const QString words = AIStrings::string(QStringLiteral("settings.ai.keyring.unavailable"));

    m_fixture.keychain->failNext(Op::Add, Platform::Keychain::statusNotAvailable);
    QTest::keyClicks(child<QLineEdit>(page, "apiKey"), "sk-new");
    child<QPushButton>(page, "saveKey")->click();
    QTRY_VERIFY(shown(page, "keyProblem"));
    QVERIFY2(child<QLabel>(page, "keyProblem")->text().contains(words), qPrintable(child<QLabel>(page, "keyProblem")->text()));

    m_fixture.keychain->failNext(Op::RemoveAll, Platform::Keychain::statusNotAvailable);
    QVERIFY(removeAllKeys(page, "remove"));
    QTRY_VERIFY(shown(page, "removalProblem"));
    QVERIFY(child<QLabel>(page, "removalProblem")->text().contains(words));

    // The key in the field is the one a test sends: it is read from the keychain without one.
    ai.setPendingKey(QString());
    // With the field emptied the test reads the stored key, and that Copy is the operation made to
    // fail.
    m_fixture.keychain->failNext(Op::Copy, Platform::Keychain::statusNotAvailable);
    child<QPushButton>(page, "test")->click();
    QTRY_VERIFY(shown(page, "connectionStatus"));
    QCOMPARE(child<QLabel>(page, "connectionStatus")->text(), words);
}

// What the custom server receives is the model chosen for it, or nothing: never the model of the
// provider chosen before it, however the user comes and goes between providers.
void AISettingsTest::aProviderNeverTakesTheModelOfTheOneBefore_data()
{
    QTest::addColumn<QStringList>("steps"); // a provider chosen, "model <id>" typed, or "restart"
    QTest::addColumn<QString>("sent");      // the model the custom server receives; empty: none
    // The first three rows end on the compatible provider with nothing typed for it, whatever
    // OpenRouter got; the last types "mine" for the compatible one first, and it must come back
    // after the detour.
    QTest::newRow("chosen for the first time")
        << QStringList{"openRouter", "model openrouter/x", "openAICompatible"} << "";
    QTest::newRow("chosen again") << QStringList{"openRouter", "model openrouter/x", "openAICompatible", "ollama",
                                                 "openAICompatible"}
                                  << "";
    QTest::newRow("chosen again after a restart")
        << QStringList{"openRouter", "model openrouter/x", "openAICompatible", "restart", "openRouter", "openAICompatible"}
        << "";
    QTest::newRow("its own model comes back") << QStringList{"openAICompatible", "model mine", "openRouter",
                                                             "model openrouter/x", "openAICompatible"}
                                              << "mine";
}

void AISettingsTest::aProviderNeverTakesTheModelOfTheOneBefore()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, sent);
    // The local provider is pointed at a port nothing serves, so a step that chooses Ollama
    // reaches no server running on the machine.
    RefusingPort noLocalServer;
    const QUrl local(QStringLiteral("http://127.0.0.1:%1/v1").arg(noLocalServer.port()));
    m_fixture.make({}, local);
    auto page = std::make_unique<AIProviderSections>(*m_fixture.ai, m_fixture.defaults, [] {});
    for (const QString& step : steps) {
        // The page refers to the view model, so it is destroyed before make() replaces that model;
        // both are rebuilt over the same simulated defaults, so only what was stored survives the
        // restart.
        if (step == u"restart") {
            page.reset();
            m_fixture.make({}, local);
            page = std::make_unique<AIProviderSections>(*m_fixture.ai, m_fixture.defaults, [] {});
        } else if (step.startsWith(u"model ")) {
            auto* field = child<QLineEdit>(*page, "modelName");
            field->clear();
            // mid(6) drops the "model " prefix and leaves the identifier to type.
            QTest::keyClicks(field, step.mid(6));
        } else {
            auto* picker = child<QComboBox>(*page, "provider");
            picker->setCurrentIndex(picker->findData(step));
            emit picker->activated(picker->currentIndex());
        }
    }
    QCOMPARE(m_fixture.ai->providerID(), AIProviderID::openAICompatible);
    // Endpoint and key are typed after the steps so every row tests the same server; the key stays
    // in the field and is never stored.
    QTest::keyClicks(child<QLineEdit>(*page, "endpoint"), m_server->url("/v1").toString());
    QTest::keyClicks(child<QLineEdit>(*page, "apiKey"), "sk-test");
    m_server->respond(AIFixture::reply({"ok"}));
    child<QPushButton>(*page, "test")->click();
    QTRY_VERIFY(shown(*page, "connectionStatus"));
    if (sent.isEmpty()) {
        // Without a model the test must fail before sending: the server received nothing, and the
        // message shows the body of any request that did come.
        QVERIFY2(m_server->requests().isEmpty(), m_server->lastRequest().body.constData());
        QCOMPARE(child<QLabel>(*page, "connectionStatus")->text(),
                 QStringLiteral("No model is chosen for this provider. Choose a model in Settings."));
    } else {
        QCOMPARE(child<QLabel>(*page, "connectionStatus")->text(), QStringLiteral("The connection works"));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(QJsonDocument::fromJson(m_server->lastRequest().body).object().value("model").toString(), sent);
    }
    // The model field shows what was sent: empty, or "mine".
    QCOMPARE(child<QLineEdit>(*page, "modelName")->text(), sent);
}

// A test or a model list asked of an endpoint that is no longer the one shown says nothing when
// its slow answer comes: the one of the endpoint shown stands.
void AISettingsTest::anAnswerForTheEndpointBeforeIsNotShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Test Connection") << "test";
    QTest::newRow("Fetch Models") << "fetchModels";
}

void AISettingsTest::anAnswerForTheEndpointBeforeIsNotShown()
{
    QFETCH(QString, button);
    LoopbackHttpServer slow;
    // The slow endpoint refuses the key, once let go.
    LoopbackHttpServer::Response refusal;
    refusal.status = 401;
    refusal.header("Content-Type", "application/json");
    // gate() holds the body back until release(), so the slow server takes the request while its
    // refusal waits.
    refusal.gate();
    refusal.chunk(R"({"error":{"message":"bad key"}})");
    slow.setHandler([&](const LoopbackHttpServer::Request&) { return refusal; });
    m_server->route("/v1/chat/completions", AIFixture::reply({"ok"}));
    m_server->route("/v1/models", Response::withStatus(200, R"({"data":[{"id":"m-one"},{"id":"m-two"}]})"));

    AIViewModel& ai = m_fixture.connectedTo(slow);
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.show();
    auto* endpoint = child<QLineEdit>(page, "endpoint");
    auto* status = child<QLabel>(page, "connectionStatus");
    child<QPushButton>(page, button)->click();
    // The first request must have reached the slow server before the endpoint changes, so the
    // second click supersedes a request that is truly under way.
    QTRY_COMPARE(slow.requests().size(), 1);

    endpoint->clear();
    QTest::keyClicks(endpoint, m_server->url("/v1").toString());
    child<QPushButton>(page, button)->click();
    if (button == u"test")
        QTRY_COMPARE(status->text(), QStringLiteral("The connection works"));
    else
        QTRY_COMPARE(child<QComboBox>(page, "knownModels")->count(), 2);

    // The request for the endpoint before is abandoned; failing that, its answer is let come and
    // must change nothing.
    const auto shownNow = [&] {
        // The status text counts only while visible, so a late answer that merely shows or hides
        // the line is caught along with a change in the model list.
        return std::pair(status->isVisibleTo(&page) ? status->text() : QString(), child<QComboBox>(page, "knownModels")->count());
    };
    const auto current = shownNow();
    // Either the page abandons the old request, which the slow server sees as a connection the
    // client closed, or after five seconds the refusal is let through; either way the checks below
    // must find the newer outcome.
    if (!QTest::qWaitFor([&] { return slow.connectionsClosedByClient() == 1; }, 5000)) {
        slow.release();
        // Shown or not, what is shown then is checked below.
        [[maybe_unused]] const bool changed = QTest::qWaitFor([&] { return shownNow() != current; }, 5000);
    }
    if (button == u"test") {
        QCOMPARE(status->text(), QStringLiteral("The connection works"));
    } else {
        QCOMPARE(child<QComboBox>(page, "knownModels")->count(), 2);
        // For Fetch Models the status line must stay hidden: it is where the old endpoint's 401
        // would otherwise be told.
        QVERIFY(shown(page, "knownModels"));
        QVERIFY(!shown(page, "connectionStatus"));
    }
}

// With a key stored, the key typed in the field is the one tested and the one the models are
// asked with: the stored one only when the field is empty.
void AISettingsTest::theKeyInTheFieldIsTheOneTested_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("Test Connection, another key typed") << "test" << "sk-typed" << QByteArray("Bearer sk-typed");
    QTest::newRow("Test Connection, nothing typed") << "test" << "" << QByteArray("Bearer sk-test");
    QTest::newRow("Fetch Models, another key typed") << "fetchModels" << "sk-typed" << QByteArray("Bearer sk-typed");
}

void AISettingsTest::theKeyInTheFieldIsTheOneTested()
{
    QFETCH(QString, button);
    QFETCH(QString, typed);
    QFETCH(QByteArray, sent);
    m_server->route("/v1/chat/completions", AIFixture::reply({"ok"}));
    m_server->route("/v1/models", Response::withStatus(200, R"({"data":[{"id":"m-one"}]})"));
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    AIProviderSections page(ai, m_fixture.defaults, {});
    page.show();
    // Waiting for the stored mark makes the row with nothing typed fall back to the stored
    // "sk-test".
    QTRY_VERIFY(shown(page, "keyStored"));
    QTest::keyClicks(child<QLineEdit>(page, "apiKey"), typed);
    child<QPushButton>(page, button)->click();
    // Exactly one request arrives, and its Authorization header carries the key as a Bearer token.
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->lastRequest().header("Authorization"), std::optional<QByteArray>(sent));
    // Trying a key does not store it.
    QCOMPARE(m_fixture.stored("ai.openAICompatible.apiKey"), std::optional<QString>("sk-test"));
}

void AISettingsTest::theAnswerLanguageIsStoredAndAnnounced()
{
    AIViewModel& ai = m_fixture.make();
    int calls = 0;
    AIProviderSections page(ai, m_fixture.defaults, [&] { ++calls; });
    auto* picker = child<QComboBox>(page, "outputLanguage");
    // A fresh page starts at "selection", and building it calls the callback none of the times.
    QCOMPARE(picker->currentData().toString(), QStringLiteral("selection"));
    QCOMPARE(calls, 0);
    picker->setCurrentIndex(picker->findData("interface"));
    emit picker->activated(picker->currentIndex());
    QCOMPARE(m_fixture.defaults->stringValue("ai.outputLanguage"), QStringLiteral("interface"));
    QCOMPARE(calls, 1);
    // The picker's count is pinned at ten entries.
    QCOMPARE(picker->count(), 2 + 8);
}

void AISettingsTest::actionListsFollowTheScope()
{
    AIViewModel& ai = m_fixture.make();
    // Both pages share one view model, so a change of its actions reaches both.
    AIActionSettingsView text(ai, ActionScope::text, {});
    AIActionSettingsView files(ai, ActionScope::files, {});
    // Only labels named "title" inside rows named "actionRow:…" are counted, not the page's other
    // titles.
    auto titles = [](QWidget& page) {
        QStringList out;
        for (QLabel* label : page.findChildren<QLabel*>("title"))
            if (label->parentWidget()->objectName().startsWith("actionRow:"))
                out << label->text();
        return out;
    };
    // With no custom actions yet the text page lists four rows and the files page one; export is
    // disabled and no row offers a rename.
    QCOMPARE(titles(text).size(), 4);
    QCOMPARE(titles(files).size(), 1);
    QVERIFY(!child<QPushButton>(text, "export")->isEnabled());
    QVERIFY(text.findChildren<QPushButton*>("rename").isEmpty());

    // The kit's two templates are appended: Shout must show only on the text page, Shrink only on
    // the files page, and the one rename button belongs to Shout.
    ai.appendCustomActions(PluginBridge::templates(*PluginManifest::decode(kit)));
    QTRY_VERIFY(titles(text).contains("Shout"));
    QVERIFY(!titles(text).contains("Shrink"));
    QTRY_VERIFY(titles(files).contains("Shrink"));
    QCOMPARE(text.findChildren<QPushButton*>("rename").size(), 1);
    QVERIFY(child<QPushButton>(text, "export")->isEnabled());

    // The only "remove" button on the text page is Shout's, so one custom action, Shrink, is left.
    child<QPushButton>(text, "remove")->click();
    QTRY_COMPARE(ai.customActions().size(), 1);
    QTRY_VERIFY(shown(text, "none"));
    // Only files actions are left, and they still can be exported from the text page.
    QVERIFY(child<QPushButton>(text, "export")->isEnabled());
}

void AISettingsTest::composeNeedsAKeyOrTheLocalServer()
{
    // A fresh model has no key, so Compose starts disabled; Ollama enables it without one,
    // OpenRouter disables it again, and saving a key enables it once the keychain answers.
    AIViewModel& ai = m_fixture.make();
    AIActionSettingsView page(ai, ActionScope::text, {});
    auto* compose = child<QPushButton>(page, "compose");
    QVERIFY(!compose->isEnabled());
    ai.selectProvider(AIProviderID::ollama);
    QVERIFY(compose->isEnabled());
    ai.selectProvider(AIProviderID::openRouter);
    QVERIFY(!compose->isEnabled());
    ai.setPendingKey("sk");
    ai.saveKey();
    QTRY_VERIFY(compose->isEnabled());
}

void AISettingsTest::importReportsFailuresOnceEach()
{
    AIViewModel& ai = m_fixture.make();
    QTemporaryDir dir;
    QFile good(dir.filePath("kit.ambrel"));
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write(kit.toUtf8());
    good.close();
    QFile bad(dir.filePath("bad.ambrel"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // Bytes that are no manifest; the import must reject them with one alert.
    bad.write("\x89PNG\r\n\x1a\n");
    bad.close();

    QString chosen;
    QStringList alerts;
    QList<Source> added;
    AIActionSettingsView page(ai, ActionScope::text,
                              {.pluginAdded = [&](Source s) { added << s; },
                               .chooseImportFile = [&](QWidget*) { return chosen; },
                               .alert = [&](QWidget*, const QString& title, const QString& message) { alerts << title + ": " + message; }});
    // An empty path stands for a cancelled chooser: no alert and no plug-in.
    child<QPushButton>(page, "import")->click(); // cancelled
    QVERIFY(alerts.isEmpty() && added.isEmpty());
    chosen = bad.fileName();
    child<QPushButton>(page, "import")->click();
    // The alert's title and message, joined by the capturing lambda.
    QCOMPARE(alerts, QStringList{"The plug-in could not be imported: This is not an Ambrel plug-in: it needs a name and a list of actions."});
    chosen = good.fileName();
    child<QPushButton>(page, "import")->click();
    // Still one alert: a good import alerts nothing and the earlier failure is not told again; the
    // source reported is importedFile and both kit actions are added.
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(added, QList<Source>{Source::importedFile});
    QCOMPARE(ai.customActions().size(), 2);
}

void AISettingsTest::exportWritesTheChosenPlugin()
{
    AIViewModel& ai = m_fixture.make();
    ai.appendCustomActions(PluginBridge::templates(*PluginManifest::decode(kit)));
    QTemporaryDir dir;
    QString proposed;
    QString target = dir.filePath("out.ambrel");
    QStringList alerts;
    AIActionSettingsView page(ai, ActionScope::text,
                              {.chooseExportFile = [&](QWidget*, const QString& name) { proposed = name; return target; },
                               .alert = [&](QWidget*, const QString&, const QString& message) { alerts << message; }});
    // The manifest names "Mine" all the custom actions with no third value.
    PluginManifest manifest = PluginBridge::describing(ai.customActions(), "Mine", std::nullopt);
    page.writeExport(manifest);
    // The chooser is offered "My Actions" while the written manifest keeps "Mine".
    QCOMPARE(proposed, QStringLiteral("My Actions"));
    const auto read = PluginDocument::readFile(target);
    QVERIFY(read);
    QCOMPARE(read->manifest.name, QStringLiteral("Mine"));
    QCOMPARE(read->manifest.actions.size(), 2);
    // A file that cannot be written is said, not passed over.
    target = dir.path();
    page.writeExport(manifest);
    QCOMPARE(alerts.size(), 1);
}

// QTEST_MAIN builds the application the widgets need and runs every private slot in order, calling
// init before each test function and each data row.
QTEST_MAIN(AISettingsTest)
#include "tst_AISettings.moc"
