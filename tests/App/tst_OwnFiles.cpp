// The application executable as a user runs it, on the desktop services, with a pipe where one of
// its own files should be: whatever program of the user put it there, the start goes on, the
// file manager's requests are served, and a signal to end is a quit.
#include "CutRequestFile.h"
#include "DesktopStart.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/ProcessIdentity.h"
#include "Platform/StateFile.h"
#include "RefusingPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

const QString ambrel = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

// Below the home: the files the application reads of its own.
const QStringList ownFiles{
    QStringLiteral("config/ambrel/defaults.ini"),
    QStringLiteral("data/com.corvish.app.FinderExtension/extension-state.json"),
    QStringLiteral("data/com.corvish.app.FinderExtension/finder-menu-preferences.json"),
    QStringLiteral("data/com.corvish.app.FinderExtension/handoff-queue.handled"),
    QStringLiteral("data/finder-menu-preferences.json"),
    QStringLiteral("data/applications/ambrel.desktop"),
    QStringLiteral("config/autostart/ambrel.desktop"),
    QStringLiteral("data/ambrel/pasteboards/com.corvish.cut.json"),
};

} // namespace

class OwnFilesTest : public QObject {
    Q_OBJECT

    // Starts the application in that home, waits for it to serve a request, and ends it by a
    // signal: it must end as a quit.
    static void startServeAndEnd(const QTemporaryDir& home)
    {
        const auto at = [&](const QString& relative) { return home.filePath(relative); };
        QVERIFY(QDir().mkpath(at(QStringLiteral("made"))));
        QVERIFY(QDir().mkpath(at(QStringLiteral("runtime"))));
        QVERIFY(QFile::setPermissions(at(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString queue = FinderActionHandoff::queueDirectory(Platform::Folders::under(at(QStringLiteral("data"))));
        QVERIFY(QDir().mkpath(queue));
        QVERIFY(writeRequest(queue + u'/' + FinderActionHandoff::fileName(QDateTime::currentDateTimeUtc(), QUuid::createUuid()),
                             "finder.newFile", at(QStringLiteral("made")), 0, at(QStringLiteral("made"))));

        const RefusingPort closed;
        QProcess app;
        app.setProcessEnvironment(desktopStartEnvironment(home.path(), closed.port()));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        const auto made = [&] { return QDir(at(QStringLiteral("made"))).entryList(QDir::Files).size(); };
        QTRY_COMPARE_WITH_TIMEOUT(made(), 1, 60000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(60000));
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, log.constData());
    }

private slots:
    void aPipeInPlaceOfAFileOfItsOwnHoldsNothingUp_data()
    {
        QTest::addColumn<QStringList>("pipes");
        for (const QString& file : ownFiles)
            QTest::newRow(qPrintable(file)) << QStringList{file};
        QTest::newRow("all of them") << ownFiles;
    }
    void aPipeInPlaceOfAFileOfItsOwnHoldsNothingUp()
    {
        QFETCH(QStringList, pipes);
        QTemporaryDir home;
        const auto at = [&](const QString& relative) { return home.filePath(relative); };
        for (const QString& pipe : pipes) {
            QVERIFY(QDir().mkpath(QFileInfo(at(pipe)).absolutePath()));
            QCOMPARE(::mkfifo(QFile::encodeName(at(pipe)).constData(), 0600), 0);
        }
        startServeAndEnd(home);
        if (QTest::currentTestFailed())
            return;
        // What stood under the settings file's name is kept, set aside.
        if (pipes.contains(ownFiles.first()))
            QCOMPARE(QDir(at(QStringLiteral("config/ambrel"))).entryList({QStringLiteral("defaults.ini.set-aside-*")}, QDir::System).size(), 1);
    }

    // A write of one of its files killed part-way leaves a hidden temporary beside it; the next
    // start removes it, and nothing of the user's beside it.
    void whatAWriteKilledPartWayLeftGoesAtTheStart()
    {
        QTemporaryDir home;
        QProcess gone;
        gone.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(gone.waitForStarted());
        const QString writer = ProcessIdentity::of(gone.processId());
        QVERIFY(!writer.isEmpty());
        gone.kill();
        QVERIFY(gone.waitForFinished());
        QStringList left;
        for (const QString& file : ownFiles)
            if (QFileInfo(file).path() != u"data") // a file it reads there, and never writes
                left << QFileInfo(file).path() + QStringLiteral("/.") + QFileInfo(file).fileName() + u'.' + writer + QStringLiteral("-0123ABCD");
        const QStringList users{QStringLiteral("config/ambrel/.notes"), QStringLiteral("data/applications/.ambrel.desktop.old"),
                                QStringLiteral("data/ambrel/pasteboards/.com.corvish.cut.json.0123abcd")};
        for (const QString& file : left + users) {
            QVERIFY(QDir().mkpath(QFileInfo(home.filePath(file)).absolutePath()));
            QVERIFY(StateFile::replace(home.filePath(file), QByteArray(16 * 1024, 'x')));
        }
        startServeAndEnd(home);
        if (QTest::currentTestFailed())
            return;
        for (const QString& file : left)
            QVERIFY2(!QFileInfo::exists(home.filePath(file)), qPrintable(file));
        for (const QString& file : users)
            QVERIFY2(QFileInfo::exists(home.filePath(file)), qPrintable(file));
    }
};

QTEST_GUILESS_MAIN(OwnFilesTest)
#include "tst_OwnFiles.moc"
