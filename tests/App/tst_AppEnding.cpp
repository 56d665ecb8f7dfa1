// The application executable as a user runs it, ended while it moves files for the file manager:
// by the signals that logging out, `kill`, a service manager and Ctrl+C send, and by its X server
// going away. Each ending is a quit: the paste under way finishes, what was taken and not begun
// goes back, and the next start performs it; nothing is lost or done twice. A script under way
// is stopped rather than waited for, and a reader of its output that has gone ends nothing.
#include "CutRequestFile.h"
#include "EndSignals.h"
#include "TrayOwner.h"
#include "AIProviders/AIActionStore.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/Desktop/DesktopUserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString ambrel = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

constexpr int count = 50000;

// An X server of the test's own, on a free display.
class PrivateXServer {
public:
    PrivateXServer()
    {
        // Without -noreset the server resets when its last client leaves (a short look at it
        // before the panel has connected) and refuses the next one for a moment.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-noreset")});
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

// A session bus of the test's own.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                        QStringLiteral("--print-address=1")});
        const QDeadlineTimer deadline(30000);
        while (!m_daemon.canReadLine() && m_daemon.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
    // Empty when the bus did not start.
    const QString& address() const { return m_address; }
    // The process that owns the name now; 0 for none.
    qint64 ownerOf(const QString& service) const
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, name);
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(service).value())
            return 0;
        return bus.interface()->servicePid(service).value();
    }

private:
    inline static const QString name = QStringLiteral("the test's own bus");
    QProcess m_daemon;
    QString m_address;
};

// A keyring daemon with its login keyring unlocked on a bus, as a desktop session starts one, that
// can be made to stop answering.
class Keyring {
public:
    // Its files and its control socket below `folder`.
    Keyring(const PrivateBus& bus, const QString& folder)
    {
        const QString runtime = folder + QStringLiteral("/runtime");
        if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), runtime);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_daemon.waitForStarted(30000))
            return;
        m_daemon.write("keyring password");
        m_daemon.waitForBytesWritten(30000);
        m_daemon.closeWriteChannel();
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
            if (bus.ownerOf(QStringLiteral("org.freedesktop.secrets")) == m_daemon.processId()) {
                m_serves = true;
                return;
            }
            QThread::msleep(20);
        }
    }
    ~Keyring()
    {
        ::kill(pid_t(m_daemon.processId()), SIGCONT);
        m_daemon.kill();
        m_daemon.waitForFinished(30000);
    }
    bool serves() const { return m_serves; }
    bool stopAnswering() { return ::kill(pid_t(m_daemon.processId()), SIGSTOP) == 0; }

private:
    QProcess m_daemon;
    bool m_serves = false;
};

// Whether a process of that id still runs (a zombie runs nothing).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return !line.mid(line.lastIndexOf(')') + 2).startsWith('Z');
}

// The number a file holds; 0 while it holds none.
qint64 numberIn(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// xdotool on that display; its output, or none when it failed.
std::optional<QByteArray> xdotool(const QString& display, const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(e);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// The visible windows of that process, by id, with where they are.
QMap<QString, QRect> windowsOf(const QString& display, qint64 pid)
{
    QMap<QString, QRect> windows;
    const auto found = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                         QString::number(pid)});
    for (const QByteArray& line : found.value_or(QByteArray()).split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (id.isEmpty())
            continue;
        const auto shape = xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        QHash<QByteArray, int> values;
        for (const QByteArray& value : shape.value_or(QByteArray()).split('\n'))
            if (const qsizetype at = value.indexOf('='); at > 0)
                values.insert(value.left(at), value.mid(at + 1).toInt());
        if (values.contains("WIDTH"))
            windows.insert(id, QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT")));
    }
    return windows;
}

// What a sanitizer prints when it finds something, in a process's error output.
bool reportsAFinding(const QByteArray& errors)
{
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: "})
        if (errors.contains(mark))
            return true;
    return false;
}

} // namespace

class AppEndingTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_home;

    // A private home and runtime folder, without a session bus; on the offscreen platform and the
    // simulated services unless told otherwise.
    // The version service is a closed loopback port (discard, where nothing listens): nothing the
    // application asks leaves the machine, whatever the test's own environment says.
    QProcessEnvironment environment(const QString& toolkit = QStringLiteral("offscreen"),
                                    const QString& services = QStringLiteral("simulated"), const QString& display = {},
                                    const QString& bus = {}) const
    {
        QProcessEnvironment e;
        const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
        for (const QString& passed : {QStringLiteral("PATH"), QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS"),
                                      QStringLiteral("LSAN_OPTIONS")})
            if (mine.contains(passed))
                e.insert(passed, mine.value(passed));
        e.insert(QStringLiteral("AMBREL_UPDATE_ENDPOINT"), QStringLiteral("http://127.0.0.1:9/api/version"));
        if (!bus.isEmpty())
            e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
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
    // A process that Xlib ends by exit() from inside the loop when its server goes away never
    // closes Qt's session bus connection, and libdbus keeps that connection's read buffer: the
    // leak checker is told so for this ending alone (libdbus keeps no frame pointers, so nothing
    // narrower than the library can be named).
    QProcessEnvironment endingWithoutItsDisplay(QProcessEnvironment e) const
    {
        QString options = e.value(QStringLiteral("LSAN_OPTIONS"));
        static const QRegularExpression listed(QStringLiteral("suppressions=([^:]+)"));
        const QRegularExpressionMatch match = listed.match(options);
        if (!match.hasMatch())
            return e;
        QFile general(match.captured(1));
        QFile widened(m_home->filePath(QStringLiteral("leaks-without-display.supp")));
        if (!general.open(QIODevice::ReadOnly) || !widened.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return e;
        widened.write(general.readAll() + "\nleak:libdbus-1.so\n");
        options.replace(match.capturedStart(1), match.capturedLength(1), widened.fileName());
        e.insert(QStringLiteral("LSAN_OPTIONS"), options);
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
    void checkTheNextStartDoesTheRest(const QString& services = QStringLiteral("simulated"), bool pasted = true)
    {
        QProcess app;
        app.setProcessEnvironment(environment(QStringLiteral("offscreen"), services));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(QStringLiteral("made")), 10, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(queued(), QStringList(), 30000);
        // The process before may have done it all: the signal waits until this one can hear it.
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(app.processId()) || app.state() != QProcess::Running, 30000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(120000));
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, log.constData());
        QVERIFY2(app.exitCode() == 0 && !reportsAFinding(log), log.constData());
        if (pasted) {
            QVERIFY(QDir(home(QStringLiteral("one"))).isEmpty());
            QVERIFY(QDir(home(QStringLiteral("two"))).isEmpty());
            QCOMPARE(filesIn(QStringLiteral("pasted one")), count);
            QCOMPARE(filesIn(QStringLiteral("pasted two")), count);
        }
        QCOMPARE(filesIn(QStringLiteral("made")), 10);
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
        // files (unless the one before already did that paste), and again while it ends.
        for (const QString& pasted : {home(QStringLiteral("pasted one")), home(QStringLiteral("pasted two"))}) {
            QProcess app;
            app.setProcessEnvironment(environment());
            app.start(ambrel, {});
            QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
            waitForThePaste(app, pasted);
            if (QTest::currentTestFailed())
                return;
            ::kill(pid_t(app.processId()), number);
            // Another once the end has begun (its loop has returned, the paste under way is being
            // finished): it cuts nothing short.
            QByteArray log;
            QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("Asked to end by signal")
                                         || app.state() != QProcess::Running,
                                     30000);
            if (app.state() == QProcess::Running)
                ::kill(pid_t(app.processId()), number);
            QVERIFY(app.waitForFinished(120000));
            log += app.readAllStandardError();
            QVERIFY2(app.exitStatus() == QProcess::NormalExit, log.constData()); // not ended by the signal itself
            QVERIFY2(app.exitCode() == 0 && !reportsAFinding(log), log.constData());
            checkEndedAsAQuit(pasted);
            if (QTest::currentTestFailed())
                return;
        }
        checkTheNextStartDoesTheRest();
    }

    // A signal that asks to end comes during the start: as soon as the process can hear it, or
    // while the start waits on a keyring that does not answer (a wait in a loop of its own, where
    // a quit of Qt's would end nothing). The process ends as its Quit ends it, and a second signal
    // during that end loses nothing: no request is lost or done twice.
    void aSignalDuringTheStartIsAQuit_data()
    {
        QTest::addColumn<bool>("keyringAnswers");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("SIGTERM as soon as it is heard") << true << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("Ctrl+C as soon as it is heard") << true << int(SIGINT) << int(SIGHUP);
        QTest::newRow("SIGTERM while the keyring does not answer") << false << int(SIGTERM) << int(SIGTERM);
        QTest::newRow("SIGHUP while the keyring does not answer") << false << int(SIGHUP) << int(SIGINT);
    }
    void aSignalDuringTheStartIsAQuit()
    {
        QFETCH(bool, keyringAnswers);
        QFETCH(int, first);
        QFETCH(int, second);
        QVERIFY(QDir().mkpath(home(QStringLiteral("made"))));
        for (int i = 0; i < 10; ++i)
            queue("finder.newFile", home(QStringLiteral("made")), 0, home(QStringLiteral("made")));

        QProcess app;
        std::optional<PrivateXServer> server;
        std::optional<PrivateBus> bus;
        std::optional<Keyring> keyring;
        if (keyringAnswers) {
            app.setProcessEnvironment(environment());
        } else {
            // The desktop's own services beside a keyring that has stopped answering: nothing of
            // the start may wait for it.
            server.emplace();
            QVERIFY2(!server->display().isEmpty(), qPrintable(server->errors()));
            bus.emplace();
            QVERIFY(!bus->address().isEmpty());
            keyring.emplace(*bus, home(QStringLiteral("keyring")));
            QVERIFY(keyring->serves());
            QVERIFY(keyring->stopAnswering());
            app.setProcessEnvironment(environment(QStringLiteral("offscreen"), QStringLiteral("desktop"), server->display(),
                                                  bus->address()));
        }
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        const qint64 pid = app.processId();
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(pid) || app.state() != QProcess::Running, 30000);
        QVERIFY2(app.state() == QProcess::Running,
                 qPrintable(QStringLiteral("ended with %1: %2").arg(app.exitCode()).arg(QString::fromLocal8Bit(app.readAllStandardError()))));
        QVERIFY(::kill(pid_t(pid), first) == 0);
        // The second once the end has begun.
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += app.readAllStandardError()).contains("Asked to end by signal")
                                     || app.state() != QProcess::Running,
                                 30000);
        ::kill(pid_t(pid), second);
        QVERIFY2(app.state() == QProcess::NotRunning || app.waitForFinished(30000), "the start went on: the request to end was lost");
        errors += app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, errors.constData()); // not ended by the signal itself
        QVERIFY2(app.exitCode() == 0, errors.constData());
        QVERIFY2(!reportsAFinding(errors), errors.constData());
        QVERIFY2(errors.contains(QByteArray("Asked to end by signal ") + QByteArray::number(first)), errors.constData());
        for (const QString& name : queued())
            QVERIFY2(name.endsWith(u".json"), qPrintable(name));
        QCOMPARE(filesIn(QStringLiteral("made")) + queued().size(), 10);
        checkTheNextStartDoesTheRest(QStringLiteral("simulated"), false);
    }

    // Started with a signal that asks to end ignored (by `nohup`, so that the terminal going away
    // leaves it running, or by a shell that starts a background job without job control, which
    // ignores Ctrl+C for it): that signal changes nothing, and another still ends it as a quit.
    void aSignalIgnoredAtItsStartStaysIgnored_data()
    {
        QTest::addColumn<bool>("nohup"); // else ignored by the parent before it starts the program
        QTest::addColumn<int>("ignored");
        QTest::newRow("nohup: the terminal goes away") << true << int(SIGHUP);
        QTest::newRow("a background job: Ctrl+C") << false << int(SIGINT);
    }
    void aSignalIgnoredAtItsStartStaysIgnored()
    {
        QFETCH(bool, nohup);
        QFETCH(int, ignored);
        QVERIFY(QDir().mkpath(home(QStringLiteral("made"))));
        queue("finder.newFile", home(QStringLiteral("made")), 0, home(QStringLiteral("made")));
        QProcess app;
        app.setProcessEnvironment(environment());
        if (!nohup)
            app.setChildProcessModifier([ignored] { ::signal(ignored, SIG_IGN); });
        if (nohup)
            app.start(QStringLiteral("nohup"), {ambrel});
        else
            app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        const pid_t pid = pid_t(app.processId());
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(QStringLiteral("made")), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(pid), 30000);

        QVERIFY(inMask(signalMask(pid, "SigIgn"), ignored));
        QVERIFY(::kill(pid, ignored) == 0);
        // Taken (were it caught), or dropped as ignored, before the one that ends it is sent.
        QTRY_VERIFY_WITH_TIMEOUT(!inMask(signalMask(pid, "ShdPnd"), ignored), 30000);
        QVERIFY(::kill(pid, SIGTERM) == 0);
        QVERIFY(app.waitForFinished(120000));
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, log.constData());
        QVERIFY2(!reportsAFinding(log), log.constData());
        QVERIFY2(log.contains("Asked to end by signal 15:"), log.constData());
        QVERIFY2(!log.contains("Asked to end by signal " + QByteArray::number(ignored) + ':'), log.constData());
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
        app.setProcessEnvironment(endingWithoutItsDisplay(environment(toolkit, services, server.display())));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        waitForThePaste(app, home(QStringLiteral("pasted one")));
        if (QTest::currentTestFailed())
            return;
        server.kill();
        QVERIFY(app.waitForFinished(120000));
        const QByteArray log = app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, log.constData()); // not a crash
        // The status is the toolkit's: Xlib and Qt's X11 platform end with 1 when the server is
        // gone, after the orderly end has run. A sanitizer's finding shows in the error output
        // (and a leak in another status).
        QVERIFY2(app.exitCode() == 1, log.constData());
        QVERIFY2(!reportsAFinding(log), log.constData());
        checkEndedAsAQuit(home(QStringLiteral("pasted one")));
        if (QTest::currentTestFailed())
            return;
        checkTheNextStartDoesTheRest(services);
    }

    // The X server goes away in the first moments, before the rest of the start (which waits for
    // the menu's first answer or a moment): the ending does that rest, as a quit does, so that the
    // desktop entry, the file manager's menu and the settings the start changed are there when the
    // process has gone, not only after a later start.
    void aDisplayLostBeforeTheRestOfTheStartStillDoesIt()
    {
        PrivateXServer server;
        QVERIFY2(!server.display().isEmpty(), qPrintable(server.errors()));
        QProcess app;
        app.setProcessEnvironment(endingWithoutItsDisplay(environment(QStringLiteral("offscreen"), QStringLiteral("desktop"),
                                                                      server.display())));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        // The model is built (its services hold their connections to the X server).
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("selection toolbar wanted=")
                                     || app.state() != QProcess::Running,
                                 60000);
        QVERIFY2(app.state() == QProcess::Running, log.constData());
        const QString entry = dataHome() + QStringLiteral("/applications/ambrel.desktop");
        const QString menu = dataHome() + QStringLiteral("/com.corvish.app.FinderExtension/finder-menu-preferences.json");
        QVERIFY2(!QFileInfo::exists(entry) && !QFileInfo::exists(menu), "the rest of the start came before the display went");
        server.kill();
        QVERIFY(app.waitForFinished(120000));
        log += app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && !reportsAFinding(log), log.constData());
        QVERIFY2(log.contains("Ending without the event loop: quitting"), log.constData());
        QVERIFY2(QFileInfo(entry).isFile(), log.constData());
        QVERIFY2(QFileInfo(menu).isFile(), log.constData());
        QFile settings(home(QStringLiteral("config/ambrel/defaults.ini")));
        QVERIFY2(settings.open(QIODevice::ReadOnly), log.constData());
        QVERIFY2(settings.readAll().contains("selection.autoShow=b:true"), log.constData());
    }

    // The application ends while a script of the file manager's custom action runs, one that
    // would run on for 20 s, having started a program in a session of its own: by SIGTERM, by
    // SIGHUP, or by the Quit of the tray's menu. The end stops the script and its group as its
    // time limit would, within the end's usual bound, and leaves the program of its own session
    // running.
    void aQuitStopsTheScriptUnderWay_data()
    {
        QTest::addColumn<QString>("how"); // a signal's number, or "tray"
        QTest::addColumn<bool>("heedsTheStop"); // else it ignores SIGTERM, and is killed after the grace
        QTest::newRow("SIGTERM") << QString::number(SIGTERM) << true;
        QTest::newRow("SIGHUP, a script that ignores SIGTERM") << QString::number(SIGHUP) << false;
        QTest::newRow("the tray's Quit") << QStringLiteral("tray") << true;
        QTest::newRow("the tray's Quit, a script that ignores SIGTERM") << QStringLiteral("tray") << false;
    }
    void aQuitStopsTheScriptUnderWay()
    {
        QFETCH(QString, how);
        QFETCH(bool, heedsTheStop);
        const QString work = home(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        const auto noted = [&](const char* name) { return numberIn(work + u'/' + QLatin1String(name)); };
        const auto endLeft = qScopeGuard([&] {
            for (const char* left : {"own-session", "in-group", "script"})
                if (running(noted(left)))
                    ::kill(pid_t(noted(left)), SIGKILL);
        });
        // It notes its id, that of a program of its group and that of a program in a session of its
        // own (which holds its outputs), then waits 20 s for the one of its group.
        const ScriptAction script{
            ScriptLanguage::shell,
            QString::fromLatin1(heedsTheStop ? "" : "trap '' TERM\n")
                + QStringLiteral("d=\"$AMBREL_DIRECTORY\"\n"
                                 "setsid sh -c 'echo $$ > \"$0/own-session\"; exec sleep 600' \"$d\" &\n"
                                 "sleep 20 &\n"
                                 "group=$!\n"
                                 "echo $group > \"$d/in-group\"\n"
                                 "until [ -s \"$d/own-session\" ]; do sleep 0.01; done\n"
                                 "echo $$ > \"$d/script\"\n"
                                 "wait $group\n"),
            {}};
        const AIActionTemplate action = AIActionTemplate::script(QStringLiteral("ai.custom.WAITS"), QStringLiteral("Waits"),
                                                                 QStringLiteral("terminal"), ActionScope::files, std::nullopt,
                                                                 script, false);
        {
            auto settings = std::make_shared<Platform::DesktopUserDefaults>(home(QStringLiteral("config/ambrel/defaults.ini")));
            AIActionStore(settings).save({action});
            ScriptApprovals(settings).approve(script);
            settings->setBool(QStringLiteral("onboarding.completed"), true);
        }
        FinderActionRequest request;
        request.actionID = action.id;
        request.selectedPaths = {work};
        request.directoryPath = work;
        QVERIFY(FinderActionHandoff::enqueue(request, folders()).has_value());

        // A desktop with a tray: an X server, a session bus and a panel.
        PrivateXServer server;
        QVERIFY2(!server.display().isEmpty(), qPrintable(server.errors()));
        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        QProcess panel;
        QProcessEnvironment withDisplay = QProcessEnvironment::systemEnvironment();
        withDisplay.insert(QStringLiteral("DISPLAY"), server.display());
        panel.setProcessEnvironment(withDisplay);
        panel.setStandardOutputFile(QProcess::nullDevice());
        panel.setStandardErrorFile(QProcess::nullDevice());
        panel.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                               QStringLiteral("--width"), QStringLiteral("200"), QStringLiteral("--heighttype"),
                                               QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32")});
        QVERIFY2(panel.waitForStarted(), qPrintable(panel.errorString()));
        const auto endPanel = qScopeGuard([&] {
            panel.kill();
            panel.waitForFinished(30000);
        });
        // Started before the panel holds the tray, Ambrel would open its own window instead.
        QTRY_VERIFY_WITH_TIMEOUT(trayServes(server.display()) || panel.state() != QProcess::Running, 60000);
        QVERIFY2(panel.state() == QProcess::Running, "the panel ended");

        QProcess app;
        app.setProcessEnvironment(environment(QStringLiteral("xcb"), QStringLiteral("desktop"), server.display(), bus.address()));
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QByteArray log;
        QTRY_VERIFY2_WITH_TIMEOUT(noted("script") > 0 || app.state() != QProcess::Running,
                                  (log += app.readAllStandardError()).constData(), 60000);
        QVERIFY2(app.state() == QProcess::Running, (log += app.readAllStandardError()).constData());
        for (const char* started : {"script", "in-group", "own-session"})
            QVERIFY2(running(noted(started)), started);

        QElapsedTimer ending;
        if (how == u"tray") {
            // The icon docked in the panel's strip at the top; its menu opened by a click, and its
            // last item, Quit, chosen.
            const auto icon = [&] {
                const QMap<QString, QRect> windows = windowsOf(server.display(), app.processId());
                for (auto w = windows.begin(); w != windows.end(); ++w)
                    if (w->width() <= 48 && w->y() < 32)
                        return w.key();
                return QString();
            };
            const auto menuShown = [&] { return windowsOf(server.display(), app.processId()).size() > 1; };
            // A click the panel's layout moved the icon away from is made again, on the icon. The
            // menu once seen is the answer: a look at the windows while the server is busy with
            // other windows may miss one.
            bool shown = false;
            for (int click = 0; click < 5 && !shown; ++click) {
                QTRY_VERIFY_WITH_TIMEOUT(!icon().isEmpty(), 60000);
                QVERIFY(xdotool(server.display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), icon(),
                                                   QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("click"),
                                                   QStringLiteral("1")}));
                const QDeadlineTimer waited(10000);
                while (!(shown = menuShown()) && !waited.hasExpired())
                    QTest::qWait(20);
            }
            QVERIFY2(shown, "the icon's click opened no menu");
            // Its last item, Quit, clicked: the pointer reaches a menu as soon as it is on the
            // screen, where keys sent then are lost until it has taken the keyboard.
            QString menu;
            QRect at;
            QTRY_VERIFY_WITH_TIMEOUT(([&] {
                const QMap<QString, QRect> windows = windowsOf(server.display(), app.processId());
                const QString docked = icon();
                for (auto w = windows.begin(); w != windows.end(); ++w)
                    if (w.key() != docked && w->height() > 50) {
                        menu = w.key();
                        at = *w;
                        return true;
                    }
                return false;
            }()), 30000);
            ending.start();
            QVERIFY(xdotool(server.display(), {QStringLiteral("mousemove"), QStringLiteral("--window"), menu,
                                               QString::number(at.width() / 2), QString::number(at.height() - 8),
                                               QStringLiteral("click"), QStringLiteral("1")}));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(app.processId()), 30000);
            ending.start();
            ::kill(pid_t(app.processId()), how.toInt());
        }
        // Far below the script's 20 s, however loaded the machine.
        QVERIFY2(app.waitForFinished(12000), ("the end waited for the script\n" + (log += app.readAllStandardError())).constData());
        const qint64 took = ending.elapsed();
        log += app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, log.constData());
        QVERIFY2(!reportsAFinding(log), log.constData());
        QVERIFY2(took < 12000, qPrintable(QString::number(took)));
        QCOMPARE(log.contains("Asked to end by signal"), how != u"tray");
        // The script and its group were stopped; what it left in a session of its own was not.
        QVERIFY(!running(noted("script")));
        QTRY_VERIFY_WITH_TIMEOUT(!running(noted("in-group")), 10000);
        QVERIFY2(running(noted("own-session")), "the program in a session of its own was killed");
    }

    // Ambrel's output and errors go to a reader that goes away early in its start (the terminal
    // of `ambrel | tee` closed, or Ctrl+C there taking the reader first): what it writes after
    // that is dropped. It runs on, and ends later by a signal as its Quit ends it, with the start's
    // settings saved.
    void aReaderOfItsOutputThatGoesEndsNothing_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("the terminal closed") << int(SIGHUP);
    }
    void aReaderOfItsOutputThatGoesEndsNothing()
    {
        QFETCH(int, number);
        // A session as a desktop has it: an X server and a session bus.
        PrivateXServer server;
        QVERIFY2(!server.display().isEmpty(), qPrintable(server.errors()));
        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        int output[2];
        QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
        auto closeReader = qScopeGuard([&] { ::close(output[0]); });
        QProcess app;
        app.setProcessEnvironment(
            environment(QStringLiteral("offscreen"), QStringLiteral("desktop"), server.display(), bus.address()));
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(QProcess::nullDevice());
        const int writer = output[1];
        app.setChildProcessModifier([writer] {
            ::dup2(writer, STDOUT_FILENO);
            ::dup2(writer, STDERR_FILENO);
        });
        app.start(ambrel, {});
        ::close(output[1]);
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        // Its first words are read; then the reader goes.
        pollfd said{output[0], POLLIN, 0};
        QCOMPARE(::poll(&said, 1, 60000), 1);
        char first[256];
        QVERIFY(::read(output[0], first, sizeof first) > 0);
        closeReader.dismiss();
        ::close(output[0]);
        const QString settings = home(QStringLiteral("config/ambrel/defaults.ini"));

        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(app.processId()) || app.state() != QProcess::Running, 30000);
        QVERIFY2(app.state() == QProcess::Running, "it ended when its output's reader went");
        ::kill(pid_t(app.processId()), number);
        QVERIFY(app.waitForFinished(120000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit); // not ended by a signal
        QCOMPARE(app.exitCode(), 0);
        QFile file(settings);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("selection.autoShow=b:true"));
    }

    // Another process (another session's Ambrel, or an earlier release) holds the settings file
    // while this one starts: the settings the start writes wait for it. The process ends, by a
    // signal or by its X server going away, and the other lets go meanwhile: what waited is
    // saved before the process is gone.
    void settingsWaitingForTheFileAreSavedAtTheEnd_data()
    {
        QTest::addColumn<bool>("byDisplay");
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("the X server goes away") << true;
    }
    void settingsWaitingForTheFileAreSavedAtTheEnd()
    {
        QFETCH(bool, byDisplay);
        const QString settings = home(QStringLiteral("config/ambrel/defaults.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
        QLockFile other(settings + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        // A session as a desktop has it: an X server and a session bus.
        PrivateXServer server;
        QVERIFY2(!server.display().isEmpty(), qPrintable(server.errors()));
        PrivateBus bus;
        QVERIFY(!bus.address().isEmpty());
        QProcess app;
        QProcessEnvironment e =
            environment(QStringLiteral("offscreen"), QStringLiteral("desktop"), server.display(), bus.address());
        app.setProcessEnvironment(byDisplay ? endingWithoutItsDisplay(e) : e);
        app.start(ambrel, {});
        QVERIFY2(app.waitForStarted(), qPrintable(app.errorString()));
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += app.readAllStandardError()).contains("another process holds the settings file")
                                     || app.state() != QProcess::Running,
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(catchesTerm(app.processId()) || app.state() != QProcess::Running, 30000);
        QVERIFY2(app.state() == QProcess::Running, log.constData());
        QVERIFY(!QFileInfo::exists(settings));
        if (byDisplay)
            server.kill();
        else
            ::kill(pid_t(app.processId()), SIGTERM);
        other.unlock();
        QVERIFY(app.waitForFinished(120000));
        log += app.readAllStandardError();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && !reportsAFinding(log), log.constData());
        QFile file(settings);
        QVERIFY2(file.open(QIODevice::ReadOnly), log.constData());
        QVERIFY2(file.readAll().contains("selection.autoShow=b:true"), log.constData());
        QVERIFY2(!log.contains("are not saved"), log.constData());
    }
};

int main(int argc, char** argv)
{
    restoreEndSignals();
    QCoreApplication application(argc, argv);
    AppEndingTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AppEnding.moc"
