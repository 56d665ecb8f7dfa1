/*
 * Tests AIService by pointing it at a loopback HTTP server and giving it a simulated keychain. The
 * checks are on which requests reach the server, what Authorization header they carry, and how
 * replies, the connection test and the model list report keys that cannot be used. init() starts
 * every test with a new keychain, and service() then builds the service on that keychain. Replies
 * are watched through collect(), and the test waits for Collected::over() before it reads
 * server.lastRequest(). Keys are written and queried through keychainAnswer, which turns the
 * service's callbacks into plain return values.
 */
#include "AIProviders/AIOutputLanguage.h"
#include "AIProviders/AIService.h"
#include "ContextCore/TranslationService.h"
#include "ChatEvents.h"
#include "KeychainAnswer.h"
#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "Platform/Simulated/SimulatedKeychain.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

// These metatypes let data rows carry server responses and provider IDs through addColumn and
// QFETCH.
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)
Q_DECLARE_METATYPE(AIProviderID)

using Server = LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;
using Platform::SimulatedKeychain;
using namespace std::chrono_literals;
using ChatEvents::done;
using ChatEvents::piece;

namespace {

// The chat body is expected to hold the system message at index 0 and the user message at index 1
// of "messages". This helper reads the second one.
QString userMessage(const Server::Request& request)
{
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray().at(1).toObject().value("content").toString();
}

// Reads the first message of the chat body, the system prompt, under the same ordering as
// userMessage.
QString systemMessage(const Server::Request& request)
{
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray().at(0).toObject().value("content").toString();
}

// Gathers what one reply emits. over() turns true on either completion or failure, and it is the
// condition every test waits on.
struct Collected {
    QStringList pieces;
    std::optional<AIError> error;
    bool finished = false;
    bool over() const { return finished || error; }
};

// The reply is the context object, so the connections go away when the reply is destroyed. Until
// then each lambda holds a reference to c, so c must outlive any signal the reply can still emit.
void collect(AIReply* reply, Collected& c)
{
    QObject::connect(reply, &AIReply::delta, reply, [&c](const QString& t) { c.pieces << t; });
    QObject::connect(reply, &AIReply::finished, reply, [&c] { c.finished = true; });
    QObject::connect(reply, &AIReply::failed, reply, [&c](const AIError& e) { c.error = e; });
}

using Stored = std::expected<void, KeychainError>;

// If keychainAnswer yields no answer, value_or returns a default Stored, which holds no error.
Stored store(AIService& s, const QString& key, const AIConfiguration& c)
{
    return keychainAnswer<Stored>([&](auto done) { s.storeCredential(key, c, nullptr, done); }).value_or(Stored());
}

// "yes", "no", or "unreadable" when the keychain failed.
QString credential(AIService& s, const AIConfiguration& c)
{
    // The result has three layers. The outer optional says whether the callback came at all, the
    // expected says whether the keychain could be read, and the bool says whether a key is there.
    const auto r = keychainAnswer<AIService::CredentialResult>([&](auto done) { s.hasCredential(c, nullptr, done); });
    if (!r)
        return QStringLiteral("no answer");
    // An expected holding an error gives "unreadable". Otherwise the bool decides between "yes"
    // and "no".
    return !*r ? QStringLiteral("unreadable") : **r ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

// Each private slot is one test function, and each `_data` slot feeds rows to the slot of the same
// name.
class AIServiceTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init() before every test. The old service is dropped first and then the
    // keychain is replaced, so stored keys, held reads and queued failures never carry over
    // between tests.
    void init();

    void localServerNeedsNoKey();
    void unusableKeys_data();
    void unusableKeys();
    void aRequestWaitsForItsKeyWithoutHoldingAnyone_data();
    void aRequestWaitsForItsKeyWithoutHoldingAnyone();
    void aReplyWaitsForTheKeyringOnlyWhileItsKeyIsRead_data();
    void aReplyWaitsForTheKeyringOnlyWhileItsKeyIsRead();
    void theTypedKeyIsTheOneTried_data();
    void theTypedKeyIsTheOneTried();
    void withoutConfigurationNothingIsSent();
    void keysAreStoredAsGivenAndPerProvider();
    void runFillsOnlyTheUserPrompt();
    void translateNeverAnswersInTheTextsOwnLanguage_data();
    void translateNeverAnswersInTheTextsOwnLanguage();
    void theInterfaceLanguageIsTheOneShown_data();
    void theInterfaceLanguageIsTheOneShown();
    void requestKeepsTheConfigurationItStartedWith();
    void verify_data();
    void verify();
    void verifyStopsReadingAfterTheFirstPiece();
    void availableModels();

private:
    // Each call replaces the previous service, so a reference from an earlier call no longer
    // points at a live object. The service reads keys through m_keychain, under the
    // credentialService name.
    AIService& service(HttpTimeouts timeouts = {})
    {
        m_service = std::make_unique<AIService>(
            OpenAICompatibleClient(OpenAICompatibleClient::makeSession(),
                                   OpenAICompatibleClient::AppAttribution::defaultAttribution(), timeouts),
            KeychainStore(m_keychain, AIService::credentialService));
        return *m_service;
    }

    // The user message a built-in action sends when told to answer as `setting` says.
    QString promptSent(const QString& action, const QString& setting)
    {
        // The server answers only with the end-of-stream event, so the reply finishes with no
        // pieces and the request body is all that matters.
        Server server;
        server.respond(Response::events({"data: [DONE]\n\n"}));
        AIService& s = service();
        // A local Ollama configuration needs no key, so the prompt is sent without any keychain
        // read.
        s.configure(AIConfiguration{AIProviderID::ollama, "local", server.url("/v1"), "m"});
        const AIActionTemplate& t = action == u"translate" ? AIActionTemplate::translate()
                                    : action == u"explain"  ? AIActionTemplate::explain()
                                                            : AIActionTemplate::polish();
        // The answer-language setting is turned into its description, and that description is what
        // the action puts into the user prompt.
        auto reply = s.run(t, QStringLiteral("Guten Tag"), {}, {}, AIOutputLanguage::fromSetting(setting).languageDescription());
        // Returning an empty string on a failed start or a 10 s timeout makes the callers'
        // contains() checks fail and show the sent text.
        if (!reply)
            return {};
        Collected c;
        collect(reply->get(), c);
        if (!QTest::qWaitFor([&] { return c.over(); }, 10000))
            return {};
        return userMessage(server.lastRequest());
    }

    // The service's KeychainStore shares this keychain, so tests can hold, fail, count and inspect
    // its reads.
    std::shared_ptr<SimulatedKeychain> m_keychain;
    std::unique_ptr<AIService> m_service;
};

void AIServiceTest::init()
{
    m_service.reset();
    m_keychain = std::make_shared<SimulatedKeychain>();
}

// A local provider sends its request with no Authorization header and without touching the
// keychain.
void AIServiceTest::localServerNeedsNoKey()
{
    Server server;
    server.respond(Response::events({piece("ok"), "data: [DONE]\n\n"}));
    AIService& s = service();
    const AIConfiguration local{AIProviderID::ollama, "local", server.url("/v1"), "llama3.2"};
    s.configure(local);
    auto reply = s.complete("sys", "hi");
    QVERIFY(reply);
    Collected c;
    collect(reply->get(), c);
    QTRY_VERIFY(c.over());
    QCOMPARE(c.pieces, QStringList{"ok"});
    QVERIFY(!server.lastRequest().hasHeader("Authorization"));
    // The keychain is not even asked.
    QCOMPARE(m_keychain->asked(), 0);
    QCOMPARE(credential(s, local), QStringLiteral("no"));
}

// Each row gives a stored key, a read status to inject, the expected hasCredential answer, and the
// one error that run, verify and availableModels must all report.
void AIServiceTest::unusableKeys_data()
{
    QTest::addColumn<QString>("stored"); // "<none>": no item
    QTest::addColumn<int>("readFails");  // the keychain's status for every read; 0: none
    QTest::addColumn<QString>("credential");
    QTest::addColumn<AIError>("error");
    const AIError noKey = AIError::notConfigured(MissingSetting::key);
    // A keychain that does not give the key is not "no key saved": it is said as such, with Retry.
    const AIError unreadable = AIError::notConfigured(MissingSetting::keyring);
    QTest::newRow("no item") << "<none>" << 0 << "no" << noKey;
    QTest::newRow("empty key") << "" << 0 << "no" << noKey;
    // A read that fails is reported as the keyring error rather than as a missing key, so the user
    // is not told to enter a key that may exist.
    QTest::newRow("keychain did not answer") << "sk-1" << Platform::Keychain::statusNoAnswer << "unreadable" << unreadable;
    QTest::newRow("keychain locked, unlock refused")
        << "sk-1" << Platform::Keychain::statusAuthFailed << "unreadable" << unreadable;
    // Told as the key settings tell it.
    QTest::newRow("no keychain running") << "sk-1" << Platform::Keychain::statusNotAvailable << "unreadable"
                                         << AIError::notConfigured(MissingSetting::noKeyring);
    // Would break the Authorization header; it counts as stored, but is never sent.
    QTest::newRow("key with a line feed") << "sk-1\nX-Evil: 1" << 0 << "yes" << noKey;
    // A carriage return is refused just like a line feed.
    QTest::newRow("key with a carriage return") << "sk-1\r" << 0 << "yes" << noKey;
}

// The test checks that four paths agree on an unusable key: the credential check, run, verify and
// availableModels. None of them may reach the server.
void AIServiceTest::unusableKeys()
{
    QFETCH(QString, stored);
    QFETCH(int, readFails);
    QFETCH(QString, credential);
    QFETCH(AIError, error);
    Server server;
    server.respond(Response::events({piece("never")}));
    AIService& s = service();
    const AIConfiguration c{AIProviderID::openRouter, "global", server.url("/api/v1"), "m"};
    if (stored != QLatin1String("<none>"))
        QVERIFY(store(s, stored, c));
    s.configure(c);
    // The failure is armed again before each operation, so that every one of them meets the
    // failing read.
    const auto failRead = [&] {
        if (readFails)
            m_keychain->failNext(SimulatedKeychain::Operation::Copy, readFails);
    };
    failRead();
    // The global qualifier is needed because the QString fetched above, also named credential,
    // hides the helper.
    QCOMPARE(::credential(s, c), credential);
    failRead();
    // run still hands back a reply. The error arrives later through its failed signal and leaves
    // the reply in the failed state.
    auto run = s.run(AIActionTemplate::polish(), QStringLiteral("text"), {}, {}, "English");
    QVERIFY(run);
    Collected collected;
    collect(run->get(), collected);
    QTRY_VERIFY(collected.over());
    QVERIFY2(collected.error == error, qPrintable(collected.error ? collected.error->description() : "finished"));
    QCOMPARE((*run)->state(), AIReply::State::failed);
    failRead();
    std::optional<AIService::VerifyResult> verified;
    s.verify(this, [&](const auto& r) { verified = r; });
    QTRY_VERIFY(verified);
    QVERIFY(!*verified && verified->error() == error);
    failRead();
    std::optional<AIService::ModelListResult> models;
    s.availableModels(this, [&](const auto& r) { models = r; });
    QTRY_VERIFY(models);
    // ModelListResult's error is a variant, and std::get pulls out its AIError alternative. It
    // throws if the variant holds a different alternative.
    QVERIFY(!*models && std::get<AIError>(models->error()) == error);
    // A short wait gives any stray request time to land before the test checks that none did.
    QTest::qWait(20);
    QCOMPARE(server.requests().size(), 0);
}

// The key is read without waiting: the request is under way from the caller's point of view, the
// event loop goes on, and the reply starts once the keychain answers; abandoned meanwhile, it
// sends nothing.
void AIServiceTest::aRequestWaitsForItsKeyWithoutHoldingAnyone_data()
{
    QTest::addColumn<QString>("meanwhile"); // "nothing", "cancel", "delete"
    QTest::newRow("the keychain answers") << "nothing";
    QTest::newRow("cancelled while the key is read") << "cancel";
    QTest::newRow("deleted while the key is read") << "delete";
}

// hold() keeps the keychain from answering, and pending() counts reads that are waiting for it.
void AIServiceTest::aRequestWaitsForItsKeyWithoutHoldingAnyone()
{
    QFETCH(QString, meanwhile);
    Server server;
    server.respond(Response::events({piece("ok"), "data: [DONE]\n\n"}));
    AIService& s = service();
    const AIConfiguration c{AIProviderID::openRouter, "global", server.url("/api/v1"), "m"};
    QVERIFY(store(s, "sk-or", c));
    s.configure(c);
    m_keychain->hold();
    auto run = s.run(AIActionTemplate::explain(), QStringLiteral("text"), {}, {}, "English");
    QVERIFY(run);
    // The reply is moved into a local unique_ptr so that the "delete" row can destroy it with
    // reset().
    std::unique_ptr<AIReply> reply = std::move(*run);
    Collected collected;
    collect(reply.get(), collected);
    // The reply is already running even though its key has not been read yet.
    QCOMPARE(reply->state(), AIReply::State::running);
    QTRY_COMPARE(m_keychain->pending(), 1);
    // A 50 ms wait shows that nothing moves on while the read is held.
    QTest::qWait(50);
    QVERIFY(!collected.over());
    QCOMPARE(server.requests().size(), 0);
    if (meanwhile == u"cancel")
        reply->cancel();
    else if (meanwhile == u"delete")
        reply.reset();
    m_keychain->release();
    // The held read is answered whether or not the reply is still there.
    QTRY_COMPARE(m_keychain->pending(), 0);
    // An abandoned reply sends nothing and emits nothing. For "delete", collect's connections died
    // with the reply.
    if (meanwhile != u"nothing") {
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(!collected.over());
        return;
    }
    QTRY_VERIFY(collected.over());
    QCOMPARE(collected.pieces, QStringList{"ok"});
    // The header is "Bearer " followed by the key exactly as it was stored.
    QCOMPARE(server.lastRequest().header("Authorization"), std::optional<QByteArray>("Bearer sk-or"));
}

// A reply waits for the user with the keyring only while its own key is read, and says so as the
// keyring's prompt comes and goes: not once it has its key, nor for a provider without a key;
// when the keyring answers it goes on, and a refusal ends it without a word of waiting.
void AIServiceTest::aReplyWaitsForTheKeyringOnlyWhileItsKeyIsRead_data()
{
    QTest::addColumn<AIProviderID>("provider");
    QTest::addColumn<QString>("prompt"); // when the keyring asks the user: "before", "during", "after" the key's read
    QTest::addColumn<bool>("waits");
    QTest::addColumn<bool>("refused");   // the keyring refuses the key once answered
    QTest::newRow("asked before the request") << AIProviderID::openRouter << "before" << true << false;
    QTest::newRow("asked while the key is read") << AIProviderID::openRouter << "during" << true << false;
    QTest::newRow("asked once the key is read") << AIProviderID::openRouter << "after" << false << false;
    QTest::newRow("the unlock is refused") << AIProviderID::openRouter << "during" << true << true;
    QTest::newRow("a provider without a key") << AIProviderID::ollama << "before" << false << false;
}

// Counts waitsForKeyringChanged across a keyring prompt that appears, disappears and reappears,
// and then across the answer to the read.
void AIServiceTest::aReplyWaitsForTheKeyringOnlyWhileItsKeyIsRead()
{
    QFETCH(AIProviderID, provider);
    QFETCH(QString, prompt);
    QFETCH(bool, waits);
    QFETCH(bool, refused);
    Server server;
    // The reply is held at the server until the test lets it go.
    Response held = Response::events({piece("one"), piece("two"), done});
    // The leading gate step makes the server hold the stream until server.release(). This keeps
    // the reply alive after its key is read, which the "after" row needs.
    held.steps.prepend(Server::Step{Server::Step::Kind::gate, {}, 0});
    server.respond(held);
    AIService& s = service();
    const AIConfiguration c{provider, "", server.url("/v1"), "m"};
    QVERIFY(store(s, "sk-1", c));
    s.configure(c);
    if (prompt == u"before")
        m_keychain->setWaitingForUser(true);
    // The read is held in every row except "after". In that row the key comes at once and the
    // request reaches the server before the prompt appears.
    if (prompt != u"after")
        m_keychain->hold();
    auto run = s.run(AIActionTemplate::polish(), QStringLiteral("text"), {}, {}, "English");
    QVERIFY(run);
    AIReply* reply = run->get();
    // The spy starts after run(). In the "before" row the reply began waiting before the spy
    // existed, so that first change is never counted.
    QSignalSpy told(reply, &AIReply::waitsForKeyringChanged);
    Collected collected;
    collect(reply, collected);
    // The test waits for the state the row describes: the request at the server for "after", or
    // one held read for a keyed provider. Ollama has no read to wait for.
    if (prompt == u"after")
        QTRY_COMPARE(server.requests().size(), 1);
    else if (provider != AIProviderID::ollama)
        QTRY_COMPARE(m_keychain->pending(), 1);
    if (prompt != u"before")
        m_keychain->setWaitingForUser(true);
    QCOMPARE(reply->waitsForKeyring(), waits);
    // The prompt goes and comes back: told each time, never twice the same.
    m_keychain->setWaitingForUser(false);
    QVERIFY(!reply->waitsForKeyring());
    m_keychain->setWaitingForUser(true);
    QCOMPARE(reply->waitsForKeyring(), waits);
    // A worked case for "during": the prompt appears (1), goes (2) and comes back (3). For
    // "before" the first change is not seen, which gives 2.
    QCOMPARE(told.size(), waits ? (prompt == u"before" ? 2 : 3) : 0);

    // Answered: the keyring still asks the user for something else, and the reply no longer waits.
    if (refused)
        m_keychain->failNext(SimulatedKeychain::Operation::Copy, Platform::Keychain::statusAuthFailed);
    m_keychain->release();
    if (refused) {
        QTRY_VERIFY(collected.error);
        QCOMPARE(*collected.error, AIError::notConfigured(MissingSetting::keyring));
    } else {
        QTRY_COMPARE(server.requests().size(), 1);
        server.release();
        QTRY_VERIFY(collected.over());
        QCOMPARE(collected.pieces, (QStringList{"one", "two"}));
        QVERIFY(collected.finished);
    }
    // The keychain is still prompting, but the reply no longer waits because it is done with its
    // own key. The release adds exactly one change: 4 for "during" and "after-less" waiting rows,
    // and 3 for "before".
    QVERIFY(m_keychain->isWaitingForUser());
    QVERIFY(!reply->waitsForKeyring());
    QCOMPARE(told.size(), waits ? (prompt == u"before" ? 3 : 4) : 0);
}

// The connection test and the model list try the key typed in the settings when there is one,
// whatever is stored; without one, the stored key.
void AIServiceTest::theTypedKeyIsTheOneTried_data()
{
    QTest::addColumn<QString>("what"); // "test" or "models"
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sent");
    // An empty typed value means nothing was typed, so the stored key is the one sent.
    QTest::newRow("test, typed and stored") << "test" << "sk-stored" << "sk-typed" << QByteArray("Bearer sk-typed");
    QTest::newRow("test, stored only") << "test" << "sk-stored" << "" << QByteArray("Bearer sk-stored");
    QTest::newRow("test, typed only") << "test" << "" << "sk-typed" << QByteArray("Bearer sk-typed");
    QTest::newRow("models, typed and stored") << "models" << "sk-stored" << "sk-typed" << QByteArray("Bearer sk-typed");
    QTest::newRow("models, stored only") << "models" << "sk-stored" << "" << QByteArray("Bearer sk-stored");
}

// Each endpoint gets its own route, so the test and the model list each find a valid answer.
// Exactly one request must be made, carrying the expected key.
void AIServiceTest::theTypedKeyIsTheOneTried()
{
    QFETCH(QString, what);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QByteArray, sent);
    Server server;
    server.route("/v1/chat/completions", Response::events({piece("ok"), "data: [DONE]\n\n"}));
    server.route("/v1/models", Response::withStatus(200, R"({"data":[{"id":"m"}]})"));
    AIService& s = service();
    const AIConfiguration c{AIProviderID::openAICompatible, "", server.url("/v1"), "m"};
    // An empty stored value skips storing, which leaves the "typed only" row with no key in the
    // keychain.
    if (!stored.isEmpty())
        QVERIFY(store(s, stored, c));
    s.configure(c);
    bool over = false;
    // The typed key is passed as the trailing argument of verify and availableModels.
    if (what == u"test")
        s.verify(this, [&](const auto& r) { over = r.has_value(); }, typed);
    else
        s.availableModels(this, [&](const auto& r) { over = r.has_value(); }, typed);
    QTRY_VERIFY(over);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.lastRequest().header("Authorization"), std::optional<QByteArray>(sent));
}

// Clearing the configuration stops all traffic but keeps the stored key. run and complete fail at
// once with notConfigured(), while availableModels reports the same error through its callback.
void AIServiceTest::withoutConfigurationNothingIsSent()
{
    Server server;
    AIService& s = service();
    const AIConfiguration c{AIProviderID::openRouter, "global", server.url("/api/v1"), "m"};
    QVERIFY(store(s, "sk-1", c));
    s.configure(c);
    s.configure(std::nullopt);
    QVERIFY(!s.currentConfiguration());
    QCOMPARE(credential(s, c), QStringLiteral("yes")); // the key stays
    QVERIFY(s.run(AIActionTemplate::explain(), QStringLiteral("x"), {}, {}, "English").error() == AIError::notConfigured());
    QVERIFY(s.complete("a", "b").error() == AIError::notConfigured());
    std::optional<AIService::ModelListResult> models;
    s.availableModels(this, [&](const auto& r) { models = r; });
    QTRY_VERIFY(models);
    QVERIFY(std::get<AIError>(models->error()) == AIError::notConfigured());
    QCOMPARE(server.requests().size(), 0);
}

// Keys are stored byte for byte as given, with the openRouter key under the account
// "ai.openRouter.apiKey". Configurations of the same provider share one key, whatever their model.
void AIServiceTest::keysAreStoredAsGivenAndPerProvider()
{
    AIService& s = service();
    const AIConfiguration router = *AIConfiguration::defaultsFor(AIProviderDescriptor::openRouter());
    AIConfiguration otherModel = router;
    otherModel.modelID = "anthropic/claude";
    const AIConfiguration alibaba = *AIConfiguration::defaultsFor(AIProviderDescriptor::alibabaBailian());
    QVERIFY(store(s, "  sk-or  ", router));
    QVERIFY(store(s, "sk-ali", alibaba));
    // The surrounding spaces are kept and not trimmed away.
    QCOMPARE(m_keychain->item(AIService::credentialService, "ai.openRouter.apiKey"), std::optional<QByteArray>("  sk-or  "));
    QCOMPARE(credential(s, otherModel), QStringLiteral("yes")); // one key per provider
    // Removing through otherModel deletes the router key, because both configurations belong to
    // the same provider.
    QVERIFY(keychainAnswer<Stored>([&](auto done) { s.removeCredential(otherModel, nullptr, done); }).value_or(Stored()));
    QCOMPARE(credential(s, router), QStringLiteral("no"));
    QCOMPARE(credential(s, alibaba), QStringLiteral("yes"));
    QVERIFY(store(s, "sk-or-2", router));
    // removeAllCredentials clears the keys of every provider, here both openRouter and Alibaba.
    QVERIFY(keychainAnswer<Stored>([&](auto done) { s.removeAllCredentials(nullptr, done); }).value_or(Stored()));
    QCOMPARE(credential(s, router), QStringLiteral("no"));
    QCOMPARE(credential(s, alibaba), QStringLiteral("no"));
    // A failed keychain add comes back as UnexpectedStatus carrying the keychain's own status.
    m_keychain->failNext(SimulatedKeychain::Operation::Add, Platform::Keychain::statusAuthFailed);
    const auto failed = store(s, "x", router);
    QVERIFY(!failed);
    QVERIFY(failed.error() == KeychainError(KeychainErrors::UnexpectedStatus{Platform::Keychain::statusAuthFailed}));
}

void AIServiceTest::runFillsOnlyTheUserPrompt()
{
    Server server;
    server.respond(Response::events({"data: [DONE]\n\n"}));
    AIService& s = service();
    const AIConfiguration c{AIProviderID::openAICompatible, "", server.url("/v1"), "m"};
    QVERIFY(store(s, "sk", c));
    s.configure(c);
    // The system prompt contains a placeholder, and the user prompt uses {{selection}} twice
    // alongside {{filename}} and {{language}}.
    AIActionTemplate t = AIActionTemplate::make("ai.custom.X", "T", "sparkles", "System keeps {{selection}}",
                                                "{{selection}} / {{selection}} / {{filename}} / {{language}}",
                                                {ContextKind::selectedText}, OutputBehavior::preview, false,
                                                ActionScope::text);
    // Worked case: the selection "say {{language}}" is inserted literally, with no second
    // expansion. {{filename}} has no value and stays as written. {{language}} becomes "French".
    // The result is "say {{language}} / say {{language}} / {{filename}} / French".
    auto stream = s.run(t, QStringLiteral("say {{language}}"), std::nullopt, QStringLiteral("txt"), "French");
    QVERIFY(stream);
    Collected collected;
    collect(stream->get(), collected);
    QTRY_VERIFY(collected.over());
    QCOMPARE(userMessage(server.lastRequest()), QStringLiteral("say {{language}} / say {{language}} / {{filename}} / French"));
    QCOMPARE(systemMessage(server.lastRequest()), QStringLiteral("System keeps {{selection}}"));
    // Only the user prompt is filled in. The system prompt goes out untouched, and the body has no
    // temperature field.
    QVERIFY(!QJsonDocument::fromJson(server.lastRequest().body).object().contains("temperature"));
}

// For translate, the "selection" setting expects the interface language, because a translation
// into the text's own language would be empty. Explain and polish do keep the selection's
// language.
void AIServiceTest::translateNeverAnswersInTheTextsOwnLanguage_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("setting"); // the answer language setting
    QTest::addColumn<QString>("language"); // what the prompt asks for
    const QString interface = AIOutputLanguage::followInterface().languageDescription();
    const QString same = AIOutputLanguage::followSelection().languageDescription();
    QTest::newRow("translate, the selection's language") << "translate" << "selection" << interface;
    QTest::newRow("translate, the interface's language") << "translate" << "interface" << interface;
    QTest::newRow("translate, French") << "translate" << "fr" << TranslationTarget::named("fr")->displayName;
    QTest::newRow("explain, the selection's language") << "explain" << "selection" << same;
    QTest::newRow("polish, the selection's language") << "polish" << "selection" << same;
}

void AIServiceTest::translateNeverAnswersInTheTextsOwnLanguage()
{
    QFETCH(QString, action);
    QFETCH(QString, setting);
    QFETCH(QString, language);
    // This guards the rows themselves: no translate row may expect the same-language phrase.
    QVERIFY(language != QStringLiteral("the same language as the input") || action != "translate");
    const QString sent = promptSent(action, setting);
    QVERIFY2(sent.contains(language), qPrintable(sent));
    const AIActionTemplate& t = action == "translate" ? AIActionTemplate::translate()
                                : action == "explain"  ? AIActionTemplate::explain()
                                                       : AIActionTemplate::polish();
    // Comparing the whole prompt with the template's own rendering shows that the language is the
    // only part that changes.
    QCOMPARE(sent, t.renderUserPrompt(QStringLiteral("Guten Tag"), {}, {}, language));
}

// "The interface language" is the one chosen in the settings, whatever the system's is; only
// without a choice does the system's decide.
void AIServiceTest::theInterfaceLanguageIsTheOneShown_data()
{
    QTest::addColumn<QString>("chosen"); // stored in the settings; empty: none
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("asked"); // what the prompt sent says
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("Chinese chosen on an English system, polish")
        << "zh-Hans" << english << "polish" << "interface" << QString::fromUtf8("Respond in 简体中文.");
    QTest::newRow("Chinese chosen on a C system, translate")
        << "zh-Hans" << QLocale::c() << "translate" << "selection" << QString::fromUtf8("into 简体中文.");
    QTest::newRow("Traditional Chinese chosen on an English system")
        << "zh-Hant" << english << "explain" << "interface" << QString::fromUtf8("Respond in 繁體中文.");
    QTest::newRow("English chosen on a Chinese system")
        << "en" << QLocale(QLocale::Chinese, QLocale::China) << "polish" << "interface" << "Respond in English.";
    QTest::newRow("nothing chosen, a German system") << "" << QLocale(QLocale::German, QLocale::Germany) << "polish"
                                                     << "interface" << "Respond in Deutsch.";
    QTest::newRow("nothing chosen, a Traditional Chinese system")
        << "" << QLocale(QLocale::Chinese, QLocale::Taiwan) << "translate" << "interface" << QString::fromUtf8("into 繁體中文.");
}

// The test swaps both the user defaults and the system locale. The scope guard restores them even
// when a check returns early, so later tests see neither.
void AIServiceTest::theInterfaceLanguageIsTheOneShown()
{
    QFETCH(QString, chosen);
    QFETCH(QLocale, system);
    QFETCH(QString, action);
    QFETCH(QString, setting);
    QFETCH(QString, asked);
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    if (!chosen.isEmpty())
        defaults->setStringList(ModuleStrings::interfaceLanguagesKey, {chosen});
    ModuleStrings::setUserDefaults(defaults);
    // A default-constructed QLocale captures the current default locale before it is replaced.
    const QLocale saved;
    QLocale::setDefault(system);
    const auto restore = qScopeGuard([&] {
        QLocale::setDefault(saved);
        ModuleStrings::setUserDefaults(nullptr);
    });
    const QString sent = promptSent(action, setting);
    QVERIFY2(sent.contains(asked), qPrintable(sent));
}

// A request keeps the configuration it started with. Reconfiguring right after complete() does not
// redirect it, so only the first server sees it, with model-a.
void AIServiceTest::requestKeepsTheConfigurationItStartedWith()
{
    Server first, second;
    first.respond(Response::events({"data: [DONE]\n\n"}));
    AIService& s = service();
    const AIConfiguration a{AIProviderID::ollama, "local", first.url("/v1"), "model-a"};
    const AIConfiguration b{AIProviderID::ollama, "local", second.url("/v1"), "model-b"};
    s.configure(a);
    auto stream = s.complete("s", "u");
    QVERIFY(stream);
    s.configure(b);
    Collected c;
    collect(stream->get(), c);
    QTRY_VERIFY(c.over());
    QCOMPARE(first.requests().size(), 1);
    QCOMPARE(QJsonDocument::fromJson(first.lastRequest().body).object().value("model").toString(), QStringLiteral("model-a"));
    QCOMPARE(second.requests().size(), 0);
}

// The result is either "ok" or the message key of the error that verify reports.
void AIServiceTest::verify_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("result"); // "ok" or an error key
    QTest::newRow("first piece") << Response::events({piece("o"), piece("k"), "data: [DONE]\n\n"}) << "ok";
    QTest::newRow("stream ends without a piece") << Response::events({"data: [DONE]\n\n"}) << "ai.error.invalidResponse";
    QTest::newRow("401") << Response::withStatus(401, R"({"error":{"message":"bad"}})") << "ai.error.auth.generic";
    // The stalled row sends no response head. Only advancing the clock past the limit ends it, and
    // verify then reports that the model did not respond.
    QTest::newRow("stall") << Response::stalledHead() << "ai.error.modelDidNotRespond";
}

void AIServiceTest::verify()
{
    QFETCH(Response, response);
    QFETCH(QString, result);
    Server server;
    server.respond(response);
    // The limits run on the test's clock, moved only once the server holds the request.
    const auto clock = std::make_shared<ManualClock>();
    // Every limit runs on the ManualClock, so a stall ends only when the test advances it.
    AIService& s = service(HttpTimeouts{300ms, 300ms, 5s, clock});
    const AIConfiguration c{AIProviderID::openAICompatible, "", server.url("/v1"), "m"};
    QVERIFY(store(s, "sk", c));
    s.configure(c);
    std::optional<AIService::VerifyResult> verified;
    int calls = 0;
    s.verify(this, [&](const auto& r) {
        verified = r;
        ++calls;
    });
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    if (response.stallBeforeHead)
        clock->advance(300ms);
    QTRY_VERIFY_WITH_TIMEOUT(verified, 30000);
    QCOMPARE(verified->has_value() ? QStringLiteral("ok") : verified->error().messageKey(), result);
    // The connection test sends its own fixed system and user prompts, whatever action is
    // configured.
    QCOMPARE(systemMessage(server.lastRequest()), QStringLiteral("You are a connection test."));
    QCOMPARE(userMessage(server.lastRequest()), QStringLiteral("Reply with the single word: ok"));
    // After a short wait the callback must still have run exactly once, even when a piece and the
    // end of the stream both arrive.
    QTest::qWait(50);
    QCOMPARE(calls, 1);
}

void AIServiceTest::verifyStopsReadingAfterTheFirstPiece()
{
    Server server;
    // The server sends "o" and then holds back the rest at the gate. Verify must succeed on that
    // first piece and close the connection itself.
    server.respond(Response::events({piece("o")}).gate().chunk(piece("k")));
    AIService& s = service();
    s.configure(AIConfiguration{AIProviderID::ollama, "local", server.url("/v1"), "m"});
    std::optional<AIService::VerifyResult> verified;
    s.verify(this, [&](const auto& r) { verified = r; });
    QTRY_VERIFY(verified);
    QVERIFY(verified->has_value());
    // The client, not the server, closes the connection. That shows verify stopped reading after
    // the first piece.
    QTRY_COMPARE(server.connectionsClosedByClient(), 1);
}

void AIServiceTest::availableModels()
{
    Server server;
    // The models come in the order b, a, and the checks below show that order is kept and not
    // sorted.
    server.respond(Response::withStatus(200, R"({"data":[{"id":"b"},{"id":"a"}]})"));
    AIService& s = service();
    const AIConfiguration c{AIProviderID::openRouter, "global", server.url("/api/v1"), "m"};
    QVERIFY(store(s, "sk-or", c));
    s.configure(c);
    std::optional<AIService::ModelListResult> models;
    s.availableModels(this, [&](const auto& r) { models = r; });
    QTRY_VERIFY(models);
    QVERIFY(models->has_value());
    QCOMPARE((*models)->size(), 2);
    QCOMPARE((*models)->at(0).id, QStringLiteral("b"));
    // "/models" is appended to the configured base path "/api/v1".
    QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/models"));
    QCOMPARE(server.lastRequest().header("Authorization"), std::optional<QByteArray>("Bearer sk-or"));
}

// This runs the tests with a non-GUI event loop. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(AIServiceTest)
#include "tst_AIService.moc"
