#pragma once

// The application's side of the file road in a child process: the test executable started again
// with `--serve <root> [options]` serves the queue below <root> with the real request handler, on
// the file-backed pasteboards of the desktop, until it is killed, told "quit" on its input, or sent
// a signal that asks a program to end (wired as the application wires them). "notify" on its input
// stands for the extension's notification; with --bus the notifications come over the session bus,
// as the application's do.
//
// It says "idle" when what it was asked is done, "waiting" while another process serves the queue,
// "recording" when a held cut begins to be written, "reading" when a held paste begins to read the
// cut, and "quitting" when it begins to end. Options:
//   --hold-cut            a cut stops for good while it is recorded
//   --hold-cut-until-go   ... until the file <root>/go exists
//   --hold-paste-until-go a paste stops as it reads the cut, until <root>/go exists
//   --bus                 notifications over the session bus

#include "App/AlertPresenter.h"
#include "App/FinderActionHandler.h"
#include "Launch/QuitSignals.h"
#include "LocalActions/Finder/CutPasteboard.h"
#include "LocalActions/Finder/FinderActionHandoff.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Services.h"
#include "Platform/Simulated/SimulatedPasteboards.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace ServingChild {

inline void say(const char* line)
{
    std::puts(line);
    std::fflush(stdout);
}

inline QString boardsFolder(const QString& root)
{
    return root + QStringLiteral("/boards");
}

inline QString goFile(const QString& root)
{
    return root + QStringLiteral("/go");
}

// A request as the extension writes it, for files in a folder; a new file is named "untitled".
inline FinderActionRequest request(const QString& actionID, const QStringList& paths, const QString& folder)
{
    FinderActionRequest r;
    r.actionID = actionID;
    r.selectedPaths = paths;
    r.directoryPath = folder;
    r.baseName = QStringLiteral("untitled");
    return r;
}

// Waits for the go file (at most two minutes).
inline void awaitGo(const QString& go)
{
    const QDeadlineTimer deadline(120000);
    while (!QFile::exists(go) && !deadline.hasExpired())
        QThread::msleep(5);
}

// Named pasteboards in files below a folder, as on the desktop, so that a cut outlives the
// process; a held cut or paste says so and stops there.
class FilePasteboards final : public Platform::Pasteboards {
public:
    enum class Hold { none, cutForEver, cutUntilGo, pasteUntilGo };
    explicit FilePasteboards(QString folder, Hold hold = Hold::none, QString go = {})
        : m_folder(std::move(folder)), m_hold(hold), m_go(std::move(go))
    {
    }
    std::shared_ptr<Platform::Pasteboard> general() override { return m_general; }
    std::shared_ptr<Platform::Pasteboard> named(const QString& name) override
    {
        auto board = std::make_shared<Platform::FilePasteboard>(m_folder + u'/' + name + QStringLiteral(".json"));
        if (m_hold == Hold::none)
            return board;
        return std::make_shared<Held>(board, m_hold, m_go);
    }
    static QString path(const QString& folder, const QString& name) { return folder + u'/' + name + QStringLiteral(".json"); }

private:
    class Held final : public Platform::Pasteboard {
    public:
        Held(std::shared_ptr<Platform::Pasteboard> board, Hold hold, QString go)
            : m_board(std::move(board)), m_hold(hold), m_go(std::move(go))
        {
        }
        qint64 changeCount() const override { return m_board->changeCount(); }
        QList<Platform::PasteboardItem> items() const override
        {
            if (m_hold == Hold::pasteUntilGo) {
                say("reading");
                awaitGo(m_go);
            }
            return m_board->items();
        }
        qint64 writeItems(const QList<Platform::PasteboardItem>& items) override
        {
            // Only a cut is held, not the clearing after a paste.
            if (!items.isEmpty() && (m_hold == Hold::cutForEver || m_hold == Hold::cutUntilGo)) {
                say("recording");
                if (m_hold == Hold::cutForEver)
                    for (;;)
                        ::pause();
                awaitGo(m_go);
            }
            return m_board->writeItems(items);
        }

    private:
        std::shared_ptr<Platform::Pasteboard> m_board;
        Hold m_hold;
        QString m_go;
    };

    QString m_folder;
    Hold m_hold;
    QString m_go;
    std::shared_ptr<Platform::Pasteboard> m_general = std::make_shared<Platform::SimulatedPasteboard>();
};

class PrintedAlerts final : public AlertPresenter {
public:
    void showAlert(const QString& message) override
    {
        std::printf("alert %s\n", message.toUtf8().constData());
        std::fflush(stdout);
    }
    void alertSound() override {}
};

// The child's main: serves until it ends, as described above.
inline int serve(const QStringList& arguments)
{
    const QString root = arguments.value(2);
    using Hold = FilePasteboards::Hold;
    const Hold hold = arguments.contains(QStringLiteral("--hold-cut"))            ? Hold::cutForEver
                      : arguments.contains(QStringLiteral("--hold-cut-until-go")) ? Hold::cutUntilGo
                      : arguments.contains(QStringLiteral("--hold-paste-until-go")) ? Hold::pasteUntilGo
                                                                                   : Hold::none;
    Platform::Services services = Platform::makeSimulatedServices(Platform::Folders::under(root));
    services.pasteboards = std::make_shared<FilePasteboards>(boardsFolder(root), hold, goFile(root));
    if (arguments.contains(QStringLiteral("--bus")))
        services.notifications = std::make_shared<Platform::DesktopNotifications>();
    // As the application: a signal that asks to end is a quit.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, [] { QCoreApplication::quit(); });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { say("quitting"); });

    auto handler = std::make_unique<FinderActionHandler>(services, std::make_shared<PrintedAlerts>());
    handler->startListening();
    // Says when everything it was asked is done, and again after each notification; says when it
    // waits for another process.
    bool announce = true;
    bool waiting = false;
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, [&] {
        if (handler->isWaitingForQueue() != waiting) {
            waiting = !waiting;
            if (waiting)
                say("waiting");
        }
        if (announce && handler->isIdle()) {
            announce = false;
            say("idle");
        }
    });
    idle.start(5);
    // Every notification of the bus is one for the idle line too.
    if (arguments.contains(QStringLiteral("--bus")))
        services.notifications->observe(QString::fromLatin1(FinderActionHandoff::notificationName), [&] { announce = true; });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray received;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        received.append(chunk, n);
        for (qsizetype end; (end = received.indexOf('\n')) >= 0; received.remove(0, end + 1)) {
            const QByteArray line = received.left(end);
            if (line == "notify") {
                handler->drainQueue();
                announce = true;
            } else if (line == "quit") {
                QCoreApplication::quit();
            }
        }
    });
    quitSignals.deliver();
    const int status = QCoreApplication::exec();
    // As the application ends: the handler goes with the rest, once the loop has ended.
    idle.stop();
    handler.reset();
    say("ended");
    return status;
}

// The test's side: one child, its output, and what it is told.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;
    qsizetype seen = 0; // lines of the output already waited for

    // Starts this test executable again as a child serving `root`.
    static std::unique_ptr<Child> start(const QString& root, const QStringList& options = {},
                                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        auto child = std::make_unique<Child>();
        child->process->setProcessEnvironment(environment);
        child->process->start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--serve"), root} + options);
        return child;
    }
    // Waits until the child has printed this line once more; false when it ended first, or after
    // `timeout` ms.
    bool waitFor(const QByteArray& line, int timeout = 60000) { return !waitForAny({line}, timeout).isEmpty(); }
    // The same for whichever of these lines comes first; empty when none did.
    QByteArray waitForAny(const QList<QByteArray>& wanted, int timeout = 60000)
    {
        const QDeadlineTimer deadline(timeout);
        while (!deadline.hasExpired()) {
            output += process->readAllStandardOutput();
            const QList<QByteArray> lines = output.split('\n');
            for (qsizetype i = seen; i + 1 < lines.size(); ++i) {
                if (wanted.contains(lines[i])) {
                    seen = i + 1;
                    return lines[i];
                }
            }
            if (process->state() == QProcess::NotRunning && !process->bytesAvailable())
                return {};
            process->waitForReadyRead(20);
        }
        return {};
    }
    // Everything the child said so far.
    const QByteArray& said()
    {
        output += process->readAllStandardOutput();
        return output;
    }
    void tell(const QByteArray& line)
    {
        process->write(line + '\n');
        process->waitForBytesWritten();
    }
    void signal(int number) { ::kill(pid_t(process->processId()), number); }
    // Ended of itself (not killed by a signal) with status 0, within `timeout` ms.
    bool endsWell(int timeout = 60000)
    {
        return process->waitForFinished(timeout) && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
    ~Child()
    {
        process->kill();
        process->waitForFinished();
    }
};

} // namespace ServingChild
