#include "Platform/Desktop/LockFile.h"

#include "Platform/OpenFiles.h"
#include "Platform/ProcessIdentity.h"
#include "Platform/StateFile.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

Q_LOGGING_CATEGORY(lcLockFile, "com.corvish.app.UserDefaults")

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The name of the program a process runs, as QLockFile writes and compares it; empty when the
// system does not say.
QByteArray programOf(qint64 pid)
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return exe.isEmpty() ? QByteArray() : QFile::encodeName(QFileInfo(exe).fileName());
}

QByteArray bootId()
{
    static const QByteArray id =
        StateFile::readHead(QStringLiteral("/proc/sys/kernel/random/boot_id"), 64).value_or(QByteArray()).trimmed();
    return id;
}

// What a holder writes: its process number, program, host, machine and boot, a line each.
QByteArray contents()
{
    static const QByteArray rest = QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + bootId() + '\n';
    // Asked each time: a child made by fork is another process.
    return QByteArray::number(::getpid()) + '\n' + programOf(::getpid()) + '\n' + rest;
}

// Whether the holder a lock names is provably gone: a process of this machine and boot that no
// longer runs, or whose number another program has taken. A lock of another host, or one that
// names no holder, is not judged here.
bool holderIsGone(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3)
        return false;
    bool ok = false;
    const qint64 pid = lines[0].toLongLong(&ok);
    if (!ok || pid <= 0 || lines[2] != QSysInfo::machineHostName().toUtf8())
        return false;
    if (lines.size() > 3 && !lines[3].isEmpty() && lines[3] != QSysInfo::machineUniqueId())
        return false;
    if (lines.size() > 4 && !lines[4].isEmpty() && !bootId().isEmpty() && lines[4] != bootId())
        return true; // written before the machine started again
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // Ended, and waiting only to be reaped (where the system shows it).
    if (ProcessIdentity::of(pid).isEmpty() && !ProcessIdentity::own().isEmpty())
        return true;
    const QByteArray program = programOf(pid);
    return !program.isEmpty() && !lines[1].isEmpty() && program != QFileInfo(QFile::decodeName(lines[1])).fileName().toUtf8();
}

// Whether the text names a holder whole: a process number and at least the program and host,
// each on a line of its own. Every writer, of this release and of the earlier ones, fills the
// file at once after it made it and took the system's lock on it.
bool namesHolder(const QByteArray& text)
{
    if (text.count('\n') < 3)
        return false;
    bool ok = false;
    const qint64 pid = text.left(text.indexOf('\n')).toLongLong(&ok);
    return ok && pid > 0;
}

// A claim as it was seen, and since when the lock it waits for has been seen free under it.
struct ClaimSeen {
    LockFile::FileId file;
    QElapsedTimer freeSince;
};

QMutex claimsMutex;
QHash<QString, ClaimSeen>& claimsSeen()
{
    static QHash<QString, ClaimSeen> seen;
    return seen;
}

void forgetClaim(const QString& path)
{
    QMutexLocker lock(&claimsMutex);
    claimsSeen().remove(path);
}

// Whether the lock has stood free under this very claim for longer than `grace`, counted from the
// first time it was seen so.
bool freeTooLong(const QString& path, const LockFile::FileId& file, std::chrono::milliseconds grace)
{
    QMutexLocker lock(&claimsMutex);
    ClaimSeen& seen = claimsSeen()[path];
    if (!(seen.file == file) || !seen.freeSince.isValid()) {
        seen.file = file;
        seen.freeSince.start();
        return false;
    }
    return seen.freeSince.elapsed() > grace.count();
}

} // namespace

void (*LockFile::afterMaking)() = nullptr;

LockFile::LockFile(const QString& path)
    : LockFile(path, Kind::lock)
{
}

LockFile::LockFile(const QString& path, Kind kind)
    : m_path(path + QStringLiteral(".lock"))
    , m_kind(kind)
{
}

LockFile::~LockFile()
{
    unlock();
}

LockFile::Outcome LockFile::lock(std::chrono::milliseconds wait)
{
    if (isHeld())
        return Outcome::held;
    m_error.clear();
    const QByteArray name = native(m_path);
    const QDeadlineTimer deadline(wait);
    int pause = 1;
    // The turn claimed while waiting is given up however the wait ends.
    const auto outcome = [this](Outcome o) {
        m_claim.reset();
        return o;
    };
    for (int attempt = 1;; ++attempt) {
        Found found = Found::held;
        const bool othersTurn = m_kind == Kind::lock && !m_claim && claimedByAnother();
        if (!othersTurn) {
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
            if (fd >= 0) {
                if (afterMaking)
                    afterMaking();
                // The system's lock first, so that one who looks at once finds the file held. One
                // who looks holds it for a moment; one who judged our file left behind (we were
                // held up long between making and locking it) has removed it: we start again.
                if (!lockMade(fd)) {
                    ::close(fd);
                    continue;
                }
                const QByteArray text = contents();
                if (!StateFile::writeAll(fd, text.constData(), text.size())) {
                    m_error = QStringLiteral("the lock file \"%1\" could not be written").arg(QFileInfo(m_path).fileName());
                    ::unlink(name.constData());
                    ::close(fd);
                    return outcome(Outcome::failed);
                }
                m_fd = fd;
                if (m_kind == Kind::lock)
                    forgetClaim(claimPath());
                return outcome(Outcome::held);
            }
            if (errno != EEXIST) {
                m_error = QStringLiteral("the lock file \"%1\" cannot be made: %2").arg(QFileInfo(m_path).fileName(), QString::fromLocal8Bit(std::strerror(errno)));
                return outcome(Outcome::failed);
            }
            found = examine();
            if (found == Found::failed)
                return outcome(Outcome::failed);
        }
        // What went from under the name is tried again at once, a few times even past the wait.
        if (found != Found::held && (attempt < 8 || !deadline.hasExpired()))
            continue;
        if (deadline.hasExpired())
            return outcome(Outcome::busy);
        // Waiting: the next turn is ours unless another waits already. A claim that cannot be
        // made leaves this writer to look now and then, as the earlier release does.
        if (m_kind == Kind::lock && !m_claim && !othersTurn) {
            std::unique_ptr<LockFile> claim(new LockFile(claimPath(), Kind::claim));
            if (claim->lock(std::chrono::milliseconds(0)) == Outcome::held)
                m_claim = std::move(claim);
        }
        // A holder keeps it for a moment: look again soon, then less often.
        QThread::msleep(std::min<qint64>(pause, std::max<qint64>(deadline.remainingTime(), 0)));
        pause = std::min(pause * 2, 20);
    }
}

QString LockFile::claimPath() const
{
    return m_path.chopped(5) + QStringLiteral(".next");
}

bool LockFile::lockMade(int fd)
{
    const QDeadlineTimer bound(examineBound);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || bound.hasExpired()) {
            // Looked at past all reason: ours goes, only while the name still holds it.
            struct stat made {};
            struct stat named {};
            const QByteArray name = native(m_path);
            if (::fstat(fd, &made) == 0 && ::lstat(name.constData(), &named) == 0 && named.st_dev == made.st_dev
                && named.st_ino == made.st_ino)
                ::unlink(name.constData());
            return false;
        }
        QThread::msleep(1);
    }
    struct stat made {};
    struct stat named {};
    return ::fstat(fd, &made) == 0 && ::lstat(native(m_path).constData(), &named) == 0 && named.st_dev == made.st_dev
        && named.st_ino == made.st_ino;
}

bool LockFile::claimedByAnother()
{
    const QString path = claimPath();
    LockFile claim(path, Kind::claim);
    qint64 age = 0;
    FileId file;
    if (claim.examine(&age, &file) != Found::held || std::abs(age) >= claimLasts.count()) {
        forgetClaim(path);
        return false;
    }
    // A waiter looks for the lock every few milliseconds and takes it once it is free: a claim
    // under which the lock stays free is not taken up (its writer was stopped while it waited)
    // and holds nobody back past a moment.
    LockFile lock(m_path.chopped(5), Kind::claim);
    const Found found = lock.examine();
    if (found == Found::held || found == Found::failed) {
        forgetClaim(path);
        return true;
    }
    return !freeTooLong(path, file, claimGrace);
}

LockFile::Found LockFile::examine(qint64* ageOut, FileId* fileOut)
{
    const QByteArray name = native(m_path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd < 0 && errno == ENOENT)
        return Found::gone;
    const bool plain = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (!plain) {
        if (fd >= 0)
            ::close(fd);
        // A link, a pipe, a device, a folder, a file we may not read: no lock of anyone's that
        // can be told. Left in place it would stop every writer, of this release and of the
        // earlier ones, for good.
        if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EACCES && errno != EPERM) {
            m_error = QStringLiteral("the lock file \"%1\" cannot be read").arg(QFileInfo(m_path).fileName());
            return Found::failed;
        }
        if (const auto aside = StateFile::setAside(m_path)) {
            qCWarning(lcLockFile).noquote() << QStringLiteral("\"%1\" is no lock file and was set aside as \"%2\"")
                                                   .arg(QFileInfo(m_path).fileName(), QFileInfo(*aside).fileName());
            return Found::setAside;
        }
        m_error = QStringLiteral("\"%1\" is no lock file and cannot be set aside").arg(QFileInfo(m_path).fileName());
        return Found::failed;
    }
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 age = (qint64(now.tv_sec) - qint64(opened.st_mtim.tv_sec)) * 1000
        + (qint64(now.tv_nsec) - qint64(opened.st_mtim.tv_nsec)) / 1000000;
    if (ageOut)
        *ageOut = age;
    if (fileOut)
        *fileOut = {qulonglong(opened.st_dev), qulonglong(opened.st_ino), qint64(opened.st_mtim.tv_sec) * 1000000000 + opened.st_mtim.tv_nsec};
    // A holder keeps the system's lock on it for as long as it holds it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Found::held;
    }
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t got = ::read(fd, text.data(), size_t(text.size()));
    text.truncate(got > 0 ? got : 0);
    // Nobody holds the system's lock on it. One that names no holder whole is being made this very
    // moment, or was left by a writer killed between making and filling it: left behind only once
    // no process holds it open (the system says so), or, where the system does not say, once old.
    bool stale = false;
    if (!namesHolder(text)) {
        if (std::abs(age) > fillWait.count()) {
            const std::optional<bool> open = OpenFiles::openElsewhere(fd);
            stale = open ? !*open : std::abs(age) > staleAfter.count();
        }
    } else {
        stale = holderIsGone(text) || std::abs(age) > staleAfter.count();
    }
    if (!stale) {
        ::close(fd);
        return Found::held;
    }
    // Removed only while the name still holds what was looked at: another may have taken its
    // place since.
    struct stat named {};
    if (::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
        ::close(fd);
        return Found::gone;
    }
    const bool removed = ::unlink(name.constData()) == 0 || errno == ENOENT;
    ::close(fd);
    if (!removed) {
        m_error = QStringLiteral("a lock left behind, \"%1\", cannot be removed").arg(QFileInfo(m_path).fileName());
        return Found::failed;
    }
    qCInfo(lcLockFile).noquote() << QStringLiteral("a lock left behind was removed: \"%1\"")
                                        .arg(QFileInfo(m_path).fileName());
    return Found::stale;
}

void LockFile::unlock()
{
    if (m_fd < 0)
        return;
    // Our own lock file is removed while the system's lock is still on it, and only when the name
    // still holds it.
    const QByteArray name = native(m_path);
    struct stat held {};
    struct stat named {};
    if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && named.st_dev == held.st_dev
        && named.st_ino == held.st_ino)
        ::unlink(name.constData());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace Platform
