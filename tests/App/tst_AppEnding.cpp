// The application executable as a user runs it, ended while it moves files for the file manager:
// by the signals that logging out, `kill`, a service manager and Ctrl+C send, and by its X server
// going away. Each ending is a quit: the paste under way finishes, what was taken and not begun
// goes back, and the next start performs it; nothing is lost or done twice.
#include "CutRequestFile.h"
#include "LocalActions/Finder/FinderActionHandoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

const QString ambrel = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

constexpr int count = 50000;

// An X server of the test's own, on a free display.
class PrivateXServer {
public:
    PrivateXServer()
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        const QDeadlineTimer deadline(30000);
        while (!m_server.canReadLine() && m_server.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_server.waitForReadyRead(100);
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~PrivateXServer() { kill(); }
    // Empty when the server did not start.
    const QString& display() const { return m_display; }
    QString errors() { return QString::fromLocal8Bit(m_server.readAllStandardError()); }
    // Gone at once, as at the end of a session: every client loses its connection.
    void kill()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), SIGKILL);
        m_server.waitForFinished(30000);
    }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace

class AppEndingTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_home;

    // A private home and runtime folder, without a session bus; on the offscreen platform and the
    // simulated services unless told otherwise.
    QProcessEnvironment environment(const QString& toolkit = QStringLiteral("offscreen"),
                                    const QString& services = QStringLiteral("simulated"), const QString& display = {}) const
    {
        QProcessEnvironment e;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        for (const QString& passed : {QStringLiteral("PATH"), QStringLiteral("AMBREL_UPDATE_ENDPOINT"),
                                      QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")})
            if (mine.contains(passed))
                e.insert(passed, mine.value(passed));
        e.insert(QStringLiteral("HOME"), m_home->path());
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("runtime")));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        e.insert(QStringLiteral("AMBREL_PLATFORM"), services);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), toolkit);
        if (!display.isEmpty())
            e.insert(QStringLiteral("DISPLAY"), display);
        return e;
    }
    QString dataHome() const { return m_home->filePath(QStringLiteral("data")); }
    // The extension's folders as the application finds them in that home.
    Platform::Folders folders() const { return Platform::Folders::under(dataHome()); }
    QString home(const QString& relative) const { return m_home->filePath(relative); }
    qsizetype filesIn(const QString& relative) const { return QDir(home(relative)).entryList(QDir::Files).size(); }

    // Puts one request of `actionID` in the queue, after those before it.
    void queue(const char* actionID, const QString& folder, int count, const QString& directory)
    {
        const QString queue = FinderActionHandoff::queueDirectory(folders());
        QVERIFY(QDir().mkpath(queue));
        m_queued = m_queued.addMSecs(1);
        QVERIFY(writeRequest(queue + u'/' + FinderActionHandoff::fileName(m_queued, QUuid::createUuid()), actionID, folder,
                             count, directory));
    }
    QDateTime m_queued = QDateTime::currentDateTimeUtc();

    QStringList queued() const
    {
        return QDir(FinderActionHandoff::queueDirectory(folders())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Some request has been taken from the queue.
    bool inHand() const
    {
        for (const QString& name : queued())
            if (name.contains(QString::fromLatin1(FinderActionHandoff::claimedSuffix)))
                return true;
        return false;
    }

    // Two cuts of many files and their pastes, then ten new files.
    void queueTwoPastesAndTenFiles()
    {
        for (const char* folder : {"one", "two", "pasted one", "pasted two", "made"})
            QVERIFY(QDir().mkpath(home(QString::fromLatin1(folder))));
        QVERIFY(makeNumberedFiles(home(QStringLiteral("one")), count));
        QVERIFY(makeNumberedFiles(home(QStringLiteral("two")), count));
        queue("finder.cut", home(QStringLiteral("one")), count, home(QStringLiteral("one")));
        queue("finder.paste", home(QStringLiteral("one")), 0, home(QStringLiteral("pasted one")));
        queue("finder.cut", home(QStringLiteral("two")), count, home(QStringLiteral("two")));
        queue("finder.paste", home(QStringLiteral("two")), 0, home(QStringLiteral("pasted two")));
        for (int i = 0; i < 10; ++i)
            queue("finder.newFile", home(QStringLiteral("made")), 0, home(QStringLiteral("made")));
    }

    // Waits until the requests are in hand and the paste into `pasted` has begun to move files
    // (unless an earlier process already made it).
    void waitForThePaste(QProcess& app, const QString& pasted)
    {
        const bool pastedBefore = QFileInfo::exists(numberedFile(pasted, 0));
        const QDeadlineTimer deadline(120000);
        while (!(inHand() && (pastedBefore || QFileInfo::exists(numberedFile(pasted, 0)))) && !deadline.hasExpired()
               && app.state() == QProcess::Running)
            QThread::usleep(200);
        QVERIFY2(inHand(), app.readAllStandardError().constData());
    }

    // The paste under way was finished, and what was taken and not begun went back as queued.
    void checkEndedAsAQuit(const QString& pasted)
    {
        QCOMPARE(QDir(pasted).entryList(QDir::Files).size(), count);
        for (const QString& name : queued())
            QVERIFY2(name.endsWith(u".json"), qPrintable(name));
    }

    // A start that performs what is left, then a quit: every request done once, none dropped.
    void checkTheNextStartDoesTheRest(const QString& services = QStringLiteral("simulated"))
    {
        QProcess app;
        app.setProcessEnvironment(environment(QStringLiteral("offscreen"), services));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(QStringLiteral("made")), 10, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), 30000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(120000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY(QDir(home(QStringLiteral("one"))).isEmpty());
        QVERIFY(QDir(home(QStringLiteral("two"))).isEmpty());
        QCOMPARE(filesIn(QStringLiteral("pasted one")), count);
        QCOMPARE(filesIn(QStringLiteral("pasted two")), count);
        QCOMPARE(filesIn(QStringLiteral("made")), 10);
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(!log.contains("Dropped a queued request"), log.constData());
    }

private slots:
    void init()
    {
        m_home.emplace();
        QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(home(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void aSignalToEndIsAQuitTwiceInARow_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalToEndIsAQuitTwiceInARow()
    {
        QFETCH(int, number);
        queueTwoPastesAndTenFiles();
        // Each time the signal comes once the requests are in hand and a paste has begun to move
        // files (unless the one before already did that paste).
        for (const QString& pasted : {home(QStringLiteral("pasted one")), home(QStringLiteral("pasted two"))}) {
            QProcess app;
            app.setProcessEnvironment(environment());
            app.start(ambrel, {});
            QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
            waitForThePaste(app, pasted);
            if (QTest::currentTestFailed())
                return;
            ::kill(pid_t(app.processId()), number);
            QVERIFY(app.waitForFinished(120000));
            QCOMPARE(app.exitStatus(), QProcess::NormalExit); // not ended by the signal itself
            QCOMPARE(app.exitCode(), 0);
            checkEndedAsAQuit(pasted);
            if (QTest::currentTestFailed())
                return;
        }
        checkTheNextStartDoesTheRest();
    }

    // The X server goes away, as at the end of a session, while a paste moves files: whichever
    // connection to it learns of that first, Qt's or the application's own, the process ends as
    // its Quit ends it.
    void aDisplayThatGoesAwayIsAQuit_data()
    {
        QTest::addColumn<QString>("toolkit");
        QTest::addColumn<QString>("services");
        QTest::newRow("Qt's connection") << QStringLiteral("xcb") << QStringLiteral("simulated");
        QTest::newRow("the application's own") << QStringLiteral("offscreen") << QStringLiteral("desktop");
        QTest::newRow("both") << QStringLiteral("xcb") << QStringLiteral("desktop");
    }
    void aDisplayThatGoesAwayIsAQuit()
    {
        QFETCH(QString, toolkit);
        QFETCH(QString, services);
        queueTwoPastesAndTenFiles();
        PrivateXServer server;
        QVERIFY2(!server.display().isEmpty(), qPrintable(server.errors()));
        QProcess app;
        app.setProcessEnvironment(environment(toolkit, services, server.display()));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        waitForThePaste(app, home(QStringLiteral("pasted one")));
        if (QTest::currentTestFailed())
            return;
        server.kill();
        QVERIFY(app.waitForFinished(120000));
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, log.constData()); // not a crash
        checkEndedAsAQuit(home(QStringLiteral("pasted one")));
        if (QTest::currentTestFailed())
            return;
        checkTheNextStartDoesTheRest(services);
    }
};

QTEST_GUILESS_MAIN(AppEndingTest)
#include "tst_AppEnding.moc"
