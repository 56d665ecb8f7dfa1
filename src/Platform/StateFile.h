#pragma once

#include <QByteArray>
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

// A plain file opened for reading (close-on-exec); closed with the object.
class Reader {
public:
    static std::expected<Reader, Refusal> open(const QString& path);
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
std::expected<QByteArray, Refusal> read(const QString& path, qint64 maximumSize);
// Up to `count` bytes from the start of the file.
std::expected<QByteArray, Refusal> readHead(const QString& path, qint64 count);

// Whether the name holds a plain file (false: missing, or anything else), looked at without
// following a link.
bool isPlainFile(const QString& path);

// Writes the file whole under a temporary name beside it (mode 0600, or `mode`), then renames it
// over the name: a reader sees the old contents or the new, never a part, and a link or a pipe
// under the name is replaced, never written through. `write` is handed the open descriptor and
// answers whether all of it was written.
bool replace(const QString& path, const std::function<bool(int fd)>& write, unsigned mode = 0600);
bool replace(const QString& path, const QByteArray& contents, unsigned mode = 0600);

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
