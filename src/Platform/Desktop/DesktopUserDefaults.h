#pragma once

#include "Platform/Desktop/IniFormat.h"
#include "Platform/UserDefaults.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QTimer>

#include <chrono>

#include <memory>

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
// release, which wrote it through QSettings. So a change is written as QSettings wrote it: at
// once, under the lock QSettings takes ("<file>.lock", LockFile), into the file as it stands then,
// with only the keys this store changed or removed since it last wrote; the file is replaced whole
// (a reader, or a crash, sees the old file or the new) and keeps its mode. What the others changed
// is read back with it. While another process holds the lock past `changeWait`, the changes wait
// in memory, read as made, and are written when it lets go (the log says so); the store's end
// waits for it a little longer (`endWait`), and its turn comes before another writer of this
// release takes the lock again. A change that cannot be saved at all (the folder
// cannot be written) is not kept (`saveFailed`). Storing what the file already holds rewrites
// nothing.
class DesktopUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    static constexpr qint64 maximumSize = 32 * 1024 * 1024;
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
    // Whether changes wait for the lock.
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
    // Writes the changes waiting, merged into the file as it stands, under the lock.
    Saved savePending(std::chrono::milliseconds wait);
    void change(const QString& key, const std::optional<QString>& encoded);
    // Saves what waits, keeping it for later while another process holds the file.
    void save(const QString& key, bool waiting);
    void retry();
    // Takes back what could not be saved, and says so.
    void dropPending();

    QString m_filePath;
    mutable QMutex m_mutex; // the entries, read from any thread
    IniFormat::Entries m_entries; // the file as last read or written, with the changes waiting
    IniFormat::Entries m_file;    // the file as last read or written
    QMap<QString, std::optional<QByteArray>> m_pending; // changed here and not yet written; none: removed
    QTimer* m_retry = nullptr;
    bool m_held = false; // saves wait for saveHeld()
    QHash<QString, std::shared_ptr<UserDefaults>> m_suites;
};

} // namespace Platform
