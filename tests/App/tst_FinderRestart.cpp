// A process that dies with a request in hand, one that quits or is asked to end with requests in
// hand, and two that run at once: the file manager's requests go through a queue folder, the
// pending cut lies in a file, and the application is killed (SIGKILL), sent the signals that ask
// a program to end, or told to quit while it records a cut or moves files. A request is performed
// once, in its place, by whichever process serves the queue; a lost cut never lets a paste move the
// files of an older cut in its place; a move across volumes killed part-way is finished, never
// copied twice. The application's side runs in child processes (ServingChild.h).
#include "DiskProbes.h"
#include "EndSignals.h"
#include "ServingChild.h"

#include "LocalActions/Finder/CutPasteboard.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/LocalActionsStrings.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "Platform/ProcessIdentity.h"
#include "SecurityCore/PathNames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ServingChild;

namespace {

bool onOneVolume(const QString& a, const QString& b)
{
    struct stat x, y;
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 && ::stat(QFile::encodeName(b).constData(), &y) == 0
           && x.st_dev == y.st_dev;
}

// The names in a folder, hidden ones included.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class FinderRestartTest : public QObject {
    Q_OBJECT

    static std::unique_ptr<Child> start(const QString& root, const QStringList& options = {})
    {
        return Child::start(root, options);
    }

    // The names in the queue folder.
    static QStringList queued(const Platform::Folders& folders)
    {
        return QDir(FinderActionHandoff::queueDirectory(folders)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                                          QDir::Name);
    }

    static QList<QUrl> pendingCut(const QString& root)
    {
        auto clock = std::make_shared<Platform::SystemClock>();
        return cutBoard(root, clock).read(clock->now(), DiskFileOperations());
    }

    static QList<QUrl> urls(const QStringList& paths)
    {
        QList<QUrl> list;
        for (const QString& path : paths)
            list << QUrl::fromLocalFile(path);
        return list;
    }

    static void write(const QString& path, const QByteArray& contents = "x")
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }

    static CutPasteboard cutBoard(const QString& root, std::shared_ptr<Platform::Clock> clock = std::make_shared<Platform::SystemClock>())
    {
        return CutPasteboard(std::make_shared<FilePasteboards>(boardsFolder(root)), CutPasteboard::sharedName, std::move(clock));
    }

    // Makes `count` files of a few bytes in a new folder.
    static bool makeFolder(const QString& folder, int count)
    {
        if (!QDir().mkpath(folder))
            return false;
        for (int i = 0; i < count; ++i) {
            const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/photo %1.jpg").arg(i)).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "jpeg", 4) != 4 || ::close(fd) != 0)
                return false;
        }
        return true;
    }

    // Every item below a folder, counted.
    static int countBelow(const QString& folder)
    {
        int n = 0;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }

    // A folder on the disk that holds the build (ext4 here and on CI), the root of the queue, and
    // one in memory (tmpfs).
    struct TwoVolumes {
        QTemporaryDir disk{QStringLiteral(AMBREL_BINARY_DIR "/restart-XXXXXX")};
        QTemporaryDir memory{QStringLiteral("/dev/shm/restart-XXXXXX")};
        bool apart() const { return disk.isValid() && memory.isValid() && !onOneVolume(disk.path(), memory.path()); }
    };

    // A cut of three files, then `newFiles` new files, queued in that order; the first instance
    // takes them all and stops for good while it records the cut.
    struct CutInHand {
        QTemporaryDir root;
        Platform::Folders folders = Platform::Folders::under(root.path());
        QString files = root.filePath(QStringLiteral("files"));
        QString made = root.filePath(QStringLiteral("made"));
        QStringList cut;
        std::unique_ptr<Child> first;

        explicit CutInHand(int newFiles)
        {
            QVERIFY(QDir().mkpath(files) && QDir().mkpath(made));
            for (int i = 0; i < 3; ++i) {
                cut << files + QStringLiteral("/cut %1.txt").arg(i);
                write(cut.last());
            }
            const QDateTime t0 = QDateTime::currentDateTimeUtc();
            QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), cut, files), folders, t0));
            for (int i = 1; i <= newFiles; ++i)
                QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.newFile"), {}, made), folders, t0.addMSecs(i)));
            first = start(root.path(), {QStringLiteral("--hold-cut")});
            QVERIFY2(first->waitFor("recording"), first->output.constData());
        }
    };

    // Three files whose cut is pending, three newer ones beside them the user cuts next, and the
    // folder a paste goes into.
    struct TwoCuts {
        QTemporaryDir root;
        Platform::Folders folders = Platform::Folders::under(root.path());
        QString files = root.filePath(QStringLiteral("files"));
        QString destination = root.filePath(QStringLiteral("destination"));
        QStringList older, newer;
        bool ready = false;

        TwoCuts()
        {
            ready = QDir().mkpath(files) && QDir().mkpath(destination);
            for (int i = 0; i < 3; ++i) {
                older << files + QStringLiteral("/older %1.txt").arg(i);
                newer << files + QStringLiteral("/newer %1.txt").arg(i);
                for (const QString& path : {older.last(), newer.last()}) {
                    QFile f(path);
                    ready = ready && f.open(QIODevice::WriteOnly) && f.write("x") == 1;
                }
            }
            cutBoard(root.path()).write(urls(older));
        }
    };

private slots:
    void aCutInHandWhenKilled_data()
    {
        QTest::addColumn<int>("kills");
        QTest::newRow("killed once: performed at the next start") << 1;
        QTest::newRow("killed at it twice: dropped and said so") << 2;
    }
    void aCutInHandWhenKilled()
    {
        QFETCH(int, kills);
        // An older cut is pending; the user cuts other files.
        TwoCuts world;
        QVERIFY(world.ready);
        const auto& [root, folders, files, destination, older, newer, ready] = world;
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), newer, files), folders, t0));

        // Killed while recording it, once or twice.
        for (int i = 0; i < kills; ++i) {
            auto held = start(root.path(), {QStringLiteral("--hold-cut")});
            QVERIFY2(held->waitFor("recording"), held->output.constData());
            held->process->kill();
            QVERIFY(held->process->waitForFinished());
        }
        // Then the paste, into another folder.
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders,
                                             t0.addMSecs(1)));

        auto next = start(root.path());
        QVERIFY2(next->waitFor("idle"), next->output.constData());
        const QStringList pasted = QDir(destination).entryList(QDir::Files, QDir::Name);
        if (kills == 1) {
            QCOMPARE(pasted, (QStringList{"newer 0.txt", "newer 1.txt", "newer 2.txt"}));
            QVERIFY(!next->output.contains("alert"));
        } else {
            // Never the older cut in its place: nothing is pasted, and the user is told.
            QCOMPARE(pasted, QStringList());
            QVERIFY2(next->output.contains("alert " + LocalActionsStrings::string("finder.error.requestUnreadable").toUtf8()),
                     next->output.constData());
        }
        for (const QString& path : std::as_const(older))
            QVERIFY2(QFile::exists(path), qPrintable(path));
        // Nothing is left in the queue for a later start.
        QCOMPARE(QDir(FinderActionHandoff::queueDirectory(folders)).entryList(QDir::Files), QStringList());
    }

    // Two instances of the same user: the one that serves the queue performs each request; the
    // other takes nothing in hand while it lives, waits for it, and takes over when it dies, with
    // no further notification.
    void aSecondInstanceWaitsForTheOneServingIt()
    {
        // The first takes all three and stops while it records the cut.
        CutInHand world(2);
        const auto& [root, folders, files, made, cut, first] = world;
        QVERIFY(first);
        auto second = start(root.path());
        const QByteArray refused = second->waitForAny({"waiting", "idle"});
        QCOMPARE(QDir(made).entryList(QDir::Files), QStringList());
        QCOMPARE(refused, QByteArray("waiting"));
        const QStringList inHand = queued(folders);
        QCOMPARE(inHand.size(), 3);
        for (const QString& name : inHand)
            QVERIFY2(name.contains(QString::fromLatin1(FinderActionHandoff::claimedSuffix)), qPrintable(name));

        // It dies; what it had in hand is the second's to serve at once.
        first->process->kill();
        QVERIFY(first->process->waitForFinished());
        QVERIFY2(second->waitFor("idle"), second->output.constData());
        QCOMPARE(QDir(made).entryList(QDir::Files, QDir::Name), (QStringList{"untitled 2.txt", "untitled.txt"}));
        QCOMPARE(pendingCut(root.path()), urls(cut));
        QCOMPARE(queued(folders), QStringList());
        QVERIFY2(!second->output.contains("alert"), second->output.constData());
    }

    // A program that tidies the extension's folder deletes what is not a request, the lock file of
    // an earlier version included: a second instance still takes nothing the first one holds.
    void nothingDeletedBesideTheQueueLetsASecondInstanceIn()
    {
        CutInHand world(10);
        const auto& [root, folders, files, made, cut, first] = world;
        QVERIFY(first);

        // Everything beside the queue folder goes, then a second instance starts and is told.
        for (const QString& name : namesIn(folders.extensionContainer))
            if (name != QString::fromLatin1(FinderActionHandoff::queueDirectoryName))
                QVERIFY(QFile::remove(PathNames::join(folders.extensionContainer, name)));
        auto second = start(root.path());
        const QByteArray refused = second->waitForAny({"waiting", "idle"});
        QCOMPARE(QDir(made).entryList(QDir::Files), QStringList());
        QCOMPARE(refused, QByteArray("waiting"));

        // Once the first is gone, each request is performed once.
        first->process->kill();
        QVERIFY(first->process->waitForFinished());
        QVERIFY2(second->waitFor("idle"), second->output.constData());
        QCOMPARE(QDir(made).entryList(QDir::Files).size(), 10);
        QCOMPARE(pendingCut(root.path()), urls(cut));
        QCOMPARE(queued(folders), QStringList());
    }

    // An instance at rest holds nothing: one that reads the queue only at its start (it has no
    // session bus to be told through) leaves the later requests to the one that is told of them.
    void anInstanceAtRestLeavesTheQueueToTheNext()
    {
        QTemporaryDir root;
        const Platform::Folders folders = Platform::Folders::under(root.path());
        const QString made = root.filePath(QStringLiteral("made"));
        QVERIFY(QDir().mkpath(made) && QDir().mkpath(FinderActionHandoff::queueDirectory(folders)));
        auto resting = start(root.path());
        QVERIFY2(resting->waitFor("idle"), resting->output.constData());

        auto newFile = request(QStringLiteral("finder.newFile"), {}, made);
        newFile.baseName = QStringLiteral("untitled");
        QVERIFY(FinderActionHandoff::enqueue(newFile, folders, QDateTime::currentDateTimeUtc()));
        auto told = start(root.path());
        QVERIFY2(told->waitFor("idle"), told->output.constData());
        QCOMPARE(QDir(made).entryList(QDir::Files), QStringList{"untitled.txt"});
        QCOMPARE(queued(folders), QStringList());

        // Told in its turn, the first finds nothing left to do.
        resting->tell("notify");
        QVERIFY2(resting->waitFor("idle"), resting->output.constData());
        QCOMPARE(QDir(made).entryList(QDir::Files), QStringList{"untitled.txt"});
    }

    // The user quits while a cut is recorded: the paste read with it has not begun, and goes back
    // to the queue under its own name, as often as that happens; it never counts as a death.
    void aQuitPutsBackWhatItHadNotBegun_data()
    {
        QTest::addColumn<int>("quits");
        QTest::newRow("quit once") << 1;
        QTest::newRow("quit twice") << 2;
    }
    void aQuitPutsBackWhatItHadNotBegun()
    {
        QFETCH(int, quits);
        TwoCuts world;
        QVERIFY(world.ready);
        const auto& [root, folders, files, destination, older, newer, ready] = world;
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        const auto paste = FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders,
                                                        t0.addSecs(1));
        QVERIFY(paste);
        const QString pasteName = QFileInfo(*paste).fileName();

        for (int i = 0; i < quits; ++i) {
            // Each time the user cuts the newer files again, and quits while that is recorded.
            QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), newer, files), folders, t0.addMSecs(i)));
            QFile::remove(goFile(root.path()));
            auto quitting = start(root.path(), {QStringLiteral("--hold-cut-until-go")});
            QVERIFY2(quitting->waitFor("recording"), quitting->output.constData());
            quitting->tell("quit");
            QVERIFY2(quitting->waitFor("quitting"), quitting->output.constData());
            write(goFile(root.path())); // the cut under way finishes
            QVERIFY(quitting->process->waitForFinished(60000));
            QCOMPARE(quitting->process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(quitting->process->exitCode(), 0);
            QCOMPARE(queued(folders), QStringList{pasteName});
        }

        auto next = start(root.path());
        QVERIFY2(next->waitFor("idle"), next->output.constData());
        QCOMPARE(QDir(destination).entryList(QDir::Files, QDir::Name), (QStringList{"newer 0.txt", "newer 1.txt", "newer 2.txt"}));
        QVERIFY2(!next->output.contains("alert"), next->output.constData());
        for (const QString& path : std::as_const(older))
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(queued(folders), QStringList());
    }

    // Logging out, `kill`, a service manager and Ctrl+C send the signals that ask a program to
    // end: each is a quit, as often as it comes. The paste under way finishes, what was taken and
    // not begun goes back under its own name, and the next start performs it, not drops it.
    void aSignalToEndIsAQuit_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void aSignalToEndIsAQuit()
    {
        QFETCH(int, number);
        TwoCuts world;
        QVERIFY(world.ready);
        const auto& [root, folders, files, destination, older, newer, ready] = world;
        const QString second = root.filePath(QStringLiteral("second"));
        const QString made = root.filePath(QStringLiteral("made"));
        QVERIFY(QDir().mkpath(second) && QDir().mkpath(made));
        // A paste of the pending cut, a cut of the newer files and their paste, ten new files.
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders, t0));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), newer, files), folders, t0.addMSecs(1)));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, second), folders, t0.addMSecs(2)));
        for (int i = 0; i < 10; ++i)
            QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.newFile"), {}, made), folders, t0.addMSecs(3 + i)));

        // Twice in a row: each time the signal comes while a paste reads the cut.
        for (const auto& [left, pasted] : {std::pair{12, destination}, std::pair{10, second}}) {
            QFile::remove(goFile(root.path()));
            auto ending = start(root.path(), {QStringLiteral("--hold-paste-until-go")});
            QVERIFY2(ending->waitFor("reading"), ending->output.constData());
            ending->signal(number);
            QVERIFY2(ending->waitFor("quitting"), ending->output.constData());
            // A second signal while it ends changes nothing.
            ending->signal(number);
            write(goFile(root.path()));
            QVERIFY2(ending->endsWell(), ending->said().constData());
            QCOMPARE(QDir(pasted).entryList(QDir::Files).size(), 3);
            const QStringList back = queued(folders);
            QCOMPARE(back.size(), left);
            for (const QString& name : back)
                QVERIFY2(name.endsWith(u".json"), qPrintable(name));
        }

        auto next = start(root.path());
        QVERIFY2(next->waitFor("idle"), next->output.constData());
        QCOMPARE(QDir(made).entryList(QDir::Files).size(), 10);
        QCOMPARE(QDir(destination).entryList(QDir::Files, QDir::Name), (QStringList{"older 0.txt", "older 1.txt", "older 2.txt"}));
        QCOMPARE(QDir(second).entryList(QDir::Files, QDir::Name), (QStringList{"newer 0.txt", "newer 1.txt", "newer 2.txt"}));
        QCOMPARE(QDir(files).entryList(QDir::Files), QStringList());
        QVERIFY2(!next->output.contains("alert"), next->output.constData());
        QCOMPARE(queued(folders), QStringList());
    }

    // A folder moved to another volume is copied whole, then its source goes; a process killed as
    // the copy arrives leaves the move for the next start to finish, never to copy a second time.
    void aMoveAcrossVolumesKilledPartWayIsFinished_data()
    {
        QTest::addColumn<bool>("fromMemory");
        QTest::newRow("from tmpfs to the disk") << true;
        QTest::newRow("from the disk to tmpfs") << false;
    }
    void aMoveAcrossVolumesKilledPartWayIsFinished()
    {
        QFETCH(bool, fromMemory);
        TwoVolumes volumes;
        if (!volumes.apart())
            QSKIP("no tmpfs beside the disk to move across");
        const QTemporaryDir& root = volumes.disk;
        const QTemporaryDir& memory = volumes.memory;
        const Platform::Folders folders = Platform::Folders::under(root.path());
        const QString from = (fromMemory ? memory.path() : root.path()) + QStringLiteral("/from");
        const QString into = (fromMemory ? root.path() : memory.path()) + QStringLiteral("/into");
        constexpr int count = 30000;
        QVERIFY(makeFolder(from + QStringLiteral("/album"), count) && QDir().mkpath(into));
        cutBoard(root.path()).writePaths({from + QStringLiteral("/album")});
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, into), folders));

        auto moving = start(root.path());
        QVERIFY(moving->process->waitForStarted());
        const QString arrived = into + QStringLiteral("/album");
        const QDeadlineTimer deadline(120000);
        while (!QFileInfo::exists(arrived) && !deadline.hasExpired() && moving->process->state() == QProcess::Running)
            QThread::usleep(100);
        moving->signal(SIGSTOP);
        const bool sourceLeft = QFileInfo::exists(from + QStringLiteral("/album"));
        moving->process->kill();
        QVERIFY(moving->process->waitForFinished());
        QVERIFY2(sourceLeft && QFileInfo::exists(arrived), "the move was not caught between its copy and its end");

        auto next = start(root.path());
        QVERIFY2(next->waitFor("idle"), next->output.constData());
        QCOMPARE(namesIn(into), QStringList{"album"});
        QCOMPARE(countBelow(arrived), count);
        QCOMPARE(namesIn(from), QStringList());
        QVERIFY2(!next->output.contains("alert"), next->output.constData());
        QCOMPARE(queued(folders), QStringList());
    }

    // Every paste notes the folder it copies into, for as long as its process runs, also after a
    // rest (when the next start's sweep has read and removed what a dead process noted): what a
    // copy killed part-way left there goes at the next start, even when nothing is pasted there
    // again (the cut expired meanwhile).
    void whatAKilledCopyLeftGoesAtTheNextStart()
    {
        TwoVolumes volumes;
        if (!volumes.apart())
            QSKIP("no tmpfs beside the disk to move across");
        const QTemporaryDir& root = volumes.disk;
        const QTemporaryDir& memory = volumes.memory;
        const Platform::Folders folders = Platform::Folders::under(root.path());
        const QString into = root.filePath(QStringLiteral("into"));
        QVERIFY(QDir().mkpath(into));
        QVERIFY(makeFolder(memory.filePath(QStringLiteral("first")), 10));
        QVERIFY(makeFolder(memory.filePath(QStringLiteral("second")), 30000));

        // A whole paste into the folder, then a rest.
        auto pasting = start(root.path());
        QVERIFY2(pasting->waitFor("idle"), pasting->output.constData());
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), {memory.filePath(QStringLiteral("first"))}, memory.path()),
                                             folders, t0));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, into), folders, t0.addMSecs(1)));
        pasting->tell("notify");
        QVERIFY2(pasting->waitFor("idle"), pasting->output.constData());
        QCOMPARE(namesIn(into), QStringList{"first"});

        // The next paste into it is killed while it copies.
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), {memory.filePath(QStringLiteral("second"))}, memory.path()),
                                             folders, t0.addMSecs(2)));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, into), folders, t0.addMSecs(3)));
        pasting->tell("notify");
        const auto copying = [&] {
            for (const QString& name : namesIn(into))
                if (name.startsWith(QString::fromLatin1(PartialCopies::prefix)))
                    return true;
            return false;
        };
        const QDeadlineTimer deadline(120000);
        while (!copying() && !deadline.hasExpired() && pasting->process->state() == QProcess::Running)
            QThread::usleep(100);
        pasting->process->kill();
        QVERIFY(pasting->process->waitForFinished());
        QVERIFY2(copying(), "the copy was not caught under way");

        // By the next start the cut has expired: the paste taken again moves nothing.
        const auto hoursAgo = std::make_shared<Platform::ManualClock>(QDateTime::currentDateTimeUtc().addSecs(-7200));
        cutBoard(root.path(), hoursAgo).writePaths({memory.filePath(QStringLiteral("second"))});
        auto next = start(root.path());
        QVERIFY2(next->waitFor("idle"), next->output.constData());
        QCOMPARE(namesIn(into), QStringList{"first"});
        QCOMPARE(countBelow(memory.filePath(QStringLiteral("second"))), 30000);
        QCOMPARE(queued(folders), QStringList());
    }

    // A file of the queue that cannot be deleted (a folder named like a request; any file of a
    // queue folder that became read-only) is dropped once, by one process: no later start drops it
    // again, voids the cut pending then or says so, and none performs it once it could.
    void whatCannotBeDeletedIsDroppedOnceForAll_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("a folder named like a request") << false;
        QTest::newRow("a request in a read-only queue folder") << true;
    }
    void whatCannotBeDeletedIsDroppedOnceForAll()
    {
        QFETCH(bool, readOnly);
        QTemporaryDir root(QStringLiteral(AMBREL_BINARY_DIR "/restart-XXXXXX"));
        const Platform::Folders folders = Platform::Folders::under(root.path());
        const QString files = root.filePath(QStringLiteral("files"));
        const QString destination = root.filePath(QStringLiteral("destination"));
        const QString queue = FinderActionHandoff::queueDirectory(folders);
        QVERIFY(QDir().mkpath(files) && QDir().mkpath(destination) && QDir().mkpath(queue));
        const QStringList older{files + QStringLiteral("/older.txt")};
        write(older.first());
        cutBoard(root.path()).write(urls(older));
        if (readOnly) {
            // A paste of the pending cut, in a folder where nothing can be renamed or deleted.
            QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders));
            if (!setImmutable(queue, true))
                QSKIP("this file system or process cannot make a folder read-only for root");
        } else {
            QVERIFY(QDir().mkpath(queue + QStringLiteral("/1700000000000-AAAAAAAA.json")));
        }
        const auto writable = qScopeGuard([&] { setImmutable(queue, false); });
        const QByteArray alert = "alert " + LocalActionsStrings::string("finder.error.requestUnreadable").toUtf8();

        auto first = start(root.path());
        QVERIFY2(first->waitFor("idle"), first->output.constData());
        QVERIFY2(first->output.contains(alert), first->output.constData());
        QCOMPARE(pendingCut(root.path()), QList<QUrl>()); // a lost request may have been a cut
        first->tell("quit");
        QVERIFY(first->endsWell());

        // The user cuts again; the next start leaves both the entry and the cut alone.
        cutBoard(root.path()).write(urls(older));
        auto second = start(root.path());
        QVERIFY2(second->waitFor("idle"), second->output.constData());
        QVERIFY2(!second->output.contains("alert"), second->output.constData());
        QCOMPARE(pendingCut(root.path()), urls(older));
        second->tell("quit");
        QVERIFY(second->endsWell());

        // Once it can be deleted, it goes unperformed.
        setImmutable(queue, false);
        if (!readOnly)
            QVERIFY(QDir(queue).rmdir(QStringLiteral("1700000000000-AAAAAAAA.json")));
        auto third = start(root.path());
        QVERIFY2(third->waitFor("idle"), third->output.constData());
        QVERIFY2(!third->output.contains("alert"), third->output.constData());
        QCOMPARE(QDir(destination).entryList(QDir::Files), QStringList());
        QCOMPARE(pendingCut(root.path()), urls(older));
        QCOMPARE(queued(folders), QStringList());
    }

    // A pipe under the name of a pasteboard file (or of its old lock file) is no cut: a paste and
    // a cut go on, and so does the quit.
    void aPipeForThePasteboardHoldsNothingUp_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("pasted");
        const QStringList newer{"newer 0.txt", "newer 1.txt", "newer 2.txt"};
        // In place of the pasteboard file, the pending cut is lost: the first paste moves nothing.
        QTest::newRow("the pasteboard") << "" << newer;
        QTest::newRow("its lock") << ".lock" << QStringList{"older 0.txt", "older 1.txt", "older 2.txt"} + newer;
    }
    void aPipeForThePasteboardHoldsNothingUp()
    {
        QFETCH(QString, suffix);
        QFETCH(QStringList, pasted);
        TwoCuts world;
        QVERIFY(world.ready);
        const auto& [root, folders, files, destination, older, newer, ready] = world;
        const QString board = FilePasteboards::path(boardsFolder(root.path()), CutPasteboard::sharedName) + suffix;
        QFile::remove(board);
        QCOMPARE(::mkfifo(QFile::encodeName(board).constData(), 0600), 0);
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders, t0));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), newer, files), folders, t0.addMSecs(1)));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders, t0.addMSecs(2)));

        auto serving = start(root.path());
        QVERIFY2(serving->waitFor("idle", 20000), serving->said().constData());
        pasted.sort();
        QCOMPARE(QDir(destination).entryList(QDir::Files, QDir::Name), pasted);
        serving->tell("quit");
        QVERIFY2(serving->endsWell(20000), serving->said().constData());
    }

    // Every cut replaces the pending one, with what it names or with nothing.
    void aCutOfNothingMovableVoidsTheOlderCut_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("the root") << QStringList{"/"};
    }
    void aCutOfNothingMovableVoidsTheOlderCut()
    {
        QFETCH(QStringList, paths);
        TwoCuts world;
        QVERIFY(world.ready);
        const auto& [root, folders, files, destination, older, newer, ready] = world;
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.cut"), paths, files), folders, t0));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders, t0.addMSecs(1)));
        auto serving = start(root.path());
        QVERIFY2(serving->waitFor("idle"), serving->output.constData());
        QCOMPARE(QDir(destination).entryList(QDir::Files), QStringList());
        for (const QString& path : std::as_const(older))
            QVERIFY2(QFile::exists(path), qPrintable(path));
    }

    // On a file system that has neither a rename that refuses to replace nor links (some network
    // and FUSE homes), requests are still claimed and performed, and files still move.
    void aFileSystemWithoutNoReplaceRenameOrLinks()
    {
        TwoCuts world;
        QVERIFY(world.ready);
        const auto& [root, folders, files, destination, older, newer, ready] = world;
        const QString made = root.filePath(QStringLiteral("made"));
        QVERIFY(QDir().mkpath(made));
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.newFile"), {}, made), folders, t0));
        QVERIFY(FinderActionHandoff::enqueue(request(QStringLiteral("finder.paste"), {}, destination), folders, t0.addMSecs(1)));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(AMBREL_WITHOUT_NO_REPLACE_RENAME));
        // The sanitizers' runtime would otherwise insist on coming first.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        auto serving = Child::start(root.path(), {}, environment);
        QVERIFY2(serving->waitFor("idle"), serving->output.constData());
        QVERIFY2(serving->output.contains("without no-replace rename"), serving->output.constData());
        QVERIFY2(!serving->output.contains("alert"), serving->output.constData());
        QCOMPARE(QDir(made).entryList(QDir::Files), QStringList{"untitled.txt"});
        QCOMPARE(QDir(destination).entryList(QDir::Files, QDir::Name), (QStringList{"older 0.txt", "older 1.txt", "older 2.txt"}));
        QCOMPARE(queued(folders), QStringList());
    }
};

int main(int argc, char** argv)
{
    restoreEndSignals();
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 3 && arguments[1] == u"--serve")
        return serve(arguments);
    FinderRestartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_FinderRestart.moc"
