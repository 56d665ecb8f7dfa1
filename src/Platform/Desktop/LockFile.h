#pragma once

#include <QString>

#include <chrono>
#include <memory>

namespace Platform {

// An advisory lock on a file of ours, taken as QLockFile takes it: a file "<name>.lock" made anew
// (it exists while the lock is held), naming its holder in QLockFile's words (process number,
// program, host, machine and boot), with a lock of the system on it while it is held. So a process
// that takes the lock through QLockFile (an earlier release wrote the settings through QSettings)
// and one that takes it here never hold it at once, and each tells a lock the other left behind.
//
// Unlike QLockFile, nothing under the lock's name is waited on or followed: the name is opened
// without following a link and without blocking, and what is no plain file (a pipe, a link, a
// folder, a file that cannot be read) is set aside under a new name and said in the log. A lock is
// left behind only where the system says that no live process holds it: nobody holds the system's
// lock on it, and its holder is gone (a process of this machine and boot that no longer runs, or
// runs another program), or it names no holder whole and no process holds it open (its writer was
// killed between making and filling it; one held up there still holds it open), or it is older
// than `staleAfter`; one left behind is removed. A writer held up between making its lock file and
// locking it, whose file was removed meanwhile, sees so and starts again.
//
// A writer that waits for the lock claims the next turn: a file "<path>.next.lock", taken and
// judged as the lock is. While another's claim stands, a writer of this release does not take the
// lock: one that saves again and again, taking the lock again the moment it let go, lets a waiter
// in after its current hold, where a waiter that only looks now and then would find it taken each
// time. A claim lasts as long as its writer's wait, given up with the lock's taking; one under
// which the lock stands free past `claimGrace` (its writer was stopped while it waited), or older
// than `claimLasts`, holds nobody back.
class LockFile {
public:
    enum class Outcome {
        held,   // the lock is ours until the object goes
        busy,   // another holds it still
        failed, // it cannot be taken: the folder cannot be written, or what stands there cannot be set aside
    };
    static constexpr std::chrono::milliseconds staleAfter{30000};
    // A writer fills the lock file right after it made it and took the system's lock on it.
    static constexpr std::chrono::milliseconds fillWait{1000};
    // Longer than any wait a writer makes for the lock.
    static constexpr std::chrono::milliseconds claimLasts{5000};
    // How long the lock may stand free under another's claim before the claim is passed over: many
    // times the pause of a waiter's looks.
    static constexpr std::chrono::milliseconds claimGrace{100};
    // How long one who looks at a lock file may keep the system's lock on it.
    static constexpr std::chrono::milliseconds examineBound{2000};

    // Tests only: runs in the writer right after it made the lock file, before it locks it.
    static void (*afterMaking)();

    struct FileId {
        qulonglong device = 0;
        qulonglong inode = 0;
        qint64 modified = 0;
        bool operator==(const FileId&) const = default;
    };

    // The lock guarding `path`: the file "<path>.lock".
    explicit LockFile(const QString& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock, trying again for as long as `wait` while another holds it.
    Outcome lock(std::chrono::milliseconds wait);
    void unlock();
    bool isHeld() const { return m_fd >= 0; }
    QString lockPath() const { return m_path; }
    // Why the last lock() failed.
    QString error() const { return m_error; }

private:
    enum class Kind { lock, claim };
    LockFile(const QString& path, Kind kind);
    // What the claim of the next turn is taken on: its lock file is "<path>.next.lock".
    QString claimPath() const;
    enum class Found { gone, held, stale, setAside, failed };
    // What stands under the name that was not made here; `age`: how long ago it was made.
    Found examine(qint64* age = nullptr, FileId* file = nullptr);
    // Whether another writer has claimed the next turn and takes it up.
    bool claimedByAnother();
    // Takes the system's lock on the lock file just made; false when the name no longer holds it.
    bool lockMade(int fd);

    QString m_path;
    QString m_error;
    Kind m_kind = Kind::lock;
    int m_fd = -1;
    std::unique_ptr<LockFile> m_claim; // ours, while we wait
};

} // namespace Platform
