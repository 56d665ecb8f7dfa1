#pragma once

#include <QString>
#include <QStringList>

#include <expected>

namespace Platform {

// The application's own desktop entry ("ambrel.desktop" in the user's applications folder) and
// the shared-mime-info package ("ambrel.xml") that names its file types, so that the system
// hands "corvish" addresses and opened plug-in and action library files to Ambrel. Both are
// rewritten only when their text differs from what this executable would write. After a change,
// or while a cache is missing, the system's caches are to be rebuilt with the freedesktop tools:
// install() names those runs and starts none of them, so that no start waits for a tool.
class DesktopApplicationEntry {
public:
    inline static const QString schemeMimeType = QStringLiteral("x-scheme-handler/corvish");
    inline static const QString pluginMimeType = QStringLiteral("application/x-ambrel-plugin");
    inline static const QString libraryMimeType = QStringLiteral("application/x-ambrel-actions");

    // A run of a freedesktop tool (a program name, looked up in PATH) that rebuilds a cache.
    struct Refresh {
        QString program;
        QStringList arguments;
        bool operator==(const Refresh&) const = default;
    };

    struct Outcome {
        bool changed = false;     // the entry or the package was (re)written
        QList<Refresh> refreshes; // the caches to rebuild, in order
        bool operator==(const Outcome&) const = default;
    };

    // `dataHome` is the user's data folder; an empty executable means this process's own.
    explicit DesktopApplicationEntry(QString dataHome, QString executablePath = {});

    QString entryPath() const;
    QString mimePackagePath() const;

    // On failure, what could not be written, for the log.
    std::expected<Outcome, QString> install() const;

    static QString entryText(const QString& executable);
    static QString mimePackageText();

private:
    QString executable() const;

    QString m_dataHome;
    QString m_executable;
};

} // namespace Platform
