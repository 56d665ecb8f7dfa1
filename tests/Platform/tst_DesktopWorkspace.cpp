#include "Platform/Desktop/DesktopWorkspace.h"

#include "OddSignals.h"

#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& text, bool executable = false)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
}

QByteArray entry(const QByteArray& name, const QByteArray& exec, const QByteArray& extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

QStringList ids(const QList<Platform::ApplicationInfo>& apps)
{
    QStringList out;
    for (const auto& a : apps)
        out << a.bundleIdentifier + u'=' + a.name;
    out.sort();
    return out;
}

// A stand-in for the desktop's opener, alone on the PATH while it lives. In a folder of its own
// it reports how it was started (its /proc stat line, then its arguments one a line), then runs
// `then`. Without `then` there is no opener; a `then` that is a "#!" line is all of it.
class StandInOpener {
public:
    struct Report {
        qint64 pid = 0;
        qint64 session = 0;
        QByteArray start; // when it started, to tell it from a later process of its number
        QStringList arguments;

        // Ended, and no longer our zombie.
        bool reaped() const
        {
            const auto now = stat(pid);
            return !now || now->value(19) != start;
        }
    };

    explicit StandInOpener(const QByteArray& then)
        : m_then(then)
        , m_path(qgetenv("PATH"))
    {
        const QString opener = m_folder.filePath(QStringLiteral("xdg-open"));
        if (then.startsWith("#!"))
            writeFile(opener, then + '\n', true);
        else if (!then.isEmpty())
            writeFile(opener,
                      "#!/bin/sh\nPATH=/usr/bin:/bin\ncd '" + QFile::encodeName(m_folder.path())
                          + "' || exit 99\n{ cat /proc/$$/stat; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > report.tmp"
                            " && mv report.tmp report\n"
                          + then + '\n',
                      true);
        qputenv("PATH", QFile::encodeName(m_folder.path()));
    }
    ~StandInOpener() { qputenv("PATH", m_path); }

    // Waits for the test's release, or for its folder to go with a test that failed first.
    static inline const QByteArray untilReleased = "until [ -e release ] || [ ! -e report ]; do sleep 0.05; done";

    QString folder() const { return m_folder.path(); }
    bool runs() const { return !m_then.isEmpty() && !m_then.startsWith("#!"); }
    void release() { writeFile(m_folder.filePath(QStringLiteral("release")), "now"); }

    std::optional<Report> report() const
    {
        QFile file(m_folder.filePath(QStringLiteral("report")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
        lines.removeLast(); // after the last line's end
        const QList<QByteArray> fields = fieldsOf(lines.takeFirst().toLocal8Bit());
        return Report{fields.value(0).toLongLong(), fields.value(4).toLongLong(), fields.value(20), lines};
    }

    // The program the opener left running, once it has said which.
    qint64 browser() const
    {
        QFile file(m_folder.filePath(QStringLiteral("browser")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }

    static bool alive(qint64 pid)
    {
        const auto fields = stat(pid);
        return fields && fields->value(0) != "Z";
    }

    // A line of our /proc status ("VmHWM", "VmRSS"), in bytes.
    static qint64 memory(const QByteArray& key)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key + ':'))
                return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
        return -1;
    }

private:
    // A stat line's process id, then its fields after the program's name (from field 3 of proc(5),
    // the state, on).
    static QList<QByteArray> fieldsOf(const QByteArray& line)
    {
        const qsizetype name = line.lastIndexOf(')');
        QList<QByteArray> fields{line.left(line.indexOf(' '))}; // the process id
        if (name >= 0)
            fields += line.mid(name + 2).split(' ');
        return fields;
    }
    static std::optional<QList<QByteArray>> stat(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return fieldsOf(file.readAll()).mid(1);
    }

    QTemporaryDir m_folder;
    QByteArray m_then;
    QByteArray m_path;
};

// A session bus of the test's own, for as long as the test runs: this process's session
// connection, made once, stays on the bus it was first made to.
class PrivateBus {
public:
    static const PrivateBus& instance()
    {
        static PrivateBus bus;
        return bus;
    }
    QByteArray address() const { return m_address; }

private:
    PrivateBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (m_daemon.waitForReadyRead(10000))
            m_address = m_daemon.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    QProcess m_daemon;
    QByteArray m_address;
};

// A file manager on the test's bus: it owns the shared file-manager name and notes every call it
// gets, one line each ("ShowItems uri uri ..."). Named as the test says, which is how the file
// manager is told.
class StandInFileManager {
public:
    explicit StandInFileManager(const QString& name)
        : m_address(PrivateBus::instance().address())
    {
        if (m_address.isEmpty())
            return;
        const QString program = m_folder.filePath(name);
        writeFile(program, script, true);
        m_manager.setProgram(program);
        m_manager.setArguments({log()});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_address));
        m_manager.setProcessEnvironment(environment);
        m_manager.start();
        m_ready = m_manager.waitForReadyRead(10000) && m_manager.readLine().startsWith("ready");
    }
    ~StandInFileManager()
    {
        m_manager.kill();
        m_manager.waitForFinished();
    }
    bool ready() const { return m_ready; }
    QByteArray address() const { return m_address; }
    QString log() const { return m_folder.filePath(QStringLiteral("calls")); }
    QStringList calls() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    static inline const QByteArray script = R"(#!/usr/bin/python3
import sys
from gi.repository import Gio, GLib
node = Gio.DBusNodeInfo.new_for_xml("""<node><interface name='org.freedesktop.FileManager1'>
<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>
</interface></node>""")
def called(connection, sender, path, interface, method, parameters, invocation):
    with open(sys.argv[1], 'a') as log:
        log.write(method + ' ' + ' '.join(parameters.unpack()[0]) + '\n')
    invocation.return_value(None)
def connected(connection, name):
    connection.register_object('/org/freedesktop/FileManager1', node.interfaces[0], called, None, None)
def owned(connection, name):
    print('ready', flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.FileManager1', Gio.BusNameOwnerFlags.NONE, connected, owned,
                 lambda connection, name: sys.exit(1))
GLib.MainLoop().run()
)";
    QTemporaryDir m_folder;
    QProcess m_manager;
    QByteArray m_address;
    bool m_ready = false;
};

} // namespace

class TestDesktopWorkspace : public QObject {
    Q_OBJECT

private slots:
    // What was made is shown in the running file manager, each folder once with its new files
    // selected, however many there are; a file manager that opens a window for each item it is
    // given is given one item of each folder.
    void revealShowsEachFolderOnce_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("calls");
        QStringList eleven;
        for (int i = 1; i <= 11; ++i)
            eleven << QStringLiteral("a/photo%1.jpg").arg(i);
        QTest::newRow("eleven photos") << "file-manager" << eleven << QStringList{eleven.join(u' ')};
        QTest::newRow("two folders") << "file-manager" << QStringList{"a/1.jpg", "b/1.jpg", "a/2.jpg", "b/2.jpg", "a/3.jpg"}
                                     << QStringList{"a/1.jpg a/2.jpg a/3.jpg", "b/1.jpg b/2.jpg"};
        QTest::newRow("eleven photos, a window per item") << "nautilus" << eleven << QStringList{"a/photo1.jpg"};
        QTest::newRow("two folders, a window per item") << "nautilus" << QStringList{"a/1.jpg", "b/1.jpg", "a/2.jpg"}
                                                        << QStringList{"a/1.jpg", "b/1.jpg"};
    }
    void revealShowsEachFolderOnce()
    {
        QFETCH(QString, manager);
        QFETCH(QStringList, files);
        QFETCH(QStringList, calls);
        StandInFileManager fileManager(manager);
        QVERIFY(fileManager.ready());
        QTemporaryDir folder;
        const auto urls = [&](const QStringList& names) {
            QList<QUrl> out;
            for (const QString& name : names)
                out << QUrl::fromLocalFile(folder.filePath(name));
            return out;
        };
        Platform::DesktopWorkspace workspace(QStringList{});
        QVERIFY(workspace.revealFiles(urls(files)));
        // The calls of one connection arrive in order: once the last one has, every other has.
        QVERIFY(workspace.revealFiles(urls({"last/done.jpg"})));
        QTRY_VERIFY_WITH_TIMEOUT(fileManager.calls().value(fileManager.calls().size() - 1).endsWith("done.jpg"), 10000);
        QStringList expected;
        for (const QString& call : calls) {
            QStringList uris;
            for (const QString& name : call.split(u' '))
                uris << QString::fromUtf8(QUrl::fromLocalFile(folder.filePath(name)).toEncoded());
            expected << QStringLiteral("ShowItems ") + uris.join(u' ');
        }
        QCOMPARE(fileManager.calls().mid(0, fileManager.calls().size() - 1), expected);
    }

    void applicationsFromDesktopEntries()
    {
        QTemporaryDir user;
        QTemporaryDir system;
        writeFile(user.filePath(QStringLiteral("org.example.Editor.desktop")), entry("Editor (mine)", "editor %F"));
        writeFile(system.filePath(QStringLiteral("org.example.Editor.desktop")), entry("Editor", "editor %F"));
        writeFile(system.filePath(QStringLiteral("kde/konsole.desktop")), entry("Konsole", "konsole"));
        writeFile(user.filePath(QStringLiteral("org.example.Gone.desktop")), entry("Gone", "gone", "Hidden=true\n"));
        writeFile(system.filePath(QStringLiteral("org.example.Gone.desktop")), entry("Gone", "gone"));
        writeFile(system.filePath(QStringLiteral("link.desktop")), "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x\n");
        writeFile(system.filePath(QStringLiteral("missing.desktop")), entry("Missing", "missing", "TryExec=/nonexistent/bin/missing\n"));
        writeFile(system.filePath(QStringLiteral("shell.desktop")), entry("Shell", "sh", "TryExec=sh\nNoDisplay=true\n"));
        writeFile(system.filePath(QStringLiteral("other-group.desktop")),
                  "[Desktop Action New]\nName=Wrong\n[Desktop Entry]\nType=Application\nName=Right\nExec=x\n");
        writeFile(system.filePath(QStringLiteral("notes.txt")), entry("Not an entry", "x"));

        const Platform::DesktopWorkspace workspace({user.path(), system.path()});
        QCOMPARE(ids(workspace.installedApplications()),
                 (QStringList{"kde-konsole=Konsole", "org.example.Editor=Editor (mine)", "other-group=Right", "shell=Shell"}));
        QCOMPARE(workspace.applicationURL(QStringLiteral("kde-konsole")),
                 std::optional(QUrl::fromLocalFile(system.filePath(QStringLiteral("kde/konsole.desktop")))));
        QCOMPARE(workspace.applicationURL(QStringLiteral("org.example.Editor")),
                 std::optional(QUrl::fromLocalFile(user.filePath(QStringLiteral("org.example.Editor.desktop")))));
        QCOMPARE(workspace.applicationURL(QStringLiteral("org.example.Gone")), std::nullopt);
        QCOMPARE(workspace.applicationURL(QStringLiteral("org.example.editor")), std::nullopt);
        QCOMPARE(workspace.applicationURL(QStringLiteral("konsole")), std::nullopt);
    }

    void localisedNames()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("files.desktop")),
                  entry("Files", "files", "Name[zh_CN]=文件\nName[zh]=檔案\nName[de]=Dateien\n"));
        const QLocale previous;
        const Platform::DesktopWorkspace workspace({dir.path()});
        QLocale::setDefault(QLocale(QStringLiteral("zh_CN")));
        const QString simplified = workspace.installedApplications().value(0).name;
        QLocale::setDefault(QLocale(QStringLiteral("zh_TW")));
        const QString traditional = workspace.installedApplications().value(0).name;
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        const QString french = workspace.installedApplications().value(0).name;
        QLocale::setDefault(previous);
        QCOMPARE(simplified, QStringLiteral("文件"));
        QCOMPARE(traditional, QStringLiteral("檔案"));
        QCOMPARE(french, QStringLiteral("Files"));
    }

    void commandLines_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<QStringList>>("expected");
        const QStringList two{"/home/me/a b", "/tmp/c"};
        QTest::newRow("no field code") << "gnome-terminal" << two << QList<QStringList>{{"gnome-terminal"}};
        QTest::newRow("file list") << "editor --new %F" << two << QList<QStringList>{{"editor", "--new", "/home/me/a b", "/tmp/c"}};
        QTest::newRow("one file at a time") << "viewer %f" << two << QList<QStringList>{{"viewer", "/home/me/a b"}, {"viewer", "/tmp/c"}};
        QTest::newRow("URL list") << "browser %U" << QStringList{"/a b"} << QList<QStringList>{{"browser", "file:///a%20b"}};
        QTest::newRow("no files drops the code") << "viewer %f" << QStringList{} << QList<QStringList>{{"viewer"}};
        QTest::newRow("quoted program and argument")
            << "\"/opt/My App/run\" \"--title=a \\\"b\\\"\" %F" << QStringList{"/x"}
            << QList<QStringList>{{"/opt/My App/run", "--title=a \"b\"", "/x"}};
        QTest::newRow("code inside an argument") << "term --dir=%f" << QStringList{"/w"} << QList<QStringList>{{"term", "--dir=/w"}};
        QTest::newRow("percent and name") << "app --label=%c %%" << QStringList{} << QList<QStringList>{{"app", "--label=My App", "%"}};
        QTest::newRow("icon and deprecated codes") << "app %i %d %F" << QStringList{"/f"}
                                                  << QList<QStringList>{{"app", "--icon", "my-icon", "/f"}};
        QTest::newRow("unbalanced quote") << "app \"--x" << QStringList{"/f"} << QList<QStringList>{};
        QTest::newRow("empty") << "" << QStringList{"/f"} << QList<QStringList>{};
    }
    void commandLines()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, files);
        QFETCH(QList<QStringList>, expected);
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        QCOMPARE(Platform::DesktopWorkspace::commandLines(exec, urls, QStringLiteral("My App"), QStringLiteral("my-icon"),
                                                          QStringLiteral("/e.desktop")),
                 expected);
    }

    // A folder opened with an application starts it detached, in that folder, with the folder in
    // place of its file codes; a terminal's entry has none and finds the folder as its directory.
    void openFolderStartsTheApplicationThere_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<bool>("folderAsArgument");
        QTest::newRow("terminal without file codes") << "%1" << false;
        QTest::newRow("application taking files") << "%1 --open %F" << true;
    }
    void openFolderStartsTheApplicationThere()
    {
        QFETCH(QString, exec);
        QFETCH(bool, folderAsArgument);
        QTemporaryDir apps;
        QTemporaryDir work;
        const QString folder = work.filePath(QStringLiteral("my project"));
        QVERIFY(QDir().mkpath(folder));
        const QString report = work.filePath(QStringLiteral("report"));
        const QString program = apps.filePath(QStringLiteral("fake-terminal"));
        writeFile(program,
                  "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + report.toUtf8() + ".tmp'\nmv '"
                      + report.toUtf8() + ".tmp' '" + report.toUtf8() + "'\n",
                  true);
        writeFile(apps.filePath(QStringLiteral("org.example.Term.desktop")), entry("Term", exec.arg(program).toUtf8()));

        Platform::DesktopWorkspace workspace({apps.path()});
        QVERIFY(workspace.open({QUrl::fromLocalFile(folder)}, QStringLiteral("org.example.Term")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 10000);
        QFile f(report);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QStringList expected{folder};
        if (folderAsArgument)
            expected << QStringLiteral("--open") << folder;
        QCOMPARE(lines, expected);

        QVERIFY(!workspace.open({QUrl::fromLocalFile(folder)}, QStringLiteral("org.example.Missing")));
        // An entry whose program is not there, or is in no folder of the PATH, starts nothing.
        writeFile(apps.filePath(QStringLiteral("org.example.Gone.desktop")), entry("Gone", "/nonexistent/terminal %F"));
        writeFile(apps.filePath(QStringLiteral("org.example.Nowhere.desktop")), entry("Nowhere", "zz-no-such-terminal"));
        for (const char* gone : {"org.example.Gone", "org.example.Nowhere"})
            QVERIFY2(!workspace.open({QUrl::fromLocalFile(folder)}, QString::fromLatin1(gone)), gone);
    }

    // A terminal opened on a folder is started as the opener is: none of our streams (its output
    // would land in our log, and a reader of our output would wait for it), a session of its own,
    // every signal at its default, and reaped when it ends. Run as `ambrel | tee`, our output ends
    // with us, while the terminal goes on.
    void aTerminalGetsNoneOfOurStreams()
    {
        QTemporaryDir apps;
        QTemporaryDir work;
        // This executable, noting how it was started, then running until released.
        writeFile(apps.filePath(QStringLiteral("org.example.Term.desktop")),
                  entry("Term", QFile::encodeName(QCoreApplication::applicationFilePath()) + " --terminal-report"));
        const QString reportPath = work.filePath(QStringLiteral("report"));
        const auto report = [&] {
            QFile file(reportPath);
            return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                 : QStringList();
        };

        // We, in a process of our own whose output a reader takes to its end, open the folder with
        // signals blocked and ignored as a process may have them, and end.
        const QString command = QStringLiteral("\"$0\" --terminal \"$1\" \"$2\" | cat > /dev/null; echo > \"$2/ended\"");
        QVERIFY(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), command, QCoreApplication::applicationFilePath(), apps.path(), work.path()}));
        QTRY_VERIFY_WITH_TIMEOUT(!report().isEmpty(), 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(work.filePath(QStringLiteral("ended"))),
                                  "the terminal holds our output: its reader waits", 20000);
        const QStringList seen = report();
        QCOMPARE(seen.size(), 6);
        const QString nullDevice = QStringLiteral("/dev/null");
        QCOMPARE(seen.mid(0, 3), (QStringList{nullDevice, nullDevice, nullDevice}));
        QCOMPARE(seen.at(3), QStringLiteral("leads its session"));
        QCOMPARE(seen.mid(4).join(u'\n'), QString::fromLatin1(OddSignals::nothingBlockedOrIgnored));
        const auto terminal = [&] {
            QFile file(work.filePath(QStringLiteral("pid")));
            return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
        };
        QVERIFY(StandInOpener::alive(terminal()));
        writeFile(work.filePath(QStringLiteral("release")), "now");
        QTRY_VERIFY_WITH_TIMEOUT(!StandInOpener::alive(terminal()), 30000);

        // Started from here, it is ours to reap once it ends.
        QFile::remove(reportPath);
        Platform::DesktopWorkspace workspace({apps.path()});
        QVERIFY(workspace.open({QUrl::fromLocalFile(work.path())}, QStringLiteral("org.example.Term")));
        QTRY_VERIFY_WITH_TIMEOUT(!report().isEmpty(), 30000);
        const qint64 ours = terminal();
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(ours)), 30000);
    }

    // Opening a page tells what became of it, from the opener's end: failing, as it does without
    // a browser, is not taken for success; one still at it after a while has started a browser in
    // its foreground. An opener that is missing or that the system would not start is said as
    // such, with the system's own reason (an address longer than a program's argument may be
    // among them), never as a missing browser. As when the opener was started detached, the
    // address is its one argument (never read by a shell), it runs in a session of its own (a
    // Ctrl+C to us is not to it), and once it ends it is reaped, whenever that is.
    void openingAPageTellsWhetherItOpened_data()
    {
        using Kind = Platform::OpenOutcome::Kind;
        const QString page = QStringLiteral("https://example.invalid/search?q=a%20b;c&d=$(id)'e");
        // Longer than the system hands to a program in one argument (128 KiB).
        const QString tooLong = QStringLiteral("https://example.invalid/?q=") + QString(140 * 1024, u'a');
        QTest::addColumn<QByteArray>("opener");
        QTest::addColumn<QString>("page");
        QTest::addColumn<Platform::OpenOutcome>("outcome");
        QTest::newRow("a browser took it") << QByteArray("exit 0") << page << Platform::OpenOutcome{};
        QTest::newRow("no browser") << QByteArray("exit 3") << page << Platform::OpenOutcome{Kind::failed, 0};
        QTest::newRow("the opener was killed") << QByteArray("kill -9 $$") << page << Platform::OpenOutcome{Kind::failed, 0};
        QTest::newRow("still at it after a while") << StandInOpener::untilReleased << page << Platform::OpenOutcome{};
        QTest::newRow("no opener installed") << QByteArray() << page << Platform::OpenOutcome{Kind::noOpener, 0};
        QTest::newRow("an opener that cannot start")
            << QByteArray("#!/nonexistent/interpreter") << page << Platform::OpenOutcome{Kind::notStarted, ENOENT};
        QTest::newRow("an address too long to hand over")
            << QByteArray("exit 0") << tooLong << Platform::OpenOutcome{Kind::notStarted, E2BIG};
    }
    void openingAPageTellsWhetherItOpened()
    {
        QFETCH(QByteArray, opener);
        QFETCH(QString, page);
        QFETCH(Platform::OpenOutcome, outcome);
        StandInOpener standIn(opener);
        Platform::DesktopWorkspace workspace(QStringList{standIn.folder()});
        const QUrl address(page);
        int told = 0;
        std::optional<Platform::OpenOutcome> seen;
        workspace.openURL(address, [&](Platform::OpenOutcome o) {
            ++told;
            seen = o;
        });
        QTRY_VERIFY_WITH_TIMEOUT(told > 0, 30000);
        QCOMPARE(*seen, outcome);
        const auto report = standIn.report();
        if (standIn.runs() && outcome.kind != Platform::OpenOutcome::Kind::notStarted) {
            QVERIFY(report);
            QCOMPARE(report->arguments, QStringList{address.toString(QUrl::FullyEncoded)});
            QVERIFY(report->session != ::getsid(0));
            standIn.release();
            QTRY_VERIFY_WITH_TIMEOUT(report->reaped(), 30000);
        } else {
            QVERIFY(!report);
        }
        QCoreApplication::processEvents();
        QCOMPARE(told, 1);

        // An address that is none, or one the opener would read as its option, opens nothing and
        // says so at once.
        QFile::remove(standIn.folder() + QStringLiteral("/report"));
        for (const QUrl& none : {QUrl(), QUrl(QStringLiteral("--version"))}) {
            std::optional<Platform::OpenOutcome> refused;
            workspace.openURL(none, [&](Platform::OpenOutcome o) { refused = o; });
            QCOMPARE(refused, std::optional(Platform::OpenOutcome{Platform::OpenOutcome::Kind::notAnAddress, 0}));
        }
        QVERIFY(!standIn.report());
    }

    // Whatever we block or ignore, the opener starts as from a terminal: none blocked, none
    // ignored.
    void theOpenerStartsWithEverySignalAtItsDefault()
    {
        StandInOpener standIn("#!" + QFile::encodeName(QCoreApplication::applicationFilePath()) + " --signals");
        std::optional<bool> told;
        {
            const OddSignals odd;
            Platform::DesktopWorkspace::openURLReporting(QUrl(QStringLiteral("https://example.invalid/")),
                                                         [&](Platform::OpenOutcome o) { told = o.opened(); });
        }
        QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), 30000);
        QVERIFY(*told);
        QFile noted(standIn.folder() + QStringLiteral("/xdg-open.signals"));
        QVERIFY(noted.open(QIODevice::ReadOnly));
        QCOMPARE(noted.readAll(), QByteArray(OddSignals::nothingBlockedOrIgnored) + '\n');
    }

    // A browser the opener leaves running (as its generic mode does), or runs in its foreground,
    // logs on for as long as it runs: after the opener has ended, and after we have. Its writes
    // land somewhere that lasts, and it lives on.
    void whatTheOpenerLeavesRunningLivesOn_data()
    {
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("weEnd");
        QTest::newRow("left running, writing its output, the opener gone") << false << QByteArray("1") << false;
        QTest::newRow("left running, writing its errors, the opener gone") << false << QByteArray("2") << false;
        QTest::newRow("left running, writing its output, we gone") << false << QByteArray("1") << true;
        QTest::newRow("left running, writing its errors, we gone") << false << QByteArray("2") << true;
        QTest::newRow("in the opener's foreground, writing its errors, we gone") << true << QByteArray("2") << true;
    }
    void whatTheOpenerLeavesRunningLivesOn()
    {
        QFETCH(bool, foreground);
        QFETCH(QByteArray, stream);
        QFETCH(bool, weEnd);
        // The browser writes once told to, then says it lived.
        const QByteArray browser = StandInOpener::untilReleased + "; echo logging >&" + stream + "; echo lived > lived";
        StandInOpener standIn(foreground ? "echo $$ > browser.tmp && mv browser.tmp browser\n" + browser
                                         : "( " + browser + " ) &\necho $! > browser.tmp && mv browser.tmp browser\nexit 0");
        const QUrl page(QStringLiteral("https://example.invalid/"));
        if (weEnd) {
            // We, in a process of our own that opens the page and ends once told.
            QProcess us;
            us.setProcessChannelMode(QProcess::ForwardedChannels);
            us.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), page.toString()});
            QVERIFY(us.waitForFinished(60000));
            QCOMPARE(us.exitStatus(), QProcess::NormalExit);
            QCOMPARE(us.exitCode(), 0);
        } else {
            std::optional<bool> told;
            Platform::DesktopWorkspace::openURLReporting(page, [&](Platform::OpenOutcome o) { told = o.opened(); });
            QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), 30000);
            QVERIFY(*told);
            // Whatever was let go with the opener's end is gone now.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const qint64 running = standIn.browser();
        QVERIFY(running > 0);
        standIn.release();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(standIn.folder() + QStringLiteral("/lived")) || !StandInOpener::alive(running),
                                 30000);
        QVERIFY2(QFile::exists(standIn.folder() + QStringLiteral("/lived")), "the browser died as it wrote");
    }

    // What the opener and its children write costs us nothing: none of it is kept, however much.
    void theOpenersOutputCostsNoMemory()
    {
        constexpr qint64 megabyte = 1024 * 1024;
        StandInOpener standIn("head -c 200000000 /dev/zero; head -c 200000000 /dev/zero >&2; exit 0");
        // The peak counts from here.
        QFile peak(QStringLiteral("/proc/self/clear_refs"));
        QVERIFY(peak.open(QIODevice::WriteOnly) && peak.write("5") == 1);
        peak.close();
        const qint64 before = StandInOpener::memory("VmHWM");
        QVERIFY(before > 0);
        std::optional<bool> told;
        Platform::DesktopWorkspace::openURLReporting(QUrl(QStringLiteral("https://example.invalid/")),
                                                     [&](Platform::OpenOutcome o) { told = o.opened(); });
        QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), 120000);
        QVERIFY(*told);
        const qint64 grown = StandInOpener::memory("VmHWM") - before;
        QVERIFY2(grown < 64 * megabyte, qPrintable(QStringLiteral("%1 MB more at the peak").arg(grown / megabyte)));
    }
};

// This process's blocked and ignored signals, as its /proc status lines.
QByteArray startingSignals()
{
    QFile status(QStringLiteral("/proc/self/status"));
    QByteArray out;
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigBlk:") || line.startsWith("SigIgn:"))
                out += line + '\n';
    return out;
}

// Run with `--open <address>`: opens the page as the application does and ends once told,
// with 0 when it opened.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--open") == 0) {
        Platform::DesktopWorkspace::openURLReporting(QUrl(QString::fromLocal8Bit(argv[2])),
                                                     [](Platform::OpenOutcome o) { QCoreApplication::exit(o.opened() ? 0 : 1); });
        return QCoreApplication::exec();
    }
    // As a stand-in started through a "#!" line: the blocked and ignored signals it started with,
    // into a file beside the stand-in.
    if (argc >= 3 && qstrcmp(argv[1], "--signals") == 0) {
        QFile noted(QFile::decodeName(argv[2]) + QStringLiteral(".signals"));
        return noted.open(QIODevice::WriteOnly) && noted.write(startingSignals()) > 0 ? 0 : 1;
    }
    // As a terminal: notes in its folder where its streams go, whether it leads its session and
    // its signals, then writes to its output until released (or its folder goes).
    if (argc == 2 && qstrcmp(argv[1], "--terminal-report") == 0) {
        const QByteArray noted = startingSignals();
        QByteArray report;
        for (int fd = 0; fd < 3; ++fd)
            report += QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).toLocal8Bit() + '\n';
        report += ::getsid(0) == ::getpid() ? "leads its session\n" : "in another's session\n";
        report += noted;
        QFile pid(QStringLiteral("pid"));
        if (!pid.open(QIODevice::WriteOnly) || pid.write(QByteArray::number(::getpid())) <= 0)
            return 1;
        pid.close();
        QFile written(QStringLiteral("report.tmp"));
        if (!written.open(QIODevice::WriteOnly) || written.write(report) != report.size())
            return 1;
        written.close();
        if (!QFile::rename(QStringLiteral("report.tmp"), QStringLiteral("report")))
            return 1;
        while (!QFile::exists(QStringLiteral("release")) && QFile::exists(QStringLiteral("report"))) {
            (void)!::write(1, "terminal output\n", 16);
            ::usleep(50000);
        }
        return 0;
    }
    if (argc == 4 && qstrcmp(argv[1], "--terminal") == 0) {
        const OddSignals odd;
        Platform::DesktopWorkspace workspace({QString::fromLocal8Bit(argv[2])});
        return workspace.open({QUrl::fromLocalFile(QString::fromLocal8Bit(argv[3]))}, QStringLiteral("org.example.Term")) ? 0 : 1;
    }
    TestDesktopWorkspace test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_DesktopWorkspace.moc"
