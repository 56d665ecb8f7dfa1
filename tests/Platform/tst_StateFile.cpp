// The files of the application's own state, as another program of the user may leave them: a
// link to elsewhere, a pipe that never delivers, a folder, a file that is too large or not one of
// ours. Nothing here may wait on a pipe or read or write through a link.
#include "Platform/Desktop/DesktopApplicationEntry.h"
#include "Platform/Desktop/DesktopLoginItem.h"
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Desktop/DesktopPermissions.h"
#include "Platform/Desktop/DesktopUserDefaults.h"
#include "Platform/ProcessIdentity.h"
#include "Platform/StateFile.h"
#include "PipeGuard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Kind { pipe, linkToAFile, folder, plain };

// Puts `kind` under `path`; a link points at `elsewhere`, a file of "outside" bytes.
bool lay(Kind kind, const QString& path, const QString& elsewhere)
{
    QFile outside(elsewhere);
    if (!outside.open(QIODevice::WriteOnly) || outside.write("outside") != 7)
        return false;
    outside.close();
    switch (kind) {
    case Kind::pipe: return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Kind::linkToAFile: return QFile::link(elsewhere, path);
    case Kind::folder: return QDir().mkpath(path);
    case Kind::plain: {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("plain") == 5;
    }
    }
    return false;
}

// What reached the disk, in order, while `recording` is set: "sync <path>" for each file or
// folder synced, "rename <from> <to>" for each rename. This executable's own fsync and rename stand
// in front of the system's for the code it links.
bool recording = false;
QStringList diskEvents;

QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

} // namespace

extern "C" int fsync(int fd)
{
    if (recording)
        diskEvents << QStringLiteral("sync ") + pathOf(fd);
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    if (recording)
        diskEvents << QStringLiteral("sync ") + pathOf(fd);
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    if (recording)
        diskEvents << QStringLiteral("rename ") + QFileInfo(QFile::decodeName(from)).absoluteFilePath() + u' '
                + QFileInfo(QFile::decodeName(to)).absoluteFilePath();
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

Q_DECLARE_METATYPE(Kind)

class StateFileTest : public QObject {
    Q_OBJECT
private slots:
    void onlyAPlainFileIsRead_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("refusal"); // -1: read
        QTest::newRow("a pipe") << Kind::pipe << int(StateFile::Refusal::notRegular);
        QTest::newRow("a link to a file") << Kind::linkToAFile << int(StateFile::Refusal::notRegular);
        QTest::newRow("a folder") << Kind::folder << int(StateFile::Refusal::notRegular);
        QTest::newRow("a plain file") << Kind::plain << -1;
    }
    void onlyAPlainFileIsRead()
    {
        QFETCH(Kind, kind);
        QFETCH(int, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state"));
        QVERIFY(lay(kind, path, dir.filePath(QStringLiteral("elsewhere"))));
        std::expected<QByteArray, StateFile::Refusal> read = std::unexpected(StateFile::Refusal::missing);
        std::expected<QByteArray, StateFile::Refusal> head = std::unexpected(StateFile::Refusal::missing);
        QVERIFY(endsByItself([&] {
            read = StateFile::read(path, 1024);
            head = StateFile::readHead(path, 3);
        }, path));
        if (refusal < 0) {
            QCOMPARE(read, QByteArray("plain"));
            QCOMPARE(head, QByteArray("pla"));
        } else {
            QCOMPARE(read, std::unexpected(StateFile::Refusal(refusal)));
            QCOMPARE(head, std::unexpected(StateFile::Refusal(refusal)));
        }
        QCOMPARE(StateFile::read(dir.filePath(QStringLiteral("none")), 1024), std::unexpected(StateFile::Refusal::missing));
        QCOMPARE(StateFile::read(path, 4), refusal < 0 ? std::unexpected(StateFile::Refusal::tooLarge)
                                                      : std::unexpected(StateFile::Refusal(refusal)));
    }

    // A file written anew replaces whatever was under its name, whole, and never writes through a
    // link: what the link pointed at stays as it was.
    void aFileIsReplacedNeverWrittenThrough_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("a pipe") << Kind::pipe << true;
        QTest::newRow("a link to a file") << Kind::linkToAFile << true;
        QTest::newRow("a plain file") << Kind::plain << true;
        QTest::newRow("a folder") << Kind::folder << false;
    }
    void aFileIsReplacedNeverWrittenThrough()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, replaced);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(lay(kind, path, elsewhere));
        bool written = false;
        QVERIFY(endsByItself([&] { written = StateFile::replace(path, QByteArray("new")); }, path));
        QCOMPARE(written, replaced);
        QCOMPARE(StateFile::read(elsewhere, 64), QByteArray("outside"));
        if (replaced) {
            QCOMPARE(StateFile::read(path, 64), QByteArray("new"));
            QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), QFile::Permissions());
        }
        // No temporary is left beside it.
        QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, (QStringList{"elsewhere", "state"}));
    }

    // A file written anew is on the disk before it takes its name, and the rename is on the disk
    // after: a start after a power cut finds the old contents or the new, never an empty file.
    void aFileReachesTheDiskBeforeItTakesItsName_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("a state file") << "state";
        QTest::newRow("the settings") << "settings";
        QTest::newRow("the settings, a second change") << "settings again";
        QTest::newRow("an entry of the desktop") << "entry";
    }
    void aFileReachesTheDiskBeforeItTakesItsName()
    {
        QFETCH(QString, writer);
        QTemporaryDir dir;
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        QString path = folder + QStringLiteral("/state");
        std::unique_ptr<Platform::DesktopUserDefaults> settings;
        if (writer.startsWith(u"settings")) {
            path = folder + QStringLiteral("/defaults.ini");
            settings = std::make_unique<Platform::DesktopUserDefaults>(path);
            if (writer == u"settings again") {
                settings->setString(QStringLiteral("first"), QStringLiteral("1"));
                QVERIFY(QTest::qWaitFor([&] { return !settings->hasPendingChanges(); }, 30000));
            }
        }
        diskEvents.clear();
        recording = true;
        if (settings) {
            // Saved on the store's own thread a moment later.
            settings->setBool(QStringLiteral("selection.autoShow"), false);
            QVERIFY(QTest::qWaitFor([&] { return !settings->hasPendingChanges(); }, 30000));
        } else if (writer == u"entry")
            QVERIFY(Platform::DesktopLoginItem(folder).registerMainApp().has_value());
        else
            QVERIFY(StateFile::replace(path, QByteArray("new")));
        recording = false;
        const QStringList events = diskEvents;

        const auto renamed = std::ranges::find_if(events, [&](const QString& e) { return e.startsWith(u"rename ") && e.section(u' ', 2).startsWith(folder + u'/'); });
        QVERIFY2(renamed != events.end(), qPrintable(events.join(u'\n')));
        const QString temporary = renamed->section(u' ', 1, 1);
        QVERIFY2(QFileInfo(temporary).fileName().startsWith(u'.'), qPrintable(*renamed));
        // The temporary was synced before the rename, and the folder after it.
        QVERIFY2(std::find(events.begin(), renamed, QStringLiteral("sync ") + temporary) != renamed, qPrintable(events.join(u'\n')));
        QVERIFY2(std::find(renamed, events.end(), QStringLiteral("sync ") + folder) != events.end(), qPrintable(events.join(u'\n')));
        if (settings)
            QCOMPARE(Platform::DesktopUserDefaults(path).boolValue(QStringLiteral("selection.autoShow")), std::optional(false));
    }

    // The pasteboard files other programs can reach: whatever stands under a board's name, a read
    // ends and holds nothing, and a write replaces it without touching what a link points at.
    void aPasteboardFileThatIsNoneHoldsNothing_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("bytes"); // of a plain file
        QTest::newRow("a pipe") << Kind::pipe << QByteArray();
        QTest::newRow("a link to a file") << Kind::linkToAFile << QByteArray();
        QTest::newRow("a folder") << Kind::folder << QByteArray();
        QTest::newRow("a head promising more items than it holds")
            << Kind::plain << QByteArray(Platform::FilePasteboard::head) + "7\n1000000\n1\n";
        QTest::newRow("a representation longer than the file")
            << Kind::plain << QByteArray(Platform::FilePasteboard::head) + "7\n1\n1\n4 900\ntypedata\n";
        QTest::newRow("bytes after the last item") << Kind::plain << QByteArray(Platform::FilePasteboard::head) + "7\n0\nmore";
        QTest::newRow("neither form") << Kind::plain << QByteArray("changeCount 7");
    }
    void aPasteboardFileThatIsNoneHoldsNothing()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("com.corvish.cut.json"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(lay(kind, path, elsewhere));
        if (kind == Kind::plain) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        Platform::FilePasteboard board(path);
        QList<Platform::PasteboardItem> items{Platform::PasteboardItem{}};
        QVERIFY(endsByItself([&] { items = board.items(); }, path));
        QCOMPARE(items, QList<Platform::PasteboardItem>());
        if (kind == Kind::folder)
            return; // nothing can be written in its place
        Platform::PasteboardItem one;
        one.setData(QStringLiteral("com.corvish.cut.at"), "1");
        QVERIFY(endsByItself([&] { board.writeItems({one}); }, path));
        QCOMPARE(board.items(), QList<Platform::PasteboardItem>{one});
        QCOMPARE(StateFile::read(elsewhere, 64), QByteArray("outside"));
    }

    // Each file the application reads of its own, with a pipe in its place when it starts, or put
    // there while it runs: the read ends, and gives what a missing file gives.
    void noFileOfOurOwnIsWaitedOn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("whileRunning");
        for (const char* file : {"settings", "extension state", "own desktop entry", "autostart entry"}) {
            QTest::addRow("%s, at the start", file) << QString::fromLatin1(file) << false;
            QTest::addRow("%s, put in place later", file) << QString::fromLatin1(file) << true;
        }
    }
    void noFileOfOurOwnIsWaitedOn()
    {
        QFETCH(QString, file);
        QFETCH(bool, whileRunning);
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString container = dir.filePath(QStringLiteral("data/com.corvish.app.FinderExtension"));
        const QString autostart = dir.filePath(QStringLiteral("config/autostart"));
        const QString executable = QCoreApplication::applicationFilePath();
        QVERIFY(QDir().mkpath(container) && QDir().mkpath(autostart) && QDir().mkpath(data + "/applications"));

        // The path, and a read of it that answers what it found ("" for nothing).
        QString path;
        std::function<QString()> readIt;
        std::unique_ptr<Platform::DesktopUserDefaults> settings;
        if (file == u"settings") {
            path = dir.filePath(QStringLiteral("config/ambrel/defaults.ini"));
            readIt = [&] {
                if (!settings || !whileRunning) {
                    settings = std::make_unique<Platform::DesktopUserDefaults>(path);
                    return settings->stringValue(QStringLiteral("a.b")).value_or(QString());
                }
                // Running, it saves a change (here at its end, on this thread): what it held is
                // kept, and written anew.
                settings->setString(QStringLiteral("ai.provider"), QStringLiteral("ollama"));
                settings.reset();
                const Platform::DesktopUserDefaults saved(path);
                return saved.stringValue(QStringLiteral("a.b")) == u"kept" && saved.stringValue(QStringLiteral("ai.provider")) == u"ollama"
                    ? QString() : QStringLiteral("not saved");
            };
        } else if (file == u"extension state") {
            path = container + "/extension-state.json";
            readIt = [&] { return Platform::DesktopPermissions(container).isFinderExtensionEnabled() ? QStringLiteral("on") : QString(); };
        } else if (file == u"own desktop entry") {
            path = data + "/applications/ambrel.desktop";
            readIt = [&] {
                const bool installed = Platform::DesktopApplicationEntry(data, executable).install().has_value();
                // It holds the entry again, as a plain file.
                return installed && StateFile::read(path, 64 * 1024).has_value() ? QString() : QStringLiteral("not written");
            };
        } else {
            path = autostart + "/ambrel.desktop";
            readIt = [&] {
                return Platform::DesktopLoginItem(autostart, executable).status() == Platform::LoginItem::Status::notRegistered
                    ? QString() : QStringLiteral("registered");
            };
        }

        // What a plain file there gives, so that the pipe is what makes the difference.
        if (whileRunning) {
            if (file == u"settings") {
                Platform::DesktopUserDefaults(path).setString(QStringLiteral("a.b"), QStringLiteral("kept"));
            } else if (file == u"extension state") {
                QVERIFY(StateFile::replace(path, QByteArray(R"({"enabled": true})")));
            } else if (file == u"autostart entry") {
                QVERIFY(Platform::DesktopLoginItem(autostart, executable).registerMainApp().has_value());
            }
            QString before;
            QVERIFY(endsByItself([&] { before = readIt(); }, path));
            QVERIFY2(file == u"own desktop entry" || !before.isEmpty(), qPrintable(before));
            QVERIFY(QFile::remove(path));
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QString found = QStringLiteral("not read");
        QVERIFY(endsByItself([&] { found = readIt(); }, path));
        QCOMPARE(found, QString());
    }

    // The extension's state file is the extension's, not ours: a link to a plain file is followed,
    // and a file of any length says what its first 64 KiB say; what is no plain file (a pipe, a
    // device, a folder, a link to nothing) is off, and never waited on.
    void theExtensionsStateIsWhatItsFileSays_data()
    {
        QTest::addColumn<QString>("lies");       // what lies under the name
        QTest::addColumn<QByteArray>("contents"); // of the file it is or leads to
        QTest::addColumn<bool>("on");
        const QByteArray on = "{\"enabled\": true}";
        const QByteArray padded = on + QByteArray(70 * 1024, ' ');
        QTest::newRow("a plain file") << "file" << on << true;
        QTest::newRow("a plain file, off") << "file" << QByteArray("{\"enabled\": false}") << false;
        QTest::newRow("a link to a plain file") << "link" << on << true;
        QTest::newRow("larger than 64 KiB") << "file" << padded << true;
        QTest::newRow("a link to a file larger than 64 KiB") << "link" << padded << true;
        QTest::newRow("cut short at 64 KiB") << "file" << "{\"other\": \"" + QByteArray(70 * 1024, 'x') + "\", \"enabled\": true}" << false;
        QTest::newRow("a link to a pipe") << "link to a pipe" << QByteArray() << false;
        QTest::newRow("a link to a device") << "link to /dev/zero" << QByteArray() << false;
        QTest::newRow("a link to nothing") << "dangling link" << QByteArray() << false;
        QTest::newRow("a folder") << "folder" << QByteArray() << false;
    }
    void theExtensionsStateIsWhatItsFileSays()
    {
        QFETCH(QString, lies);
        QFETCH(QByteArray, contents);
        QFETCH(bool, on);
        QTemporaryDir dir;
        const QString container = dir.filePath(QStringLiteral("container"));
        const QString path = container + QStringLiteral("/extension-state.json");
        const QString target = dir.filePath(QStringLiteral("written elsewhere.json"));
        QVERIFY(QDir().mkpath(container));
        if (lies == u"file" || lies == u"link") {
            QFile file(lies == u"file" ? path : target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size());
        }
        if (lies == u"link")
            QVERIFY(QFile::link(target, path));
        if (lies == u"link to a pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            QVERIFY(QFile::link(target, path));
        }
        if (lies == u"link to /dev/zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        if (lies == u"dangling link")
            QVERIFY(QFile::link(target, path));
        if (lies == u"folder")
            QVERIFY(QDir().mkpath(path));
        bool enabled = !on;
        QVERIFY(endsByItself([&] { enabled = Platform::DesktopPermissions(container).isFinderExtensionEnabled(); },
                             lies == u"link to a pipe" ? target : path));
        QCOMPARE(enabled, on);
    }

    // Lines are read a piece at a time, however long the list: none is lost at a piece's edge, and
    // a line too long to be one is passed over whole.
    void everyLineIsRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list"));
        QByteArray bytes;
        QList<QByteArray> lines;
        for (int i = 0; i < 40000; ++i) {
            lines << QByteArray::number(i).rightJustified(i % 97, 'x');
            if (i == 20000)
                lines.last() = QByteArray(100 * 1024, 'y'); // longer than a line may be
        }
        for (const QByteArray& line : lines)
            bytes += line + '\n';
        bytes += "last without a break";
        QVERIFY(StateFile::replace(path, bytes));
        QList<QByteArray> read;
        QVERIFY(StateFile::readLines(path, [&](QByteArrayView line) {
            read << line.toByteArray();
            return true;
        }));
        lines.removeAt(20000);
        lines << "last without a break";
        QCOMPARE(read.size(), lines.size());
        QCOMPARE(read, lines);
        int taken = 0;
        QVERIFY(StateFile::readLines(path, [&](QByteArrayView) { return ++taken < 3; }));
        QCOMPARE(taken, 3);
        QCOMPARE(StateFile::readLines(dir.filePath(QStringLiteral("none")), [](QByteArrayView) { return true; }),
                 std::unexpected(StateFile::Refusal::missing));
    }

    // A writer killed part-way leaves its hidden temporary; the next start removes it, and only
    // what is provably a leftover of ours.
    void whatAKilledWriterLeftGoes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.json"));
        QVERIFY(StateFile::replace(path, QByteArray("whole")));
        const pid_t child = ::fork();
        if (child == 0) {
            StateFile::replace(path, [](int fd) {
                (void)!::write(fd, "part", 4);
                ::raise(SIGKILL);
                return true;
            });
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        const auto hidden = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
        QCOMPARE(hidden().size(), 2);

        // Beside it: a temporary of this process, one of an earlier version, and files of the user.
        const QString live = u'.' + QStringLiteral("board.json.") + ProcessIdentity::own() + QStringLiteral("-0123ABCD");
        const QString former = QStringLiteral(".board.json.89ABCDEF");
        const QString formerOther = QStringLiteral(".notes.txt.89ABCDEF");
        const QStringList users{QStringLiteral(".board.json.backup"), QStringLiteral("board.json.0123ABCD"),
                                QStringLiteral(".board.json.0123abcd")};
        for (const QString& name : QStringList{live, former, formerOther} + users)
            QVERIFY(StateFile::replace(dir.filePath(name), QByteArray("x")));
        // A folder named like a temporary is none of ours.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral(".board.json.00000000-1-1-0123ABCD"))));
        const auto knownHere = [](const QString& name) { return name == u"board.json"; };
        QCOMPARE(StateFile::sweepTemporaries(dir.path(), knownHere), 1);
        // One of an earlier version goes once nothing has written it for a while.
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        for (const QString& name : {former, formerOther})
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir.filePath(name)).constData(), old, 0), 0);
        QCOMPARE(StateFile::sweepTemporaries(dir.path()), 0);
        QCOMPARE(StateFile::sweepTemporaries(dir.path(), knownHere), 1);
        QStringList expected = QStringList{QStringLiteral("board.json"), live, formerOther} + users;
        expected.sort();
        QCOMPARE(hidden(), expected);
        QCOMPARE(StateFile::read(path, 64), QByteArray("whole"));
    }
};

QTEST_GUILESS_MAIN(StateFileTest)
#include "tst_StateFile.moc"
