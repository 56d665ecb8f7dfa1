#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

// The files that hold the application's own state (pasteboards, settings documents, journals, the
// queue's records) lie where any program of the user can reach them: under a name there may be a
// link to elsewhere, a pipe that never delivers, a device that never ends, or a file that grows
// while it is read. They are opened without following a link and without waiting, and what was
// opened is what is checked.
namespace StateFile {

enum class Refusal {
    missing,    // nothing under the name
    notRegular, // a link, a pipe, a device, a folder
    tooLarge,   // more than the reader takes
    unreadable, // it could not be opened or read
};

// Whether a link under the name is followed. A file of our own state is never reached through a
// link; a file of another program's (an installed application's entry) may be, and what the link
// leads to is checked all the same.
enum class Links { refused, followed };

// A plain file opened for reading (close-on-exec); closed with the object.
class Reader {
public:
    static std::expected<Reader, Refusal> open(const QString& path, Links links = Links::refused);
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    Reader(const Reader&) = delete;
    ~Reader();

    // Its size when it was opened.
    qint64 size() const { return m_size; }
    // Up to `count` bytes from where the last read ended; fewer at the end of the file, none on an
    // error.
    std::optional<QByteArray> read(qint64 count);

private:
    Reader(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    int m_fd = -1;
    qint64 m_size = 0;
};

// The whole file, when it is a plain file of at most `maximumSize` bytes (also when it grew past
// that while it was read).
std::expected<QByteArray, Refusal> read(const QString& path, qint64 maximumSize, Links links = Links::refused);
// Up to `count` bytes from the start of the file.
std::expected<QByteArray, Refusal> readHead(const QString& path, qint64 count, Links links = Links::refused);

// Each line of the file in turn (without its line break), however long the file: a list that
// grew past any size read whole is read all the same, a piece at a time. A line longer than
// `longestLine` is passed over whole. `each` answers whether to go on. Answers how many lines were
// passed over.
std::expected<qint64, Refusal> readLines(const QString& path, const std::function<bool(QByteArrayView line)>& each,
                                         qint64 longestLine = 64 * 1024);

// Whether the name holds a plain file (false: missing, or anything else), looked at without
// following a link.
bool isPlainFile(const QString& path);

// What the name holds now, looked at without following a link: its identity, size and times, which
// any write to it or another file in its place changes; empty when nothing is there. Tells whether
// a file changed since it was last read.
QByteArray stamp(const QString& path);

// Writes the file whole under a temporary name beside it (mode 0600, or `mode`), syncs it to the
// disk, then renames it over the name and syncs the folder: a reader, or a start after a power
// cut, sees the old contents or the new, never a part, and a link or a pipe
// under the name is replaced, never written through. `write` is handed the open descriptor and
// answers whether all of it was written. The temporary is hidden and names the file and its
// writer: ".<name>.<process identity>-<8 hex digits>" (ProcessIdentity::own()).
// `later`: the caller syncs the folder itself (syncFolderOf), once it has let go of a lock it
// renamed under.
enum class FolderSync { now, later };
bool replace(const QString& path, const std::function<bool(int fd)>& write, unsigned mode = 0600,
             FolderSync sync = FolderSync::now);
bool replace(const QString& path, const QByteArray& contents, unsigned mode = 0600, FolderSync sync = FolderSync::now);
// Puts a rename in the folder of `path` on the disk.
void syncFolderOf(const QString& path);

// Removes from `folder` the temporaries replace() left when its process was killed part-way: only
// names of that form whose writer is provably gone, and only plain files. Earlier versions named
// them ".<name>.<8 hex digits>": such a temporary goes too when `formerlyWritten` knows <name> as
// a file of ours in this folder and nothing has written it for ten minutes. Answers how many went.
int sweepTemporaries(const QString& folder, const std::function<bool(const QString& name)>& formerlyWritten = {});

// Renames whatever stands under the name (a link as the link) to a free name beside it,
// "<name>.set-aside-<time>[-<n>]", and answers that name; none when it could not be moved.
std::optional<QString> setAside(const QString& path);

// All of `size` bytes to the descriptor; false on an error.
bool writeAll(int fd, const char* data, qint64 size);

// An exclusive lock on a folder of our own for as long as the object lives, taken with waiting
// (writers of a pasteboard hold it for a moment). A folder cannot be a pipe or a device, and the
// system lets go of it however the process ends. Where the file system takes no lock on a folder
// the object holds none, and says so.
class FolderLock {
public:
    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool isHeld() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace StateFile
