// The keychain on a stand-in keyring (secret-service-stand-in.py) on a bus of this test's own,
// where the keyring's prompts stand as long as the test wants and the bus starts a keyring on
// demand, visibly: what waits behind an unanswered prompt and what does not, what is told
// meanwhile (by the keychain, and on the AI card), what becomes of the prompt when the keychain
// ends, and what starts a keyring.
#include "AIFixture.h"
#include "App/FinderAIPanel.h"
#include "DesktopFixture.h"
#include "KeychainAnswer.h"
#include "Platform/Services.h"
#include "SecurityCore/ModuleStrings.h"
#include "Selection/AIResultView.h"
#include "Selection/ToolbarPanel.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/Desktop/DesktopKeychain.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "ServingChild.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using Platform::DesktopKeychain;
using Platform::Keychain;

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString standInScript = QStringLiteral(AMBREL_TEST_SOURCE_DIR "/secret-service-stand-in.py");
const QString service = QStringLiteral("ambrel-test-keys");
const QString otherService = QStringLiteral("ambrel-test-other");

QByteArray itemCommand(const QString& of, const QString& account, const QByteArray& secret, bool locked)
{
    const QJsonObject item{{"attributes", QJsonObject{{"server", of}, {"user", account}}},
                           {"secret", QString::fromUtf8(secret)},
                           {"locked", locked}};
    return "item " + QJsonDocument(item).toJson(QJsonDocument::Compact);
}

// The processes whose parent is `parent`.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold anything but the last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            children.append(pid);
    }
    return children;
}

// The stand-in keyring, started by the test: what it says, line by line, and what it is told.
class StandIn {
public:
    // Started with `commands` carried out before it answers anything of the test's.
    bool start(const QList<QByteArray>& commands = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.start(QStringLiteral("/usr/bin/python3"), {standInScript});
        if (!m_process.waitForStarted(30000) || !said(QStringLiteral("ready")))
            return false;
        for (const QByteArray& command : commands)
            send(command);
        send("say set");
        return said(QStringLiteral("set"));
    }

    ~StandIn()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }

    void send(const QByteArray& command) { m_process.write(command + '\n'); }

    // The first line said that begins with `start`, once said.
    QString line(const QString& start, int patienceMs = 30000)
    {
        QString found;
        [[maybe_unused]] const bool seen = QTest::qWaitFor(
            [&] {
                for (const QString& l : std::as_const(m_lines))
                    if (l.startsWith(start))
                        found = l;
                return !found.isEmpty();
            },
            patienceMs);
        return found;
    }
    bool said(const QString& start) { return !line(start).isEmpty(); }
    int count(const QString& start) const
    {
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(), [&](const QString& l) { return l.startsWith(start); }));
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QStringList m_lines;
};

// An answer of the keychain, kept when it comes.
struct Answer {
    std::optional<Keychain::CopyResult> result;
    Keychain::Done done()
    {
        return [this](int status) { result = Keychain::CopyResult{status, std::nullopt}; };
    }
    Keychain::CopyDone copyDone()
    {
        return [this](const Keychain::CopyResult& r) { result = r; };
    }
};

// Asks `operation` ("read", "peek", "store", "remove", "remove all") of `account` of `of`.
void ask(Keychain& keychain, const QString& operation, const QString& of, const QString& account, Answer& answer)
{
    if (operation == u"read")
        keychain.copy(of, account, nullptr, answer.copyDone());
    else if (operation == u"peek")
        keychain.peek(of, account, nullptr, answer.copyDone());
    else if (operation == u"store")
        keychain.add(of, account, "new", nullptr, answer.done());
    else if (operation == u"remove")
        keychain.remove(of, account, nullptr, answer.done());
    else
        keychain.removeAll(of, nullptr, answer.done());
}

} // namespace

class tst_KeyringStandIn : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QProcess m_bus;
    std::unique_ptr<StandIn> m_keyring;

    QString activationMarker() const { return m_folder.filePath(QStringLiteral("activated")); }

    // A session bus on which the keyring's name is started on demand, as desktops have it: by
    // the stand-in, which leaves a mark.
    bool startBus()
    {
        if (!QDir().mkpath(m_folder.filePath(QStringLiteral("services"))))
            return false;
        QFile activation(m_folder.filePath(QStringLiteral("services/org.freedesktop.secrets.service")));
        QFile config(m_folder.filePath(QStringLiteral("bus.conf")));
        if (!activation.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly))
            return false;
        activation.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=/usr/bin/python3 %2 --activated %3\n")
                             .arg(secretsName, standInScript, activationMarker())
                             .toUtf8());
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                    "<servicedir>%2</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
                                    "<allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n")
                         .arg(m_folder.filePath(QStringLiteral("bus")), m_folder.filePath(QStringLiteral("services")))
                         .toUtf8());
        activation.close();
        config.close();
        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(30000))
            return false;
        if (!QTest::qWaitFor([&] { return m_bus.canReadLine(); }, 30000))
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
        return true;
    }

    // Whoever owns the keyring's name is stopped, and gone.
    static bool noKeyring()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (bus->isServiceRegistered(secretsName).value())
            ::kill(pid_t(bus->servicePid(secretsName).value()), SIGTERM);
        return QTest::qWaitFor([&] { return !bus->isServiceRegistered(secretsName).value(); }, 30000);
    }

    // A keyring holding a locked item, two unlocked ones of the same service and one of another,
    // with the collection itself locked or not; and a read of the locked item, whose prompt stands.
    bool promptStanding(DesktopKeychain& keychain, Answer& first, bool collectionLocked)
    {
        m_keyring = std::make_unique<StandIn>();
        QList<QByteArray> commands{itemCommand(service, QStringLiteral("locked"), "behind the prompt", true),
                                   itemCommand(service, QStringLiteral("open"), "open key", false),
                                   itemCommand(service, QStringLiteral("spare"), "spare key", false),
                                   itemCommand(otherService, QStringLiteral("open"), "other key", false)};
        if (collectionLocked)
            commands.append("lock-collection");
        if (!m_keyring->start(commands))
            return false;
        keychain.copy(service, QStringLiteral("locked"), nullptr, first.copyDone());
        return m_keyring->said(QStringLiteral("Prompt "));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY2(startBus(), "no bus of the test's own");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanup()
    {
        m_keyring.reset();
        // And a keyring the bus started, found however far it has come.
        for (const qint64 child : childrenOf(m_bus.processId())) {
            for (const qint64 grandchild : childrenOf(child))
                ::kill(pid_t(grandchild), SIGTERM);
            ::kill(pid_t(child), SIGTERM);
        }
        QTRY_VERIFY_WITH_TIMEOUT(childrenOf(m_bus.processId()).isEmpty(), 30000);
        QVERIFY(noKeyring());
        QFile::remove(activationMarker());
    }

    void cleanupTestCase()
    {
        m_bus.terminate();
        m_bus.waitForFinished(30000);
    }

    // An unlock prompt that the user does not answer holds only what needs the unlock, or comes
    // after a request on the same item: each of those waits, the keychain says it waits for the
    // user, and it is carried out once the prompt is answered. Everything else is answered while
    // the prompt stands.
    void aStandingPromptHoldsOnlyWhatNeedsIt_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("of");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("collectionLocked");
        QTest::addColumn<bool>("held");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("data");
        const int success = Keychain::statusSuccess;
        QTest::newRow("peek of an unlocked item") << "peek" << service << "open" << false << false << success << QByteArray("open key");
        QTest::newRow("peek of the locked item")
            << "peek" << service << "locked" << false << false << Keychain::statusInteractionNotAllowed << QByteArray();
        QTest::newRow("read of another item") << "read" << service << "open" << false << false << success << QByteArray("open key");
        QTest::newRow("read of another service's item")
            << "read" << otherService << "open" << false << false << success << QByteArray("other key");
        QTest::newRow("removal of another item") << "remove" << service << "spare" << false << false << success << QByteArray();
        QTest::newRow("removal of every item of another service")
            << "remove all" << otherService << "" << false << false << success << QByteArray();
        QTest::newRow("a key stored in the unlocked collection")
            << "store" << otherService << "new" << false << false << success << QByteArray();
        QTest::newRow("read of the locked item, again")
            << "read" << service << "locked" << false << true << success << QByteArray("behind the prompt");
        QTest::newRow("removal of the locked item") << "remove" << service << "locked" << false << true << success << QByteArray();
        QTest::newRow("removal of every item of its service")
            << "remove all" << service << "" << false << true << success << QByteArray();
        QTest::newRow("a key stored in a locked collection")
            << "store" << otherService << "new" << true << true << success << QByteArray();
    }

    void aStandingPromptHoldsOnlyWhatNeedsIt()
    {
        QFETCH(QString, operation);
        QFETCH(QString, of);
        QFETCH(QString, account);
        QFETCH(bool, collectionLocked);
        QFETCH(bool, held);
        QFETCH(int, status);
        QFETCH(QByteArray, data);
        DesktopKeychain keychain;
        Answer first;
        QVERIFY(promptStanding(keychain, first, collectionLocked));

        Answer answer;
        ask(keychain, operation, of, account, answer);
        // Asked after it, a peek that nothing holds.
        Answer later;
        keychain.peek(service, QStringLiteral("open"), nullptr, later.copyDone());
        QTRY_VERIFY_WITH_TIMEOUT(later.result, 30000);
        QCOMPARE(later.result->status, Keychain::statusSuccess);
        if (held) {
            QVERIFY(!answer.result);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(answer.result, 30000);
            QCOMPARE(answer.result->status, status);
            QCOMPARE(answer.result->data.value_or(QByteArray()), data);
        }
        // The prompt still stands, and the keychain says it waits for the user.
        QVERIFY(!first.result);
        QCOMPARE(m_keyring->count(QStringLiteral("completed")), 0);
        QTRY_VERIFY(keychain.isWaitingForUser());

        // Answered, what it held is carried out: unlocked by that prompt, or by one of its own.
        bool told = false;
        QObject watching;
        keychain.watchWaitingForUser(&watching, [&] { told = told || !keychain.isWaitingForUser(); });
        m_keyring->send("complete");
        QTRY_VERIFY_WITH_TIMEOUT(first.result, 30000);
        QCOMPARE(first.result->data, std::optional<QByteArray>("behind the prompt"));
        QTRY_VERIFY_WITH_TIMEOUT(answer.result || m_keyring->count(QStringLiteral("Prompt ")) == 2, 30000);
        if (!answer.result)
            m_keyring->send("complete");
        QTRY_VERIFY_WITH_TIMEOUT(answer.result, 30000);
        QCOMPARE(answer.result->status, status);
        QCOMPARE(answer.result->data.value_or(QByteArray()), data);
        QCOMPARE(m_keyring->count(QStringLiteral("Prompt ")), collectionLocked ? 2 : 1);
        QTRY_VERIFY(!keychain.isWaitingForUser());
        QVERIFY(told);
    }

    // A prompt dismissed is a refusal, for its request and for each held behind it that needs
    // the unlock: that one asks the user in turn, and is refused in turn.
    void aDismissedPromptRefusesWhatItHeld()
    {
        DesktopKeychain keychain;
        Answer first;
        QVERIFY(promptStanding(keychain, first, false));
        Answer again;
        keychain.copy(service, QStringLiteral("locked"), nullptr, again.copyDone());
        m_keyring->send("dismiss");
        QTRY_VERIFY_WITH_TIMEOUT(first.result, 30000);
        QCOMPARE(first.result->status, Keychain::statusAuthFailed);
        QTRY_COMPARE_WITH_TIMEOUT(m_keyring->count(QStringLiteral("Prompt ")), 2, 30000);
        QVERIFY(!again.result);
        QTRY_VERIFY(keychain.isWaitingForUser());
        m_keyring->send("dismiss");
        QTRY_VERIFY_WITH_TIMEOUT(again.result, 30000);
        QCOMPARE(again.result->status, Keychain::statusAuthFailed);
        QTRY_VERIFY(!keychain.isWaitingForUser());
    }

    // The keychain ended while its prompt stands (the application quits): the prompt is taken
    // away, and the end does not wait for the user.
    void aPromptStandingAtTheEndIsDismissed()
    {
        auto keychain = std::make_unique<DesktopKeychain>();
        Answer first;
        QVERIFY(promptStanding(*keychain, first, false));
        const QString prompt = m_keyring->line(QStringLiteral("Prompt ")).section(u' ', 1);
        QElapsedTimer ending;
        ending.start();
        keychain.reset();
        QVERIFY2(ending.elapsed() < DesktopKeychain::defaultBoundMilliseconds, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(m_keyring->line(QStringLiteral("dismissed ")), QStringLiteral("dismissed ") + prompt);
        QVERIFY(!first.result);
    }

    // The same, with the application: an AI action on a file whose key is locked brings up the
    // prompt; asked to end, the application ends and takes the prompt away.
    void theApplicationEndsBesideAStandingPrompt()
    {
        QTemporaryDir home;
        auto environment = DesktopFixture::applicationEnvironment(home.path(), QStringLiteral("desktop"));
        QVERIFY(environment);
        environment->insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        Platform::Folders folders = Platform::Folders::under(environment->value(QStringLiteral("XDG_DATA_HOME")));
        folders.configHome = environment->value(QStringLiteral("XDG_CONFIG_HOME"));
        QFile photo(home.filePath(QStringLiteral("photo.png")));
        QVERIFY(photo.open(QIODevice::WriteOnly) && photo.write("png") == 3);
        photo.close();
        LoopbackHttpServer server;
        server.setHandler([](const LoopbackHttpServer::Request&) { return AIFixture::reply({"ok"}); });
        const QString promptID = AIFixture::fileActionSetUp(folders.configHome, server.url(QStringLiteral("/v1")));
        m_keyring = std::make_unique<StandIn>();
        QVERIFY(m_keyring->start(
            {itemCommand(QStringLiteral("com.corvish.credentials"), QStringLiteral("ai.openAICompatible.apiKey"), "sk-test", true)}));

        QProcess app;
        app.setProcessEnvironment(*environment);
        app.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        app.start(QStringLiteral(AMBREL_BINARY), {});
        QVERIFY2(app.waitForStarted(30000), qPrintable(app.errorString()));
        const auto end = qScopeGuard([&] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(30000);
            }
        });
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("selection toolbar wanted"), 60000);
        using ServingChild::request;
        QVERIFY(FinderActionHandoff::enqueue(request(promptID, {photo.fileName()}, home.path()), folders));
        Platform::DesktopNotifications().post(QString::fromLatin1(FinderActionHandoff::notificationName));
        const QString prompt = m_keyring->line(QStringLiteral("Prompt "), 60000).section(u' ', 1);
        QVERIFY(!prompt.isEmpty());

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_keyring->line(QStringLiteral("dismissed ")), QStringLiteral("dismissed ") + prompt);
        QCOMPARE(server.requests().size(), 0);
    }

    // The keyring goes away with a request's session open, and the session is closed: with the
    // keyring that opened it, never by starting a keyring anew.
    void closingASessionStartsNoKeyring_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("vanishOn");
        QTest::newRow("a key read") << "read" << QByteArray("GetSecret");
        QTest::newRow("a key stored") << "store" << QByteArray("CreateItem");
    }

    void closingASessionStartsNoKeyring()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, vanishOn);
        m_keyring = std::make_unique<StandIn>();
        QVERIFY(m_keyring->start({itemCommand(service, QStringLiteral("open"), "open key", false), "vanish-on " + vanishOn}));
        DesktopKeychain keychain;
        Answer answer;
        ask(keychain, operation, service, operation == u"read" ? QStringLiteral("open") : QStringLiteral("new"), answer);
        QVERIFY(m_keyring->said(QStringLiteral("OpenSession ")));
        QTRY_VERIFY_WITH_TIMEOUT(answer.result, 30000);
        QTRY_VERIFY(!m_keyring->running());
        QCOMPARE(answer.result->status, Keychain::statusNoAnswer);
        // The close went out before the answer, and the bus has dealt with it once it answers
        // this: a keyring it started would be its child by now.
        const QDBusMessage sync = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("GetId")));
        QCOMPARE(sync.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(childrenOf(m_bus.processId()), QList<qint64>());
        QVERIFY(!QFile::exists(activationMarker()));
    }

    // The AI settings beside a keyring whose collection is locked: a key saved is under way, and
    // the page is told that the keyring waits for the user, until the user unlocks it.
    void aKeySavedWaitsForTheUserAndSaysSo()
    {
        m_keyring = std::make_unique<StandIn>();
        QVERIFY(m_keyring->start({"lock-collection"}));
        AIFixture::Model fixture;
        auto keychain = std::make_shared<DesktopKeychain>();
        fixture.ai = std::make_unique<AIViewModel>(AIViewModel::Dependencies{
            .userDefaults = fixture.defaults, .keychain = keychain, .workspace = fixture.workspace});
        AIViewModel& settings = *fixture.ai;
        settings.selectProvider(AIProviderID::openAICompatible);
        settings.setCustomEndpoint(QStringLiteral("http://127.0.0.1:9/v1"));
        settings.setModelID(QStringLiteral("m"));
        int told = 0;
        connect(&settings, &AIViewModel::keyringActivityChanged, this, [&] { ++told; });
        settings.setPendingKey(QStringLiteral("sk-new"));
        settings.saveKey();
        QVERIFY(settings.isStoringKey());
        QVERIFY(m_keyring->said(QStringLiteral("Prompt ")));
        QTRY_VERIFY_WITH_TIMEOUT(settings.keyringWaitsForUser(), 30000);
        QVERIFY(settings.isStoringKey());
        QVERIFY(told >= 2);
        m_keyring->send("complete");
        QTRY_VERIFY_WITH_TIMEOUT(!settings.isStoringKey(), 30000);
        QVERIFY(!settings.keyringWaitsForUser());
        QVERIFY(settings.hasStoredKey());
        QVERIFY(!settings.keyProblem());
        QCOMPARE(settings.pendingKey(), QString());
    }

    // An AI action whose key is locked, on the card: while the keyring's prompt stands the card
    // says it waits for the user to unlock it, in the interface's language, beside its spinner;
    // answered, the reply streams into the card.
    void theCardSaysItWaitsForTheUnlock_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("words");
        QTest::newRow("en") << "en" << "Waiting for you to unlock the keyring…";
        QTest::newRow("zh-Hans") << "zh-Hans" << "正在等待你解锁钥匙环…";
    }

    void theCardSaysItWaitsForTheUnlock()
    {
        QFETCH(QString, language);
        QFETCH(QString, words);
        auto languageDefaults = std::make_shared<Platform::SimulatedUserDefaults>();
        languageDefaults->setStringList(ModuleStrings::interfaceLanguagesKey, {language});
        ModuleStrings::setUserDefaults(languageDefaults);
        const auto restore = qScopeGuard([] { ModuleStrings::setUserDefaults(nullptr); });
        m_keyring = std::make_unique<StandIn>();
        QVERIFY(m_keyring->start(
            {itemCommand(AIService::credentialService, QStringLiteral("ai.openAICompatible.apiKey"), "sk-test", true)}));
        LoopbackHttpServer server;
        LoopbackHttpServer::Response reply = AIFixture::reply({"A harbour ", "at dusk"});
        // The second piece waits for the test.
        reply.steps.insert(1, LoopbackHttpServer::Step{LoopbackHttpServer::Step::Kind::gate, {}, 0});
        server.respond(reply);
        AIFixture::Model fixture;
        fixture.ai = std::make_unique<AIViewModel>(AIViewModel::Dependencies{
            .userDefaults = fixture.defaults, .keychain = std::make_shared<DesktopKeychain>(), .workspace = fixture.workspace});
        AIViewModel& ai = *fixture.ai;
        ai.selectProvider(AIProviderID::openAICompatible);
        ai.setCustomEndpoint(server.url(QStringLiteral("/v1")).toString());
        ai.setModelID(QStringLiteral("m"));
        QTemporaryDir home;
        FinderAIPanel panel(Platform::makeSimulatedServices(Platform::Folders::under(home.path())));
        ContextSnapshot snapshot;
        snapshot.selectedFileURLs = {QUrl::fromLocalFile(home.filePath(QStringLiteral("harbour.png")))};
        panel.run(&ai,
                  AIActionTemplate::make(QStringLiteral("ai.custom.DESCRIBE"), QStringLiteral("Describe"), QStringLiteral("sparkles"),
                                         QStringLiteral("Be brief."), QStringLiteral("Describe {{filename}}"),
                                         ContextKindSet{ContextKind::singleFile}, OutputBehavior::preview, false,
                                         ActionScope::files),
                  snapshot, QStringLiteral("English"));
        auto* card = qobject_cast<AIResultView*>(panel.panel().content());
        QVERIFY(card);

        QVERIFY(m_keyring->said(QStringLiteral("Prompt ")));
        QTRY_COMPARE_WITH_TIMEOUT(card->keyringWaitText(), words, 30000);
        QVERIFY(card->isSpinnerShown());
        QCOMPARE(card->inlineText(), QString());
        QCOMPARE(server.requests().size(), 0);
        QTRY_VERIFY(panel.panel().isVisible());
        // Saved where AMBREL_SCREENSHOT_DIR is set, to be looked at.
        if (const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR"); !folder.isEmpty())
            panel.panel().grab().save(folder + QStringLiteral("/card-waiting-for-keyring-") + language + QStringLiteral(".png"));

        m_keyring->send("complete");
        QTRY_COMPARE_WITH_TIMEOUT(card->inlineText(), QStringLiteral("A harbour "), 30000);
        QCOMPARE(card->keyringWaitText(), QString());
        QVERIFY(card->isSpinnerShown());
        QCOMPARE(server.lastRequest().header("Authorization"), std::optional<QByteArray>("Bearer sk-test"));
        server.release();
        QTRY_VERIFY(!card->isSpinnerShown());
        QTRY_COMPARE(card->inlineText(), QStringLiteral("A harbour at dusk"));
        QCOMPARE(card->keyringWaitText(), QString());
    }
};

QTEST_MAIN(tst_KeyringStandIn)
#include "tst_KeyringStandIn.moc"
