#pragma once

#include "Platform/Desktop/IniFormat.h"
#include "Platform/UserDefaults.h"

#include <QHash>
#include <QMutex>

#include <memory>

namespace Platform {

// User defaults in an INI file. Each value is written with a short type tag ("b:", "i:", "d:",
// "s:", "l:", "x:") so that a read of another type, or a hand-edited value, reads as absent.
// The file is read by the guarded reader (StateFile): a link is followed (settings kept in a
// collection of the user's own files) to a plain file of at most `maximumSize` bytes. Anything
// else under its name (a pipe, a device, a folder, a file grown huge) is set aside under a new
// name, said in the log, and the settings start from their defaults: nothing of the user's is
// waited on, read whole or overwritten. A change is written at once (the whole file replaced);
// one that cannot be saved is not kept (`saveFailed`). Storing what the file already holds
// rewrites nothing.
class DesktopUserDefaults final : public UserDefaults {
    Q_OBJECT
public:
    static constexpr qint64 maximumSize = 32 * 1024 * 1024;

    explicit DesktopUserDefaults(const QString& filePath, QObject* parent = nullptr);

    std::optional<Value> rawValue(const QString& key) const override;
    void setRawValue(const QString& key, const Value& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    std::shared_ptr<UserDefaults> suite(const QString& name) override;

    QString filePath() const { return m_filePath; }

    static QString encode(const Value& value);
    static std::optional<Value> decode(const QString& text);

private:
    // What identifies the file's content as this store last read or wrote it.
    struct FileStamp {
        qint64 inode = -1, size = -1, modified = -1;
        bool operator==(const FileStamp&) const = default;
    };
    FileStamp currentStamp() const;
    // The file's entries as they stand now; none when it cannot be read (then nothing is saved).
    // What is no file of settings is set aside first.
    std::optional<IniFormat::Entries> readFile();
    // Puts the key's new value (none: removes it) in the file, with what another writer changed
    // meanwhile; false when it could not be saved.
    bool save(const QString& key, const std::optional<QByteArray>& value);
    void change(const QString& key, const std::optional<QString>& encoded);

    QString m_filePath;
    mutable QMutex m_mutex; // the entries, read from any thread
    IniFormat::Entries m_entries;
    bool m_readable = true; // false: the file could not be read, and is not written over
    FileStamp m_stamp;
    QHash<QString, std::shared_ptr<UserDefaults>> m_suites;
};

} // namespace Platform
