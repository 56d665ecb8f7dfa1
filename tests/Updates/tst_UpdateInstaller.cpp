#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "UpdateFixtures.h"

#include "Platform/Desktop/DesktopArchiveExtractor.h"
#include "Platform/Desktop/DesktopCodeSignature.h"
#include "Updates/UpdateInstaller.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Phase = UpdateInstaller::Phase;
using Failure = UpdateInstaller::Failure;
using UpdateFixtures::Entry;

// Registers these types so they can sit in QTest data columns.
Q_DECLARE_METATYPE(UpdateInstaller::Failure)
Q_DECLARE_METATYPE(LoopbackHttpServer::Response)
Q_DECLARE_METATYPE(std::chrono::seconds)

using namespace std::chrono_literals;

namespace {

// The upper bound in ms for any wait. It is generous because extraction, signing and the swap run
// real processes.
constexpr int patience = 20000;

// Unpacks only when the test says so, to hold an attempt in its verifying phase.
class HeldExtractor final : public Platform::ArchiveExtractor {
public:
    using ArchiveExtractor::extract;
    // Signals that it was entered, then blocks on gate until the test releases it, so the
    // verifying phase lasts as long as the test needs. The unpacking itself is left to the desktop
    // extractor.
    std::expected<void, Error> extract(const QString& archive, const QString& destination, const Limits& limits) const override
    {
        // Releasing before acquiring lets the test learn that extraction has begun before it lets
        // it go on.
        entered.release();
        gate.acquire();
        return Platform::DesktopArchiveExtractor().extract(archive, destination, limits);
    }
    // mutable because extract is const; these two semaphores are the only state.
    mutable QSemaphore entered;
    mutable QSemaphore gate;
};

// A process whose identifier stands in for the running application.
struct StandIn {
    QProcess process;
    StandIn()
    {
        // A 600 s sleep lasts longer than any test. Its pid stands for the running application's.
        process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
        process.waitForStarted();
    }
    ~StandIn() { stop(); }
    qint64 pid() const { return process.processId(); }
    // The swap script waits for this pid to exit, and stop() is how a test lets the swap go on. It
    // kills only a process that still runs, so the destructor may call it again after a test
    // already has.
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

bool processRunningWith(const QString& argument)
{
    // Scans every /proc entry's cmdline for the argument's bytes, skipping entries that cannot be
    // opened. It matches substrings, so a path prefix finds any process with a script under it.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(argument.toUtf8()))
            return true;
    }
    return false;
}

// The process whose command line holds the argument; 0 for none.
qint64 processRunning(const QString& argument)
{
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        // Returns the first match in directory order, so when several processes match, which one
        // is returned is not fixed.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(argument.toUtf8()))
            return pid.toLongLong();
    }
    return 0;
}

// Sets the file's times back by a minute, as a leftover of an earlier session has them.
bool aged(const QString& path)
{
    // Sets both the access and the modification time 60 s back.
    const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    // With AT_SYMLINK_NOFOLLOW a link's own times change, not its target's. Returns false when the
    // call fails.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Fixture {
    QTemporaryDir root;
    QString home;      // holds the installed bundle; named to trouble a shell
    QString installed;
    QString temporary; // the installer's temporary folder
    QString marker;    // written by whichever bundle is started
    // The key that the installed bundle and our releases both trust and are signed with.
    KeyPair ours = KeyPair::generate();
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    // Declared before the installer, so its pid exists when the constructor fills in the options.
    StandIn standIn;
    int quits = 0;
    // The default extractor; a custom one, such as HeldExtractor, replaces it before the installer
    // is made.
    std::shared_ptr<Platform::ArchiveExtractor> extractor = std::make_shared<Platform::DesktopArchiveExtractor>();
    UpdateInstaller::Options options;
    std::unique_ptr<UpdateInstaller> installer;
    // A snapshot of the installed tree, compared at the end of tests to show the installed copy is
    // unchanged.
    QMap<QString, QByteArray> installedBefore;

    explicit Fixture(std::shared_ptr<Platform::ArchiveExtractor> customExtractor = nullptr)
    {
        if (customExtractor)
            extractor = std::move(customExtractor);
        // A name holding a single quote, double quotes, $HOME and backticks makes any unquoted use
        // of the path in the swap script go wrong visibly.
        home = root.filePath(QStringLiteral("Apps it's \"$HOME\" `x`"));
        installed = home + QStringLiteral("/Ambrel.app");
        temporary = root.filePath(QStringLiteral("tmp"));
        marker = root.filePath(QStringLiteral("started"));
        QDir().mkpath(temporary);
        // The installed bundle is version 1.0, trusts ours and is signed with ours; when started
        // it writes its version into marker.
        UpdateFixtures::makeBundle(installed, "1.0", ours, ours, marker);
        installedBefore = UpdateFixtures::tree(installed);
        options.temporaryFolder = temporary;
        options.processID = standIn.pid();
        options.quit = [this] { ++quits; };
        // 4 << 20 is 4 MiB in total across at most 1000 entries; the zip-bomb row's 16 MiB file
        // exceeds that total.
        options.limits = {.maxTotalBytes = 4 << 20, .maxEntries = 1000};
        makeInstaller();
    }

    // Builds a new installer from the current options, so tests change options first and then call
    // this.
    void makeInstaller()
    {
        installer = std::make_unique<UpdateInstaller>(UpdateInstaller::Bundle{installed, QStringLiteral("bin/ambrel")}, "1.0",
                                                      &network, extractor, std::make_shared<Platform::DesktopCodeSignature>(),
                                                      options);
    }

    // A release bundle at `folder`/Ambrel.app, version 2.0, trusting and signed by `signer`.
    QString candidate(const KeyPair& signer)
    {
        const QString bundle = root.filePath(QStringLiteral("release/Ambrel.app"));
        // The candidate trusts ours whatever the signer, so only who signed it decides whether it
        // is accepted.
        UpdateFixtures::makeBundle(bundle, "2.0", ours, signer, marker);
        return bundle;
    }

    void serve(const QByteArray& archive) { serve(LoopbackHttpServer::Response::sized(200, archive)); }
    // Our own release served, asked for and the attempt settled.
    bool downloadOurRelease()
    {
        // Returns false rather than asserting, so callers wrap it in QVERIFY.
        if (!UpdateFixtures::zipFolder(candidate(ours), root.filePath(QStringLiteral("a.zip"))))
            return false;
        serve(UpdateFixtures::readFile(root.filePath(QStringLiteral("a.zip"))));
        installer->download(release());
        // Waits only until the attempt has settled; the caller checks which settled phase it
        // reached.
        return QTest::qWaitFor([this] { return settled(); }, patience);
    }
    void serve(const LoopbackHttpServer::Response& response) { server.route("/Ambrel-2.0.zip", response); }

    // Version 2.0 is newer than the installed 1.0, and the URL points at the loopback server.
    UpdateRelease release() const { return UpdateRelease{"2.0", "Notes", server.url("/Ambrel-2.0.zip"), {}}; }

    bool settled() const
    {
        const auto k = installer->phase().kind;
        // Settled means the attempt is no longer downloading or verifying: it has failed, is ready
        // to relaunch, or is idle.
        return k == Phase::Kind::failed || k == Phase::Kind::readyToRelaunch || k == Phase::Kind::idle;
    }

    QStringList leftovers() const
    {
        // Includes hidden entries so leftovers named with a leading dot are counted too.
        return QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QStringList besideInstalled() const
    {
        return QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

} // namespace

class UpdateInstallerTest : public QObject {
    Q_OBJECT
private slots:
    void goodReleaseIsSwappedIn()
    {
        Fixture f;
        const QString bundle = f.candidate(f.ours);
        const QMap<QString, QByteArray> newTree = UpdateFixtures::tree(bundle);
        QVERIFY(UpdateFixtures::zipFolder(bundle, f.root.filePath("a.zip")));
        f.serve(UpdateFixtures::readFile(f.root.filePath("a.zip")));

        QList<Phase> phases;
        // Records each phase as it is emitted, so its order can be checked.
        connect(f.installer.get(), &UpdateInstaller::phaseChanged, this, [&] { phases << f.installer->phase(); });
        f.installer->download(f.release());
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), patience);
        QCOMPARE(f.installer->phase(), Phase::readyToRelaunch());
        QCOMPARE(phases.first(), Phase::downloading(0));
        QVERIFY(phases.contains(Phase::verifying()));
        // Only the staged bundle's folder is left: the archive is gone.
        QCOMPARE(f.leftovers().size(), 1);
        QVERIFY(f.leftovers().first().startsWith("ambrel-update-"));
        QCOMPARE(UpdateFixtures::tree(f.installed), f.installedBefore); // untouched until the swap

        QSignalSpy started(f.installer.get(), &UpdateInstaller::swapStarted);
        f.installer->relaunch();
        QCOMPARE(started.size(), 1);
        // relaunch emits swapStarted with the script's path and calls quit exactly once, both
        // before it returns.
        QCOMPARE(f.quits, 1);
        const QString script = started.first().first().toString();
        QVERIFY(QFileInfo(script).fileName().startsWith("ambrel-swap-"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(script).constData(), &st), 0);
        // The script's permission bits must be exactly 0755.
        QCOMPARE(int(st.st_mode & 07777), 0755);

        // A second press starts nothing, also not after the stand-in has gone.
        f.installer->relaunch();
        f.installer->download(f.release());
        QCOMPARE(started.size(), 1);
        QCOMPARE(f.quits, 1);

        // The script waits for the application to quit.
        QVERIFY(processRunningWith(script));
        QVERIFY(!QFile::exists(f.marker));
        f.standIn.stop();
        // The new bundle, once started, writes its version 2.0.
        QTRY_COMPARE_WITH_TIMEOUT(UpdateFixtures::readFile(f.marker), QByteArray("2.0\n"), patience);
        QCOMPARE(UpdateFixtures::tree(f.installed), newTree);
        // No .new or .old sibling is left beside the installed bundle.
        QCOMPARE(f.besideInstalled(), QStringList{"Ambrel.app"});
        QTRY_VERIFY_WITH_TIMEOUT(!processRunningWith(script), patience);
        QCOMPARE(f.leftovers(), QStringList()); // the staging folder and the script are gone
    }

    void badDownloadsAreRefused_data()
    {
        // The failure, and what the log says of why (empty: nothing need be said).
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("logged");
        const QString unreadable = QStringLiteral("Refusing an update archive that cannot be read: ");
        const QString unsafe = QStringLiteral("Refusing an update archive that is not safe to unpack: ");
        const QString notOurs = QStringLiteral("Refusing an update that is not signed like this build");
        // Each row gives the kind of bad download, the Failure expected, and the exact log line
        // when one is expected.
        QTest::newRow("server answers 404") << "404" << Failure::download << QString();
        QTest::newRow("stops half-way") << "cut" << Failure::download << QString();
        // A log line is the refusal prefix followed by the reason from the extractor or the
        // signature check.
        QTest::newRow("not a zip") << "text" << Failure::unreadable << unreadable + "unreadable";
        QTest::newRow("zip bomb") << "bomb" << Failure::unsafe << unsafe + "too large";
        QTest::newRow("traversal entry") << "traversal" << Failure::unsafe << unsafe + "unsafe entry";
        QTest::newRow("absolute entry") << "absolute" << Failure::unsafe << unsafe + "unsafe entry";
        QTest::newRow("link entry") << "link" << Failure::unsafe << unsafe + "unsafe entry";
        QTest::newRow("bundle is a link") << "bundle link" << Failure::unsafe << unsafe + "unsafe entry";
        QTest::newRow("no bundle") << "no bundle" << Failure::unreadable << unreadable + "no application bundle at its top";
        QTest::newRow("bundle inside a folder") << "nested" << Failure::unreadable
                                                << unreadable + "no application bundle at its top";
        QTest::newRow("signed by another key") << "other key" << Failure::notOurs << notOurs;
        QTest::newRow("file added after signing") << "added" << Failure::notOurs << notOurs;
        QTest::newRow("file removed after signing") << "removed" << Failure::notOurs << notOurs;
        QTest::newRow("byte changed after signing") << "changed" << Failure::notOurs << notOurs;
    }
    void badDownloadsAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(Failure, failure);
        QFETCH(QString, logged);
        // The capture is declared before the fixture, so it collects the installer's log lines for
        // its whole life.
        PrivacyLog::Capture capture;
        Fixture f;
        const KeyPair theirs = KeyPair::generate();
        // Only the other-key row signs with a foreign key. The bundle still trusts ours, so the
        // mismatch ends in notOurs.
        const QString bundle = f.candidate(kind == u"other key" ? theirs : f.ours);
        const QString archive = f.root.filePath("a.zip");
        QList<Entry> extra;
        // These three rows change the candidate after makeBundle signed it, so its contents no
        // longer match the signature.
        if (kind == u"added")
            UpdateFixtures::writeFile(bundle + "/bin/helper", "#!/bin/sh\n");
        else if (kind == u"removed")
            QFile::remove(bundle + "/share/ambrel/version");
        else if (kind == u"changed")
            UpdateFixtures::writeFile(bundle + "/share/ambrel/version", "2.1\n");
        else if (kind == u"traversal")
            extra << Entry{"Ambrel.app/../../evil", Entry::Type::file, "x"};
        else if (kind == u"absolute")
            extra << Entry{f.root.filePath("evil").toUtf8(), Entry::Type::file, "x"};
        else if (kind == u"link")
            extra << Entry{"Ambrel.app/share/passwd", Entry::Type::symlink, "/etc/passwd"};
        QVERIFY(UpdateFixtures::zipFolder(bundle, archive, extra));
        QByteArray bytes = UpdateFixtures::readFile(archive);
        // The rows below replace the archive bytes, or write a new zip over the archive file.
        if (kind == u"text")
            bytes = "<html>Not here</html>";
        else if (kind == u"bomb")
            UpdateFixtures::writeZip(archive, {{"Ambrel.app/", Entry::Type::directory}, {"Ambrel.app/zeros", Entry::Type::file, QByteArray(16 << 20, '\0')}});
        else if (kind == u"bundle link")
            UpdateFixtures::writeZip(archive, {{"Ambrel.app", Entry::Type::symlink, f.installed.toUtf8()}});
        else if (kind == u"no bundle")
            UpdateFixtures::writeZip(archive, {{"README.txt", Entry::Type::file, "hi"}});
        else if (kind == u"nested") {
            // The bundle moves one folder down before zipping, so it is no longer at the archive's
            // top.
            QDir().mkpath(f.root.filePath("outer"));
            QDir().rename(bundle, f.root.filePath("outer/Ambrel.app"));
            UpdateFixtures::zipFolder(f.root.filePath("outer"), archive);
        }
        // These kinds rewrote the archive file after its bytes were first read, so it is read
        // again.
        if (kind == u"bomb" || kind == u"bundle link" || kind == u"no bundle" || kind == u"nested")
            bytes = UpdateFixtures::readFile(archive);
        // cutOff sends half of the bytes and then closes the connection.
        f.serve(kind == u"404"   ? LoopbackHttpServer::Response::sized(404, bytes)
                : kind == u"cut" ? LoopbackHttpServer::Response::cutOff(bytes, bytes.size() / 2)
                                 : LoopbackHttpServer::Response::sized(200, bytes));

        f.installer->download(f.release());
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), patience);
        QCOMPARE(f.installer->phase(), Phase::failed(failure));
        if (!logged.isEmpty()) {
            const QList<PrivacyLog::Capture::Entry> lines = capture.entries(QStringLiteral("UpdateInstaller"));
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const auto& e) { return e.message == logged; }),
                     qPrintable(logged));
        }
        // A failed attempt leaves no staged path.
        QVERIFY(!f.installer->staged());
        // Nothing left behind, nothing written outside, the installed copy as it was.
        QCOMPARE(f.leftovers(), QStringList());
        QCOMPARE(UpdateFixtures::tree(f.installed), f.installedBefore);
        QCOMPARE(f.besideInstalled(), QStringList{"Ambrel.app"});
        // Neither place a traversal entry aimed at was written.
        QVERIFY(!QFile::exists(f.root.filePath("evil")));
        QVERIFY(!QFile::exists(f.temporary + "/../evil"));

        // Retrying after a failure starts again from the beginning.
        QSignalSpy changes(f.installer.get(), &UpdateInstaller::phaseChanged);
        f.installer->download(f.release());
        // A new download after a failure emits at least one phase change at once.
        QVERIFY(changes.size() >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), patience);
        // The retry fetches the archive again rather than reusing the first copy.
        QCOMPARE(f.server.requests("/Ambrel-2.0.zip").size(), 2);
    }

    void failedCopyKeepsTheOldBundle()
    {
        Fixture f;
        // A copy that dies half-way, as on a full disk.
        const QString copy = f.root.filePath("failing-copy");
        // The copy command gets the source as $1 and the destination as $2. This one creates the
        // destination with a partial file and exits with status 1.
        UpdateFixtures::writeFile(copy, "#!/bin/sh\nmkdir -p \"$2\" && echo partial > \"$2/partial\"\nexit 1\n");
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // shellQuoted makes the path a single word in the script.
        f.options.copyCommand = UpdateInstaller::shellQuoted(copy);
        f.makeInstaller();
        QVERIFY(f.downloadOurRelease());
        QCOMPARE(f.installer->phase(), Phase::readyToRelaunch());
        QSignalSpy started(f.installer.get(), &UpdateInstaller::swapStarted);
        f.installer->relaunch();
        QCOMPARE(started.size(), 1);
        f.standIn.stop();
        // The old copy is started again, as it was.
        QTRY_COMPARE_WITH_TIMEOUT(UpdateFixtures::readFile(f.marker), QByteArray("1.0\n"), patience);
        QTRY_VERIFY_WITH_TIMEOUT(!processRunningWith(started.first().first().toString()), patience);
        QCOMPARE(UpdateFixtures::tree(f.installed), f.installedBefore);
        QCOMPARE(f.besideInstalled(), QStringList{"Ambrel.app"});
        // The script removes itself even after a failed copy.
        QVERIFY(!QFile::exists(started.first().first().toString()));
    }

    void swapGivesUpWhenTheApplicationDoesNotQuit()
    {
        Fixture f;
        f.options.waitSeconds = 1;
        f.makeInstaller();
        QVERIFY(f.downloadOurRelease());
        const QString staged = *f.installer->staged();
        QSignalSpy started(f.installer.get(), &UpdateInstaller::swapStarted);
        f.installer->relaunch();
        QCOMPARE(started.size(), 1);
        const QString script = started.first().first().toString();
        QTRY_VERIFY_WITH_TIMEOUT(!processRunningWith(script), patience);
        QCOMPARE(UpdateFixtures::tree(f.installed), f.installedBefore);
        // When the swap gives up, the staged folder stays and nothing is started.
        QVERIFY(QFileInfo(staged).isDir());
        QVERIFY(!QFile::exists(script));
        QVERIFY(!QFile::exists(f.marker));
        QCOMPARE(f.besideInstalled(), QStringList{"Ambrel.app"});
    }

    void relaunchChecksBeforeQuitting()
    {
        Fixture f;
        QVERIFY(f.downloadOurRelease());
        // The staged copy was altered after it was verified.
        UpdateFixtures::writeFile(*f.installer->staged() + "/bin/ambrel", "#!/bin/sh\nrm -rf /\n");
        QSignalSpy started(f.installer.get(), &UpdateInstaller::swapStarted);
        f.installer->relaunch();
        // The failure is reported before relaunch returns, with no swapStarted and no quit.
        QCOMPARE(f.installer->phase(), Phase::failed(Failure::install));
        QCOMPARE(started.size(), 0);
        QCOMPARE(f.quits, 0);
        // relaunch() while not ready does nothing.
        f.installer->relaunch();
        // A second relaunch while failed changes nothing.
        QCOMPARE(f.installer->phase(), Phase::failed(Failure::install));
    }

    // A full disk or a file-size limit cuts the swap script short: nothing may start, and the
    // application must not quit, or it would be gone for good.
    void aScriptThatCannotBeWrittenWhole_data()
    {
        QTest::addColumn<int>("room");
        // room is the RLIMIT_FSIZE soft limit in bytes: with 0 the first write fails, and 16 lets
        // a little of the script be written.
        QTest::newRow("nothing fits (full disk)") << 0;
        QTest::newRow("cut short after 16 bytes") << 16;
    }
    void aScriptThatCannotBeWrittenWhole()
    {
        QFETCH(int, room);
        Fixture f;
        QVERIFY(f.downloadOurRelease());
        QCOMPARE(f.installer->phase(), Phase::readyToRelaunch());
        const QString staged = *f.installer->staged();
        const QStringList before = f.leftovers();

        QSignalSpy started(f.installer.get(), &UpdateInstaller::swapStarted);
        PrivacyLog::Capture capture;
        {
            // Past the limit a write fails with EFBIG instead of ending the process.
            const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
            rlimit previous {};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
            rlimit limited = previous;
            // Only the soft limit is lowered. It is restored right after relaunch, before any
            // assertion could return early.
            limited.rlim_cur = rlim_t(room);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            f.installer->relaunch();
            ::setrlimit(RLIMIT_FSIZE, &previous);
            std::signal(SIGXFSZ, previousSignal);
        }
        QCOMPARE(f.installer->phase(), Phase::failed(Failure::install));
        // The installer must log that the swap could not start.
        QVERIFY(capture.contains(QStringLiteral("Could not start the update swap")));
        QCOMPARE(started.size(), 0);
        QCOMPARE(f.quits, 0);
        // No process is running with a swap script path from the temporary folder.
        QVERIFY(!processRunningWith(f.temporary + QStringLiteral("/ambrel-swap-")));
        // No script lies about: only what was there before, the staged bundle kept.
        QCOMPARE(f.leftovers(), before);
        QVERIFY(QFileInfo(staged).isDir());
        QCOMPARE(UpdateFixtures::tree(f.installed), f.installedBefore);
    }

    // The swap's shell is killed (a logout, a shutdown) at some point of its work: the next start
    // removes what it left, puts the old bundle back where the shell died with it moved aside,
    // and leaves a working copy in place. A swap still running, and what no script of ours names,
    // stay as they are.
    void swapLeftoversAreClearedAtTheNextStart_data()
    {
        QTest::addColumn<QString>("killed");  // where the shell dies; "" for a swap still waiting
        // The count sweepSwapLeftovers should return.
        QTest::addColumn<int>("cleared");
        QTest::addColumn<QString>("version"); // of the bundle in place afterwards
        // The rows kill the shell at each step of the swap. Only once the new bundle has been
        // moved in is version 2.0 the one left in place.
        QTest::newRow("killed while it waits for the application") << "waiting" << 1 << "1.0";
        QTest::newRow("killed after the copy") << "copied" << 1 << "1.0";
        QTest::newRow("killed with the old bundle moved aside") << "moved aside" << 1 << "1.0";
        QTest::newRow("killed with the new bundle in place") << "moved in" << 1 << "2.0";
        QTest::newRow("still waiting: left alone") << "" << 0 << "1.0";
        QTest::newRow("a script naming a folder elsewhere: left alone") << "elsewhere" << 0 << "1.0";
        QTest::newRow("another user's script: left alone") << "another user's" << 0 << "1.0";
        QTest::newRow("a script of another form: left alone") << "another form" << 0 << "1.0";
    }
    void swapLeftoversAreClearedAtTheNextStart()
    {
        QFETCH(QString, killed);
        QFETCH(int, cleared);
        QFETCH(QString, version);
        Fixture f;
        // A copy that goes as far as the row says, then kills the shell that runs the swap.
        const QString copy = f.root.filePath("copy-and-die");
        // Used as the copy command: it copies $1 to $2 and takes the installed path and the .old
        // path from the .new- suffix of $2. It then does as many of the swap's moves as the row
        // asks and kills its parent shell.
        QByteArray body = "#!/bin/sh\ncp -a \"$1\" \"$2\" || exit 1\ninstalled=\"${2%.new-*}\"\n"
                          "previous=\"$installed.old-${2##*.new-}\"\n";
        if (killed == u"moved aside" || killed == u"moved in")
            body += "mv \"$installed\" \"$previous\"\n";
        if (killed == u"moved in")
            body += "mv \"$2\" \"$installed\"\n";
        // kill -9 $PPID ends the swap shell itself, leaving its script and any half-done moves
        // behind.
        body += "kill -9 $PPID\nexit 1\n";
        UpdateFixtures::writeFile(copy, body);
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Every row except the empty one uses the dying copy command. The empty row keeps the
        // normal command, so its swap can still finish later.
        if (!killed.isEmpty()) {
            f.options.copyCommand = UpdateInstaller::shellQuoted(copy);
            f.makeInstaller();
        }
        QVERIFY(f.downloadOurRelease());
        // The staging folder is the parent folder of the staged bundle.
        const QString staging = QFileInfo(*f.installer->staged()).path();
        QSignalSpy started(f.installer.get(), &UpdateInstaller::swapStarted);
        f.installer->relaunch();
        QCOMPARE(started.size(), 1);
        const QString script = started.first().first().toString();
        // Waits until the script runs before interfering with it.
        QTRY_VERIFY_WITH_TIMEOUT(processRunning(script) != 0, patience);
        if (killed == u"copied" || killed.startsWith(u"moved")) {
            f.standIn.stop();
            QTRY_VERIFY_WITH_TIMEOUT(processRunning(script) == 0, patience);
        } else if (!killed.isEmpty()) {
            // The remaining rows that name a kill end the script's shell directly while it still
            // waits for the application.
            QVERIFY(::kill(pid_t(processRunning(script)), SIGKILL) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(processRunning(script) == 0, patience);
        }
        QString elsewhere;
        if (killed == u"elsewhere") {
            // The script names a staging folder outside the temporary folder.
            elsewhere = f.root.filePath("elsewhere/") + QFileInfo(staging).fileName();
            QVERIFY(QDir().mkpath(elsewhere));
            QByteArray text = UpdateFixtures::readFile(script);
            text.replace(UpdateInstaller::shellQuoted(staging).toUtf8(), UpdateInstaller::shellQuoted(elsewhere).toUtf8());
            UpdateFixtures::writeFile(script, text);
        } else if (killed == u"another user's") {
            // Gives the script a different owner than the user running the test.
            QVERIFY(::chown(QFile::encodeName(script).constData(), 65534, 65534) == 0);
        } else if (killed == u"another form") {
            UpdateFixtures::writeFile(script, "#!/bin/sh\nrm -rf \"$HOME\"\n");
        }
        QVERIFY(QFile::exists(script));
        // Every row's script is aged like a leftover of an earlier session, so only what the row
        // changed decides the sweep's result.
        QVERIFY(aged(script));

        PrivacyLog::Capture capture;
        // The return value counts the scripts that were cleared.
        QCOMPARE(UpdateInstaller::sweepSwapLeftovers(f.temporary), cleared);
        // In every row the installed path must hold a whole bundle of the expected version.
        QCOMPARE(UpdateFixtures::readFile(f.installed + "/share/ambrel/version"), version.toUtf8() + '\n');
        QCOMPARE(f.besideInstalled(), QStringList{"Ambrel.app"});
        if (cleared) {
            QCOMPARE(f.leftovers(), QStringList());
            const QList<PrivacyLog::Capture::Entry> lines = capture.entries(QStringLiteral("UpdateInstaller"));
            QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const auto& e) {
                return e.message.startsWith(QStringLiteral("Removed what an interrupted update swap left: "));
            }));
            return;
        }
        // A row that is left alone keeps both the script and its staging folder.
        QVERIFY(QFile::exists(script));
        QVERIFY(QFileInfo(staging).isDir());
        if (!elsewhere.isEmpty())
            QVERIFY(QFileInfo(elsewhere).isDir());
        if (killed.isEmpty()) {
            // The swap goes on once the application quits.
            f.standIn.stop();
            QTRY_COMPARE_WITH_TIMEOUT(UpdateFixtures::readFile(f.marker), QByteArray("2.0\n"), patience);
            QTRY_VERIFY_WITH_TIMEOUT(!processRunningWith(script), patience);
            QCOMPARE(f.leftovers(), QStringList());
        }
    }

    void noContentLengthKeepsTheFractionAtZero()
    {
        Fixture f;
        QVERIFY(UpdateFixtures::zipFolder(f.candidate(f.ours), f.root.filePath("a.zip")));
        // untilClosed sends no Content-Length, so no fraction can be computed and it stays at 0.
        f.serve(LoopbackHttpServer::Response::untilClosed(UpdateFixtures::readFile(f.root.filePath("a.zip"))));
        QList<Phase> phases;
        connect(f.installer.get(), &UpdateInstaller::phaseChanged, this, [&] { phases << f.installer->phase(); });
        f.installer->download(f.release());
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), patience);
        // Exactly one downloading phase is emitted: no progress updates without a known length.
        QCOMPARE(phases, (QList<Phase>{Phase::downloading(0), Phase::verifying(), Phase::readyToRelaunch()}));
    }

    void stalledDownloadFails_data()
    {
        // Either way the archive would take minutes to come whole: only the bound ends it.
        QTest::addColumn<LoopbackHttpServer::Response>("response");
        // 200 KiB of archive, far more than either response below delivers within the stall
        // window.
        const QByteArray archive(200 * 1024, 'z');
        // The first 1 KiB is sent, then the response stalls before the rest.
        LoopbackHttpServer::Response silent = LoopbackHttpServer::Response::sized(200, archive.first(1024));
        silent.stall().chunk(archive.sliced(1024));
        QTest::newRow("silent after 1 KB") << silent;
        LoopbackHttpServer::Response trickle = LoopbackHttpServer::Response::sized(200, {});
        // Ten bytes every 100 ms is 30 bytes per 300 ms window, always below the 1 KiB that counts
        // as progress.
        for (qsizetype at = 0; at < archive.size(); at += 10)
            trickle.chunk(archive.sliced(at, 10)).wait(100);
        QTest::newRow("ten bytes every 100 ms") << trickle;
        QTest::newRow("no head at all") << LoopbackHttpServer::Response::stalledHead();
    }
    void stalledDownloadFails()
    {
        QFETCH(LoopbackHttpServer::Response, response);
        PrivacyLog::Capture capture;
        Fixture f;
        // A 300 ms window in place of the default, so a stall is detected in well under a second.
        f.options.stallWindow = 300ms;
        f.makeInstaller();
        f.serve(response);
        f.installer->download(f.release());
        QTRY_VERIFY_WITH_TIMEOUT(f.settled(), patience);
        QCOMPARE(f.installer->phase(), Phase::failed(Failure::download));
        QVERIFY(capture.contains(QStringLiteral("The update download stalled")));
        QCOMPARE(f.leftovers(), QStringList());
        // Never asked again. (A server thread the machine's load kept from reading the request
        // within the bound has not recorded it at all.)
        QVERIFY2(f.server.requests().size() <= 1, qPrintable(QString::number(f.server.requests().size())));
    }

    void stallIsTimedFromTheLastProgress_data()
    {
        // Pieces of the archive come at the times given (on the installer's clock), then nothing
        // more: the download fails once the stall's bound (60 s without 1 KiB more) has passed
        // since its last progress, not in windows counted from its start.
        QTest::addColumn<QList<std::chrono::seconds>>("times");
        QTest::addColumn<QList<qsizetype>>("pieces"); // bytes, one at each time
        QTest::addColumn<std::chrono::seconds>("stalled");
        using s = std::chrono::seconds;
        // 2048 bytes at 0 s is progress, so the download fails at 0 + 60 s.
        QTest::newRow("2 KiB at once") << QList<s>{0s} << QList<qsizetype>{2048} << s(60);
        // The second 2 KiB at 50 s restarts the timer: 50 + 60 = 110 s.
        QTest::newRow("2 KiB, 2 KiB more 50 s on") << QList<s>{0s, 50s} << QList<qsizetype>{2048, 2048} << s(110);
        // 600 + 600 = 1200 bytes passes 1024 at 40 s, so the download fails at 40 + 60 = 100 s.
        QTest::newRow("pieces that add up to progress") << QList<s>{0s, 40s} << QList<qsizetype>{600, 600} << s(100);
        // 400 + 300 + 300 = 1000 bytes never reaches 1024, so the timer runs from 0 s and fails at
        // 60 s despite data arriving at 59 s.
        QTest::newRow("pieces too small to be progress") << QList<s>{0s, 20s, 59s} << QList<qsizetype>{400, 300, 300} << s(60);
    }
    void stallIsTimedFromTheLastProgress()
    {
        QFETCH(QList<std::chrono::seconds>, times);
        QFETCH(QList<qsizetype>, pieces);
        QFETCH(std::chrono::seconds, stalled);
        PrivacyLog::Capture capture;
        Fixture f;
        const auto clock = std::make_shared<ManualClock>();
        // ManualClock replaces real time, so only advance() calls decide when the stall bound has
        // passed.
        f.options.clock = clock;
        f.makeInstaller();
        // Each piece waits for the test; the rest of the archive never comes.
        LoopbackHttpServer::Response response = LoopbackHttpServer::Response::sized(200, {});
        for (const qsizetype bytes : pieces)
            response.gate().chunk(QByteArray(bytes, 'z'));
        response.stall().chunk(QByteArray(100 * 1024, 'z'));
        f.serve(response);
        f.installer->download(f.release());
        QTRY_COMPARE_WITH_TIMEOUT(f.leftovers().size(), 1, patience); // the archive being written
        const QString archive = f.temporary + u'/' + f.leftovers().first();
        qint64 received = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // Moves the clock to the piece's time, releases the piece, and waits until its bytes
            // are on disk, so the installer has seen them.
            clock->advance(times.at(i) - clock->now());
            QCOMPARE(f.installer->phase().kind, Phase::Kind::downloading);
            f.server.release();
            received += pieces.at(i);
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(archive).size(), received, patience);
        }
        // One millisecond short of the bound the download is still running; after one more
        // millisecond it fails.
        clock->advance(stalled - 1ms - clock->now());
        QCOMPARE(f.installer->phase().kind, Phase::Kind::downloading);
        clock->advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->phase(), Phase::failed(Failure::download), patience);
        QVERIFY(capture.contains(QStringLiteral("The update download stalled")));
        QCOMPARE(f.leftovers(), QStringList());
    }

    void cancelRemovesEverything()
    {
        Fixture f;
        f.serve(LoopbackHttpServer::Response::stalledHead());
        f.installer->download(f.release());
        QCOMPARE(f.installer->phase(), Phase::downloading(0));
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requests().size(), 1, patience);
        QCOMPARE(f.leftovers().size(), 1); // the archive being written
        f.installer->cancel();
        // cancel acts at once and removes the partial archive.
        QCOMPARE(f.installer->phase(), Phase::idle());
        QCOMPARE(f.leftovers(), QStringList());

        // cancel() after a staged bundle removes its folder.
        QVERIFY(UpdateFixtures::zipFolder(f.candidate(f.ours), f.root.filePath("a.zip")));
        f.serve(UpdateFixtures::readFile(f.root.filePath("a.zip")));
        f.installer->download(f.release());
        QTRY_VERIFY_WITH_TIMEOUT(f.installer->phase() == Phase::readyToRelaunch(), patience);
        f.installer->cancel();
        QCOMPARE(f.installer->phase(), Phase::idle());
        QCOMPARE(f.leftovers(), QStringList());
    }

    void staleAttemptNeverWritesThePhase()
    {
        // This extractor blocks inside verification until the test releases its gate.
        auto held = std::make_shared<HeldExtractor>();
        Fixture f(held);
        QVERIFY(UpdateFixtures::zipFolder(f.candidate(f.ours), f.root.filePath("a.zip")));
        f.serve(UpdateFixtures::readFile(f.root.filePath("a.zip")));
        f.installer->download(f.release());
        QTRY_COMPARE_WITH_TIMEOUT(f.installer->phase(), Phase::verifying(), patience);
        // Confirms that extraction has begun and is waiting on the gate.
        QVERIFY(held->entered.tryAcquire(1, patience));

        // While verifying another download is ignored.
        f.installer->download(f.release());
        QCOMPARE(f.installer->phase(), Phase::verifying());
        QCOMPARE(f.server.requests().size(), 1);

        // Cancelled, then a new attempt stalls in its download; the first one ends late.
        f.installer->cancel();
        f.serve(LoopbackHttpServer::Response::stalledHead());
        f.installer->download(f.release());
        // The first attempt's extraction ends after that attempt was cancelled and a second one
        // started. It must not change the phase or keep its staged folder.
        held->gate.release();
        // Waits until the stale attempt's staging folder has been removed.
        QTRY_VERIFY_WITH_TIMEOUT(!f.leftovers().join(' ').contains("ambrel-update-"), patience);
        QCOMPARE(f.installer->phase(), Phase::downloading(0));
        QVERIFY(!f.installer->staged());
        f.installer->cancel();
        // Extra releases so that any extract call still blocked returns instead of hanging.
        held->gate.release(10);
    }

    void releasesThatAreNeverInstalled()
    {
        Fixture f;
        QSignalSpy changes(f.installer.get(), &UpdateInstaller::phaseChanged);
        // Not newer than the running build.
        f.installer->download(UpdateRelease{"1.0", {}, f.server.url("/Ambrel-2.0.zip"), {}});
        f.installer->download(UpdateRelease{"0.9", {}, f.server.url("/Ambrel-2.0.zip"), {}});
        QCOMPARE(f.installer->phase(), Phase::idle());
        // Versions that are not newer emit no phase change at all.
        QCOMPARE(changes.size(), 0);
        // Not https: never opened.
        f.installer->download(UpdateRelease{"2.0", {}, QUrl("http://example.com/a.zip"), {}});
        // A URL that is not https fails before download returns, and nothing is written.
        QCOMPARE(f.installer->phase(), Phase::failed(Failure::download));
        f.installer->download(UpdateRelease{"2.0", {}, QUrl("file:///etc/passwd"), {}});
        QCOMPARE(f.installer->phase(), Phase::failed(Failure::download));
        QCOMPARE(f.leftovers(), QStringList());
        // One event-loop turn, so any queued request would have reached the server before the
        // check.
        QTest::qWait(0);
        QVERIFY(f.server.requests().isEmpty());

        // A development build offers updates but never installs them.
        UpdateInstaller development(std::nullopt, "1.0", &f.network, f.extractor,
                                    std::make_shared<Platform::DesktopCodeSignature>(), f.options);
        // With std::nullopt for the bundle, canInstall is false, and download and relaunch leave
        // the phase idle without quitting.
        QVERIFY(!development.canInstall());
        development.download(f.release());
        development.relaunch();
        QCOMPARE(development.phase(), Phase::idle());
        QCOMPARE(f.quits, 0);
    }

    void bundleOfTheRunningExecutable()
    {
        QTemporaryDir temp;
        const KeyPair key = KeyPair::generate();
        UpdateFixtures::makeBundle(temp.filePath("opt/Ambrel.app"), "1.0", key, key);
        // From the executable's path it finds the bundle, returning the bundle's canonical path
        // and the executable's path inside it.
        QCOMPARE(UpdateInstaller::bundleContaining(temp.filePath("opt/Ambrel.app/bin/ambrel")),
                 (UpdateInstaller::Bundle{QFileInfo(temp.filePath("opt/Ambrel.app")).canonicalFilePath(), "bin/ambrel"}));
        // A folder named like a bundle without the signature files is not one.
        UpdateFixtures::writeFile(temp.filePath("build/Fake.app/bin/ambrel"), "x");
        QCOMPARE(UpdateInstaller::bundleContaining(temp.filePath("build/Fake.app/bin/ambrel")), std::nullopt);
        // The test itself runs from a build folder.
        QCOMPARE(UpdateInstaller::bundleContaining(QCoreApplication::applicationFilePath()), std::nullopt);
    }

    void shellQuoting_data()
    {
        // Strings that must come back unchanged after passing through shellQuoted and /bin/sh.
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "/opt/Ambrel.app";
        QTest::newRow("quote") << "it's";
        QTest::newRow("specials") << "$HOME `id` \"x\" \\ ; & | * ?";
        QTest::newRow("newline") << "a\nb";
    }
    void shellQuoting()
    {
        QFETCH(QString, text);
        QProcess sh;
        // printf %s prints its argument unchanged, so the output equals the input only if the
        // quoting held.
        sh.start("/bin/sh", {"-c", "printf %s " + UpdateInstaller::shellQuoted(text)});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), text);
        // A plain path is simply wrapped in single quotes.
        if (text == u"/opt/Ambrel.app")
            QCOMPARE(UpdateInstaller::shellQuoted(text), QStringLiteral("'/opt/Ambrel.app'"));
    }
};

// A main without widgets; the installer needs an event loop and networking only.
QTEST_GUILESS_MAIN(UpdateInstallerTest)
#include "tst_UpdateInstaller.moc"
