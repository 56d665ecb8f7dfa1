// The keychain on a real Secret Service (gnome-keyring on this test's private session bus), and
// what becomes of it when the keyring is restarted under the running process.
#include "Platform/Desktop/DesktopKeychain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Platform::DesktopKeychain;
using Platform::Keychain;

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString service = QStringLiteral("ambrel-test-keys");

} // namespace

class tst_SecretService : public QObject {
    Q_OBJECT

    QTemporaryDir m_data; // the keyring's files, kept across its restarts
    std::unique_ptr<QProcess> m_keyring;

    // The process that owns the Secret Service name now, if any.
    static qint64 ownerOfSecrets()
    {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!bus->isServiceRegistered(secretsName).value())
            return 0;
        return bus->servicePid(secretsName).value();
    }

    // A keyring daemon with its login keyring unlocked, as a desktop session starts one.
    bool startKeyring()
    {
        m_keyring = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        m_keyring->setProcessEnvironment(environment);
        m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                         {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring->waitForStarted(30'000))
            return false;
        m_keyring->write("keyring password");
        m_keyring->closeWriteChannel();
        // Ours, not one the bus started on its own (that one would be locked).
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
        m_keyring->terminate();
        const bool ended = m_keyring->waitForFinished(30'000);
        m_keyring.reset();
        const QDeadlineTimer deadline(30'000);
        while (!deadline.hasExpired() && ownerOfSecrets() != 0)
            QTest::qWait(20);
        return ended && ownerOfSecrets() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(),
                 "gnome-keyring is not installed (scripts/install-deps)");
        QVERIFY(m_data.isValid());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(startKeyring());
    }

    void cleanupTestCase() { QVERIFY(stopKeyring()); }

    void aKeyIsStoredReadAndRemoved()
    {
        DesktopKeychain keychain;
        QCOMPARE(keychain.add(service, QStringLiteral("first"), "one"), Keychain::statusSuccess);
        QCOMPARE(keychain.add(service, QStringLiteral("first"), "again"), Keychain::statusDuplicateItem);
        QCOMPARE(keychain.copy(service, QStringLiteral("first")).data, QByteArray("one"));
        QCOMPARE(keychain.remove(service, QStringLiteral("first")), Keychain::statusSuccess);
        QCOMPARE(keychain.copy(service, QStringLiteral("first")).status, Keychain::statusItemNotFound);
    }

    // The process keeps its connection to the keyring for its whole life; a keyring restarted
    // meanwhile no longer knows that connection's session. Whatever is asked first afterwards
    // must reach the new keyring, and so must everything after it.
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
        keychain.removeAll(service);
        QCOMPARE(keychain.add(service, QStringLiteral("before"), "kept"), Keychain::statusSuccess);

        QVERIFY(stopKeyring());
        QVERIFY(startKeyring());

        if (first == QLatin1String("store")) {
            QCOMPARE(keychain.add(service, QStringLiteral("after"), "new"), Keychain::statusSuccess);
            QCOMPARE(keychain.copy(service, QStringLiteral("after")).data, QByteArray("new"));
            QCOMPARE(keychain.copy(service, QStringLiteral("before")).data, QByteArray("kept"));
        } else if (first == QLatin1String("read")) {
            QCOMPARE(keychain.copy(service, QStringLiteral("before")).data, QByteArray("kept"));
            QCOMPARE(keychain.add(service, QStringLiteral("after"), "new"), Keychain::statusSuccess);
        } else if (first == QLatin1String("remove")) {
            QCOMPARE(keychain.remove(service, QStringLiteral("before")), Keychain::statusSuccess);
            QCOMPARE(keychain.copy(service, QStringLiteral("before")).status, Keychain::statusItemNotFound);
        } else {
            QCOMPARE(keychain.removeAll(service), Keychain::statusSuccess);
            QCOMPARE(keychain.copy(service, QStringLiteral("before")).status, Keychain::statusItemNotFound);
        }
        // The index of the service's keys agrees with what was done.
        QCOMPARE(keychain.removeAll(service),
                 first.startsWith(QLatin1String("remove")) ? Keychain::statusItemNotFound : Keychain::statusSuccess);
    }
};

QTEST_GUILESS_MAIN(tst_SecretService)
#include "tst_SecretService.moc"
