// Two instances of Ambrel on one session bus, sharing a home: a request in the queue is served
// without a further notification as soon as either can serve it, whether the one serving the
// queue quits while a request is written, is killed in the middle of a paste, or has no bus to be
// told through. The test runs itself inside a private bus (dbus-run-session), so it never touches
// the user's own; the instances are children serving the queue (ServingChild.h).
#include "EndSignals.h"
#include "ServingChild.h"

#include "LocalActions/Finder/FinderActionHandoff.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace ServingChild;

namespace {

constexpr auto insideVariable = "AMBREL_TEST_INSIDE_PRIVATE_BUS";

} // namespace

class FinderOnTheBusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable(insideVariable) != u"1")
            QSKIP("dbus-run-session is not installed: there is no private bus to run on");
        QVERIFY(Platform::DesktopNotifications().isConnected());
    }

    void aQueuedRequestNeverWaitsForAnotherNotification_data()
    {
        QTest::addColumn<QString>("firstEnds"); // how the instance serving the queue lets it go
        QTest::newRow("it quits while a request is written") << "quit";
        QTest::newRow("it is killed in the middle of a paste") << "killed";
        QTest::newRow("it has no bus and comes to rest") << "rests";
    }
    void aQueuedRequestNeverWaitsForAnotherNotification()
    {
        QFETCH(QString, firstEnds);
        QTemporaryDir root;
        const Platform::Folders folders = Platform::Folders::under(root.path());
        const QString files = root.filePath(QStringLiteral("files"));
        const QString destination = root.filePath(QStringLiteral("destination"));
        const QString made = root.filePath(QStringLiteral("made"));
        QVERIFY(QDir().mkpath(files) && QDir().mkpath(destination) && QDir().mkpath(made));
        QList<QUrl> cut;
        for (int i = 0; i < 3; ++i) {
            QFile f(files + QStringLiteral("/cut %1.txt").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            cut << QUrl::fromLocalFile(f.fileName());
        }
        CutPasteboard(std::make_shared<FilePasteboards>(boardsFolder(root.path())), CutPasteboard::sharedName,
                      std::make_shared<Platform::SystemClock>())
            .write(cut);
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders));

        // The first instance serves the queue and stops in the middle of the paste; the second
        // finds the queue taken.
        QProcessEnvironment firstEnvironment = QProcessEnvironment::systemEnvironment();
        if (firstEnds == u"rests")
            firstEnvironment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        auto first = Child::start(root.path(), {QStringLiteral("--bus"), QStringLiteral("--hold-paste-until-go")}, firstEnvironment);
        QVERIFY2(first->waitFor("reading"), first->said().constData());
        // A new request while the first still holds the queue, told over the bus (before the
        // second starts, when the first is killed: the second's start is what it is told).
        const auto tellOfANewFile = [&] {
            QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.newFile"), {}, made), folders));
            Platform::DesktopNotifications bus;
            FinderActionHandoff::signal(bus);
        };
        if (firstEnds == u"killed")
            tellOfANewFile();
        auto second = Child::start(root.path(), {QStringLiteral("--bus")});
        const QList<QByteArray> refused{"waiting", "idle"};
        QVERIFY2(!second->waitForAny(refused).isEmpty(), second->said().constData());
        if (firstEnds == u"quit") {
            first->signal(SIGTERM);
            QVERIFY2(first->waitFor("quitting"), first->said().constData());
            tellOfANewFile();
            QVERIFY(QFile(goFile(root.path())).open(QIODevice::WriteOnly)); // the paste goes on
            QVERIFY2(first->endsWell(), first->said().constData());
        } else if (firstEnds == u"killed") {
            first->process->kill();
            QVERIFY(first->process->waitForFinished());
        } else {
            tellOfANewFile();
            QVERIFY(QFile(goFile(root.path())).open(QIODevice::WriteOnly));
            QVERIFY2(first->waitFor("idle"), first->said().constData());
        }

        // Nothing more is said to anyone: the second serves what waits.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(made).entryList(QDir::Files), QStringList{"untitled.txt"}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(destination).entryList(QDir::Files).size(), 3, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(FinderActionHandoff::queueDirectory(folders)).isEmpty(), 30000);
        QCOMPARE(QDir(files).entryList(QDir::Files), QStringList());
        QVERIFY2(!second->said().contains("alert"), second->output.constData());
    }
};

int main(int argc, char** argv)
{
    restoreEndSignals();
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 3 && arguments[1] == u"--serve")
        return serve(arguments);
    // Once more inside a private session bus, which ends with it.
    const QString runner = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (qEnvironmentVariable(insideVariable) != u"1" && !runner.isEmpty()) {
        qputenv(insideVariable, "1");
        return QProcess::execute(runner, QStringList{QStringLiteral("--"), QCoreApplication::applicationFilePath()}
                                             + arguments.mid(1));
    }
    FinderOnTheBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FinderOnTheBus.moc"
