// The keychain on a real Secret Service (gnome-keyring on this test's private session bus): what
// becomes of it when the keyring is restarted under the running process, restarted locked (its
// prompt answered on the X server as a user would), or stopped so that it answers nothing.
#include "Platform/Desktop/DesktopKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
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

// The keychain's answer, once it has come (at most two minutes: a prompt is answered meanwhile).
template <typename Result, typename Ask>
std::optional<Result> answered(Ask ask)
{
    auto result = std::make_shared<std::optional<Result>>();
    ask([result](const Result& r) { *result = r; });
    QTest::qWaitFor([&] { return result->has_value(); }, 120000);
    return *result;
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

// The items of a service in the keyring, locked or not, asked directly of the Secret Service.
int itemsOf(const QString& of)
{
    QDBusMessage search = QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), of}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return -1;
    int n = 0;
    for (const QVariant& list : reply.arguments())
        n += qdbus_cast<QList<QDBusObjectPath>>(list.value<QDBusArgument>()).size();
    return n;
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
            QTest::qWaitFor([&] { return !shown(); }, 2000);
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
        // The loop runs meanwhile: a timer keeps its beat.
        qint64 longestGap = 0;
        QElapsedTimer beat;
        beat.start();
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] { longestGap = qMax(longestGap, beat.restart()); });
        ticks.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(answer && second, 30000);
        ticks.stop();
        QCOMPARE(answer->status, Keychain::statusNoAnswer);
        QCOMPARE(*second, Keychain::statusNoAnswer);
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        ::kill(pid_t(m_keyring->processId()), SIGCONT);
        QCOMPARE(copied(keychain, QStringLiteral("before")).data, QByteArray("kept"));
    }
};

QTEST_GUILESS_MAIN(tst_SecretService)
#include "tst_SecretService.moc"
