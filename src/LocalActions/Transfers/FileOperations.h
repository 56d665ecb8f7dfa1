#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <expected>
#include <memory>
#include <optional>

// A failed file operation: the system's error number (EACCES, ENOSPC, EROFS, ENOENT, EEXIST...).
struct FileError {
    int code = 0;

    bool isPermissionRefusal() const; // EACCES or EPERM
    bool operator==(const FileError&) const = default;
};

using FileResult = std::expected<void, FileError>;

// The cleaned local path of a URL that came from outside, or nothing when it is not fit to act on
// (PathNames::isUsable).
std::optional<QString> checkedLocalPath(const QUrl& url);
// The same for an item to move or copy: the root has no name of its own, so it is never one.
std::optional<QString> checkedSourcePath(const QUrl& url);
// The same for the path of an item as it stands.
std::optional<QString> checkedItemPath(const QString& path);

// Where a move across volumes notes itself while its whole copy and its source both exist, so that
// if the process dies there the next one finishes the move instead of copying it again.
class MoveRecord {
public:
    virtual ~MoveRecord() = default;
    // The copy of `source` is whole under `temporary` (that device and inode) and goes to `target`
    // next; the source is removed after it.
    virtual void copied(const QByteArray& source, const QByteArray& temporary, const QByteArray& target, quint64 device,
                        quint64 inode) = 0;
    // The move is over, done or not.
    virtual void ended() = 0;
};

// Every existence test and change the local actions make to files goes through this, so tests can
// make any step fail (they run as root, where permission bits refuse nothing). No operation here
// ever replaces an existing item: creating, copying and moving onto a taken name fail with EEXIST.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    // Something is at the path: a file, a folder or a symbolic link (even a dangling one).
    virtual bool exists(const QString& path) const = 0;
    virtual bool isDirectory(const QString& path) const = 0;
    // A regular file, following symbolic links.
    virtual bool isFile(const QString& path) const = 0;
    // The path with symbolic links and "." / ".." resolved; the cleaned absolute path when it
    // cannot be resolved.
    virtual QString canonicalPath(const QString& path) const = 0;
    // The names of the entries of a folder, hidden ones too, as the system gives them (a name
    // that is no UTF-8 with the replacement character); none when it cannot be read.
    virtual QStringList entryNames(const QString& folder) const;

    // Creates a new file holding `contents`; fails when the name is taken. A failed write leaves
    // no partial file behind.
    virtual FileResult createFile(const QString& path, const QByteArray& contents) = 0;
    // Copies a file, link or whole folder to a name that must be free. A failed copy removes the
    // part it made and never touches the source.
    virtual FileResult copyItem(const QString& from, const QString& to) = 0;
    // Copies are made under a temporary name beside the target and renamed into place once whole
    // (PartialCopies), so a process killed part-way never leaves a part under the real name.
    // Moves an item to a name that must be free; across volumes it copies, then removes the
    // source only once the copy is complete. A source it could not remove is refused before
    // anything is copied, and a copy is taken back when removing the source fails with the source
    // still whole, so a failed move never leaves a second item behind.
    virtual FileResult moveItem(const QString& from, const QString& to) = 0;
    // The same, noting a move across volumes in `record` (none notes nothing).
    virtual FileResult moveNoting(const QString& from, const QString& to, MoveRecord* record)
    {
        Q_UNUSED(record);
        return moveItem(from, to);
    }
    // Moves an item to the user's trash.
    virtual FileResult trashItem(const QString& path) = 0;
    // Puts the file at `from` in place of `to` in one step (what was at `to` is replaced, never
    // lost half-way); both in the same folder. The one operation that replaces an existing item.
    virtual FileResult replaceFile(const QString& from, const QString& to);
    // Removes what copies into the folder left behind when their process died part-way
    // (PartialCopies); answers how many. Nothing of a running process is touched. `gone`, a
    // process number whose process is proven gone (by its journal), counts as gone even where this
    // process has that number now: this process makes no copy while it sweeps.
    virtual int removeLeftovers(const QString& folder, qint64 gone = 0)
    {
        Q_UNUSED(folder);
        Q_UNUSED(gone);
        return 0;
    }

    // The operations on this computer's disks, shared by everyone who needs no other.
    static std::shared_ptr<FileOperations> standard();
};

// Renames without ever replacing what is at `to`, also where the file system lacks a rename that
// refuses to: 0, or the error number.
int renameNoReplace(const char* from, const char* to);

// The names copies are made under until they are whole: ".ambrel-partial-<process id>-<8 hex digits>",
// in the folder of the item being made.
namespace PartialCopies {

inline constexpr auto prefix = ".ambrel-partial-";

// A new temporary name of this process.
QString temporaryName();
// The name is one of ours, made by a process that no longer runs (or by `gone`, a process proven
// gone whose number this one has now).
bool isLeftover(const QString& name, qint64 gone = 0);

// What this process's transfers would leave behind if it died part-way, noted in a folder of
// journals, one pair of files per process ("<process identity>.folders" and ".move"): the folders
// copies are made into, so that their temporaries are found at the next start even if no paste
// goes there again, and the move across volumes under way once its copy is whole. A journal lives
// as long as its process: only one of a process that is provably gone is read and removed.
class Journal final : public MoveRecord {
public:
    // An empty folder notes nothing.
    explicit Journal(QString folder);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Notes a folder that copies go into; each folder once while this process's journal lasts.
    void noteFolder(const QString& folder);
    void copied(const QByteArray& source, const QByteArray& temporary, const QByteArray& target, quint64 device,
                quint64 inode) override;
    void ended() override;

private:
    QString m_folder;
    QString m_identity; // this process's, as the journal's files are named
    int m_move = -1;
};

// Goes through the journals of processes that are gone: removes the temporaries left in the
// folders they noted, and finishes a move that was killed once its copy was whole (what is left of
// its source goes; a copy not yet under its name goes instead). Then removes those journals. A
// file under the folder's name is the list of folders an earlier version kept: read the same way,
// then removed. Answers how many items it removed.
int sweep(const QString& folder, FileOperations& fileOperations);

} // namespace PartialCopies

// The real file system.
class DiskFileOperations : public FileOperations {
public:
    bool exists(const QString& path) const override;
    bool isDirectory(const QString& path) const override;
    bool isFile(const QString& path) const override;
    QString canonicalPath(const QString& path) const override;
    FileResult createFile(const QString& path, const QByteArray& contents) override;
    FileResult copyItem(const QString& from, const QString& to) override;
    FileResult moveItem(const QString& from, const QString& to) override;
    FileResult moveNoting(const QString& from, const QString& to, MoveRecord* record) override;
    FileResult trashItem(const QString& path) override;
    int removeLeftovers(const QString& folder, qint64 gone = 0) override;

protected:
    // Called when a file's contents have been copied, before it is closed; tests stop the process
    // here as a kill would.
    virtual void fileContentsCopied(const QByteArray& path) { Q_UNUSED(path); }
    // The system's answers about removing a moved item's source; tests stand in for them, as root
    // is refused by no permission bit and an immutable file takes privileges to make.
    // Whether entries may be removed from the folder:
    virtual bool folderWritable(const QByteArray& folder) const;
    // Removes one file, link or empty folder: 0, or the error number.
    virtual int removeEntry(const QByteArray& path, bool folder);

private:
    // The folder holding the item and every folder in it let their entries be removed.
    bool removable(const QByteArray& path) const;
    bool treeWritable(const QByteArray& path) const;
};
