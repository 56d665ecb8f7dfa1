// The application executable as a user starts it, on the desktop services: what it finds beside it
// never holds up the file manager's requests, nor a signal to end. The system's tools that rebuild
// the caches of desktop entries and file types may hang; the extension writes a request under a
// hidden name and renames it into place once whole.
#include "CutRequestFile.h"
#include "DesktopStart.h"
#include "EndSignals.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/ProcessIdentity.h"
#include "RefusingPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

namespace {

const QString ambrel = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

// A stand-in for a freedesktop tool that never ends and heeds no SIGTERM; it says its number and
// that of a child it starts.
const QByteArray hangingTool = "#!/bin/sh\ntrap '' TERM\necho $$ > \"$0.pid\"\n/bin/sleep 600 &\necho $! > \"$0.child\"\nwait\n";

// The process of that number runs (it is not gone, nor ended and waiting to be reaped).
bool runs(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 && !ProcessIdentity::hasEnded(pid);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class DesktopStartTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_home;
    RefusingPort m_closed;

    QString at(const QString& relative) const { return m_home->filePath(relative); }
    QString queue() const { return FinderActionHandoff::queueDirectory(Platform::Folders::under(at(QStringLiteral("data")))); }
    qsizetype made() const { return QDir(at(QStringLiteral("made"))).entryList(QDir::Files).size(); }
    QStringList queued() const { return QDir(queue()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // A new file asked for in "made", queued under `name` (a fresh request name when empty).
    void queueNewFile(const QString& name = {})
    {
        QVERIFY(writeRequest(queue() + u'/' + (name.isEmpty() ? FinderActionHandoff::fileName(QDateTime::currentDateTimeUtc(), QUuid::createUuid()) : name),
                             "finder.newFile", at(QStringLiteral("made")), 0, at(QStringLiteral("made"))));
    }

    // Ends the application by SIGTERM; the log it wrote, once it has ended as a quit.
    static QByteArray endByTerm(QProcess& app, int withinMs)
    {
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(app.processId()), SIGTERM);
        const bool ended = app.waitForFinished(60000);
        const QByteArray log = app.readAllStandardError();
        [&] {
            QVERIFY2(ended, log.constData());
            QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, log.constData());
            QVERIFY2(ending.elapsed() < withinMs, qPrintable(QStringLiteral("ended after %1 ms").arg(ending.elapsed())));
        }();
        return log;
    }

private slots:
    void init()
    {
        m_home.emplace();
        for (const char* folder : {"runtime", "made"})
            QVERIFY(QDir().mkpath(at(QString::fromLatin1(folder))));
        QVERIFY(QFile::setPermissions(at(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(queue()));
    }

    // The tools that rebuild the system's caches hang, start after start (the cache they should
    // build is still missing): each start serves the queue while they hang, and a signal to end
    // is obeyed at once, taking them with it.
    void aHungCacheToolHoldsNothingUp_data()
    {
        QTest::addColumn<QStringList>("hung");
        QTest::newRow("update-mime-database") << QStringList{"update-mime-database"};
        QTest::newRow("update-desktop-database") << QStringList{"update-desktop-database"};
        QTest::newRow("both") << QStringList{"update-mime-database", "update-desktop-database"};
    }
    void aHungCacheToolHoldsNothingUp()
    {
        QFETCH(QStringList, hung);
        const QTemporaryDir tools;
        for (const QString& tool : std::as_const(hung)) {
            QFile script(tools.filePath(tool));
            QVERIFY(script.open(QIODevice::WriteOnly) && script.write(hangingTool) == hangingTool.size());
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        // What a stand-in said of itself this start.
        const auto number = [&](const QString& file) {
            QFile said(tools.filePath(file));
            return said.open(QIODevice::ReadOnly) ? said.readAll().trimmed().toLongLong() : 0;
        };
        const QString path = tools.path() + u':' + qEnvironmentVariable("PATH");

        for (int start = 1; start <= 2; ++start) {
            for (const QString& tool : std::as_const(hung))
                for (const char* said : {".pid", ".child"})
                    QFile::remove(tools.filePath(tool + QString::fromLatin1(said)));
            queueNewFile();
            QProcess app;
            app.setProcessEnvironment(desktopStartEnvironment(m_home->path(), m_closed.port(), path));
            app.start(ambrel, {});
            QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
            QTRY_COMPARE_WITH_TIMEOUT(made(), start, 60000);
            // The first of them was started for this start, and hangs still: the request did not
            // wait for it to end.
            QTRY_VERIFY_WITH_TIMEOUT(number(hung.first() + QStringLiteral(".child")) > 0, 60000);
            const qint64 tool = number(hung.first() + QStringLiteral(".pid"));
            QVERIFY2(runs(tool), "the request was served only once the tool had ended");
            QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(app.processId()), 30000);

            // Obeyed at once, far within the 20 s a tool is given.
            const QByteArray log = endByTerm(app, 10000);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(log.contains("Asked to end by signal 15"), log.constData());
            // Nothing of the tool outlived the application.
            for (const char* said : {".pid", ".child"}) {
                const qint64 pid = number(hung.first() + QString::fromLatin1(said));
                QTRY_VERIFY2_WITH_TIMEOUT(!runs(pid), said, 10000);
            }
        }
    }

    // The extension writes a request under a hidden name, then renames it into place: the start
    // meanwhile leaves the hidden file to its writer, whose rename then succeeds, and the next
    // start performs the request once.
    void aRequestUnderAHiddenNameIsLeftToItsWriter_data()
    {
        QTest::addColumn<bool>("whole"); // written whole before the start, only renamed after it
        QTest::newRow("half written") << false;
        QTest::newRow("written, not yet renamed") << true;
    }
    void aRequestUnderAHiddenNameIsLeftToItsWriter()
    {
        QFETCH(bool, whole);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        queueNewFile(FinderActionHandoff::fileName(now, QUuid::createUuid()));
        const QString name = FinderActionHandoff::fileName(now.addMSecs(1), QUuid::createUuid());
        const QString hidden = queue() + QStringLiteral("/.") + name;
        QVERIFY(writeRequest(hidden, "finder.newFile", at(QStringLiteral("made")), 0, at(QStringLiteral("made"))));
        QFile file(hidden);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        if (!whole)
            QVERIFY(file.resize(bytes.size() / 2));
        file.close();
        const QByteArray before = contents(hidden);

        QProcess app;
        app.setProcessEnvironment(desktopStartEnvironment(m_home->path(), m_closed.port()));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(made(), 1, 60000);
        // Whatever it took in hand, it is done with.
        QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList{u'.' + name}, 30000);
        QCOMPARE(contents(hidden), before);

        // The writer finishes its request and renames it into place.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        QVERIFY2(QFile::rename(hidden, queue() + u'/' + name), "the writer's rename failed");
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(app.processId()), 30000);
        QByteArray log = endByTerm(app, 60000);
        if (QTest::currentTestFailed())
            return;

        QProcess next;
        next.setProcessEnvironment(desktopStartEnvironment(m_home->path(), m_closed.port()));
        next.start(ambrel, {});
        QVERIFY2(next.waitForStarted(), qPrintable(next.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(made(), 2, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(next.processId()), 30000);
        log += endByTerm(next, 60000);
        QCOMPARE(made(), 2);
        QVERIFY2(!log.contains("Dropped a queued request"), log.constData());
    }
};

QTEST_GUILESS_MAIN(DesktopStartTest)
#include "tst_DesktopStart.moc"
