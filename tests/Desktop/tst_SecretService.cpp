// The keychain on a real Secret Service (gnome-keyring on this test's private session bus): what
// becomes of it when the keyring is restarted under the running process, restarted locked (its
// prompt answered on the X server as a user would), or stopped so that it answers nothing.
#include "AIFixture.h"
#include "DesktopFixture.h"
#include "AIProviders/AIProvidersStrings.h"
#include "KeychainAnswer.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/Desktop/DesktopKeychain.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "ServingChild.h"
#include "SecurityCore/ModuleStrings.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

#include <csignal>
#include <memory>

using Platform::DesktopKeychain;
using Platform::Keychain;

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString service = QStringLiteral("ambrel-test-keys");
const QString otherService = QStringLiteral("ambrel-test-other");
const QByteArray password = "keyring password";
const QString credentials = QStringLiteral("com.corvish.credentials");

// The loop keeps its beat while something is awaited: the longest gap between ticks of a 10 ms
// timer, from now until the object goes.
class Beat {
public:
    Beat()
    {
        m_since.start();
        QObject::connect(&m_ticks, &QTimer::timeout, [this] { m_longest = qMax(m_longest, m_since.restart()); });
        m_ticks.start(10);
    }
    qint64 longestGap() const { return m_longest; }

private:
    QElapsedTimer m_since;
    QTimer m_ticks;
    qint64 m_longest = 0;
};

// The keychain's answer, once it has come.
template <typename Result, typename Ask>
std::optional<Result> answered(Ask ask)
{
    return keychainAnswer<Result>(ask, 30000);
}

int added(Keychain& keychain, const QString& account, const QByteArray& data, const QString& of = service)
{
    return answered<int>([&](auto done) { keychain.add(of, account, data, nullptr, done); }).value_or(1);
}

Keychain::CopyResult copied(Keychain& keychain, const QString& account)
{
    return answered<Keychain::CopyResult>([&](auto done) { keychain.copy(service, account, nullptr, done); })
        .value_or(Keychain::CopyResult{1, std::nullopt});
}

int removed(Keychain& keychain, const QString& account)
{
    return answered<int>([&](auto done) { keychain.remove(service, account, nullptr, done); }).value_or(1);
}

int removedAll(Keychain& keychain, const QString& of = service)
{
    return answered<int>([&](auto done) { keychain.removeAll(of, nullptr, done); }).value_or(1);
}

// The items that match, locked or not, asked directly of the Secret Service.
int itemsMatching(const QMap<QString, QString>& attributes)
{
    QDBusMessage search = QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    int n = 0;
    for (const QVariant& list : reply.arguments())
        n += qdbus_cast<QList<QDBusObjectPath>>(list.value<QDBusArgument>()).size();
    return n;
}

// The keys of a service in the keyring, locked or not: its items but the index.
int itemsOf(const QString& of)
{
    const int all = itemsMatching({{QStringLiteral("server"), of}});
    const int index = itemsMatching({{QStringLiteral("server"), of}, {QStringLiteral("user"), QStringLiteral(".ambrel-accounts")}});
    return all < 0 || index < 0 ? -1 : all - index;
}

QDBusMessage askSecrets(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(secretsName, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
}

QList<QDBusObjectPath> unlockedItems(const QMap<QString, QString>& attributes)
{
    const QDBusMessage reply = askSecrets(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                                          QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0).value<QDBusArgument>());
}

bool deleteItems(const QMap<QString, QString>& attributes)
{
    for (const QDBusObjectPath& item : unlockedItems(attributes))
        if (askSecrets(item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"), {}).type()
            != QDBusMessage::ReplyMessage)
            return false;
    return true;
}

// The accounts that the index item of a service lists, as the release before reads them; none
// without an index.
std::optional<QStringList> indexedAccounts(Keychain& keychain, const QString& of)
{
    const auto index = answered<Keychain::CopyResult>(
        [&](auto done) { keychain.peek(of, QStringLiteral(".ambrel-accounts"), nullptr, done); });
    if (!index || !index->data)
        return std::nullopt;
    QStringList accounts;
    for (const QJsonValue& account : QJsonDocument::fromJson(*index->data).array())
        accounts << account.toString();
    return accounts;
}

// Remove All Keys of the release before: each account its index lists is deleted, then the index.
bool removedAsBefore(Keychain& keychain, const QString& of)
{
    for (const QString& account : indexedAccounts(keychain, of).value_or(QStringList()))
        if (!deleteItems({{QStringLiteral("server"), of}, {QStringLiteral("user"), account}}))
            return false;
    return deleteItems({{QStringLiteral("server"), of}, {QStringLiteral("user"), QStringLiteral(".ambrel-accounts")}});
}

QByteArray xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().trimmed();
}

} // namespace

class tst_SecretService : public QObject {
    Q_OBJECT

    QTemporaryDir m_data; // the keyring's files, kept across its restarts
    std::unique_ptr<QProcess> m_keyring;
    bool m_locked = false;

    // The process that owns the Secret Service name now, if any.
    static qint64 ownerOfSecrets()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!bus->isServiceRegistered(secretsName).value())
            return 0;
        return bus->servicePid(secretsName).value();
    }

    // A keyring daemon as a desktop session starts one, its login keyring unlocked with the
    // password; or, `locked`, as the bus starts one when asked: its login keyring locked.
    bool startKeyring(bool locked = false)
    {
        m_keyring = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        m_keyring->setProcessEnvironment(environment);
        m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (!locked)
            arguments << QStringLiteral("--unlock");
        m_locked = locked;
        m_keyring->start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_keyring->waitForStarted(30'000))
            return false;
        if (!locked)
            m_keyring->write(password);
        m_keyring->closeWriteChannel();
        // Ours, not one the bus started on its own.
        const QDeadlineTimer deadline(60'000);
        while (!deadline.hasExpired() && m_keyring->state() == QProcess::Running) {
            if (ownerOfSecrets() == m_keyring->processId())
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    bool stopKeyring()
    {
        if (!m_keyring)
            return true;
        ::kill(pid_t(m_keyring->processId()), SIGCONT);
        m_keyring->terminate();
        const bool ended = m_keyring->waitForFinished(30'000);
        m_keyring.reset();
        const QDeadlineTimer deadline(30'000);
        while (!deadline.hasExpired() && ownerOfSecrets() != 0)
            QTest::qWait(20);
        return ended && ownerOfSecrets() == 0;
    }

    // The keyring's unlock prompt, answered as a user would: the password and Return, or Escape.
    // It may not take keys the moment it shows: tried again until it is gone.
    static bool answerPrompt(bool unlock)
    {
        const QDeadlineTimer deadline(120'000);
        QByteArray window;
        while (window.isEmpty() && !deadline.hasExpired()) {
            window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                              QStringLiteral("gcr-prompter")})
                         .split('\n')
                         .value(0);
            if (window.isEmpty())
                QTest::qWait(50);
        }
        const auto shown = [&] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                             QStringLiteral("gcr-prompter")})
                        .isEmpty();
        };
        while (!window.isEmpty() && shown() && !deadline.hasExpired()) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)});
            if (unlock) {
                xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
                xdotool({QStringLiteral("type"), QString::fromLatin1(password)});
                xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            } else {
                xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
            }
            // Gone, or tried again.
            [[maybe_unused]] const bool gone = QTest::qWaitFor([&] { return !shown(); }, 2000);
        }
        return !window.isEmpty() && !shown();
    }

    // A keyring holding "before" and a stray item of the service (one no list of ours names) and
    // an item of another service, then restarted locked.
    bool lockedKeyringWithKeys()
    {
        DesktopKeychain keychain;
        if (!stopKeyring() || !startKeyring())
            return false;
        removedAll(keychain);
        removedAll(keychain, otherService);
        if (added(keychain, QStringLiteral("before"), "kept") != Keychain::statusSuccess
            || added(keychain, QStringLiteral("stray"), "left behind") != Keychain::statusSuccess
            || added(keychain, QStringLiteral("before"), "other", otherService) != Keychain::statusSuccess)
            return false;
        return stopKeyring() && startKeyring(true) && itemsOf(service) == 2;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(),
                 "gnome-keyring is not installed (scripts/install-deps)");
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY(m_data.isValid());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(startKeyring());
    }

    void cleanupTestCase() { QVERIFY(stopKeyring()); }

    // Each test begins with the keyring a session starts: running and unlocked.
    void init()
    {
        if (m_locked) {
            QVERIFY(stopKeyring());
            QVERIFY(startKeyring());
        }
    }

    void aKeyIsStoredReadAndRemoved()
    {
        DesktopKeychain keychain;
        removedAll(keychain);
        QCOMPARE(added(keychain, QStringLiteral("first"), "one"), Keychain::statusSuccess);
        QCOMPARE(added(keychain, QStringLiteral("first"), "again"), Keychain::statusDuplicateItem);
        QCOMPARE(copied(keychain, QStringLiteral("first")).data, QByteArray("one"));
        QCOMPARE(removed(keychain, QStringLiteral("first")), Keychain::statusSuccess);
        QCOMPARE(copied(keychain, QStringLiteral("first")).status, Keychain::statusItemNotFound);
        QCOMPARE(removed(keychain, QStringLiteral("first")), Keychain::statusItemNotFound);
    }

    // The process keeps no connection of its own to the keyring across requests; a keyring
    // restarted meanwhile is reached at once, whatever is asked first.
    void aRestartedKeyringIsReachedAnew_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("a key stored") << QStringLiteral("store");
        QTest::newRow("a key read") << QStringLiteral("read");
        QTest::newRow("a key removed") << QStringLiteral("remove");
        QTest::newRow("every key removed") << QStringLiteral("remove all");
    }

    void aRestartedKeyringIsReachedAnew()
    {
        QFETCH(QString, first);
        DesktopKeychain keychain;
        removedAll(keychain);
        QCOMPARE(added(keychain, QStringLiteral("before"), "kept"), Keychain::statusSuccess);

        QVERIFY(stopKeyring());
        QVERIFY(startKeyring());

        if (first == QLatin1String("store")) {
            QCOMPARE(added(keychain, QStringLiteral("after"), "new"), Keychain::statusSuccess);
            QCOMPARE(copied(keychain, QStringLiteral("after")).data, QByteArray("new"));
            QCOMPARE(copied(keychain, QStringLiteral("before")).data, QByteArray("kept"));
        } else if (first == QLatin1String("read")) {
            QCOMPARE(copied(keychain, QStringLiteral("before")).data, QByteArray("kept"));
            QCOMPARE(added(keychain, QStringLiteral("after"), "new"), Keychain::statusSuccess);
        } else if (first == QLatin1String("remove")) {
            QCOMPARE(removed(keychain, QStringLiteral("before")), Keychain::statusSuccess);
            QCOMPARE(copied(keychain, QStringLiteral("before")).status, Keychain::statusItemNotFound);
        } else {
            QCOMPARE(removedAll(keychain), Keychain::statusSuccess);
            QCOMPARE(copied(keychain, QStringLiteral("before")).status, Keychain::statusItemNotFound);
        }
        QCOMPARE(removedAll(keychain),
                 first.startsWith(QLatin1String("remove")) ? Keychain::statusItemNotFound : Keychain::statusSuccess);
    }

    // A keyring restarted locked still holds its items: what touches them asks the user to unlock
    // it first. A refusal is a failure, never "not found" and never "removed"; removing every key
    // removes every item of the service, whatever any list of ours says.
    void aLockedKeyringIsUnlockedOrRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("unlock");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("left"); // items of the service afterwards
        QTest::newRow("read, unlocked") << "read" << true << Keychain::statusSuccess << 2;
        QTest::newRow("read, refused") << "read" << false << Keychain::statusAuthFailed << 2;
        QTest::newRow("store, unlocked") << "store" << true << Keychain::statusSuccess << 3;
        QTest::newRow("store, refused") << "store" << false << Keychain::statusAuthFailed << 2;
        QTest::newRow("remove, unlocked") << "remove" << true << Keychain::statusSuccess << 1;
        QTest::newRow("remove, refused") << "remove" << false << Keychain::statusAuthFailed << 2;
        QTest::newRow("remove all, unlocked") << "remove all" << true << Keychain::statusSuccess << 0;
        QTest::newRow("remove all, refused") << "remove all" << false << Keychain::statusAuthFailed << 2;
    }

    void aLockedKeyringIsUnlockedOrRefused()
    {
        QFETCH(QString, operation);
        QFETCH(bool, unlock);
        QFETCH(int, status);
        QFETCH(int, left);
        QVERIFY(lockedKeyringWithKeys());
        DesktopKeychain keychain;
        std::optional<Keychain::CopyResult> answer;
        const auto done = [&](int s) { answer = Keychain::CopyResult{s, std::nullopt}; };
        if (operation == u"read")
            keychain.copy(service, QStringLiteral("before"), nullptr, [&](const Keychain::CopyResult& r) { answer = r; });
        else if (operation == u"store")
            keychain.add(service, QStringLiteral("after"), "new", nullptr, done);
        else if (operation == u"remove")
            keychain.remove(service, QStringLiteral("before"), nullptr, done);
        else
            keychain.removeAll(service, nullptr, done);
        QVERIFY(answerPrompt(unlock));
        QTRY_VERIFY_WITH_TIMEOUT(answer, 60000);
        QCOMPARE(answer->status, status);
        if (operation == u"read" && unlock)
            QCOMPARE(answer->data, std::optional<QByteArray>("kept"));
        QCOMPARE(itemsOf(service), left);
        QCOMPARE(itemsOf(otherService), 1);
        // A key already there is there, locked or not: nobody is asked.
        if (!unlock)
            QCOMPARE(added(keychain, QStringLiteral("before"), "again"), Keychain::statusDuplicateItem);
    }

    // A keyring that does not answer (stopped) holds nobody: asking returns at once, the event
    // loop runs on, and the answer says so within the keychain's bound. Once it answers again,
    // so does the keychain.
    void aKeyringThatDoesNotAnswerHoldsNobody()
    {
        DesktopKeychain keychain(1000);
        removedAll(keychain);
        QCOMPARE(added(keychain, QStringLiteral("before"), "kept"), Keychain::statusSuccess);
        ::kill(pid_t(m_keyring->processId()), SIGSTOP);
        QElapsedTimer asked;
        asked.start();
        std::optional<Keychain::CopyResult> answer;
        std::optional<int> second;
        keychain.copy(service, QStringLiteral("before"), nullptr, [&](const Keychain::CopyResult& r) { answer = r; });
        keychain.add(service, QStringLiteral("after"), "new", nullptr, [&](int s) { second = s; });
        QVERIFY2(asked.elapsed() < 1000, qPrintable(QString::number(asked.elapsed())));
        const Beat beat;
        QTRY_VERIFY_WITH_TIMEOUT(answer && second, 30000);
        QCOMPARE(answer->status, Keychain::statusNoAnswer);
        QCOMPARE(*second, Keychain::statusNoAnswer);
        QVERIFY2(beat.longestGap() < 1000, qPrintable(QString::number(beat.longestGap())));
        ::kill(pid_t(m_keyring->processId()), SIGCONT);
        QCOMPARE(copied(keychain, QStringLiteral("before")).data, QByteArray("kept"));
    }

    // Keys stored and removed here, then Remove All Keys of the release before: it finds every
    // key through the index item, which lists each account that has a key, and leaves none.
    void theReleaseBeforeRemovesEveryKey_data()
    {
        QTest::addColumn<QStringList>("steps"); // "+account", "-account", "=account" (replaced), "!index" (lost)
        QTest::addColumn<QStringList>("accounts");
        QTest::newRow("stored") << QStringList{"+a", "+b"} << QStringList{"a", "b"};
        QTest::newRow("one removed") << QStringList{"+a", "+b", "+c", "-b"} << QStringList{"a", "c"};
        QTest::newRow("one replaced") << QStringList{"+a", "+b", "=a"} << QStringList{"a", "b"};
        QTest::newRow("stored without an index, then another")
            << QStringList{"+a", "!index", "+b"} << QStringList{"a", "b"};
        QTest::newRow("every one removed") << QStringList{"+a", "+b", "-a", "-b"} << QStringList{};
    }

    void theReleaseBeforeRemovesEveryKey()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, accounts);
        DesktopKeychain keychain;
        removedAll(keychain);
        for (const QString& step : steps) {
            const QString account = step.mid(1);
            if (step.startsWith(u'+'))
                QCOMPARE(added(keychain, account, account.toUtf8()), Keychain::statusSuccess);
            else if (step.startsWith(u'-'))
                QCOMPARE(removed(keychain, account), Keychain::statusSuccess);
            else if (step.startsWith(u'=')) {
                QCOMPARE(removed(keychain, account), Keychain::statusSuccess);
                QCOMPARE(added(keychain, account, "again"), Keychain::statusSuccess);
            } else
                QVERIFY(deleteItems({{QStringLiteral("server"), service}, {QStringLiteral("user"), QStringLiteral(".ambrel-accounts")}}));
        }
        QCOMPARE(indexedAccounts(keychain, service), accounts.isEmpty() ? std::nullopt : std::optional(accounts));
        QCOMPARE(itemsOf(service), int(accounts.size()));
        // The keys themselves are read as ever: the index is none of them.
        for (const QString& account : accounts)
            QVERIFY(copied(keychain, account).status == Keychain::statusSuccess);
        QVERIFY(removedAsBefore(keychain, service));
        QCOMPARE(itemsOf(service), 0);
    }

    // The AI settings' keys on a keyring restarted locked, as a user meets them: a key is saved
    // once the user unlocks at the prompt; Remove All Keys refused at the prompt says the keys
    // were not removed, and the key left is the one requests send; Remove All Keys on the
    // unlocked keyring removes every key, and no request sends one any more.
    void theKeysOfTheSettingsOnALockedKeyring()
    {
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) { return AIFixture::reply({"ok"}); });
        AIFixture::Model fixture;
        auto keychain = std::make_shared<DesktopKeychain>();
        fixture.ai = std::make_unique<AIViewModel>(AIViewModel::Dependencies{
            .userDefaults = fixture.defaults, .keychain = keychain, .workspace = fixture.workspace});
        AIViewModel& settings = *fixture.ai;
        settings.selectProvider(AIProviderID::openAICompatible);
        settings.setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
        settings.setModelID(QStringLiteral("m"));
        removedAll(*keychain, credentials);
        settings.setPendingKey(QStringLiteral("sk-old"));
        settings.saveKey();
        QTRY_VERIFY(settings.hasStoredKey());

        QVERIFY(stopKeyring() && startKeyring(true));
        settings.setPendingKey(QStringLiteral("sk-new"));
        settings.saveKey();
        QVERIFY(answerPrompt(true));
        QTRY_COMPARE_WITH_TIMEOUT(settings.pendingKey(), QString(), 30000);
        QVERIFY(!settings.keyProblem());
        QVERIFY(settings.hasStoredKey());
        QCOMPARE(itemsOf(credentials), 1);

        QVERIFY(stopKeyring() && startKeyring(true));
        settings.clearCredentials();
        QVERIFY(answerPrompt(false));
        QTRY_VERIFY_WITH_TIMEOUT(settings.keyProblem(), 30000);
        QCOMPARE(settings.keyProblem()->act, AIViewModel::KeyProblem::Act::removal);
        QCOMPARE(settings.keyProblem()->reasonKey(), QStringLiteral("settings.ai.keyring.refused"));
        QVERIFY(settings.hasStoredKey());
        QCOMPARE(itemsOf(credentials), 1);
        // The key is still there, and the page says so: a test sends it, once unlocked.
        settings.testConnection();
        QVERIFY(answerPrompt(true));
        QTRY_COMPARE_WITH_TIMEOUT(settings.connection().kind, AIViewModel::ConnectionState::Kind::working, 30000);
        QCOMPARE(server.lastRequest().header("Authorization"), std::optional<QByteArray>("Bearer sk-new"));

        settings.clearCredentials();
        QTRY_VERIFY_WITH_TIMEOUT(!settings.hasStoredKey() && !settings.keyProblem(), 30000);
        QCOMPARE(itemsOf(credentials), 0);
        const int sent = server.requests().size();
        settings.testConnection();
        QTRY_COMPARE_WITH_TIMEOUT(settings.connection().kind, AIViewModel::ConnectionState::Kind::failed, 30000);
        QCOMPARE(settings.connection().error->messageKey(), QStringLiteral("ai.error.notConfigured.key"));
        QCOMPARE(server.requests().size(), sent);
    }

    // An AI request while the keyring does not answer: the request is under way at once, the
    // loop runs on, and the reply ends within the keychain's bound saying that the keyring did
    // not give the key, with Retry; once the keyring answers again, the request goes out.
    void anAIRequestDoesNotWaitForAStoppedKeyring()
    {
        ModuleStrings::setUserDefaults(nullptr);
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) { return AIFixture::reply({"ok"}); });
        AIFixture::Model fixture;
        auto keychain = std::make_shared<DesktopKeychain>(1000);
        fixture.ai = std::make_unique<AIViewModel>(AIViewModel::Dependencies{
            .userDefaults = fixture.defaults, .keychain = keychain, .workspace = fixture.workspace});
        AIViewModel& ai = *fixture.ai;
        ai.selectProvider(AIProviderID::openAICompatible);
        ai.setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
        ai.setModelID(QStringLiteral("m"));
        ai.setPendingKey(QStringLiteral("sk-test"));
        ai.saveKey();
        QTRY_VERIFY(ai.hasStoredKey());

        ::kill(pid_t(m_keyring->processId()), SIGSTOP);
        QElapsedTimer asked;
        asked.start();
        auto started = ai.service().run(AIActionTemplate::polish(), QStringLiteral("text"), {}, {}, QStringLiteral("English"));
        QVERIFY2(asked.elapsed() < 1000, qPrintable(QString::number(asked.elapsed())));
        QVERIFY(started);
        std::unique_ptr<AIReply> reply = std::move(*started);
        std::optional<AIError> failed;
        connect(reply.get(), &AIReply::failed, this, [&](const AIError& e) { failed = e; });
        const Beat beat;
        QTRY_VERIFY_WITH_TIMEOUT(failed, 30000);
        QVERIFY2(beat.longestGap() < 1000, qPrintable(QString::number(beat.longestGap())));
        QCOMPARE(failed->messageKey(), QStringLiteral("ai.error.notConfigured.keyring"));
        QVERIFY(failed->isRetryable());
        QVERIFY(AIProvidersStrings::string(failed->messageKey()).startsWith(QStringLiteral("The keyring did not give")));
        QCOMPARE(server.requests().size(), 0);

        ::kill(pid_t(m_keyring->processId()), SIGCONT);
        auto again = ai.service().run(AIActionTemplate::polish(), QStringLiteral("text"), {}, {}, QStringLiteral("English"));
        QVERIFY(again);
        bool finished = false;
        connect(again->get(), &AIReply::finished, this, [&] { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        QCOMPARE(server.lastRequest().header("Authorization"), std::optional<QByteArray>("Bearer sk-test"));
    }

    // The application started while the keyring does not answer: it reads no key to start, so
    // the file manager's requests are served at once; an AI action on a file does not hold the
    // requests after it; the keyring's libraries are none of the process's; and it ends when
    // asked.
    void theApplicationServesWhileTheKeyringIsStopped()
    {
        QTemporaryDir home;
        const auto environment = DesktopFixture::applicationEnvironment(home.path(), QStringLiteral("desktop"));
        QVERIFY(environment);
        // Where the application finds them in that environment.
        Platform::Folders folders = Platform::Folders::under(environment->value(QStringLiteral("XDG_DATA_HOME")));
        folders.configHome = environment->value(QStringLiteral("XDG_CONFIG_HOME"));
        const QString made = home.filePath(QStringLiteral("made"));
        const QString later = home.filePath(QStringLiteral("later"));
        QVERIFY(QDir().mkpath(made) && QDir().mkpath(later));
        QFile photo(home.filePath(QStringLiteral("photo.png")));
        QVERIFY(photo.open(QIODevice::WriteOnly) && photo.write("png") == 3);
        photo.close();

        // AI set up: a server on this computer, a key in the keyring, a prompt action for files.
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) { return AIFixture::reply({"ok"}); });
        const QString promptID = AIFixture::fileActionSetUp(folders.configHome, server.url(QStringLiteral("/v1")));
        DesktopKeychain keychain;
        removedAll(keychain, credentials);
        QCOMPARE(added(keychain, QStringLiteral("ai.openAICompatible.apiKey"), "sk-test", credentials), Keychain::statusSuccess);
        using ServingChild::request;
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.newFile"), {}, made), folders));

        ::kill(pid_t(m_keyring->processId()), SIGSTOP);
        QProcess app;
        app.setProcessEnvironment(*environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(AMBREL_BINARY), {});
        QVERIFY2(app.waitForStarted(30000), qPrintable(app.errorString()));
        const auto end = qScopeGuard([&] {
            ::kill(pid_t(m_keyring->processId()), SIGCONT);
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(30000);
            }
        });
        // From the moment its model is built (its first line), a request waiting in the queue is
        // served within two seconds.
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("selection toolbar wanted"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(made).entryList(QDir::Files).size(), 1, 2000);
        // Its windows are up (the tray's or the one that stands in for it, and the welcome).
        QTRY_VERIFY_WITH_TIMEOUT(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                           QString::number(app.processId())})
                                      .isEmpty(),
                                 2000);

        // An AI action whose key cannot be read, then a new file: served within two seconds.
        // One millisecond apart: requests of one millisecond may run in either order.
        const QDateTime asked = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(promptID, {photo.fileName()}, home.path()), folders, asked));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.newFile"), {}, later), folders, asked.addMSecs(1)));
        Platform::DesktopNotifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(later).entryList(QDir::Files).size(), 1, 2000);
        // The action did ask the keyring, which did not answer within its bound.
        QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("NoReply"), 60000);
        QCOMPARE(server.requests().size(), 0);

        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(!mapped.contains("libsecret") && !mapped.contains("keychain"));

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(tst_SecretService)
#include "tst_SecretService.moc"
