#pragma once

#include "Platform/Desktop/IniFormat.h"
#include "Platform/UserDefaults.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

namespace Platform {

// User defaults in an INI file. Each value is written with a short type tag ("b:", "i:", "d:",
// "s:", "l:", "x:") so that a read of another type, or a hand-edited value, reads as absent.
// The file is read by the guarded reader (StateFile): a link is followed (settings kept in a
// collection of the user's own files) to a plain file of at most `maximumSize` bytes. Anything
// else under its name (a pipe, a device, a folder, a file grown huge) is set aside under a new
// name, said in the log, and the settings start from their defaults: nothing of the user's is
// waited on, read whole or overwritten.
//
// Other processes of the user write the same file: another session's Ambrel, or an earlier
// release, which wrote it through QSettings. So a change is written as QSettings wrote it: under
// the lock QSettings takes ("<file>.lock", LockFile), into the file as it stands then, with only
// the keys this store changed or removed since it last wrote; the file is replaced whole (a
// reader, or a crash, sees the old file or the new), reaches the disk before it takes the name,
// and keeps its mode. What the others changed is read back with it.
//
// A change reads as made at once; it is written by a thread of the store's own, so that the main
// thread never waits for the disk or the lock: the changes of `saveDelay` go in one save, and those
// made while a save is under way in the next. While another process holds the lock past
// `changeWait`, the changes wait in memory and are written when it lets go (the log says so). The
// end (`saveBeforeEnding`, or the store's own end) writes what waits, waiting for the file a
// little longer (`endWait`). A change that cannot be saved at all (the folder cannot be written) is
// not kept: the key reads as before and `saveFailed` says so. Storing what the file already holds
// rewrites nothing. Reads and changes may come from any thread; the end and the holding of saves
// (`saveBeforeEnding`, `holdSaves`, `saveHeld`) from the store's own.
class DesktopUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    static constexpr qint64 maximumSize = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds saveDelay{100};
    static constexpr std::chrono::milliseconds changeWait{200};
    static constexpr std::chrono::milliseconds endWait{2000};

    explicit DesktopUserDefaults(const QString& filePath, QObject* parent = nullptr);
    ~DesktopUserDefaults() override;

    std::optional<Value> rawValue(const QString& key) const override;
    void setRawValue(const QString& key, const Value& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    std::shared_ptr<UserDefaults> suite(const QString& name) override;
    void saveBeforeEnding() override;
    void holdSaves() override;
    void saveHeld() override;

    QString filePath() const { return m_filePath; }
    // Whether changes are not yet in the file: about to be saved, being saved, or waiting for the
    // lock.
    bool hasPendingChanges() const;

    static QString encode(const Value& value);
    // `why`: what is wrong with a text that reads as no value.
    static std::optional<Value> decode(const QString& text, QString* why = nullptr);

private:
    // The file's entries as they stand now; none when it cannot be read (then nothing is saved).
    // What is no file of settings is set aside first. `absent`: there was no file of settings.
    struct Read {
        IniFormat::Entries entries;
        bool absent = false;
    };
    std::optional<Read> readFile();
    enum class Saved { done, busy, failed };
    // Writes the changes waiting, merged into the file as it stands, under the lock. Any thread.
    Saved savePending(std::chrono::milliseconds wait);
    void change(const QString& key, const std::optional<QString>& encoded);
    // A save soon, unless one is under way or waits already.
    void scheduleSave();
    // Starts a save on the store's thread unless one is under way.
    void startSave();
    void saveEnded(quint64 job, Saved saved);
    // Waits for the save under way, whose answer is then no longer awaited.
    void settleSave();
    // Takes back what could not be saved, and says so.
    void dropPending();

    // A change not yet written: the value (none: removed) and the number of the change.
    struct Pending {
        std::optional<QByteArray> value;
        quint64 serial = 0;
    };

    QString m_filePath;
    mutable QMutex m_mutex; // the three below, used by the store's thread too
    IniFormat::Entries m_entries; // the file as last read or written, with the changes waiting
    IniFormat::Entries m_file;    // the file as last read or written
    QMap<QString, Pending> m_pending;
    quint64 m_serial = 0;

    // The main thread's.
    QTimer* m_timer = nullptr; // the next save: after a change, or again while another holds the file
    std::thread m_saver;
    bool m_saving = false; // a save runs on m_saver
    quint64 m_job = 0;     // the save whose answer is awaited
    bool m_waited = false; // the log said that the changes wait for another process
    int m_retryInterval = 0;
    bool m_held = false; // saves wait for saveHeld()
    QHash<QString, std::shared_ptr<UserDefaults>> m_suites;
};

} // namespace Platform
