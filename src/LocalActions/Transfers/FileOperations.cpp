#include "LocalActions/Transfers/FileOperations.h"

#include "Platform/ProcessIdentity.h"
#include "Platform/StateFile.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// A path in the system's encoding, as native() gives it, kept on the stack when it is short: a move
// converts two paths for each item, and a block of the heap for each costs more than the rename.
class NativePath {
public:
    explicit NativePath(QStringView path)
    {
        QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        m_bytes.resize(encoder.requiredSpace(path.size()) + 1);
        char* end = encoder.appendToBuffer(m_bytes.data(), path);
        *end = '\0';
        m_bytes.resize(end - m_bytes.data() + 1);
    }
    const char* constData() const { return m_bytes.constData(); }

private:
    QVarLengthArray<char, 1024> m_bytes;
};

int lastError(int fallback = EIO)
{
    return errno != 0 ? errno : fallback;
}

// Closes on every path out, keeping the first error.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : lastError();
    }

private:
    int m_fd;
};

int writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        data += n;
        size -= n;
    }
    return 0;
}

// Copies the rest of `in`; `size` is its size when opened, so a file copied whole needs no further
// call to learn that it has ended (one that grew meanwhile is copied as it was).
int copyContents(int in, int out, off_t size)
{
    // In-kernel copy first; plain reads and writes where the file systems cannot do it.
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return 0;
        if (n > 0) {
            copied += n;
            if (size > 0 && copied >= size)
                return 0;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
            break;
        return lastError();
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        if (const int e = writeAll(out, buffer, n))
            return e;
    }
}

using RemoveEntry = std::function<int(const QByteArray& path, bool folder)>;

int removeOne(const QByteArray& path, bool folder)
{
    errno = 0;
    const int r = folder ? ::rmdir(path.constData()) : ::unlink(path.constData());
    return r == 0 ? 0 : lastError();
}

// Removes an item and all inside it, deepest first, stopping at the first failure; `removedAny`
// tells whether some part of it is gone.
int removeTree(const QByteArray& path, const RemoveEntry& remove, bool& removedAny)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return lastError();
    if (!S_ISDIR(st.st_mode)) {
        const int e = remove(path, false);
        removedAny = removedAny || e == 0;
        return e;
    }
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return lastError();
    int result = 0;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (const int e = removeTree(path + '/' + name, remove, removedAny)) {
            result = e;
            break;
        }
    }
    ::closedir(dir);
    if (result)
        return result;
    const int e = remove(path, true);
    removedAny = removedAny || e == 0;
    return e;
}

// Removes what this module made itself, such as a partial copy.
int removeTree(const QByteArray& path)
{
    bool removedAny = false;
    return removeTree(path, removeOne, removedAny);
}

using FileCopied = std::function<void(const QByteArray& path)>;

// Copies `from`, whose status is `st`, to the free name `to`; `created` tells whether `to` now
// exists because of us.
int copyTree(const QByteArray& from, const struct stat& st, const QByteArray& to, bool& created,
             const FileCopied& copied)
{
    created = false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};

    if (S_ISLNK(st.st_mode)) {
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return lastError();
        target.truncate(n);
        if (::symlink(target.constData(), to.constData()) != 0)
            return lastError();
        created = true;
        return 0;
    }

    if (S_ISDIR(st.st_mode)) {
        // Owner-only while filling, so a read-only source folder can still be copied into.
        if (::mkdir(to.constData(), 0700) != 0)
            return lastError();
        created = true;
        DIR* dir = ::opendir(from.constData());
        if (!dir)
            return lastError();
        int result = 0;
        errno = 0;
        while (dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = from + '/' + name;
            struct stat childStatus;
            if (::lstat(child.constData(), &childStatus) != 0) {
                result = lastError();
                break;
            }
            bool childCreated = false;
            if (const int e = copyTree(child, childStatus, to + '/' + name, childCreated, copied)) {
                result = e;
                break;
            }
        }
        ::closedir(dir);
        if (result)
            return result;
        if (::chmod(to.constData(), st.st_mode & 07777) != 0)
            return lastError();
        ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }

    if (!S_ISREG(st.st_mode))
        return EOPNOTSUPP; // devices, sockets and pipes are not files to copy

    Descriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid())
        return lastError();
    Descriptor out(::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid())
        return lastError();
    created = true;
    if (const int e = copyContents(in.get(), out.get(), st.st_size))
        return e;
    if (copied)
        copied(to);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        return lastError();
    ::futimens(out.get(), times);
    return out.close();
}

} // namespace

int renameNoReplace(const char* from, const char* to)
{
    errno = 0;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int e = lastError();
    if (e != EINVAL && e != ENOSYS)
        return e;
    // A file system without the no-replace rename: a file is linked, which never replaces, where
    // the file system has links; otherwise, as for a folder, the name is tested, then renamed.
    struct stat st;
    if (::lstat(from, &st) != 0)
        return lastError();
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from, to) == 0) {
            ::unlink(from);
            return 0;
        }
        const int linkError = lastError();
        if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK)
            return linkError;
    }
    if (::lstat(to, &st) == 0)
        return EEXIST;
    return ::rename(from, to) == 0 ? 0 : lastError();
}

namespace {

// This process's number, asked of the system once: a child made by fork asks again.
std::atomic<pid_t> cachedProcess{0};

pid_t ownProcess()
{
    static const bool forgottenAtFork =
        ::pthread_atfork(nullptr, nullptr, [] { cachedProcess.store(0, std::memory_order_relaxed); }) == 0;
    pid_t pid = forgottenAtFork ? cachedProcess.load(std::memory_order_relaxed) : 0;
    if (pid == 0) {
        pid = ::getpid();
        if (forgottenAtFork)
            cachedProcess.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Appends a new temporary name of this process, PartialCopies::prefix, the process number, '-'
// and 8 upper-case hex digits.
void appendTemporaryName(QByteArray& path)
{
    char name[64];
    const int length = std::snprintf(name, sizeof name, "%s%lld-%08X", PartialCopies::prefix,
                                     static_cast<long long>(ownProcess()),
                                     unsigned(QRandomGenerator::global()->generate()));
    path.append(name, length);
}

// Copies under a temporary name beside `to`, then renames the whole copy into place: a process
// killed part-way leaves only the temporary, never a part under the real name. `record` learns of
// the whole copy before it goes into place.
int copyIntoPlace(const QByteArray& from, const struct stat& st, const QByteArray& to, const FileCopied& copied,
                  MoveRecord* record = nullptr)
{
    const qsizetype folder = to.lastIndexOf('/') + 1;
    QByteArray temporary;
    temporary.reserve(folder + 48);
    temporary.append(to.constData(), folder);
    appendTemporaryName(temporary);
    bool created = false;
    errno = 0;
    int e = copyTree(from, st, temporary, created, copied);
    if (!e && record) {
        struct stat whole;
        if (::lstat(temporary.constData(), &whole) != 0)
            e = lastError();
        else
            record->copied(from, temporary, to, quint64(whole.st_dev), quint64(whole.st_ino));
    }
    if (!e)
        e = renameNoReplace(temporary.constData(), to.constData());
    if (e && (created || e == EEXIST))
        removeTree(temporary);
    return e;
}

// Files from this size on are tested for a clash before they are copied.
constexpr off_t clashTestedFrom = 64 * 1024;

// Neither a slash at the end (the root aside) nor "//", "/./" or "/../" anywhere: what
// QDir::cleanPath would leave as it is. One pass, as every item of a batch is looked at.
bool isClean(QStringView path)
{
    const char16_t* c = path.utf16();
    const qsizetype size = path.size();
    if (size > 1 && c[size - 1] == u'/')
        return false;
    const auto at = [&](qsizetype i) { return i < size ? c[i] : u'\0'; };
    for (qsizetype i = 0; i < size; ++i) {
        if (c[i] != u'/')
            continue;
        const char16_t next = at(i + 1);
        if (next == u'/')
            return false;
        if (next == u'.') {
            const char16_t second = at(i + 2);
            if (second == u'/' || (second == u'.' && at(i + 3) == u'/'))
                return false;
        }
    }
    return true;
}

bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

} // namespace

std::optional<QString> checkedLocalPath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    if (!PathNames::isUsable(path))
        return std::nullopt;
    // Most paths arrive clean: those are kept as they are, without a copy.
    return isClean(path) ? path : QDir::cleanPath(path);
}

std::optional<QString> checkedSourcePath(const QUrl& url)
{
    std::optional<QString> path = checkedLocalPath(url);
    if (path && *path == u"/")
        return std::nullopt;
    return path;
}

std::optional<QString> checkedItemPath(const QString& path)
{
    if (!PathNames::isUsable(path))
        return std::nullopt;
    // Most paths arrive clean: those are kept as they are, without a copy.
    QString clean = isClean(path) ? path : QDir::cleanPath(path);
    if (clean == u"/")
        return std::nullopt;
    return clean;
}

QStringList FileOperations::entryNames(const QString& folder) const
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool FileError::isPermissionRefusal() const
{
    return code == EACCES || code == EPERM;
}

FileResult FileOperations::replaceFile(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return std::unexpected(FileError{errno});
    return {};
}

std::shared_ptr<FileOperations> FileOperations::standard()
{
    static const auto disk = std::make_shared<DiskFileOperations>();
    return disk;
}

bool DiskFileOperations::exists(const QString& path) const
{
    if (path.isEmpty())
        return false;
    struct stat st;
    return ::lstat(NativePath(path).constData(), &st) == 0;
}

bool DiskFileOperations::isDirectory(const QString& path) const
{
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DiskFileOperations::isFile(const QString& path) const
{
    struct stat st;
    return !path.isEmpty() && ::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString DiskFileOperations::canonicalPath(const QString& path) const
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

FileResult DiskFileOperations::createFile(const QString& path, const QByteArray& contents)
{
    const QByteArray name = native(path);
    errno = 0;
    Descriptor out(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid())
        return std::unexpected(FileError{lastError()});
    int e = writeAll(out.get(), contents.constData(), contents.size());
    if (!e)
        e = out.close();
    if (e) {
        // The file is ours (created exclusively a moment ago): no half-written file stays.
        ::unlink(name.constData());
        return std::unexpected(FileError{e});
    }
    return {};
}

FileResult DiskFileOperations::copyItem(const QString& from, const QString& to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return std::unexpected(FileError{lastError(ENOENT)});
    // A clash is known before a folder or a large file is copied, so neither is copied in vain; a
    // small file learns of it from the rename that would put it in place, which never replaces.
    struct stat taken;
    if ((!S_ISREG(st.st_mode) || st.st_size >= clashTestedFrom) && ::lstat(target.constData(), &taken) == 0)
        return std::unexpected(FileError{EEXIST});
    // A folder copied into itself would never end.
    if (S_ISDIR(st.st_mode) && isInside(canonicalPath(QFileInfo(to).absolutePath()), canonicalPath(from)))
        return std::unexpected(FileError{EINVAL});
    if (const int e = copyIntoPlace(source, st, target, [this](const QByteArray& p) { fileContentsCopied(p); }))
        return std::unexpected(FileError{e});
    return {};
}

FileResult DiskFileOperations::moveItem(const QString& from, const QString& to)
{
    return moveNoting(from, to, nullptr);
}

FileResult DiskFileOperations::moveNoting(const QString& from, const QString& to, MoveRecord* record)
{
    // The system refuses a folder moved into itself (EINVAL) and a taken name (EEXIST).
    if (const int e = renameNoReplace(NativePath(from).constData(), NativePath(to).constData()); e != EXDEV)
        return e == 0 ? FileResult() : FileResult(std::unexpected(FileError{e}));
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return std::unexpected(FileError{lastError(ENOENT)});
    if (S_ISDIR(st.st_mode) && isInside(canonicalPath(QFileInfo(to).absolutePath()), canonicalPath(from)))
        return std::unexpected(FileError{EINVAL});
    if (struct stat taken; ::lstat(target.constData(), &taken) == 0)
        return std::unexpected(FileError{EEXIST});
    // Another volume: the source goes only once its copy is whole and in place. A source that
    // cannot go is not copied at all, or every try would leave one more copy behind.
    if (!removable(source))
        return std::unexpected(FileError{EACCES});
    const auto over = qScopeGuard([record] {
        if (record)
            record->ended();
    });
    if (const int copyError = copyIntoPlace(source, st, target, [this](const QByteArray& p) { fileContentsCopied(p); },
                                            record))
        return std::unexpected(FileError{copyError});
    bool removedAny = false;
    const RemoveEntry remove = [this](const QByteArray& path, bool folder) { return removeEntry(path, folder); };
    if (const int removeError = removeTree(source, remove, removedAny)) {
        // With the source still whole the copy is a duplicate; once part of the source is gone,
        // the copy is the one whole item and stays.
        if (!removedAny)
            removeTree(target);
        return std::unexpected(FileError{removeError});
    }
    return {};
}

bool DiskFileOperations::removable(const QByteArray& path) const
{
    return folderWritable(QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath())) && treeWritable(path);
}

bool DiskFileOperations::treeWritable(const QByteArray& path) const
{
    // Links are not followed: removing one never touches what it points at.
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return true;
    if (!folderWritable(path))
        return false;
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    bool writable = true;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (!treeWritable(path + '/' + name)) {
            writable = false;
            break;
        }
    }
    ::closedir(dir);
    return writable;
}

bool DiskFileOperations::folderWritable(const QByteArray& folder) const
{
    return ::access(folder.constData(), W_OK) == 0;
}

int DiskFileOperations::removeEntry(const QByteArray& path, bool folder)
{
    return removeOne(path, folder);
}

FileResult DiskFileOperations::trashItem(const QString& path)
{
    if (!exists(path))
        return std::unexpected(FileError{ENOENT});
    // The trash lives in the data folder, which a new account may not have yet.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    errno = 0;
    if (QFile::moveToTrash(path))
        return {};
    return std::unexpected(FileError{lastError()});
}

int DiskFileOperations::removeLeftovers(const QString& folder, qint64 gone)
{
    const QByteArray path = native(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    const QByteArray prefix(PartialCopies::prefix);
    QList<QByteArray> found;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(prefix) && PartialCopies::isLeftover(QFile::decodeName(name), gone))
            found.append(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray& name : std::as_const(found))
        removed += removeTree((path.endsWith('/') ? path : path + '/') + name) == 0 ? 1 : 0;
    return removed;
}

namespace PartialCopies {
namespace {

// The name's process: "<prefix><pid>-<8 hex digits>", or 0 when the name is not one of ours.
pid_t processOf(const QString& name)
{
    const QLatin1StringView start(prefix);
    if (!name.startsWith(start))
        return 0;
    const QStringView rest = QStringView(name).mid(start.size());
    const qsizetype dash = rest.indexOf(u'-');
    if (dash <= 0 || rest.size() - dash - 1 != 8)
        return 0;
    for (const QChar c : rest.mid(dash + 1))
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return 0;
    for (const QChar c : rest.left(dash))
        if (c < u'0' || c > u'9')
            return 0;
    bool ok = false;
    const qlonglong pid = rest.left(dash).toLongLong(&ok);
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

QByteArray executableOf(const QByteArray& process)
{
    char buffer[4096];
    const ssize_t n = ::readlink(("/proc/" + process + "/exe").constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

// A process of this program runs under that number. A number taken over by another program
// does not count, nor does a process killed and not yet reaped by whoever started it; where that
// cannot be told, the process counts as running.
bool running(pid_t pid)
{
    if ((::kill(pid, 0) != 0 && errno == ESRCH) || ProcessIdentity::hasEnded(pid))
        return false;
    const QByteArray other = executableOf(QByteArray::number(pid));
    return other.isEmpty() || other == executableOf("self");
}

} // namespace

QString temporaryName()
{
    QByteArray name;
    appendTemporaryName(name);
    return QString::fromLatin1(name);
}

bool isLeftover(const QString& name, qint64 gone)
{
    const pid_t pid = processOf(name);
    if (pid != 0 && pid == gone && pid == ::getpid())
        return true;
    return pid != 0 && pid != ::getpid() && !running(pid);
}

namespace {

const QString foldersSuffix = QStringLiteral(".folders");
const QString moveSuffix = QStringLiteral(".move");

// Opens a journal file of ours for writing without following a link or waiting on a pipe, and only
// when it is a plain file; -1 otherwise.
int openJournalFile(const QByteArray& path, int flags)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, 0600);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folders noted in this process's journal file, for as long as that file is the one under its
// name: one that was removed or replaced since is written anew.
struct Noted {
    QMutex mutex;
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    QSet<QString> folders;
};

Noted& noted()
{
    static Noted n;
    return n;
}

// The move record: "1", then the source, the temporary, the target and the two "<device> <inode>"
// of the source and the copy, each ended by a NUL.
struct MoveEntry {
    QByteArray source, temporary, target;
    quint64 sourceDevice = 0, sourceInode = 0, copyDevice = 0, copyInode = 0;
};

std::optional<MoveEntry> parseMove(const QByteArray& bytes)
{
    const QList<QByteArray> fields = bytes.split('\0');
    if (fields.size() != 7 || fields[0] != "1" || !fields[6].isEmpty())
        return std::nullopt;
    MoveEntry m{fields[1], fields[2], fields[3]};
    const auto ids = [](const QByteArray& field, quint64& device, quint64& inode) {
        const QList<QByteArray> two = field.split(' ');
        bool a = false;
        bool b = false;
        if (two.size() == 2) {
            device = two[0].toULongLong(&a);
            inode = two[1].toULongLong(&b);
        }
        return a && b;
    };
    if (m.source.isEmpty() || m.temporary.isEmpty() || m.target.isEmpty()
        || !ids(fields[4], m.sourceDevice, m.sourceInode) || !ids(fields[5], m.copyDevice, m.copyInode))
        return std::nullopt;
    return m;
}

bool isItem(const QByteArray& path, quint64 device, quint64 inode)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && quint64(st.st_dev) == device && quint64(st.st_ino) == inode;
}

// Absolute, and what QDir::cleanPath would leave as it stands; not the root.
bool isAbsoluteAndClean(const QByteArray& path)
{
    if (path.size() < 2 || !path.startsWith('/') || path.endsWith('/'))
        return false;
    for (const QByteArray& part : path.mid(1).split('/'))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Finishes a move its process (`owner`, gone) did not: a copy that never went into place goes, and
// so does what is left of a source whose whole copy lies under its name. Answers how many items
// went. The journal lies where any program of the user can write: only a record such as a move of
// ours writes is acted on, one whose copy was made beside its target, under the name its process
// gives, in a folder that process noted (`noted`, from its list of folders).
int finishMove(const MoveEntry& m, const QString& owner, bool noted)
{
    const auto leftAlone = [](const QString& why) {
        PrivacyLog::logger(QStringLiteral("Transfer"))
            .warning(QStringLiteral("A journal of an ended process names a move that is none of ours (%1): it is left alone").arg(why));
        return 0;
    };
    // Only a temporary of the journal's own process is named in it. That process is gone: its
    // number may be another's now, even this process's own after a restart of the system.
    const qint64 ownerNumber = ProcessIdentity::numberOf(owner);
    if (ownerNumber <= 0)
        return leftAlone(QStringLiteral("no process"));
    if (!isAbsoluteAndClean(m.source) || !isAbsoluteAndClean(m.temporary) || !isAbsoluteAndClean(m.target))
        return leftAlone(QStringLiteral("a path that is not absolute and clean"));
    if (folderOf(m.temporary) != folderOf(m.target)
        || processOf(QFile::decodeName(m.temporary.mid(m.temporary.lastIndexOf('/') + 1))) != ownerNumber)
        return leftAlone(QStringLiteral("a copy not beside its target under its process's name"));
    if (!noted)
        return leftAlone(QStringLiteral("a folder its process did not note"));
    if (m.source == m.target || m.target.startsWith(m.source + '/') || m.source.startsWith(m.target + '/'))
        return leftAlone(QStringLiteral("a source that holds its target, or lies in it"));
    struct stat st;
    if (::lstat(m.temporary.constData(), &st) == 0)
        return removeTree(m.temporary) == 0 ? 1 : 0;
    if (isItem(m.target, m.copyDevice, m.copyInode) && isItem(m.source, m.sourceDevice, m.sourceInode))
        return removeTree(m.source) == 0 ? 1 : 0;
    return 0;
}

// Beyond this a list of folders is more than a process of ours notes: its read is said in the log.
constexpr qint64 largeList = 16 * 1024 * 1024;

// Removes the leftovers in each folder a list names, one a line, read once, a piece at a time,
// however long it grew. A folder named again is looked at once (as far as a bounded memory of them
// goes). `noted` tells whether the list names `folder`.
int removeLeftoversIn(const QString& list, FileOperations& fileOperations, qint64 gone = 0,
                      const QByteArray& folder = {}, bool* noted = nullptr)
{
    struct stat st;
    if (::lstat(native(list).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > largeList)
        PrivacyLog::logger(QStringLiteral("Transfer"))
            .warning(QStringLiteral("The list of folders of an ended process is %1 bytes long: it is looked through once").arg(qint64(st.st_size)));
    QSet<QByteArray> seen;
    int removed = 0;
    StateFile::readLines(list, [&](QByteArrayView line) {
        if (noted && !*noted && !folder.isEmpty() && line == folder)
            *noted = true;
        if (line.isEmpty() || seen.contains(line.toByteArray()))
            return true;
        if (seen.size() < 65536)
            seen.insert(line.toByteArray());
        const QString path = QFile::decodeName(line.toByteArray());
        if (PathNames::isUsable(path))
            removed += fileOperations.removeLeftovers(QDir::cleanPath(path), gone);
        return true;
    }, 64 * 1024);
    return removed;
}

// The journals this process has looked through and could not remove, as they were then (their
// stamps): a later sweep passes them over until they change.
QMutex sweptMutex;
QSet<QByteArray>& sweptAndKept()
{
    static QSet<QByteArray> journals;
    return journals;
}

} // namespace

Journal::Journal(QString folder)
    : m_folder(std::move(folder))
    , m_identity(m_folder.isEmpty() ? QString() : ProcessIdentity::own())
{
}

Journal::~Journal()
{
    if (m_move >= 0) {
        ::ftruncate(m_move, 0);
        ::close(m_move);
    }
}

void Journal::noteFolder(const QString& folder)
{
    if (m_identity.isEmpty() || folder.contains(u'\n'))
        return;
    Noted& n = noted();
    QMutexLocker lock(&n.mutex);
    const QByteArray path = native(PathNames::join(m_folder, m_identity + foldersSuffix));
    struct stat st;
    if (n.path != path || ::lstat(path.constData(), &st) != 0 || st.st_dev != n.device || st.st_ino != n.inode) {
        n.folders.clear();
        n.path = path;
    }
    if (n.folders.contains(folder))
        return;
    QDir().mkpath(m_folder);
    const QByteArray line = QFile::encodeName(folder) + '\n';
    Descriptor out(openJournalFile(path, O_APPEND));
    if (!out.valid() || writeAll(out.get(), line.constData(), line.size()) != 0 || ::fstat(out.get(), &st) != 0)
        return;
    n.device = st.st_dev;
    n.inode = st.st_ino;
    n.folders.insert(folder);
}

void Journal::copied(const QByteArray& source, const QByteArray& temporary, const QByteArray& target, quint64 device,
                     quint64 inode)
{
    if (m_identity.isEmpty())
        return;
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return;
    if (m_move < 0) {
        QDir().mkpath(m_folder);
        m_move = openJournalFile(native(PathNames::join(m_folder, m_identity + moveSuffix)), 0);
        if (m_move < 0)
            return;
    }
    const QByteArray record = "1" + QByteArray(1, '\0') + source + '\0' + temporary + '\0' + target + '\0'
        + QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + '\0'
        + QByteArray::number(device) + ' ' + QByteArray::number(inode) + '\0';
    if (::pwrite(m_move, record.constData(), size_t(record.size()), 0) == record.size())
        ::ftruncate(m_move, record.size());
}

void Journal::ended()
{
    if (m_move >= 0)
        ::ftruncate(m_move, 0);
}

int sweep(const QString& folder, FileOperations& fileOperations)
{
    // The list an earlier version kept in a file of this name.
    if (StateFile::isPlainFile(folder)) {
        const int removed = removeLeftoversIn(folder, fileOperations);
        QFile::remove(folder);
        return removed;
    }
    const QDir dir(folder);
    if (!dir.exists())
        return 0;
    int removed = 0;
    QSet<QString> owners;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        for (const QString& suffix : {foldersSuffix, moveSuffix})
            if (name.endsWith(suffix))
                owners.insert(name.chopped(suffix.size()));
    }
    for (const QString& owner : std::as_const(owners)) {
        if (ProcessIdentity::stateOf(owner) != ProcessIdentity::State::gone)
            continue;
        const QString move = dir.filePath(owner + moveSuffix);
        const QString folders = dir.filePath(owner + foldersSuffix);
        const QByteArray seenAs = StateFile::stamp(move) + '\0' + StateFile::stamp(folders);
        {
            QMutexLocker lock(&sweptMutex);
            if (sweptAndKept().contains(seenAs))
                continue;
        }
        std::optional<MoveEntry> entry;
        if (const auto bytes = StateFile::read(move, 1 << 16); bytes && !bytes->isEmpty())
            entry = parseMove(*bytes);
        // The list is read once, for the move's folder and for the leftovers alike.
        bool noted = false;
        removed += removeLeftoversIn(folders, fileOperations, ProcessIdentity::numberOf(owner),
                                     entry ? folderOf(entry->target) : QByteArray(), &noted);
        if (entry)
            removed += finishMove(*entry, owner, noted);
        QFile::remove(move);
        QFile::remove(folders);
        if (const QByteArray left = StateFile::stamp(move) + '\0' + StateFile::stamp(folders); left.size() > 1) {
            QMutexLocker lock(&sweptMutex);
            sweptAndKept().insert(left);
        }
    }
    return removed;
}

} // namespace PartialCopies
