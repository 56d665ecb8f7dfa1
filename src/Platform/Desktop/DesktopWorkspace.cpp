#include "Platform/Desktop/DesktopWorkspace.h"

#include "Platform/Desktop/DesktopEntry.h"
#include "Platform/Desktop/EwmhWindows.h"
#include "Platform/Desktop/X11Connection.h"
#include "Platform/ProcessIdentity.h"
#include "Platform/SpawnAttributes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <vector>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {
namespace {

QString localised(const QHash<QString, QString>& keys, const QString& key)
{
    const QString locale = QLocale().name(); // "zh_CN"
    const QString language = locale.section(u'_', 0, 0);
    for (const QString& candidate : {key + u'[' + locale + u']', key + u'[' + language + u']', key}) {
        const auto it = keys.constFind(candidate);
        if (it != keys.constEnd())
            return DesktopEntry::unescapeValue(*it);
    }
    return {};
}

QString fileArgument(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
}

// How long an opener may run before it is taken to have opened the page: one that fails finds no
// handler at once, one still running has started a browser that keeps it in its foreground.
constexpr std::chrono::seconds openerSettles{5};

// Starts `program` (looked up in PATH when it names no folder) on its arguments, never through a
// shell, detached from us as a desktop launcher would: in `directory` when one is given, a session
// of its own (a signal to our terminal's group is not to it), default signals, and the null device
// for its standard streams. What it leaves running writes there for as long as it runs, after we
// are gone too: no pipe of ours to fill our memory, to break under it, to carry its words (the
// address among them) into our log or to keep a reader of our output waiting. It gets no other
// descriptor. Gives its process id, or the system's error number when it could not be started
// (ENOENT: no such program; E2BIG: an argument longer than the system hands to a program).
struct Spawned {
    pid_t pid = -1;
    int error = 0;
    bool started() const { return pid >= 0; }
};
Spawned spawnDetached(const QString& program, const QStringList& arguments, const QString& directory = {})
{
    const QString found = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        return {-1, ENOENT};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const QByteArray folder = QFile::encodeName(directory);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    posix_spawnattr_t attributes;
    initSpawnAttributes(attributes, POSIX_SPAWN_SETSID);

    const QByteArray path = QFile::encodeName(found);
    std::vector<QByteArray> storage{QFile::encodeName(QFileInfo(found).fileName())};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed)
        return {-1, failed};
    return {pid, 0};
}

// One program started detached, from its start to its end: reaps it whenever it ends (we never
// leave a zombie, and never end it ourselves). For an opener, tells once whether it opened the
// page.
class DetachedRun : public QObject {
public:
    DetachedRun(pid_t pid, std::function<void(bool opened)> done)
        : QObject(QCoreApplication::instance())
        , m_pid(pid)
        , m_done(std::move(done))
    {
        // Readable once the opener has ended; a kernel without process descriptors is asked now
        // and then.
        const int exited = int(::syscall(SYS_pidfd_open, pid, 0));
        if (exited >= 0) {
            m_exited = new QSocketNotifier(exited, QSocketNotifier::Read, this);
            connect(m_exited, &QSocketNotifier::activated, this, &DetachedRun::reap);
        } else {
            auto* probe = new QTimer(this);
            connect(probe, &QTimer::timeout, this, &DetachedRun::reap);
            probe->start(100);
        }
        QTimer::singleShot(openerSettles, Qt::PreciseTimer, this, [this] { tell(true); });
    }
    ~DetachedRun() override
    {
        if (!m_exited)
            return;
        const int exited = int(m_exited->socket());
        delete m_exited;
        ::close(exited);
    }

private:
    void reap()
    {
        if (m_ended)
            return;
        int status = 0;
        pid_t ended = -1;
        do
            ended = ::waitpid(m_pid, &status, WNOHANG);
        while (ended < 0 && errno == EINTR);
        if (ended == 0)
            return; // still running
        m_ended = true;
        tell(ended == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (m_exited)
            m_exited->setEnabled(false);
        deleteLater();
    }
    void tell(bool opened)
    {
        if (auto done = std::exchange(m_done, nullptr))
            done(opened);
    }

    pid_t m_pid;
    std::function<void(bool opened)> m_done;
    QSocketNotifier* m_exited = nullptr;
    bool m_ended = false;
};

} // namespace

std::optional<OpenOutcome> DesktopWorkspace::startOpener(const QUrl& url, std::function<void(OpenOutcome)> done)
{
    // An address without a scheme is no page, and the opener could read one as its option.
    if (!url.isValid() || url.isRelative())
        return OpenOutcome{OpenOutcome::Kind::notAnAddress, 0};
    // The desktop's opener, which the set-up installs; without it nothing is opened (no other
    // launcher that would write the address into our log).
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return OpenOutcome{OpenOutcome::Kind::noOpener, 0};
    const Spawned spawned = spawnDetached(opener, {fileArgument(url)});
    if (!spawned.started())
        return OpenOutcome{OpenOutcome::Kind::notStarted, spawned.error};
    new DetachedRun(spawned.pid, [done = std::move(done)](bool opened) {
        if (done)
            done(opened ? OpenOutcome{} : OpenOutcome{OpenOutcome::Kind::failed, 0});
    });
    return std::nullopt;
}

DesktopWorkspace::DesktopWorkspace(QObject* parent)
    : DesktopWorkspace(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), parent)
{
}

DesktopWorkspace::DesktopWorkspace(QStringList applicationFolders, QObject* parent)
    : Workspace(parent)
    , m_folders(std::move(applicationFolders))
{
}

DesktopWorkspace::DesktopWorkspace(QStringList applicationFolders, std::shared_ptr<X11Connection> connection,
                                   QObject* parent)
    : DesktopWorkspace(std::move(applicationFolders), parent)
{
    if (!connection)
        return;
    X11Connection* x = connection.get();
    m_windows = std::make_unique<EwmhWindows>(std::move(connection));
    x->selectRootEvents(PropertyChangeMask);
    const unsigned long activeAtom = x->atom("_NET_ACTIVE_WINDOW");
    m_listener = x->addListener([this, x, activeAtom](const XEvent& event) {
        if (event.type == PropertyNotify && event.xproperty.window == x->root() && event.xproperty.atom == activeAtom)
            noteActiveWindow();
    });
    if (const auto active = m_windows->activeWindow())
        if (const auto client = m_windows->client(*active))
            m_activeProcess = client->processID;
}

DesktopWorkspace::~DesktopWorkspace()
{
    if (m_windows)
        m_windows->connection().removeListener(m_listener);
}

void DesktopWorkspace::noteActiveWindow()
{
    const auto active = m_windows->activeWindow();
    const auto client = active ? m_windows->client(*active) : std::nullopt;
    if (!client)
        return; // focus went nowhere, or to a window already gone: no application was activated
    // Switching between windows of one application is no activation.
    if (client->processID == m_activeProcess && client->processID != 0)
        return;
    m_activeProcess = client->processID;
    emit applicationActivated(application(client->processID, client->instance, client->className));
}

std::optional<ApplicationInfo> DesktopWorkspace::frontmostApplication() const
{
    if (!m_windows)
        return std::nullopt;
    const auto active = m_windows->activeWindow();
    const auto client = active ? m_windows->client(*active) : std::nullopt;
    if (!client)
        return std::nullopt;
    return application(client->processID, client->instance, client->className);
}

bool DesktopWorkspace::hasEnded(qint64 processID) const
{
    if (processID <= 0)
        return false;
    return (::kill(pid_t(processID), 0) != 0 && errno == ESRCH) || ProcessIdentity::hasEnded(processID);
}

QList<ApplicationInfo> DesktopWorkspace::runningApplications() const
{
    QList<ApplicationInfo> out;
    if (!m_windows)
        return out;
    QSet<qint64> seen;
    // Running whatever the state of its windows: all minimised, or on another desktop, too.
    for (const auto& client : m_windows->clients()) {
        if (client.processID == 0 || client.desktop || client.dock || seen.contains(client.processID))
            continue;
        seen.insert(client.processID);
        out.append(application(client.processID, client.instance, client.className));
    }
    return out;
}

bool DesktopWorkspace::activate(const QString& bundleIdentifier)
{
    if (!m_windows || bundleIdentifier.isEmpty())
        return false;
    // Its topmost window on screen, else its topmost minimised one, which the window manager
    // brings back when asked to activate it.
    const auto clients = m_windows->clients();
    std::optional<EwmhWindows::XID> hidden;
    for (auto it = clients.crbegin(); it != clients.crend(); ++it) {
        if (it->desktop || it->dock || it->processID == 0)
            continue;
        if (application(it->processID, it->instance, it->className).bundleIdentifier != bundleIdentifier)
            continue;
        if (it->mapped)
            return m_windows->activate(it->window);
        if (!hidden)
            hidden = it->window;
    }
    return hidden && m_windows->activate(*hidden);
}

ApplicationInfo DesktopWorkspace::application(qint64 processID, const QByteArray& instance,
                                              const QByteArray& className) const
{
    const QString executable = processID > 0
        ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(processID)).canonicalFilePath()
        : QString();
    // A process id can come back for another program: the executable tells them apart.
    if (processID > 0 && m_executables.value(processID) == executable && m_applications.contains(processID))
        return m_applications.value(processID);

    const QList<Entry> all = entries();
    auto info = [&](const Entry& e) {
        return ApplicationInfo{e.id, e.name, QUrl::fromLocalFile(e.path), processID};
    };
    std::optional<ApplicationInfo> found;

    // 1. The entry the desktop launched it from.
    if (processID > 0) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(processID));
        if (environ.open(QIODevice::ReadOnly)) {
            for (const QByteArray& variable : environ.readAll().split('\0')) {
                if (!variable.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
                    continue;
                const QString path = QFileInfo(QString::fromLocal8Bit(variable.mid(26))).absoluteFilePath();
                for (const Entry& e : all)
                    if (QFileInfo(e.path).absoluteFilePath() == path)
                        found = info(e);
                break;
            }
        }
    }
    // 2. The entry that names the window class, or whose id is the class.
    if (!found && !(instance.isEmpty() && className.isEmpty())) {
        const QString inst = QString::fromLocal8Bit(instance), cls = QString::fromLocal8Bit(className);
        for (const Entry& e : all)
            if (!e.startupWMClass.isEmpty() && (e.startupWMClass == cls || e.startupWMClass == inst)) {
                found = info(e);
                break;
            }
        for (const Entry& e : all) {
            if (found)
                break;
            const QString last = e.id.section(u'.', -1);
            for (const QString& name : {cls, inst})
                if (!name.isEmpty()
                    && (e.id.compare(name, Qt::CaseInsensitive) == 0 || last.compare(name, Qt::CaseInsensitive) == 0)) {
                    found = info(e);
                    break;
                }
        }
    }
    // 3. The entry whose program is the process's executable.
    if (!found && !executable.isEmpty()) {
        for (const Entry& e : all) {
            const auto args = DesktopEntry::splitExec(e.exec);
            if (!args || args->isEmpty())
                continue;
            QString program = args->first();
            if (!QFileInfo(program).isAbsolute())
                program = QStandardPaths::findExecutable(program);
            if (!program.isEmpty() && QFileInfo(program).canonicalFilePath() == executable) {
                found = info(e);
                break;
            }
        }
    }
    ApplicationInfo out = found.value_or(ApplicationInfo{QString(), QString::fromLocal8Bit(className), QUrl(), processID});
    if (out.name.isEmpty())
        out.name = QString::fromLocal8Bit(instance);
    if (processID > 0) {
        m_applications.insert(processID, out);
        m_executables.insert(processID, executable);
    }
    return out;
}

bool DesktopWorkspace::openURL(const QUrl& url)
{
    return !startOpener(url, {});
}

void DesktopWorkspace::openURL(const QUrl& url, std::function<void(OpenOutcome)> done)
{
    openURLReporting(url, std::move(done));
}

void DesktopWorkspace::openURLReporting(const QUrl& url, std::function<void(OpenOutcome)> done)
{
    if (const std::optional<OpenOutcome> notStarted = startOpener(url, done))
        done(*notStarted);
}

QList<DesktopWorkspace::Entry> DesktopWorkspace::entries() const
{
    QList<Entry> out;
    QSet<QString> seen;
    for (const QString& folder : m_folders) {
        const QDir root(folder);
        QStringList files;
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& file : files) {
            // The desktop file id: the path below the folder, "/" written as "-".
            QString id = root.relativeFilePath(file);
            id.chop(int(qstrlen(".desktop")));
            id.replace(u'/', u'-');
            if (seen.contains(id))
                continue; // an earlier folder's entry of the same id wins, even a hidden one
            seen.insert(id);
            const auto keys = DesktopEntry::readGroup(file).value_or(QHash<QString, QString>());
            if (keys.value(QStringLiteral("Type")) != u"Application" || keys.value(QStringLiteral("Hidden")) == u"true")
                continue;
            const QString tryExec = DesktopEntry::unescapeValue(keys.value(QStringLiteral("TryExec")));
            if (!tryExec.isEmpty() && QStandardPaths::findExecutable(tryExec).isEmpty()
                && !(QFileInfo(tryExec).isAbsolute() && QFileInfo(tryExec).isExecutable()))
                continue;
            out.append({id, QFileInfo(file).absoluteFilePath(), localised(keys, QStringLiteral("Name")),
                        DesktopEntry::unescapeValue(keys.value(QStringLiteral("Exec"))), localised(keys, QStringLiteral("Icon")),
                        DesktopEntry::unescapeValue(keys.value(QStringLiteral("Path"))),
                        DesktopEntry::unescapeValue(keys.value(QStringLiteral("StartupWMClass")))});
        }
    }
    return out;
}

std::optional<DesktopWorkspace::Entry> DesktopWorkspace::entry(const QString& bundleIdentifier) const
{
    for (const auto& e : entries())
        if (e.id == bundleIdentifier)
            return e;
    return std::nullopt;
}

QList<ApplicationInfo> DesktopWorkspace::installedApplications() const
{
    QList<ApplicationInfo> out;
    for (const auto& e : entries())
        out.append({e.id, e.name, QUrl::fromLocalFile(e.path), 0});
    return out;
}

std::optional<QUrl> DesktopWorkspace::applicationURL(const QString& bundleIdentifier) const
{
    if (const auto e = entry(bundleIdentifier))
        return QUrl::fromLocalFile(e->path);
    return std::nullopt;
}

bool DesktopWorkspace::openApplication(const QString& bundleIdentifier)
{
    const auto e = entry(bundleIdentifier);
    return e && launch(*e, {});
}

bool DesktopWorkspace::open(const QList<QUrl>& urls, const QString& bundleIdentifier)
{
    const auto e = entry(bundleIdentifier);
    return e && launch(*e, urls);
}

QList<QStringList> DesktopWorkspace::commandLines(const QString& exec, const QList<QUrl>& urls, const QString& name,
                                                  const QString& icon, const QString& entryPath)
{
    const auto args = DesktopEntry::splitExec(exec);
    if (!args || args->isEmpty())
        return {};
    const bool single = exec.contains(QStringLiteral("%f")) || exec.contains(QStringLiteral("%u"));
    const bool list = exec.contains(QStringLiteral("%F")) || exec.contains(QStringLiteral("%U"));
    // A command that takes one file at a time runs once per file.
    QList<QList<QUrl>> runs;
    if (single && !list && urls.size() > 1) {
        for (const QUrl& url : urls)
            runs.append({url});
    } else {
        runs.append(urls);
    }

    QList<QStringList> out;
    for (const auto& files : runs) {
        QStringList command;
        for (const QString& arg : *args) {
            if (arg == u"%F" || arg == u"%U") {
                for (const QUrl& url : files)
                    command << (arg == u"%F" ? fileArgument(url) : url.toString(QUrl::FullyEncoded));
                continue;
            }
            if (arg == u"%i") {
                if (!icon.isEmpty())
                    command << QStringLiteral("--icon") << icon;
                continue;
            }
            QString expanded;
            bool dropped = false;
            for (qsizetype i = 0; i < arg.size(); ++i) {
                if (arg[i] != u'%' || i + 1 == arg.size()) {
                    expanded += arg[i];
                    continue;
                }
                const QChar code = arg[++i];
                if (code == u'%') {
                    expanded += u'%';
                } else if (code == u'f' || code == u'u') {
                    if (files.isEmpty())
                        dropped = arg.size() == 2;
                    else
                        expanded += code == u'f' ? fileArgument(files.first()) : files.first().toString(QUrl::FullyEncoded);
                } else if (code == u'c') {
                    expanded += name;
                } else if (code == u'k') {
                    expanded += entryPath;
                } else if (code == u'F' || code == u'U' || code == u'i') {
                    // only valid as a whole argument
                } else {
                    // deprecated codes (%d %D %n %N %v %m) expand to nothing
                    dropped = dropped || arg.size() == 2;
                }
            }
            if (!dropped)
                command << expanded;
        }
        if (!command.isEmpty())
            out.append(command);
    }
    return out;
}

bool DesktopWorkspace::launch(const Entry& entry, const QList<QUrl>& urls) const
{
    const QList<QStringList> commands = commandLines(entry.exec, urls, entry.name, entry.icon, entry.path);
    if (commands.isEmpty())
        return false;
    // A folder handed over is also where the program starts, which is how terminals take it.
    QString directory = entry.workingDirectory;
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        const QFileInfo first(urls.first().toLocalFile());
        directory = first.isDir() ? first.absoluteFilePath() : first.absolutePath();
    }
    bool ok = true;
    for (const QStringList& command : commands) {
        QStringList arguments = command;
        const QString program = arguments.takeFirst();
        // Started as the opener is: a terminal's output is not ours to carry.
        const Spawned spawned = spawnDetached(program, arguments, directory);
        if (spawned.started())
            new DetachedRun(spawned.pid, {});
        ok = spawned.started() && ok;
    }
    return ok;
}

namespace {

// The files by folder, folders in the order first named.
QList<QList<QUrl>> byFolder(const QList<QUrl>& urls)
{
    QList<QList<QUrl>> folders;
    QHash<QString, qsizetype> index;
    for (const QUrl& url : urls) {
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        const auto found = index.constFind(folder);
        if (found == index.cend()) {
            index.insert(folder, folders.size());
            folders.append({url});
        } else {
            folders[*found].append(url);
        }
    }
    return folders;
}

// Whether the file manager of that process opens a window for each item it is asked to show
// (GNOME Files and the file managers made from it), rather than one for each folder.
bool opensAWindowPerItem(uint processID)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processID));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = comm.readAll().trimmed();
    return name == "nautilus" || name == "nemo" || name == "caja";
}

} // namespace

bool DesktopWorkspace::revealFiles(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    // Each folder is shown once, with its files selected where the file manager can select them.
    const QList<QList<QUrl>> folders = byFolder(urls);
    const auto openFolders = [folders] {
        bool ok = true;
        for (const QList<QUrl>& files : folders)
            ok = !startOpener(QUrl::fromLocalFile(QFileInfo(files.first().toLocalFile()).absolutePath()), {}) && ok;
        return ok;
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openFolders();
    // A file manager that owns the shared name shows them; which one it is, the bus tells, without
    // this thread waiting for it. With none, the desktop's opener opens each folder.
    const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
    QDBusMessage owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("GetConnectionUnixProcessID"));
    owner << fileManager;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(owner, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, folders, openFolders, bus, fileManager]() mutable {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            openFolders();
            return;
        }
        const bool onePerFolder = opensAWindowPerItem(reply.value());
        for (const QList<QUrl>& files : std::as_const(folders)) {
            QStringList uris;
            for (const QUrl& url : onePerFolder ? files.first(1) : files)
                uris << QString::fromUtf8(url.toEncoded());
            QDBusMessage call = QDBusMessage::createMethodCall(fileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                               fileManager, QStringLiteral("ShowItems"));
            call << uris << QString();
            // Only the one running: none is started for this.
            call.setAutoStartService(false);
            bus.send(call);
        }
    });
    return true;
}

} // namespace Platform
