// Every program the application starts gets its standard input, output and error and no other
// descriptor of the application's, and every signal at its default, whichever road starts it: a
// plug-in's script, the JavaScript helper, xdg-open on an address (told or not whether it opened)
// or a folder shown, a terminal started detached, the manual through xdg-open, a library's fork
// and exec, and the application as a user runs it. The process holds descriptors without
// close-on-exec, as a library may leave them (libcurl's socket pair), and ignores SIGPIPE, as the
// application does. What each program was given is read from its own /proc/self: this test
// executable, run again with `--record <folder>`, stands for every program and writes there the
// descriptors it found open and its blocked and ignored signals.
#include "DesktopFixture.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "LocalActions/Runners/JavaScriptRunner.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "Platform/Desktop/DesktopWorkspace.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "Settings/ManualLink.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This process's blocked and ignored signals, as its /proc status lines.
QByteArray signalLines()
{
    QByteArray lines;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
                lines += line;
        std::fclose(status);
    }
    return lines.trimmed();
}

// The recording program's main: the descriptors open as it starts, as "0 1 2", then its blocked
// and ignored signals, into a file of its own in the folder (written whole, then named).
int record(const char* folder)
{
    const QByteArray noted = signalLines();
    QByteArray found;
    if (DIR* list = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(list)) {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(list))
                continue;
            found += QByteArray(entry->d_name) + ' ';
        }
        ::closedir(list);
    }
    const QByteArray path = QByteArray(folder) + "/fds-" + QByteArray::number(::getpid());
    const QByteArray writing = path + ".part";
    FILE* out = std::fopen(writing.constData(), "w");
    if (!out)
        return 1;
    std::fputs(found.trimmed().constData(), out);
    std::fputs("\n", out);
    std::fputs(noted.constData(), out);
    std::fclose(out);
    return std::rename(writing.constData(), path.constData()) == 0 ? 0 : 1;
}

// What the one program recorded in the folder wrote; empty until it has been.
QList<QByteArray> recordIn(const QString& folder)
{
    const QStringList files = QDir(folder).entryList({QStringLiteral("fds-*")}, QDir::Files);
    if (files.size() != 1)
        return {};
    QFile file(folder + u'/' + files.first());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

// The descriptors, in order, of the one program recorded in the folder; empty until it has been.
QList<int> recorded(const QString& folder)
{
    QList<int> fds;
    for (const QByteArray& fd : recordIn(folder).value(0).split(' '))
        if (!fd.isEmpty())
            fds << fd.toInt();
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Its blocked and ignored signals, as its /proc status lines.
QByteArray recordedSignals(const QString& folder)
{
    return recordIn(folder).mid(1).join('\n');
}

// Sets a signal's disposition through the kernel itself: the C library refuses the two real-time
// signals it keeps for its threads, and whatever started this test (a CI runner) may have left
// one of them ignored, which every child would then inherit.
bool setDisposition(int number, void (*handler)(int))
{
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long long mask;
    } action{handler, 0, nullptr, 0};
    return ::syscall(SYS_rt_sigaction, number, &action, nullptr, sizeof action.mask) == 0;
}

const QList<int> standardStreams{0, 1, 2};
const QByteArray everySignalAtItsDefault = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000";

bool writeExecutable(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_ChildDescriptors : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    QString m_records;  // where the programs record
    QString m_programs; // the stand-ins for xdg-open, a terminal and a helper, first on the PATH
    int m_pair[2] = {-1, -1};
    int m_file = -1;

    // The line a stand-in runs: this executable, recording.
    QByteArray recorder() const
    {
        return "exec '" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "' --record '"
            + QFile::encodeName(m_records) + "'\n";
    }

private slots:
    void initTestCase()
    {
        // Signals as the application has them: none blocked, SIGPIPE alone ignored (here, once
        // the test's own crash handler is in place).
        sigset_t none;
        sigemptyset(&none);
        QCOMPARE(pthread_sigmask(SIG_SETMASK, &none, nullptr), 0);
        for (int number = 1; number < _NSIG; ++number)
            if (number != SIGKILL && number != SIGSTOP)
                QVERIFY2(setDisposition(number, number == SIGPIPE ? SIG_IGN : SIG_DFL), qPrintable(QString::number(number)));
        QCOMPARE(signalLines(), QByteArray("SigBlk:\t0000000000000000\nSigIgn:\t0000000000001000"));
        QVERIFY(m_root.isValid());
        m_records = m_root.filePath(QStringLiteral("records"));
        m_programs = m_root.filePath(QStringLiteral("programs"));
        QVERIFY(QDir().mkpath(m_records));
        QVERIFY(QDir().mkpath(m_programs));
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("applications"))));
        for (const char* name : {"xdg-open", "terminal", "helper"})
            QVERIFY(writeExecutable(m_programs + u'/' + QLatin1String(name), "#!/bin/sh\n" + recorder()));
        QFile entry(m_root.filePath(QStringLiteral("applications/kitty.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=kitty\nExec=" + QFile::encodeName(m_programs) + "/terminal %F\n");
        entry.close();
        qputenv("PATH", QFile::encodeName(m_programs) + ':' + qgetenv("PATH"));
        // What a library may leave without close-on-exec: a socket pair (libcurl's), a file.
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair) == 0);
        m_file = ::open("/dev/null", O_RDONLY);
        QVERIFY(m_file > 2);
    }

    void cleanupTestCase()
    {
        for (int fd : {m_pair[0], m_pair[1], m_file})
            if (fd >= 0)
                ::close(fd);
    }

    // Each road meets them without close-on-exec: a road before it may have marked them.
    void init()
    {
        for (int fd : {m_pair[0], m_pair[1], m_file})
            QVERIFY(::fcntl(fd, F_SETFD, 0) == 0);
        QDir records(m_records);
        for (const QString& name : records.entryList(QDir::Files))
            records.remove(name);
    }

    void aProgramStartedGetsOnlyTheStandardStreams_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("a plug-in's shell script") << QStringLiteral("script");
        QTest::newRow("the JavaScript helper") << QStringLiteral("helper");
        QTest::newRow("an address, through xdg-open") << QStringLiteral("address");
        QTest::newRow("an address told whether it opened, through xdg-open") << QStringLiteral("reported address");
        QTest::newRow("a folder shown, through xdg-open") << QStringLiteral("reveal");
        QTest::newRow("a terminal on a folder, started detached") << QStringLiteral("terminal");
        QTest::newRow("the manual, through xdg-open") << QStringLiteral("manual");
        QTest::newRow("a library's fork and exec") << QStringLiteral("fork");
    }
    void aProgramStartedGetsOnlyTheStandardStreams()
    {
        QFETCH(QString, road);
        Platform::DesktopWorkspace workspace({m_root.filePath(QStringLiteral("applications"))});
        ManualLink manual(ManualLink::Topic::ai);
        if (road == u"script") {
            ScriptAction action;
            action.source = QString::fromUtf8(recorder());
            auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
            ScriptApprovals approvals(defaults);
            approvals.approve(action);
            const auto outcome = ScriptRunner(approvals, JavaScriptRunner(std::nullopt)).runBlocking(action, std::nullopt, {}, std::nullopt);
            QVERIFY(outcome.has_value());
        } else if (road == u"helper") {
            (void)JavaScriptRunner(m_programs + QStringLiteral("/helper")).run(QStringLiteral("output = input"), QStringLiteral("x"));
        } else if (road == u"address") {
            QVERIFY(workspace.openURL(QUrl(QStringLiteral("https://example.invalid/"))));
        } else if (road == u"reported address") {
            workspace.openURL(QUrl(QStringLiteral("https://example.invalid/")), [](Platform::OpenOutcome) {});
        } else if (road == u"reveal") {
            QVERIFY(workspace.revealFiles({QUrl::fromLocalFile(m_programs + QStringLiteral("/terminal"))}));
        } else if (road == u"terminal") {
            QVERIFY(workspace.open({QUrl::fromLocalFile(m_root.path())}, QStringLiteral("kitty")));
        } else if (road == u"manual") {
            manual.click();
        } else {
            const QByteArray path = QFile::encodeName(m_programs + QStringLiteral("/terminal"));
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            QVERIFY(child > 0);
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!recorded(m_records).isEmpty(), 30000);
        QCOMPARE(recorded(m_records), standardStreams);
        QCOMPARE(recordedSignals(m_records), everySignalAtItsDefault);
    }

    // The application as a user runs it: a file it made for the file manager is shown through
    // xdg-open (no file manager on a bus), or a folder opened in a terminal, and that program gets
    // nothing of the application's beyond the standard streams, though a library of its holds a
    // socket pair open, and every signal at its default, though the application ignores SIGPIPE.
    void theApplicationsProgramsGetOnlyTheStandardStreams_data()
    {
        QTest::addColumn<QString>("actionID");
        QTest::newRow("a file made, shown through xdg-open") << QStringLiteral("finder.newFile");
        QTest::newRow("a folder opened in a terminal") << QStringLiteral("finder.openInTerminal");
    }
    void theApplicationsProgramsGetOnlyTheStandardStreams()
    {
        QFETCH(QString, actionID);
        QTemporaryDir home;
        QTemporaryDir made;
        FinderActionRequest request;
        request.actionID = actionID;
        request.directoryPath = made.path();
        request.selectedPaths = {made.path()};
        request.baseName = QStringLiteral("shown");
        request.terminalBundleID = QStringLiteral("kitty");
        QVERIFY(FinderActionHandoff::enqueue(request, Platform::Folders::under(home.filePath(QStringLiteral("data")))).has_value());
        // The terminal it knows, found among the user's applications.
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data/applications"))));
        QVERIFY(QFile::copy(m_root.filePath(QStringLiteral("applications/kitty.desktop")),
                            home.filePath(QStringLiteral("data/applications/kitty.desktop"))));

        const auto prepared = DesktopFixture::applicationEnvironment(home.path(), QStringLiteral("desktop"));
        QVERIFY(prepared);
        QProcessEnvironment environment = *prepared;
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no file manager, no keyring
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(AMBREL_LEAKY_DESCRIPTORS));
        // The sanitizers' runtime would otherwise insist on coming first.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        QProcess app;
        app.setProcessEnvironment(environment);
        const auto end = qScopeGuard([&] {
            app.terminate();
            if (!app.waitForFinished(30000))
                app.kill();
        });
        app.start(QStringLiteral(AMBREL_EXECUTABLE), {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QByteArray errors;
        QTRY_VERIFY2_WITH_TIMEOUT(!recorded(m_records).isEmpty() || app.state() != QProcess::Running,
                                  (errors += app.readAllStandardError()).constData(), 60000);
        // The error output is taken in as the loop turns, which may be after the record was seen.
        QTRY_VERIFY2_WITH_TIMEOUT((errors += app.readAllStandardError()).contains("kept a socket pair open"),
                                  errors.constData(), 30000);
        QCOMPARE(recorded(m_records), standardStreams);
        QCOMPARE(recordedSignals(m_records), everySignalAtItsDefault);
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--record") == 0)
        return record(argv[2]);
    QApplication application(argc, argv);
    tst_ChildDescriptors test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ChildDescriptors.moc"
