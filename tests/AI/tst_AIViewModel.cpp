/*
 * Tests of AIViewModel, the settings model for the AI provider connection, its keychain-held keys,
 * model lists and the user's custom actions. Each test builds the model through AIFixture::Model,
 * which carries simulated user defaults and a simulated keychain. A LoopbackHttpServer answers the
 * model's HTTP requests with queued or routed responses. Keychain answers and HTTP replies arrive
 * later on the event loop, so QTRY_ macros wait for an expected state. QTest::qWait pauses where
 * the check is that nothing happened. init() gives every test a fresh fixture, server and
 * temporary directory, so no keys, defaults or files carry over.
 */
#include "AI/AIStrings.h"
#include "AIFixture.h"
#include "AIProviders/AIActionLibrary.h"
#include "AIProviders/AIProvidersStrings.h"
#include "AIProviders/PluginBridge.h"
#include "SecurityCore/ModuleStrings.h"

#include <QTemporaryDir>
#include <QtTest>

using Connection = AIViewModel::ConnectionState;
using Response = LoopbackHttpServer::Response;
using AIFixture::titles;

// Registers std::optional<QString> with Qt's metatype system so it can be a QTest data column and
// be fetched with QFETCH, as the "held" column does.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A manifest with two actions, the text action "Shout" first and the files action "Shrink" second.
// Tests rely on this order through titles() and templates[0]. It is decoded directly with
// PluginManifest::decode and also written to disk as bytes for importPlugin.
const QString shout = QStringLiteral("name: Loud\n"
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

// Writes the bytes to a file in the temporary directory and returns its full path. It returns an
// empty QString when the file cannot be opened, and callers pass the result to importPlugin
// without checking it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return f.fileName();
}

// Reads one account from the simulated keychain under the service name the model uses, decoded as
// UTF-8. Yields nullopt when the keychain has no item for it.
std::optional<QString> stored(Platform::SimulatedKeychain& keychain, const QString& account)
{
    const auto item = keychain.item("com.corvish.credentials", account);
    return item ? std::optional<QString>(QString::fromUtf8(*item)) : std::nullopt;
}

} // namespace

// The application's AI model: the stored connection, keys, the connection test, models, and the
// user's custom actions with their import.
class AIViewModelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void aFirstStartWritesTheDefaults();
    void whatIsKnownOfTheKeyComesFromTheKeychain();
    void aStoredProviderMustMatchExactly_data();
    void aStoredProviderMustMatchExactly();
    void anUnknownRegionFallsBackForTheAddressOnly();
    void aCustomEndpointIsTakenAsTyped_data();
    void aCustomEndpointIsTakenAsTyped();
    void theServiceFollowsEveryChangeInOrder();
    void keysAreSavedAsTypedAndCleared();
    void theSignedInKeyIsAdoptedForOpenRouter();
    void aKeyTheKeyringRefusesIsNotReportedStored_data();
    void aKeyTheKeyringRefusesIsNotReportedStored();
    void aSignedInKeyTheKeyringRefusesIsToldNotTyped();
    void aRemovalTheKeyringRefusesLeavesTheKeyShown();
    void theConnectionTestReportsItsOutcome();
    void theModelListFollowsTheServer();
    void aProviderKeepsItsModelWhenTheUserComesBack();
    void nothingIsSentWithoutAModel();
    void theKeyInTheFieldIsTheOneTried_data();
    void theKeyInTheFieldIsTheOneTried();
    void ollamaAdoptsAnInstalledModel_data();
    void ollamaAdoptsAnInstalledModel();
    void aStoredOllamaChoiceAdoptsAtStart();

    void everyChangeOfTheListIsStoredAndAnnounced();
    void renameKeepsIdentifierAndPlace();
    void importReadsPluginsAndLibraries();
    void importRefusesWhatIsNoPlugin_data();
    void importRefusesWhatIsNoPlugin();

private:
    // Owns the model under test together with the simulated defaults and keychain that the checks
    // read back.
    AIFixture::Model m_fixture;
    // Held by unique_ptr so init() can replace the server, and with it any queued responses and
    // recorded requests, before each test.
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs once before all tests: it sets the simulated language list to English and hands it to
// ModuleStrings, so the literal English messages compared in the import and missing-model tests
// match.
void AIViewModelTest::initTestCase()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    defaults->setStringList("AppleLanguages", {"en"});
    ModuleStrings::setUserDefaults(defaults);
}

// Runs before each test; the fixture is reset before a new server and directory are made, so every
// test starts with empty defaults and an empty keychain.
void AIViewModelTest::init()
{
    m_fixture = AIFixture::Model{};
    m_server = std::make_unique<LoopbackHttpServer>();
    m_dir = std::make_unique<QTemporaryDir>();
}

void AIViewModelTest::aFirstStartWritesTheDefaults()
{
    // With empty defaults, make() chooses openRouter, region "global", that provider's default
    // model and no endpoint. It writes all four back to the defaults and hands the same
    // configuration to the service.
    AIViewModel& ai = m_fixture.make();
    QCOMPARE(ai.providerID(), AIProviderID::openRouter);
    QCOMPARE(ai.regionID(), QStringLiteral("global"));
    QCOMPARE(ai.modelID(), QStringLiteral("openai/gpt-4o-mini"));
    QCOMPARE(ai.customEndpoint(), QString());
    QCOMPARE(m_fixture.defaults->stringValue("ai.provider"), QStringLiteral("openRouter"));
    QCOMPARE(m_fixture.defaults->stringValue("ai.region"), QStringLiteral("global"));
    QCOMPARE(m_fixture.defaults->stringValue("ai.model"), QStringLiteral("openai/gpt-4o-mini"));
    QCOMPARE(m_fixture.defaults->stringValue("ai.customEndpoint"), QString());
    QCOMPARE(ai.service().currentConfiguration(), ai.configuration());
    QVERIFY(!ai.hasStoredKey());
    QVERIFY(!ai.isStoredKeyKnown());
    // A start that shows no key and sends no request does not touch the keychain.
    QTest::qWait(20);
    QCOMPARE(m_fixture.keychain->asked(), 0);
}

// Whether a key is stored is learned from the keychain once someone wants to know, for every
// provider chosen from then on, and from every request that read the key.
void AIViewModelTest::whatIsKnownOfTheKeyComesFromTheKeychain()
{
    AIViewModel& ai = m_fixture.make();
    // A model change alone does not lead to a keychain question.
    ai.setModelID("m");
    QTest::qWait(20);
    QCOMPARE(m_fixture.keychain->asked(), 0);
    m_fixture.keychain->store("com.corvish.credentials", "ai.openRouter.apiKey", "sk-or");
    // readStoredKey is asynchronous: right after the call the answer is still unknown, and QTRY
    // waits for the keychain's reply.
    ai.readStoredKey();
    QVERIFY(!ai.isStoredKeyKnown());
    QTRY_VERIFY(ai.hasStoredKey());

    // Removed behind the model's back: the next request that reads the key tells.
    QVERIFY(m_fixture.keychain->item("com.corvish.credentials", "ai.openRouter.apiKey"));
    m_fixture.keychain->store("com.corvish.credentials", "ai.openRouter.apiKey", "");
    // The completion request reads the key from the keychain. After it fails, the model takes that
    // reading as its knowledge: no key, and known.
    auto reply = ai.service().complete("s", "u");
    QVERIFY(reply);
    QTRY_COMPARE((*reply)->state(), AIReply::State::failed);
    QVERIFY(!ai.hasStoredKey());
    QVERIFY(ai.isStoredKeyKnown());

    // A keychain that does not answer leaves what is known as it was, and holds nobody.
    m_fixture.keychain->store("com.corvish.credentials", "ai.openRouter.apiKey", "sk-again");
    // hold() keeps keychain questions pending until release().
    m_fixture.keychain->hold();
    ai.readStoredKey();
    ai.readStoredKey();
    // Two reads and a model change while held leave a single pending question, which pending()
    // confirms below.
    ai.setModelID("n");
    QCOMPARE(ai.modelID(), QStringLiteral("n"));
    // One question out at a time, and none for a change that is not of the provider.
    QCOMPARE(m_fixture.keychain->pending(), 1);
    // While the question is held, the earlier answer of no key stays in place.
    QVERIFY(!ai.hasStoredKey());
    m_fixture.keychain->release();
    QTRY_VERIFY(ai.hasStoredKey());
}

// Only the exact raw spelling selects a provider. A wrong case or an unknown name falls back to
// openRouter, the first-start default.
void AIViewModelTest::aStoredProviderMustMatchExactly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<AIProviderID>("provider");
    QTest::newRow("exact") << "alibabaBailian" << AIProviderID::alibabaBailian;
    QTest::newRow("wrong case") << "OpenRouter" << AIProviderID::openRouter;
    QTest::newRow("no provider") << "mistral" << AIProviderID::openRouter;
}

void AIViewModelTest::aStoredProviderMustMatchExactly()
{
    QFETCH(QString, stored);
    QFETCH(AIProviderID, provider);
    // Seeds the defaults before make() so the model reads this value at start.
    m_fixture.defaults->setString("ai.provider", stored);
    AIViewModel& ai = m_fixture.make();
    QCOMPARE(ai.providerID(), provider);
    // The fallback is written back via toRaw, so the stored value matches what is in use after
    // start.
    QCOMPARE(m_fixture.defaults->stringValue("ai.provider"), toRaw(provider));
}

void AIViewModelTest::anUnknownRegionFallsBackForTheAddressOnly()
{
    // Provider alibabaBailian with an unknown region "mars": the base URL comes from the
    // descriptor's default region, but regionID keeps the stored text.
    m_fixture.defaults->setString("ai.provider", "alibabaBailian");
    m_fixture.defaults->setString("ai.region", "mars");
    AIViewModel& ai = m_fixture.make();
    const auto configuration = ai.configuration();
    QVERIFY(configuration);
    const auto& descriptor = AIProviderDescriptor::alibabaBailian();
    QCOMPARE(configuration->baseURL, descriptor.defaultRegion()->baseURL);
    QCOMPARE(configuration->regionID, QStringLiteral("mars"));
}

// Only an absolute address gives a configuration; empty, unparsable and relative text give none.
void AIViewModelTest::aCustomEndpointIsTakenAsTyped_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("configured");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not an address") << "::not a url" << false;
    QTest::newRow("relative") << "v1/chat" << false;
    QTest::newRow("an address") << "https://models.example.test/v1" << true;
}

void AIViewModelTest::aCustomEndpointIsTakenAsTyped()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, configured);
    AIViewModel& ai = m_fixture.make();
    // A stored key for the provider makes the previous answer visible.
    m_fixture.keychain->store("com.corvish.credentials", "ai.openAICompatible.apiKey", "sk");
    // Asking once makes the model want to know about keys. Choosing openAICompatible with a valid
    // first endpoint then gets an answer for that provider's stored key.
    ai.readStoredKey();
    ai.selectProvider(AIProviderID::openAICompatible);
    ai.setCustomEndpoint("https://first.example.test/v1");
    QTRY_VERIFY(ai.hasStoredKey());
    // The second endpoint replaces the first; for the three invalid rows both the model and the
    // service lose their configuration.
    ai.setCustomEndpoint(endpoint);
    QCOMPARE(ai.configuration().has_value(), configured);
    QCOMPARE(ai.service().currentConfiguration().has_value(), configured);
    // A valid endpoint is used as the base URL unchanged.
    if (configured)
        QCOMPARE(ai.configuration()->baseURL, QUrl(endpoint));
    // Without a configuration the earlier answer stands.
    QVERIFY(ai.hasStoredKey());
}

void AIViewModelTest::theServiceFollowsEveryChangeInOrder()
{
    AIViewModel& ai = m_fixture.make();
    m_fixture.keychain->store("com.corvish.credentials", "ai.alibabaBailian.apiKey", "sk-ali");
    ai.readStoredKey();
    // Waiting for the openRouter answer first means the model keeps asking for every provider
    // selected afterwards.
    QTRY_VERIFY(ai.isStoredKeyKnown());
    // The provider switch takes that provider's default model and pushes the new configuration to
    // the service synchronously.
    ai.selectProvider(AIProviderID::alibabaBailian);
    // Applied at once: the service holds exactly what the fields say, and the key answer is its.
    QCOMPARE(ai.service().currentConfiguration(), ai.configuration());
    QCOMPARE(ai.service().currentConfiguration()->providerID, AIProviderID::alibabaBailian);
    QCOMPARE(ai.service().currentConfiguration()->modelID, AIProviderDescriptor::alibabaBailian().defaultModelID);
    // What was known of the other provider's key is not this one's.
    QVERIFY(!ai.isStoredKeyKnown());
    // The alibabaBailian key stored above is then reported by the keychain's answer.
    QTRY_VERIFY(ai.hasStoredKey());
    ai.selectProvider(AIProviderID::openRouter);
    QCOMPARE(ai.service().currentConfiguration(), ai.configuration());
    // Switching back resets the answer at once. No openRouter key is stored, so the new answer is
    // still false once it is known.
    QVERIFY(!ai.hasStoredKey());
    QTRY_VERIFY(ai.isStoredKeyKnown());
    QVERIFY(!ai.hasStoredKey());
    // A model change reaches the service configuration and the defaults synchronously.
    ai.setModelID("anthropic/claude-3.5-haiku");
    QCOMPARE(ai.service().currentConfiguration()->modelID, QStringLiteral("anthropic/claude-3.5-haiku"));
    QCOMPARE(m_fixture.defaults->stringValue("ai.model"), QStringLiteral("anthropic/claude-3.5-haiku"));
}

void AIViewModelTest::keysAreSavedAsTypedAndCleared()
{
    AIViewModel& ai = m_fixture.make();
    // With an empty pending key, saveKey stores nothing.
    ai.saveKey();
    QVERIFY(!stored(*m_fixture.keychain, "ai.openRouter.apiKey"));
    QVERIFY(!ai.hasStoredKey());

    // A key of only spaces is saved exactly, not trimmed, and the field is emptied once the
    // keychain has taken it.
    ai.setPendingKey("   ");
    ai.saveKey();
    QTRY_COMPARE(ai.pendingKey(), QString());
    QCOMPARE(stored(*m_fixture.keychain, "ai.openRouter.apiKey"), QStringLiteral("   "));
    QVERIFY(ai.hasStoredKey());

    // Put straight into the keychain, so clearCredentials is seen to remove keys of other
    // providers as well, not only the current one.
    m_fixture.keychain->store("com.corvish.credentials", "ai.ollama.apiKey", "x");
    ai.clearCredentials();
    QTRY_VERIFY(!ai.hasStoredKey());
    QVERIFY(!stored(*m_fixture.keychain, "ai.openRouter.apiKey"));
    QVERIFY(!stored(*m_fixture.keychain, "ai.ollama.apiKey"));

    // No configuration, no save: the typed key stays for the user to finish the endpoint.
    ai.selectProvider(AIProviderID::openAICompatible);
    ai.setPendingKey("sk-kept");
    ai.saveKey();
    // The wait lets any queued save run, so an unchanged field shows that nothing was saved.
    QTest::qWait(20);
    QCOMPARE(ai.pendingKey(), QStringLiteral("sk-kept"));
    QVERIFY(!ai.hasStoredKey());
}

void AIViewModelTest::theSignedInKeyIsAdoptedForOpenRouter()
{
    AIViewModel& ai = m_fixture.make();
    ai.selectProvider(AIProviderID::ollama);
    // Adopting a signed-in key switches the provider to openRouter, saves the key under that
    // provider's account and resets the connection state to its default.
    ai.adoptSignedInKey("sk-or-v1");
    QCOMPARE(ai.providerID(), AIProviderID::openRouter);
    QTRY_VERIFY(ai.hasStoredKey());
    QCOMPARE(stored(*m_fixture.keychain, "ai.openRouter.apiKey"), QStringLiteral("sk-or-v1"));
    QCOMPARE(ai.connection(), Connection{});
}

using Keychain = Platform::Keychain;
using KeychainOp = Platform::SimulatedKeychain::Operation;
using Act = AIViewModel::KeyProblem::Act;

void AIViewModelTest::aKeyTheKeyringRefusesIsNotReportedStored_data()
{
    // earlierKey stores an old key first and removalFails makes its removal fail too. status is
    // the keychain error given to the failing calls, held is what the keychain still holds
    // afterwards, and reason is the expected message key.
    QTest::addColumn<bool>("earlierKey");
    QTest::addColumn<bool>("removalFails");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::optional<QString>>("held");
    QTest::addColumn<QString>("reason");
    // interactionNotAllowed and noAnswer both map to "failed", notAvailable to "unavailable" and
    // authFailed to "refused".
    QTest::newRow("keyring failed") << false << false << Keychain::statusInteractionNotAllowed
                                    << std::optional<QString>() << "settings.ai.keyring.failed";
    QTest::newRow("keyring did not answer") << false << false << Keychain::statusNoAnswer << std::optional<QString>()
                                            << "settings.ai.keyring.failed";
    QTest::newRow("no keyring at all") << false << false << Keychain::statusNotAvailable << std::optional<QString>()
                                       << "settings.ai.keyring.unavailable";
    // Replacing removes the earlier key before the new one is refused.
    QTest::newRow("locked, earlier key gone") << true << false << Keychain::statusAuthFailed
                                              << std::optional<QString>() << "settings.ai.keyring.refused";
    // Here removal fails with the same status, so the old key survives and is what held expects.
    QTest::newRow("refused, earlier key kept") << true << true << Keychain::statusInteractionNotAllowed
                                               << std::optional<QString>("sk-old") << "settings.ai.keyring.failed";
}

void AIViewModelTest::aKeyTheKeyringRefusesIsNotReportedStored()
{
    QFETCH(bool, earlierKey);
    QFETCH(bool, removalFails);
    QFETCH(int, status);
    QFETCH(std::optional<QString>, held);
    QFETCH(QString, reason);
    if (earlierKey)
        m_fixture.keychain->store("com.corvish.credentials", "ai.openRouter.apiKey", "sk-old");
    AIViewModel& ai = m_fixture.make();
    // Learning the key state before the save lets the later change in hasStoredKey be observed.
    ai.readStoredKey();
    QTRY_VERIFY(ai.isStoredKeyKnown());
    QCOMPARE(ai.hasStoredKey(), earlierKey);
    // failNext arms one failure for the next operation of that kind; the add is always made to
    // fail.
    if (removalFails)
        m_fixture.keychain->failNext(KeychainOp::Remove, status);
    m_fixture.keychain->failNext(KeychainOp::Add, status);
    ai.setPendingKey("sk-new");
    ai.saveKey();
    QTRY_VERIFY(ai.keyProblem());
    QCOMPARE(stored(*m_fixture.keychain, "ai.openRouter.apiKey"), held);
    // hasStoredKey follows what the keychain really holds: true only when the old key survived.
    QTRY_COMPARE(ai.hasStoredKey(), held.has_value());
    // The typed key stays in the field so the user can retry.
    QCOMPARE(ai.pendingKey(), QStringLiteral("sk-new"));
    QVERIFY(ai.keyProblem());
    QCOMPARE(ai.keyProblem()->act, Act::typedKey);
    QCOMPARE(ai.keyProblem()->reasonKey(), reason);
    // The description joins the "key not kept" text with the reason's text. Both must be resolved
    // strings, so no raw "settings." key may remain.
    const QString message = AIViewModel::describeKeyProblem(*ai.keyProblem());
    QVERIFY2(message.contains(AIStrings::string("settings.ai.keyNotKept")), qPrintable(message));
    QVERIFY2(message.contains(AIStrings::string(reason)), qPrintable(message));
    QVERIFY2(!message.contains("settings."), qPrintable(message));

    // Saved again once the keyring takes it.
    ai.saveKey();
    QTRY_VERIFY(!ai.keyProblem());
    QVERIFY(ai.hasStoredKey());
    QCOMPARE(ai.pendingKey(), QString());
    QCOMPARE(stored(*m_fixture.keychain, "ai.openRouter.apiKey"), QStringLiteral("sk-new"));
}

void AIViewModelTest::aSignedInKeyTheKeyringRefusesIsToldNotTyped()
{
    AIViewModel& ai = m_fixture.make();
    ai.selectProvider(AIProviderID::ollama);
    // The half-typed text checks that the failed adoption does not overwrite the field.
    ai.setPendingKey("sk-half-typed");
    m_fixture.keychain->failNext(KeychainOp::Add, Keychain::statusAuthFailed);
    // The provider switch happens even though the keychain then refuses the key.
    ai.adoptSignedInKey("sk-or-v1");
    QCOMPARE(ai.providerID(), AIProviderID::openRouter);
    QTRY_VERIFY(ai.keyProblem());
    QVERIFY(!stored(*m_fixture.keychain, "ai.openRouter.apiKey"));
    QVERIFY(!ai.hasStoredKey());
    // The field keeps what the user typed; the sign-in key is not slipped into it.
    QCOMPARE(ai.pendingKey(), QStringLiteral("sk-half-typed"));
    QVERIFY(ai.keyProblem());
    // The problem names the signed-in key as the act, not the typed one.
    QCOMPARE(ai.keyProblem()->act, Act::signedInKey);
    QCOMPARE(ai.keyProblem()->reasonKey(), QStringLiteral("settings.ai.keyring.refused"));

    // The one-shot failure is spent, so adopting again stores the key and clears the problem.
    ai.adoptSignedInKey("sk-or-v1");
    QTRY_VERIFY(!ai.keyProblem());
    QVERIFY(ai.hasStoredKey());
    QCOMPARE(stored(*m_fixture.keychain, "ai.openRouter.apiKey"), QStringLiteral("sk-or-v1"));
}

void AIViewModelTest::aRemovalTheKeyringRefusesLeavesTheKeyShown()
{
    AIViewModel& ai = m_fixture.make();
    ai.setPendingKey("sk");
    ai.saveKey();
    QTRY_VERIFY(ai.hasStoredKey());
    // Only the RemoveAll operation fails, once.
    m_fixture.keychain->failNext(KeychainOp::RemoveAll, Keychain::statusAuthFailed);
    ai.clearCredentials();
    QTRY_VERIFY(ai.keyProblem());
    // The key is still stored and still reported, and the problem's act is removal.
    QCOMPARE(stored(*m_fixture.keychain, "ai.openRouter.apiKey"), QStringLiteral("sk"));
    QTRY_VERIFY(ai.hasStoredKey());
    QVERIFY(ai.keyProblem());
    QCOMPARE(ai.keyProblem()->act, Act::removal);
    QCOMPARE(ai.keyProblem()->reasonKey(), QStringLiteral("settings.ai.keyring.refused"));

    // A second clear succeeds and drops both the problem and the key.
    ai.clearCredentials();
    QTRY_VERIFY(!ai.keyProblem());
    QVERIFY(!ai.hasStoredKey());
    QVERIFY(!stored(*m_fixture.keychain, "ai.openRouter.apiKey"));
}

void AIViewModelTest::theConnectionTestReportsItsOutcome()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // respond queues the body for the next request the server receives.
    m_server->respond(AIFixture::reply({"pong"}));
    ai.testConnection();
    // testConnection sets "checking" synchronously and moves to "working" once the reply arrives.
    QCOMPARE(ai.connection().kind, Connection::Kind::checking);
    QTRY_COMPARE(ai.connection().kind, Connection::Kind::working);

    // An HTTP 401 becomes an authenticationFailed error in the failed state.
    m_server->respond(Response::withStatus(401, R"({"error":{"message":"bad key"}})"));
    ai.testConnection();
    QTRY_COMPARE(ai.connection().kind, Connection::Kind::failed);
    QCOMPARE(ai.connection().error->kind, AIError::Kind::authenticationFailed);
    // Any change of the connection forgets the outcome.
    ai.setModelID("other");
    QCOMPARE(ai.connection(), Connection{});
}

void AIViewModelTest::theModelListFollowsTheServer()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // The body lists two ids, which are expected back in order.
    m_server->respond(Response::withStatus(200, R"({"data":[{"id":"m-one"},{"id":"m-two"}]})"));
    QSignalSpy changed(&ai, &AIViewModel::availableModelsChanged);
    ai.refreshModels();
    // The list is replaced by the server's models in the server's order, and refreshing does not
    // change the chosen model.
    QTRY_COMPARE(ai.availableModels().size(), 2);
    QCOMPARE(ai.availableModels()[1].id, QStringLiteral("m-two"));
    QCOMPARE(ai.modelID(), QStringLiteral("test-model"));
    // A 500 answer empties the list; the earlier list is not kept.
    m_server->respond(Response::withStatus(500));
    ai.refreshModels();
    QTRY_VERIFY(ai.availableModels().isEmpty());
}

void AIViewModelTest::aProviderKeepsItsModelWhenTheUserComesBack()
{
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // Each provider remembers its own model: openRouter starts at its default, and
    // openAICompatible keeps the "test-model" set up by connectedTo.
    ai.selectProvider(AIProviderID::openRouter);
    QCOMPARE(ai.modelID(), AIProviderDescriptor::openRouter().defaultModelID);
    ai.setModelID("anthropic/claude-3.5-haiku");
    ai.selectProvider(AIProviderID::openAICompatible);
    QCOMPARE(ai.modelID(), QStringLiteral("test-model"));
    QCOMPARE(ai.service().currentConfiguration()->modelID, QStringLiteral("test-model"));
    ai.selectProvider(AIProviderID::openRouter);
    // Coming back restores openRouter's chosen model, not its default.
    QCOMPARE(ai.modelID(), QStringLiteral("anthropic/claude-3.5-haiku"));
    // Also after a restart.
    m_fixture.ai.reset();
    AIViewModel& again = m_fixture.make();
    QCOMPARE(again.modelID(), QStringLiteral("anthropic/claude-3.5-haiku"));
    again.selectProvider(AIProviderID::openAICompatible);
    QCOMPARE(again.modelID(), QStringLiteral("test-model"));
}

void AIViewModelTest::nothingIsSentWithoutAModel()
{
    // A provider without a model of its own, chosen for the first time: the user is asked to
    // choose one, by every road a request takes.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // An empty model, and below one of only spaces, counts as no model.
    ai.setModelID(QString());
    const AIError noModel = AIError::notConfigured(MissingSetting::model);
    // run fails before any request with the notConfigured error for the model setting.
    const auto run = ai.service().run(AIActionTemplate::polish(), QStringLiteral("text"), {}, {}, "English");
    QVERIFY(!run);
    QCOMPARE(run.error().description(), noModel.description());
    ai.setModelID(QStringLiteral("  "));
    // complete gives no reply object at all.
    QVERIFY(!ai.service().complete("s", "u"));
    // testConnection reports the same error through the connection state.
    ai.testConnection();
    QTRY_COMPARE(ai.connection().kind, Connection::Kind::failed);
    QCOMPARE(ai.connection().error->description(), noModel.description());
    QCOMPARE(AIProvidersStrings::string(noModel.messageKey()),
             QStringLiteral("No model is chosen for this provider. Choose a model in Settings."));
    // The wait covers replies that might still arrive; the server must have seen no request from
    // any of the three paths.
    QTest::qWait(50);
    QCOMPARE(m_server->requests().size(), 0);
}

void AIViewModelTest::theKeyInTheFieldIsTheOneTried_data()
{
    // The typed key wins over a stored one, the stored key is used when the field is empty, and
    // with neither nothing is sent.
    QTest::addColumn<QString>("storedKey"); // empty: none
    QTest::addColumn<QString>("typedKey");  // empty: none
    QTest::addColumn<QByteArray>("sent");   // empty: nothing is sent
    QTest::newRow("typed, none stored") << "" << "sk-typed" << QByteArray("Bearer sk-typed");
    QTest::newRow("stored and another typed") << "sk-stored" << "sk-typed" << QByteArray("Bearer sk-typed");
    QTest::newRow("stored only") << "sk-stored" << "" << QByteArray("Bearer sk-stored");
    QTest::newRow("neither") << "" << "" << QByteArray();
}

void AIViewModelTest::theKeyInTheFieldIsTheOneTried()
{
    QFETCH(QString, storedKey);
    QFETCH(QString, typedKey);
    QFETCH(QByteArray, sent);
    AIViewModel& ai = m_fixture.make();
    ai.selectProvider(AIProviderID::openAICompatible);
    // Points openAICompatible at the server's /v1 path with a model, so only the key decides
    // whether requests go out.
    ai.setCustomEndpoint(m_server->url(QStringLiteral("/v1")).toString());
    ai.setModelID(QStringLiteral("test-model"));
    if (!storedKey.isEmpty())
        m_fixture.keychain->store("com.corvish.credentials", "ai.openAICompatible.apiKey", storedKey.toUtf8());
    ai.setPendingKey(typedKey);
    // route answers by path, so the model list and the connection test each get their own reply.
    m_server->route("/v1/models", Response::withStatus(200, R"({"data":[{"id":"m-one"}]})"));
    m_server->route("/v1/chat/completions", AIFixture::reply({"pong"}));

    // refreshModels with no key reports the notConfigured key error in the connection state
    // instead of failing silently.
    ai.refreshModels();
    if (sent.isEmpty()) {
        // Said, not left without a word.
        QTRY_COMPARE(ai.connection().kind, Connection::Kind::failed);
        QCOMPARE(ai.connection().error->messageKey(), QStringLiteral("ai.error.notConfigured.key"));
    } else {
        QTRY_COMPARE(ai.availableModels().size(), 1);
        // The Authorization header carries "Bearer " followed by the chosen key.
        QCOMPARE(m_server->lastRequest().header("Authorization"), std::optional<QByteArray>(sent));
    }
    ai.testConnection();
    if (sent.isEmpty()) {
        QTRY_COMPARE(ai.connection().kind, Connection::Kind::failed);
        QCOMPARE(ai.connection().error->messageKey(), QStringLiteral("ai.error.notConfigured.key"));
        QTest::qWait(50);
        QCOMPARE(m_server->requests().size(), 0);
    } else {
        QTRY_COMPARE(ai.connection().kind, Connection::Kind::working);
        // Two requests: the model list and the chat completion of the connection test.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->lastRequest().header("Authorization"), std::optional<QByteArray>(sent));
    }
    // Trying a typed key does not save it.
    QCOMPARE(stored(*m_fixture.keychain, "ai.openAICompatible.apiKey").value_or(QString()), storedKey);
}

void AIViewModelTest::ollamaAdoptsAnInstalledModel_data()
{
    // After switching to ollama the model fetches the installed list. Its default llama3.2 stays
    // only when that exact id is listed; otherwise the first listed id is adopted. An empty list,
    // a failing server or an unparsable body keep the default with an empty list.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("the default is installed")
        << 200 << QByteArray(R"({"data":[{"id":"mistral"},{"id":"llama3.2"}]})") << "llama3.2" << QStringList{"mistral", "llama3.2"};
    QTest::newRow("only others are installed")
        << 200 << QByteArray(R"({"data":[{"id":"mistral"},{"id":"qwen2.5"}]})") << "mistral" << QStringList{"mistral", "qwen2.5"};
    // "llama3.2:latest" is not the same id as "llama3.2", so it is adopted as a different model.
    QTest::newRow("a near name is another model")
        << 200 << QByteArray(R"({"data":[{"id":"llama3.2:latest"}]})") << "llama3.2:latest" << QStringList{"llama3.2:latest"};
    QTest::newRow("nothing installed") << 200 << QByteArray(R"({"data":[]})") << "llama3.2" << QStringList{};
    QTest::newRow("the server fails") << 500 << QByteArray() << "llama3.2" << QStringList{};
    QTest::newRow("the answer is no list") << 200 << QByteArray("<html>") << "llama3.2" << QStringList{};
}

void AIViewModelTest::ollamaAdoptsAnInstalledModel()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, model);
    QFETCH(QStringList, listed);
    // The second argument gives the server's /v1 address, and the request checks below show the
    // ollama list request reaches this server.
    m_fixture.make({}, m_server->url(QStringLiteral("/v1")));
    // A list shown for the provider before.
    AIViewModel& ai = m_fixture.connectedTo(*m_server);
    // Fills the list so the test can show that switching provider empties it.
    m_server->respond(Response::withStatus(200, R"({"data":[{"id":"old"}]})"));
    ai.refreshModels();
    QTRY_COMPARE(ai.availableModels().size(), 1);

    m_server->respond(Response::withStatus(status, body));
    ai.selectProvider(AIProviderID::ollama);
    // At once: the provider's default and an empty list, until the server has answered.
    QCOMPARE(ai.modelID(), QStringLiteral("llama3.2"));
    QVERIFY(ai.availableModels().isEmpty());
    // Two requests: the earlier refresh and the list request made by selecting ollama.
    QTRY_COMPARE(m_server->requests().size(), 2);
    QCOMPARE(m_server->lastRequest().path(), QByteArray("/v1/models"));
    // Some rows change nothing visible that QTRY could wait for, so a fixed wait lets the answer
    // be applied before the checks.
    QTest::qWait(200);
    QStringList ids;
    for (const AIModelOption& option : ai.availableModels())
        ids << option.id;
    QCOMPARE(ids, listed);
    QCOMPARE(ai.modelID(), model);
    // What was adopted is what requests now use, and what the next start reads.
    QCOMPARE(ai.service().currentConfiguration()->modelID, model);
    QCOMPARE(m_fixture.defaults->stringValue(AIViewModel::modelKey), std::optional(model));
    QCOMPARE(m_fixture.defaults->stringValue(AIViewModel::providerKey), std::optional(QStringLiteral("ollama")));
}

void AIViewModelTest::aStoredOllamaChoiceAdoptsAtStart()
{
    // Defaults stored by an earlier run: provider ollama with model qwen2.5.
    m_fixture.defaults->setString(AIViewModel::providerKey, "ollama");
    m_fixture.defaults->setString(AIViewModel::modelKey, "qwen2.5");
    m_server->respond(Response::withStatus(200, R"({"data":[{"id":"mistral"},{"id":"qwen2.5"}]})"));
    // The list is fetched at start, and the ollama base URL is the server address given to make().
    AIViewModel& ai = m_fixture.make({}, m_server->url(QStringLiteral("/v1")));
    QCOMPARE(ai.providerID(), AIProviderID::ollama);
    QTRY_COMPARE(ai.availableModels().size(), 2);
    // The stored model is installed, so it stays.
    QCOMPARE(ai.modelID(), QStringLiteral("qwen2.5"));
    QCOMPARE(ai.service().currentConfiguration()->baseURL, m_server->url(QStringLiteral("/v1")));

    // Once it is gone from the server, the next start moves to what is there.
    m_server->respond(Response::withStatus(200, R"({"data":[{"id":"mistral"}]})"));
    AIViewModel& again = m_fixture.make({}, m_server->url(QStringLiteral("/v1")));
    QTRY_COMPARE(again.modelID(), QStringLiteral("mistral"));
    QCOMPARE(m_fixture.defaults->stringValue(AIViewModel::modelKey), std::optional(QStringLiteral("mistral")));
}

void AIViewModelTest::everyChangeOfTheListIsStoredAndAnnounced()
{
    AIViewModel& ai = m_fixture.make();
    int callbacks = 0;
    // Counts the callback fired on each change: append, set, and each removal.
    ai.onCustomActionsChanged = [&] { ++callbacks; };
    const auto templates = PluginBridge::templates(*PluginManifest::decode(shout));
    ai.appendCustomActions(templates);
    QCOMPARE(callbacks, 1);
    QCOMPARE(ai.store().load(), templates);
    // Setting the list to itself still counts as a change and fires the callback.
    ai.setCustomActions(ai.customActions());
    QCOMPARE(callbacks, 2);
    ai.removeCustomAction(templates[0]);
    QCOMPARE(titles(ai.store().load()), QStringList{"Shrink"});
    // Removing an action that is already gone still fires the callback, which brings the count to
    // 4.
    ai.removeCustomAction(templates[0]);
    QCOMPARE(callbacks, 4);
    // A new model reads the stored list.
    QCOMPARE(titles(m_fixture.make().customActions()), QStringList{"Shrink"});
}

void AIViewModelTest::renameKeepsIdentifierAndPlace()
{
    AIViewModel& ai = m_fixture.make();
    // Appended before the callback is set, so only the renames below are counted.
    ai.appendCustomActions(PluginBridge::templates(*PluginManifest::decode(shout)));
    int callbacks = 0;
    ai.onCustomActionsChanged = [&] { ++callbacks; };
    const AIActionTemplate first = ai.customActions()[0];
    // Renaming to the current title returns true without a callback.
    QVERIFY(ai.renameCustomAction(first, "Shout"));
    QCOMPARE(callbacks, 0);
    // A title of only whitespace is refused.
    QVERIFY(!ai.renameCustomAction(first, " \t "));
    // The title is trimmed to "Yell", and the action keeps its id and first place, with one
    // callback.
    QVERIFY(ai.renameCustomAction(first, "  Yell "));
    QCOMPARE(callbacks, 1);
    QCOMPARE(titles(ai.customActions()), (QStringList{"Yell", "Shrink"}));
    QCOMPARE(ai.customActions()[0].id, first.id);
    AIActionTemplate unknown = first;
    // An id that is not in the list makes rename return false.
    unknown.id = "ai.custom.NOPE";
    QVERIFY(!ai.renameCustomAction(unknown, "Other"));
}

void AIViewModelTest::importReadsPluginsAndLibraries()
{
    AIViewModel& ai = m_fixture.make();
    const QString plugin = writeFile(*m_dir, "loud.ambrel", shout.toUtf8());
    // Importing the same file twice appends two copies of both actions, each with a new id
    // starting "ai.custom.".
    QVERIFY(ai.importPlugin(plugin));
    QVERIFY(ai.importPlugin(plugin));
    QCOMPARE(titles(ai.customActions()), (QStringList{"Shout", "Shrink", "Shout", "Shrink"}));
    QVERIFY(ai.customActions()[0].id != ai.customActions()[2].id);
    QVERIFY(ai.customActions()[0].id.startsWith("ai.custom."));

    AIActionLibrary library;
    library.name = "Mine";
    AIActionTemplate carried = AIActionTemplate::polish();
    carried.id = "ai.custom.CARRIED";
    carried.titleKey = "Tidy";
    carried.isBuiltIn = false;
    // A library whose action carries its own custom id; encoded() gives the library's file format.
    library.actions = {carried};
    // The extension does not decide: the content does.
    QVERIFY(ai.importPlugin(writeFile(*m_dir, "mine.txt", library.encoded())));
    QCOMPARE(ai.customActions().size(), 5);
    QCOMPARE(ai.customActions().last().titleKey, QStringLiteral("Tidy"));
    // The imported action gets a new id instead of the one it carried.
    QVERIFY(ai.customActions().last().id != "ai.custom.CARRIED");
}

void AIViewModelTest::importRefusesWhatIsNoPlugin_data()
{
    // Each row holds file bytes and the exact English text describeImportFailure must give for
    // them.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString notAPlugin = "This is not an Ambrel plug-in: it needs a name and a list of actions.";
    QTest::newRow("binary") << QByteArray::fromHex("89504e470d0a1a0a00ff00fe") << notAPlugin;
    QTest::newRow("empty") << QByteArray() << "The plug-in text cannot be read at line 1.";
    // A library of format version 9 is not accepted as a library, so the plug-in reader's error is
    // reported for it.
    QTest::newRow("a library of a newer format reads as the plug-in's error")
        << QByteArray(R"({"formatVersion": 9, "name": "x", "actions": []})") << "The plug-in text cannot be read at line 1.";
    QTest::newRow("a plug-in without actions") << QByteArray("name: Empty\nactions: []\n") << "The plug-in has no actions.";
    // Three mebibytes of one letter, refused for size before any parsing message.
    QTest::newRow("megabytes") << QByteArray(3 * 1024 * 1024, 'a') << "The text is too long to be a plug-in.";
}

void AIViewModelTest::importRefusesWhatIsNoPlugin()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    AIViewModel& ai = m_fixture.make();
    int callbacks = 0;
    ai.onCustomActionsChanged = [&] { ++callbacks; };
    const auto result = ai.importPlugin(writeFile(*m_dir, "x.ambrel", bytes));
    // A failed import adds no actions and fires no callback.
    QVERIFY(!result);
    QCOMPARE(AIViewModel::describeImportFailure(result.error()), message);
    QVERIFY(ai.customActions().isEmpty());
    QCOMPARE(callbacks, 0);
    // A path with no file gives the read failure message.
    QCOMPARE(AIViewModel::describeImportFailure(ai.importPlugin(m_dir->filePath("missing.ambrel")).error()),
             QStringLiteral("The file could not be read."));
}

QTEST_GUILESS_MAIN(AIViewModelTest)
#include "tst_AIViewModel.moc"
