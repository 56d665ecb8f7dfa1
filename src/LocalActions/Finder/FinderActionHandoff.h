#pragma once

#include "LocalActions/Finder/FinderActionRequest.h"
#include "Platform/Folders.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>

namespace Platform {
class DistributedNotifications;
}

// The hand-over of requests from the file-manager extension to the application: one JSON file
// per request in a queue folder of the extension's container, then a notification that says the
// folder has new files. The extension writes (enqueue, signal); the application reads (drain).
namespace FinderActionHandoff {

inline constexpr auto notificationName = "com.corvish.finder-action";
inline constexpr auto queueDirectoryName = "handoff-queue";
inline constexpr auto extensionBundleID = "com.corvish.app.FinderExtension";
// A request names every selected path: a cut of tens of thousands of files is a few MiB. The
// bound only keeps a stray huge file from being read whole.
inline constexpr qint64 maximumRequestSize = 64 * 1024 * 1024;

struct EnqueueError {
    enum class Step { createFolder, write };
    Step step;
    QString message; // the system's description, for the writer's own log
    bool operator==(const EnqueueError&) const = default;
};

// "<13-digit milliseconds>-<first 8 characters of the UUID, upper case>.json": names sort in
// the order they were written.
QString fileName(const QDateTime& now, const QUuid& id);

// The queue folder in the extension's container. The reader never creates it.
QString queueDirectory(const Platform::Folders& folders);

// Writes one request file atomically (a reader sees all of it or nothing) and answers its path.
std::expected<QString, EnqueueError> enqueue(const FinderActionRequest& request, const Platform::Folders& folders,
                                             const QDateTime& now = QDateTime::currentDateTimeUtc());

// Tells the application that the queue has new files.
void signal(Platform::DistributedNotifications& notifications);

// Deletes one file; true on success. Tests replace it to make deletion fail.
using RemoveFile = std::function<bool(const QString& path)>;
// Renames a file, never over another one; true on success. Tests replace it to make renaming fail
// or to change the file once it has been renamed.
using RenameFile = std::function<bool(const QString& from, const QString& to)>;

// One process serves the queue at a time: the one that holds a lock on the queue folder itself,
// for as long as it serves it. No program can put another folder under a live holder's lock by
// deleting a file, and the system lets go of it however the process ends. Where the file system
// takes no lock on a folder, the lock is taken on "handoff-queue.lock" beside it. Taking it never
// waits; waitForLock() waits for it on the calling thread.
inline constexpr auto lockFileName = "handoff-queue.lock";
class ReaderLock {
public:
    explicit ReaderLock(Platform::Folders folders);
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

    // True when this reader holds the lock, taken now if no other reader holds it. A lock whose
    // folder (or file) is no longer the one under its name is let go and taken anew.
    bool tryLock();
    // Whether the last try found the lock held by another reader (rather than no queue to lock).
    bool wasBusy() const { return m_busy; }
    // Tries again and again, a little longer apart each time (at most `longestPause` ms), for as
    // long as another reader holds the lock: true once this one holds it, false when `stop` is set
    // or there is no queue left to lock.
    bool waitForLock(const std::atomic<bool>& stop, int longestPause = 100);
    bool isHeld() const { return m_fd >= 0; }
    // Whether `folder` (an open folder) is the queue this reader holds: the very folder locked,
    // or, where the lock is on the file beside it, the folder under the queue's name.
    bool holds(int folder) const;
    // Lets the queue go to whichever reader takes it next.
    void unlock();
    const Platform::Folders& folders() const { return m_folders; }

private:
    Platform::Folders m_folders;
    int m_fd = -1;
    bool m_busy = false;
    bool m_toldBusy = false;
};

// The queue folder a reader took requests from, held open for as long as they are in hand: each is
// deleted, remembered or put back there, in the folder the lock holds, wherever a program has moved
// it since; never in whatever folder has that name now.
class QueueFolder {
public:
    explicit QueueFolder(int fd) : m_fd(fd) {}
    ~QueueFolder();
    QueueFolder(const QueueFolder&) = delete;
    QueueFolder& operator=(const QueueFolder&) = delete;
    int descriptor() const { return m_fd; }

private:
    int m_fd;
};

// A queue file that was dropped unread or undecoded: its size and why, nothing of its content.
// Its file stays until discard(), so that a reader that quits before reaching it puts it back.
struct DroppedRequest {
    qint64 size = 0;
    QString reason;
    qsizetype position = 0; // how many of the requests returned stood before it in the queue
    // False only when the file was read and names another action than a cut: a lost cut leaves
    // an older cut pending, which a later paste would move in its place.
    bool mayBeCut = true;
    QString path;   // its file now
    QString queued; // its file before this process took it
    std::shared_ptr<const QueueFolder> folder; // where it lies, whatever its path names now
    bool operator==(const DroppedRequest& other) const
    {
        return size == other.size && reason == other.reason && position == other.position && mayBeCut == other.mayBeCut
            && path == other.path && queued == other.queued;
    }
};
using ReportDropped = std::function<void(const DroppedRequest&)>;

// A request taken from the queue. Its file stays, renamed "<name>.json.claimed-<owner>" (the owner
// being this process's identity, ProcessIdentity::own()), until the request has been handed over
// in full and released: a process that dies in between leaves it for the next reader, which
// performs it in its place in the queue. A claim counts as left behind only once its owner is
// provably gone; a live owner's claim is never touched. A claim that a process left behind is
// taken once more as "<name>.json.retried-<owner>"; one that outlived that second process too is
// dropped, so that a request that ends the process cannot do so at every start. Only a claimed
// request is performed: a file that cannot be renamed is dropped where it lies. Claims an earlier
// version made ("<name>.json.claimed", ".retried") are taken as left behind.
struct ClaimedRequest {
    FinderActionRequest request;
    QString path;   // its file in the queue folder
    QString queued; // its file before this process took it
    std::shared_ptr<const QueueFolder> folder; // where it lies, whatever its path names now
};
inline constexpr auto claimedSuffix = ".claimed";
inline constexpr auto retriedSuffix = ".retried";

// A file of the queue that was dropped or performed and then could not be deleted (a folder named
// like a request, a queue folder that became read-only) is remembered in "handoff-queue.handled"
// beside the queue folder, so that no reader drops it again or performs it later; it goes once it
// can be deleted. Each is added at the end of the list; the list keeps only what is still in the
// queue, and is read whole however long it grows.
inline constexpr auto handledFileSuffix = ".handled";

// The queued requests, oldest first, each file kept under its claimed name; nothing unless
// `reader` holds the lock. Every file that gives no request is logged and handed to `dropped`;
// names other than those of requests are left alone, and so is every hidden name (a writer's
// temporary, which it renames into place once whole). A file is taken at most once: one that
// cannot be deleted later is never returned again, by this process or another.
QList<ClaimedRequest> claim(const ReaderLock& reader, const RemoveFile& remove = {}, const ReportDropped& dropped = {},
                            const RenameFile& rename = {});
// The request has been handed over: its file goes. A file that cannot be deleted is logged and
// remembered.
void release(const ClaimedRequest& claimed, const RemoveFile& remove = {});
// The dropped file goes. A file that cannot be deleted is logged and remembered.
void discard(const DroppedRequest& dropped, const RemoveFile& remove = {});
// A request taken and not begun goes back under the name it had, for the next reader: a normal
// quit is not a death.
void putBack(const ClaimedRequest& claimed, const RenameFile& rename = {});
void putBack(const DroppedRequest& dropped, const RenameFile& rename = {});
// Whether the queue folder holds a request, queued or claimed, that this process does not have in
// hand: what another reader should be told of when this one lets the queue go.
bool holdsRequests(const Platform::Folders& folders);

// Under the lock, claim(), release() and discard() at once: the queued requests, oldest first,
// their files gone; nothing while another reader holds the queue.
QList<FinderActionRequest> drain(const Platform::Folders& folders, const RemoveFile& remove = {},
                                 const ReportDropped& dropped = {});

} // namespace FinderActionHandoff
