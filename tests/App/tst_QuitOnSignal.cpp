// The application executable as a user runs it, asked to end by the signals that logging out,
// `kill`, a service manager and Ctrl+C send, while it moves files for the file manager: each ends
// it as its Quit does, twice in a row, and nothing it was asked is lost.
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

} // namespace

class QuitOnSignalTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_home;

    // A private home and runtime folder, on the simulated services, offscreen.
    QProcessEnvironment environment() const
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
        e.insert(QStringLiteral("AMBREL_PLATFORM"), QStringLiteral("simulated"));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return e;
    }
    QString dataHome() const { return m_home->filePath(QStringLiteral("data")); }
    // The extension's folders as the application finds them in that home.
    Platform::Folders folders() const { return Platform::Folders::under(dataHome()); }
    QString home(const QString& relative) const { return m_home->filePath(relative); }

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
        constexpr int count = 50000;
        // Two cuts of many files and their pastes, then ten new files.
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

        // Each time the signal comes once the requests are in hand and a paste has begun to move
        // files (unless the one before already did that paste).
        const auto inHand = [&] {
            for (const QString& name : queued())
                if (name.contains(QString::fromLatin1(FinderActionHandoff::claimedSuffix)))
                    return true;
            return false;
        };
        for (const QString pasted : {home(QStringLiteral("pasted one")), home(QStringLiteral("pasted two"))}) {
            const bool pastedBefore = QFileInfo::exists(numberedFile(pasted, 0));
            QProcess app;
            app.setProcessEnvironment(environment());
            app.start(ambrel, {});
            QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
            const QDeadlineTimer deadline(120000);
            while (!(inHand() && (pastedBefore || QFileInfo::exists(numberedFile(pasted, 0)))) && !deadline.hasExpired()
                   && app.state() == QProcess::Running)
                QThread::usleep(200);
            QVERIFY2(inHand(), app.readAllStandardError().constData());
            ::kill(pid_t(app.processId()), number);
            QVERIFY(app.waitForFinished(120000));
            QCOMPARE(app.exitStatus(), QProcess::NormalExit); // not ended by the signal itself
            QCOMPARE(app.exitCode(), 0);
            // The paste under way was finished; what was taken and not begun went back as queued.
            QCOMPARE(QDir(pasted).entryList(QDir::Files).size(), count);
            for (const QString& name : queued())
                QVERIFY2(name.endsWith(u".json"), qPrintable(name));
        }

        QProcess app;
        app.setProcessEnvironment(environment());
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(home(QStringLiteral("made"))).entryList(QDir::Files).size(), 10, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), 30000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(120000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY(QDir(home(QStringLiteral("one"))).isEmpty());
        QVERIFY(QDir(home(QStringLiteral("two"))).isEmpty());
        QCOMPARE(QDir(home(QStringLiteral("pasted two"))).entryList(QDir::Files).size(), count);
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(!log.contains("Dropped a queued request"), log.constData());
    }
};

QTEST_GUILESS_MAIN(QuitOnSignalTest)
#include "tst_QuitOnSignal.moc"
