#include "LocalActions/Finder/FinderActionHandoff.h"

#include "LocalActions/Finder/FinderActionCatalog.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "Platform/DistributedNotifications.h"
#include "Platform/ProcessIdentity.h"
#include "Platform/StateFile.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FinderActionHandoff {
namespace {

const QString suffix = QStringLiteral(".json");

// Paths of the queue files this process has taken: those in hand until released, discarded or put
// back, and those that could not be deleted, which must not run again at the next notification.
// Paths that are gone from the folder are dropped, so the set holds no more than these.
QMutex handledMutex;
QSet<QString>& handled()
{
    static QSet<QString> paths;
    return paths;
}
// Claims of live processes already told of in the log.
QSet<QString>& toldLive()
{
    static QSet<QString> paths;
    return paths;
}

PrivacyLog::Logger log()
{
    return PrivacyLog::logger(QStringLiteral("FinderHandoff"));
}

const QString claimed = QString::fromLatin1(claimedSuffix);
const QString retried = QString::fromLatin1(retriedSuffix);

// A name of the queue folder: a request's own name, and what became of it.
struct QueueName {
    enum class Kind { queued, claimed, retried };
    QString own;   // "<time>-<random>.json"
    Kind kind = Kind::queued;
    QString owner; // the claim's process; empty for a queued file and a claim of an earlier version
};

std::optional<QueueName> parseName(const QString& name)
{
    // A hidden name is a writer's own until it renames the file into place: it may still be
    // writing it, and its rename must find it there.
    if (name.startsWith(u'.'))
        return std::nullopt;
    if (name.endsWith(suffix))
        return QueueName{name, QueueName::Kind::queued, {}};
    for (const auto& [mark, kind] : {std::pair{claimed, QueueName::Kind::claimed}, {retried, QueueName::Kind::retried}}) {
        const qsizetype at = name.lastIndexOf(suffix + mark);
        if (at <= 0)
            continue;
        const QString rest = name.mid(at + suffix.size() + mark.size());
        if (rest.isEmpty())
            return QueueName{name.left(at + suffix.size()), kind, {}};
        if (rest.size() > 1 && rest.startsWith(u'-'))
            return QueueName{name.left(at + suffix.size()), kind, rest.mid(1)};
    }
    return std::nullopt;
}

// The name a process (`identity`, ProcessIdentity::own()) gives a request it takes: claimed, or
// retried when it was left behind.
QString claimName(const QString& own, bool leftBehind, const QString& identity)
{
    return own + (leftBehind ? retried : claimed) + (identity.isEmpty() ? QString() : u'-' + identity);
}

const QString notRegular = QStringLiteral("not a regular file");

QString larger()
{
    return QStringLiteral("larger than %1 bytes").arg(maximumRequestSize);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Under the queue's lock no other reader renames in the folder, and a claim's name is this
// process's own: a plain rename after a look is safe there, also on a file system that has
// neither a rename that refuses to replace nor links.
bool renameAlone(const QString& from, const QString& to)
{
    struct stat taken {};
    if (::lstat(native(to).constData(), &taken) == 0 || errno != ENOENT)
        return false;
    return ::rename(native(from).constData(), native(to).constData()) == 0;
}

// Bytes that hold no request may still say what they were asked for.
bool mayBeCut(const QByteArray& bytes)
{
    const QJsonValue action = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("actionID"));
    return !action.isString() || action.toString() == FinderActionCatalog::cut().id;
}

// The request in the file at `path`; none, with the reason, when it holds none. The file is
// opened without following a link or waiting on a pipe, and what was opened is checked, not what
// the name held a moment before. `size` becomes the size of what was opened.
std::optional<FinderActionRequest> read(const QString& path, qint64& size, QString& reason, bool& cut)
{
    auto file = StateFile::Reader::open(path);
    if (!file) {
        reason = file.error() == StateFile::Refusal::notRegular ? notRegular : QStringLiteral("cannot be opened");
        return std::nullopt;
    }
    size = file->size();
    if (size > maximumRequestSize) {
        reason = larger();
        return std::nullopt;
    }
    // One byte more than the size: a file that grew since reads as cut short, never half.
    std::optional<QByteArray> bytes = file->read(size + 1);
    if (!bytes) {
        reason = QStringLiteral("cannot be read");
        return std::nullopt;
    }
    auto request = FinderActionRequest::decode(*bytes);
    if (!request) {
        reason = QStringLiteral("not a request");
        cut = mayBeCut(*bytes);
    }
    return request;
}

// The files of the queue this user's Ambrel has done with and could not delete: each by its name
// and the device and inode it had, one a line ("<device> <inode> <name, percent-encoded>").
struct Remembered {
    QString name;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Remembered&) const = default;
};

QString memoryOf(const QString& queueFolder)
{
    return queueFolder + QString::fromLatin1(handledFileSuffix);
}

QByteArray lineOf(const Remembered& r)
{
    return QByteArray::number(r.device) + ' ' + QByteArray::number(r.inode) + ' ' + r.name.toUtf8().toPercentEncoding() + '\n';
}

// Beyond this the list holds more than a queue's files that could not be deleted: its read is
// said in the log.
constexpr qint64 largeList = 16 * 1024 * 1024;

// What was last read of a list, by its path: the file as it was then (a rewrite, an addition or
// another file in its place changes that), the lines that named files then in the queue, and
// whether it held anything else. Kept with the handled set, under its lock.
struct Recalled {
    QByteArray file;
    QList<Remembered> remembered;
    bool stale = false;
};
QHash<QString, Recalled>& recalledLists()
{
    static QHash<QString, Recalled> lists;
    return lists;
}

// What the list holds of the names still in the queue (`present`), each once. It is read a piece
// at a time however long it grew, and never reads as empty for being long; it is read again only
// once it has changed. `stale` tells whether it held anything else, which a rewrite then leaves
// out. Called with the handled set locked.
QList<Remembered> recall(const QString& memory, const QSet<QString>& present, bool& stale)
{
    QList<Remembered> remembered;
    const QByteArray file = StateFile::stamp(memory);
    if (const auto known = recalledLists().constFind(memory); known != recalledLists().cend() && known->file == file) {
        for (const Remembered& r : known->remembered)
            if (present.contains(r.name))
                remembered.append(r);
        stale = known->stale || remembered.size() != known->remembered.size();
        return remembered;
    }
    QSet<QByteArray> seen;
    stale = false;
    const auto read = StateFile::readLines(memory, [&](QByteArrayView line) {
        const QList<QByteArray> fields = line.toByteArray().split(' ');
        bool deviceOk = false;
        bool inodeOk = false;
        if (fields.size() == 3) {
            Remembered r{QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2])), fields[0].toULongLong(&deviceOk),
                         fields[1].toULongLong(&inodeOk)};
            if (deviceOk && inodeOk && present.contains(r.name) && !seen.contains(line.toByteArray())) {
                seen.insert(line.toByteArray());
                remembered.append(r);
                return true;
            }
        }
        stale = true;
        return true;
    });
    // A line too long to be one names nothing either.
    if (read && *read > 0)
        stale = true;
    if (const qint64 size = QFileInfo(memory).size(); read && size > largeList)
        log().warning(QStringLiteral("The list of queued requests that could not be deleted is %1 bytes long: it is read "
                                     "again only once it changes")
                          .arg(size));
    if (file.isEmpty())
        recalledLists().remove(memory);
    else
        recalledLists().insert(memory, Recalled{file, remembered, stale});
    return remembered;
}

void keep(const QString& memory, const QList<Remembered>& remembered)
{
    if (remembered.isEmpty()) {
        if (StateFile::isPlainFile(memory))
            QFile::remove(memory);
        return;
    }
    QByteArray bytes;
    for (const Remembered& r : remembered)
        bytes += lineOf(r);
    if (!StateFile::replace(memory, bytes))
        log().error(QStringLiteral("The list of queued requests that could not be deleted cannot be written"));
}

// One more, added at the end: the list is not read or rewritten for it.
void remember(const QString& memory, const Remembered& entry)
{
    const QByteArray line = lineOf(entry);
    const int fd = ::open(native(memory).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    struct stat st {};
    const bool written = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && StateFile::writeAll(fd, line.constData(), line.size());
    if (fd >= 0)
        ::close(fd);
    if (!written)
        log().error(QStringLiteral("The list of queued requests that could not be deleted cannot be written"));
}

bool isRemembered(const QList<Remembered>& remembered, const QString& name, const struct stat& st)
{
    return remembered.contains(Remembered{name, quint64(st.st_dev), quint64(st.st_ino)});
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Deletes a file taken from the queue, in the folder it was taken from (wherever that is now);
// one that stays is never taken again, by this process or another. Called with the handled set
// locked.
void removeHandled(const QString& path, const std::shared_ptr<const QueueFolder>& folder, const RemoveFile& remove)
{
    const QByteArray name = native(nameOf(path));
    struct stat st {};
    bool present = false;
    bool removed = false;
    if (folder && !remove) {
        present = ::fstatat(folder->descriptor(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        removed = ::unlinkat(folder->descriptor(), name.constData(), 0) == 0;
    } else {
        present = ::lstat(native(path).constData(), &st) == 0;
        removed = remove ? remove(path) : QFile::remove(path);
    }
    if (removed) {
        handled().remove(path);
        return;
    }
    log().error(QStringLiteral("Could not delete a queued request; it will not be taken again"));
    if (present)
        remember(memoryOf(QFileInfo(path).path()), Remembered{nameOf(path), quint64(st.st_dev), quint64(st.st_ino)});
}

// Whether a claim's owner is provably gone. Called by the holder of the queue's lock: an owner
// that still shows may be in the middle of its end (its lock let go, its process not yet over),
// so it is given a moment to finish, until `deadline` (one for a whole read of the queue).
bool ownerGone(const QString& owner, const QDeadlineTimer& deadline)
{
    for (;;) {
        const ProcessIdentity::State state = ProcessIdentity::stateOf(owner);
        if (state == ProcessIdentity::State::gone)
            return true;
        if (state != ProcessIdentity::State::running || deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

bool rename(const QString& from, const QString& to, const RenameFile& renameFile)
{
    return renameFile ? renameFile(from, to) : renameAlone(from, to);
}

} // namespace

QueueFolder::~QueueFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString fileName(const QDateTime& now, const QUuid& id)
{
    const double milliseconds = double(now.toMSecsSinceEpoch());
    const QString random = id.toString(QUuid::WithoutBraces).toUpper().left(8);
    return QString::asprintf("%013.0f-", milliseconds) + random + suffix;
}

QString queueDirectory(const Platform::Folders& folders)
{
    return PathNames::join(folders.extensionContainer, QString::fromLatin1(queueDirectoryName));
}

std::expected<QString, EnqueueError> enqueue(const FinderActionRequest& request, const Platform::Folders& folders,
                                             const QDateTime& now)
{
    const QString folder = queueDirectory(folders);
    if (!QDir().mkpath(folder))
        return std::unexpected(EnqueueError{EnqueueError::Step::createFolder, QStringLiteral("cannot create the queue folder")});

    const QString path = PathNames::join(folder, fileName(now, QUuid::createUuid()));
    // The temporary file of QSaveFile does not end in ".json", so a drain never reads it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(EnqueueError{EnqueueError::Step::write, file.errorString()});
    const QByteArray bytes = encode(request);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return std::unexpected(EnqueueError{EnqueueError::Step::write, file.errorString()});
    return path;
}

void signal(Platform::DistributedNotifications& notifications)
{
    notifications.post(QString::fromLatin1(notificationName));
}

ReaderLock::ReaderLock(Platform::Folders folders)
    : m_folders(std::move(folders))
{
}

ReaderLock::~ReaderLock()
{
    unlock();
}

void ReaderLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// The locked object is the one under its name: the queue folder (a link to it is followed, as
// every reader follows it alike), or the lock file beside it.
bool stillNamed(int fd, const QByteArray& path, bool followed)
{
    struct stat opened {}, named {};
    const int found = followed ? ::stat(path.constData(), &named) : ::lstat(path.constData(), &named);
    return ::fstat(fd, &opened) == 0 && found == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

enum class Taken { held, busy, refused };

Taken lock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Taken::held;
    return errno == EWOULDBLOCK ? Taken::busy : Taken::refused;
}

} // namespace

bool ReaderLock::tryLock()
{
    const QByteArray queue = native(queueDirectory(m_folders));
    const QByteArray file = native(PathNames::join(m_folders.extensionContainer, QString::fromLatin1(lockFileName)));
    m_busy = false;
    if (m_fd >= 0) {
        struct stat held {};
        const bool onFolder = ::fstat(m_fd, &held) == 0 && S_ISDIR(held.st_mode);
        if (stillNamed(m_fd, onFolder ? queue : file, onFolder))
            return true;
        unlock();
    }
    // The reader never makes the queue folder, and without it there is nothing to serve.
    // Close-on-exec: a script this process starts must not keep the queue once the process is gone.
    int fd = ::open(queue.constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    Taken taken = lock(fd);
    bool onFolder = true;
    if (taken == Taken::refused) {
        // A file system that locks no folder (a network home): the file beside it.
        ::close(fd);
        onFolder = false;
        fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        struct stat opened {};
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            log().error(QStringLiteral("The request queue cannot be locked; its requests wait"));
            return false;
        }
        taken = lock(fd);
    }
    // Replaced between the open and the lock: the next try takes the new one.
    if (taken != Taken::held || !stillNamed(fd, onFolder ? queue : file, onFolder)) {
        ::close(fd);
        m_busy = taken == Taken::busy;
        if (m_busy && !std::exchange(m_toldBusy, true))
            log().info(QStringLiteral("Another process serves the request queue; this one waits for it"));
        return false;
    }
    m_fd = fd;
    m_toldBusy = false;
    return true;
}

bool ReaderLock::holds(int folder) const
{
    struct stat locked {}, given {};
    if (m_fd < 0 || ::fstat(m_fd, &locked) != 0 || ::fstat(folder, &given) != 0 || !S_ISDIR(given.st_mode))
        return false;
    return !S_ISDIR(locked.st_mode) || (locked.st_dev == given.st_dev && locked.st_ino == given.st_ino);
}

bool ReaderLock::waitForLock(const std::atomic<bool>& stop, int longestPause)
{
    int pause = 5;
    while (!stop.load()) {
        if (tryLock())
            return true;
        if (!m_busy)
            return false;
        // Asleep in short steps, so that `stop` is seen soon.
        for (int slept = 0; slept < pause && !stop.load(); slept += 5)
            QThread::msleep(5);
        pause = std::min(pause * 2, longestPause);
    }
    return false;
}

QList<ClaimedRequest> claim(const ReaderLock& reader, const RemoveFile& remove, const ReportDropped& dropped,
                            const RenameFile& renameFile)
{
    QList<ClaimedRequest> requests;
    if (!reader.isHeld())
        return requests;
    const QDir dir(queueDirectory(reader.folders()));
    // Held open for as long as its requests are in hand: each goes from this folder, the one the
    // lock holds, wherever it is moved meanwhile.
    const int opened = ::open(native(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return requests;
    const auto folder = std::make_shared<const QueueFolder>(opened);
    if (!reader.holds(folder->descriptor()))
        return requests;

    // By the request's own name (code units: the time stamps are ASCII digits), so that a claim
    // left behind keeps its place among the requests written after it.
    QList<std::pair<QueueName, QString>> queued; // the name read, the name in the folder
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::NoSort))
        if (auto parsed = parseName(name))
            queued.append({std::move(*parsed), name});
    std::sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) {
        return a.first.own != b.first.own ? a.first.own < b.first.own : a.second < b.second;
    });
    const QString ownIdentity = ProcessIdentity::own();
    const QDeadlineTimer endingOwners(2000);

    QList<DroppedRequest> lost;
    {
        QMutexLocker lock(&handledMutex);
        QSet<QString> present;
        for (const auto& entry : std::as_const(queued))
            present.insert(PathNames::join(dir.path(), entry.second));
        for (QSet<QString>* paths : {&handled(), &toldLive()})
            for (auto it = paths->begin(); it != paths->end();)
                it = present.contains(*it) ? std::next(it) : paths->erase(it);

        // What was done with and could not be deleted is never taken again: it goes once it can.
        const QString memory = memoryOf(dir.path());
        QSet<QString> presentNames;
        for (const auto& entry : std::as_const(queued))
            presentNames.insert(entry.second);
        bool stale = false;
        const QList<Remembered> remembered = recall(memory, presentNames, stale);
        QList<Remembered> stillThere;

        for (const auto& [parsed, name] : std::as_const(queued)) {
            const QString path = PathNames::join(dir.path(), name);
            struct stat found {};
            if (::lstat(native(path).constData(), &found) != 0)
                continue; // gone since the listing
            if (isRemembered(remembered, name, found)) {
                if (remove ? remove(path) : ::unlinkat(folder->descriptor(), native(name).constData(), 0) == 0)
                    handled().remove(path);
                else
                    stillThere.append(Remembered{name, quint64(found.st_dev), quint64(found.st_ino)});
                continue;
            }
            if (handled().contains(path))
                continue;

            const bool claimedBefore = parsed.kind != QueueName::Kind::queued;
            bool mine = false;
            if (claimedBefore && !parsed.owner.isEmpty()) {
                // Only a claim whose owner is provably gone was left behind.
                mine = parsed.owner == ownIdentity;
                if (!mine && !ownerGone(parsed.owner, endingOwners)) {
                    if (!toldLive().contains(path)) {
                        toldLive().insert(path);
                        log().warning(QStringLiteral("A queued request is in the hands of a process that still runs; it is left to that one"));
                    }
                    continue;
                }
            }

            // Only a plain file of request size is read: a pipe would block the drain for ever, a
            // link to a device would never end.
            qint64 size = S_ISLNK(found.st_mode) ? 0 : qint64(found.st_size);
            QString reason;
            QString taken = path;
            bool cut = true;
            std::optional<FinderActionRequest> request;
            if (!S_ISREG(found.st_mode)) {
                reason = notRegular;
            } else if (size > maximumRequestSize) {
                reason = larger();
            } else if (mine) {
                // A claim of this process that could not be put back: still this process's own.
                request = read(taken, size, reason, cut);
            } else if (parsed.kind == QueueName::Kind::retried) {
                reason = QStringLiteral("left in hand by two processes in a row");
            } else {
                const QString claimedPath = PathNames::join(dir.path(), claimName(parsed.own, claimedBefore, ownIdentity));
                // A request left under its queue name would be performed again by every reader.
                if (rename(path, claimedPath, renameFile)) {
                    taken = claimedPath;
                    request = read(taken, size, reason, cut);
                } else {
                    reason = QStringLiteral("cannot be claimed");
                }
            }
            handled().insert(taken);
            if (request) {
                requests.append({std::move(*request), taken, path, folder});
                continue;
            }
            log().warning(QStringLiteral("Dropped a queued request that could not be read (%1 bytes): %2").arg(size).arg(reason));
            lost.append(DroppedRequest{size, reason, requests.size(), cut, taken, path, folder});
            if (!dropped)
                removeHandled(taken, folder, remove);
        }
        if (stale || stillThere != remembered)
            keep(memory, stillThere);
    }
    if (dropped)
        for (const DroppedRequest& d : std::as_const(lost))
            dropped(d);
    return requests;
}

void release(const ClaimedRequest& claimed, const RemoveFile& remove)
{
    QMutexLocker lock(&handledMutex);
    removeHandled(claimed.path, claimed.folder, remove);
}

void discard(const DroppedRequest& dropped, const RemoveFile& remove)
{
    QMutexLocker lock(&handledMutex);
    removeHandled(dropped.path, dropped.folder, remove);
}

namespace {

void putBack(const QString& path, const QString& queued, const std::shared_ptr<const QueueFolder>& folder,
             const RenameFile& renameFile)
{
    QMutexLocker lock(&handledMutex);
    // In the folder it was taken from, wherever that is now, and never over another file.
    const auto backInFolder = [&] {
        const QByteArray from = native(nameOf(path));
        const QByteArray to = native(nameOf(queued));
        struct stat taken {};
        return ::fstatat(folder->descriptor(), to.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT
            && ::renameat(folder->descriptor(), from.constData(), folder->descriptor(), to.constData()) == 0;
    };
    if (path == queued || (folder && !renameFile ? backInFolder() : rename(path, queued, renameFile)))
        handled().remove(path);
    else
        log().error(QStringLiteral("Could not put a queued request back; the next reader takes it as left behind"));
}

} // namespace

void putBack(const ClaimedRequest& claimed, const RenameFile& rename)
{
    putBack(claimed.path, claimed.queued, claimed.folder, rename);
}

void putBack(const DroppedRequest& dropped, const RenameFile& rename)
{
    putBack(dropped.path, dropped.queued, dropped.folder, rename);
}

bool holdsRequests(const Platform::Folders& folders)
{
    const QDir dir(queueDirectory(folders));
    QMutexLocker lock(&handledMutex);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (parseName(name) && !handled().contains(PathNames::join(dir.path(), name)))
            return true;
    return false;
}

QList<FinderActionRequest> drain(const Platform::Folders& folders, const RemoveFile& remove,
                                 const ReportDropped& dropped)
{
    QList<FinderActionRequest> requests;
    ReaderLock reader(folders);
    if (!reader.tryLock())
        return requests;
    QList<DroppedRequest> lost;
    for (ClaimedRequest& claimed : claim(reader, remove, [&](const DroppedRequest& d) { lost << d; })) {
        release(claimed, remove);
        requests.append(std::move(claimed.request));
    }
    for (const DroppedRequest& d : std::as_const(lost)) {
        discard(d, remove);
        if (dropped)
            dropped(d);
    }
    return requests;
}

} // namespace FinderActionHandoff
