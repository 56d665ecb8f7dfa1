/*
 * Reads and replaces small state files on disk. Reader opens a path read-only without blocking,
 * refuses links unless they are allowed, and refuses anything that is not a regular file; read,
 * readHead and readLines build on it. replace writes new contents to a hidden temporary beside the
 * target, sets its mode, syncs it and renames it over the target, so the name holds the old file
 * or the new one. sweepTemporaries removes temporaries whose writer has ended. stamp and
 * isPlainFile use lstat, setAside renames a file out of the way, and FolderLock tries for up to
 * two seconds to take an exclusive flock on a folder.
 */
#include "Platform/StateFile.h"

#include "Platform/ProcessIdentity.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StateFile {
namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

std::expected<Reader, Refusal> Reader::open(const QString& path, Links links)
{
    // No link is followed (unless asked), no pipe is waited on, no terminal taken over.
    const int fd = ::open(native(path).constData(),
                          O_RDONLY | (links == Links::refused ? O_NOFOLLOW : 0) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A file that is not there is told apart from one that cannot be opened.
        if (errno == ENOENT)
            return std::unexpected(Refusal::missing);
        // With O_NOFOLLOW a symbolic link fails with ELOOP, so it counts as not a regular file.
        return std::unexpected(errno == ELOOP ? Refusal::notRegular : Refusal::unreadable);
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return std::unexpected(Refusal::unreadable);
    }
    // Pipes, devices and folders are refused after opening, and O_NONBLOCK kept the open from
    // waiting on them.
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return std::unexpected(Refusal::notRegular);
    }
    return Reader(fd, qint64(opened.st_size));
}

// The moved-from reader gets -1, so its destructor closes nothing.
Reader::Reader(Reader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
{
}

Reader::~Reader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Loops over short reads and interrupted calls until `count` bytes are read or the file ends. The
// result may be shorter than `count`, and any read error discards what was read.
std::optional<QByteArray> Reader::read(qint64 count)
{
    QByteArray bytes;
    bytes.resize(count);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::read(m_fd, bytes.data() + got, size_t(count - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

std::expected<QByteArray, Refusal> read(const QString& path, qint64 maximumSize, Links links)
{
    auto reader = Reader::open(path, links);
    if (!reader)
        return std::unexpected(reader.error());
    // The size is checked before reading, so an oversized file is never read into memory.
    if (reader->size() > maximumSize)
        return std::unexpected(Refusal::tooLarge);
    // One byte more than it held: a file that grew since it was opened is not taken for whole.
    const auto bytes = reader->read(reader->size() + 1);
    if (!bytes)
        return std::unexpected(Refusal::unreadable);
    // With a limit of 100 and a file that held 100 bytes at opening but has grown, 101 bytes come
    // back and the file is refused.
    if (bytes->size() > maximumSize)
        return std::unexpected(Refusal::tooLarge);
    return *bytes;
}

// No size limit applies here, and a shorter file gives fewer than `count` bytes.
std::expected<QByteArray, Refusal> readHead(const QString& path, qint64 count, Links links)
{
    auto reader = Reader::open(path, links);
    if (!reader)
        return std::unexpected(reader.error());
    const auto bytes = reader->read(count);
    if (!bytes)
        return std::unexpected(Refusal::unreadable);
    return *bytes;
}

// Calls `each` for every line, without its newline, up to `longestLine` bytes, and stops when
// `each` returns false. Longer lines are skipped and counted, and that count is the result.
std::expected<qint64, Refusal> readLines(const QString& path, const std::function<bool(QByteArrayView line)>& each,
                                         qint64 longestLine)
{
    auto reader = Reader::open(path);
    if (!reader)
        return std::unexpected(reader.error());
    constexpr qint64 piece = 64 * 1024;
    QByteArray pending;     // the start of a line whose end is still to come
    bool overlong = false;  // the line under way is passed over
    qint64 passedOver = 0;
    for (;;) {
        const auto bytes = reader->read(piece);
        if (!bytes)
            return std::unexpected(Refusal::unreadable);
        // Reader::read comes back short only at the end of the file.
        const bool last = bytes->size() < piece;
        QByteArrayView rest(*bytes);
        for (;;) {
            const qsizetype end = rest.indexOf('\n');
            if (end < 0)
                break;
            const QByteArrayView tail = rest.first(end);
            rest = rest.sliced(end + 1);
            // This newline ends a line already found too long, so its last part is dropped and the
            // line is counted.
            if (overlong) {
                overlong = false;
                ++passedOver;
                continue;
            }
            QByteArrayView line = tail;
            // A line begun in an earlier piece is joined with its end.
            if (!pending.isEmpty()) {
                pending.append(tail);
                line = pending;
            }
            bool goOn = true;
            // With longestLine 10, a line of 11 bytes is counted and never passed to `each`.
            if (line.size() > longestLine)
                ++passedOver;
            else
                goOn = each(line);
            pending.clear();
            if (!goOn)
                return passedOver;
        }
        if (!overlong) {
            pending.append(rest);
            // An unfinished line already past the limit is dropped now, and the rest of it is
            // skipped up to its newline, so memory stays near one line.
            if (pending.size() > longestLine) {
                pending.clear();
                overlong = true;
            }
        }
        if (last)
            break;
    }
    // A last line with no newline still reaches `each`, though its return value no longer matters.
    if (overlong)
        ++passedOver;
    else if (!pending.isEmpty())
        each(pending);
    return passedOver;
}

bool isPlainFile(const QString& path)
{
    struct stat st {};
    // lstat is used, so a link to a regular file answers false.
    return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The stamp joins device, inode, size, modification time and change time, separated by spaces. A
// replaced or touched file gives a different stamp, and one that cannot be stat'ed gives an empty
// one.
QByteArray stamp(const QString& path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' '
        + QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

std::optional<QString> setAside(const QString& path)
{
    const QString stem = path + QStringLiteral(".set-aside-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Tries the stem, then stem-2 up to stem-99. A name that exists, or whose lstat fails with an
    // error other than ENOENT, is passed over.
    for (int n = 1; n < 100; ++n) {
        const QString aside = n == 1 ? stem : stem + u'-' + QString::number(n);
        struct stat st {};
        if (::lstat(native(aside).constData(), &st) == 0 || errno != ENOENT)
            continue;
        if (::rename(native(path).constData(), native(aside).constData()) == 0)
            return aside;
        // A failed rename ends the search rather than trying the next name.
        return std::nullopt;
    }
    return std::nullopt;
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing counts as a failure, so the loop cannot spin.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool replace(const QString& path, const std::function<bool(int fd)>& write, unsigned mode, FolderSync sync)
{
    const QByteArray target = native(path);
    // Without a slash this is -1, so left(0) is empty and mid(0) is the whole name, and the
    // temporary goes in the current folder. For "/a/state" the temporary is
    // "/a/.state.<writer>-<suffix>".
    const qsizetype slash = target.lastIndexOf('/');
    // Whose it is: a temporary whose writer is gone can be told from one being written.
    const QByteArray writer = ProcessIdentity::own().toLatin1();
    QByteArray temporary;
    int fd = -1;
    // Only a name already taken is retried, 16 times at most, and any other error gives up.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[16];
        // Eight upper-case hex digits, the form sweepTemporaries looks for.
        std::snprintf(suffix, sizeof suffix, "%08X", unsigned(QRandomGenerator::global()->generate()));
        // Hidden beside the file, named after it: ".<name>.<writer>-<8 hex digits>".
        temporary = target.left(slash + 1) + '.' + target.mid(slash + 1) + '.'
            + (writer.isEmpty() ? QByteArray() : writer + '-') + suffix;
        // O_EXCL and O_NOFOLLOW keep an existing file or link from being written through.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The callback's result is kept, and fchmod below runs even when the write failed.
    bool written = write(fd);
    // The mode asked for, whatever the process's mask took from it.
    written = ::fchmod(fd, mode) == 0 && written;
    // On the disk before it takes the name: after a power cut the name holds the old file or the
    // new one, never one the disk had not been given yet (empty). A file system that keeps nothing
    // to sync says so with EINVAL.
    written = written && (::fsync(fd) == 0 || errno == EINVAL);
    // close runs whatever went before, so the descriptor is always closed, and a failed close
    // counts as a failed write.
    written = ::close(fd) == 0 && written;
    // On any failure the temporary is removed and the target keeps its old contents.
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    // Syncing the folder makes the rename itself durable on disk.
    if (sync == FolderSync::now)
        syncFolderOf(path);
    return true;
}

void syncFolderOf(const QString& path)
{
    const QByteArray target = native(path);
    const qsizetype slash = target.lastIndexOf('/');
    // For "/state" the slash is at 0 and the folder is "/", and with no slash it is ".". Errors
    // are ignored.
    const int folder = ::open(slash < 0 ? "." : target.left(std::max<qsizetype>(slash, 1)).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

bool replace(const QString& path, const QByteArray& contents, unsigned mode, FolderSync sync)
{
    return replace(path, [&](int fd) { return writeAll(fd, contents.constData(), contents.size()); }, mode, sync);
}

// Returns how many temporaries were removed, or 0 when the folder cannot be opened.
int sweepTemporaries(const QString& folder, const std::function<bool(const QString& name)>& formerlyWritten)
{
    // ".<name>.<boot>-<process>-<start>-<8 hex digits>", and the earlier ".<name>.<8 hex digits>".
    static const QRegularExpression ours(QStringLiteral("^\\.(.+)\\.([0-9a-f]{8}-[0-9]+-[0-9]+)-[0-9A-F]{8}$"));
    static const QRegularExpression former(QStringLiteral("^\\.(.+)\\.[0-9A-F]{8}$"));
    const QByteArray path = native(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    QList<QByteArray> found;
    const time_t now = ::time(nullptr);
    // Only hidden regular files, seen through lstat, are considered.
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        const QByteArray full = path + '/' + entry->d_name;
        struct stat st {};
        if (::lstat(full.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (const auto match = ours.match(name); match.hasMatch()) {
            // A temporary is removed only when the writer named in it is known to be gone.
            if (ProcessIdentity::stateOf(match.captured(2)) == ProcessIdentity::State::gone)
                found.append(full);
        } else if (const auto old = former.match(name); old.hasMatch()) {
            // No writer of this version makes such a name; one of an earlier version might still
            // be at work, but not for ten minutes.
            if (formerlyWritten && formerlyWritten(old.captured(1)) && now - st.st_mtim.tv_sec > 600)
                found.append(full);
        }
    }
    ::closedir(dir);
    // Removal waits until the folder is closed, so no entry is unlinked while the folder is being
    // read.
    int removed = 0;
    for (const QByteArray& name : std::as_const(found))
        removed += ::unlink(name.constData()) == 0 ? 1 : 0;
    return removed;
}

FolderLock::FolderLock(const QString& folder)
{
    m_fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Without the folder, no lock is held.
    if (m_fd < 0)
        return;
    // Writers hold it for a moment; one that holds it far longer does not stop this one for good.
    const QDeadlineTimer deadline(2000);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return;
        }
        // The wait ends without the lock on any error other than the lock being held elsewhere, or
        // after two seconds of polling every 2 ms.
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return;
        QThread::msleep(2);
    }
}

FolderLock::~FolderLock()
{
    // Closing the descriptor releases the flock.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace StateFile
