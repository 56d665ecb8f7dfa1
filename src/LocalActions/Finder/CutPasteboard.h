#pragma once

#include "LocalActions/Transfers/FileOperations.h"
#include "Platform/Clock.h"
#include "Platform/Pasteboard.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// A pending cut of files, kept on a private named pasteboard so that the user's clipboard is left
// alone and every process of the user sees the same cut. It is one item: the paths under
// "com.corvish.cut.paths" (UTF-8, each ended by a NUL: a cut may name hundreds of thousands of
// files, and one block of them is read and written at the speed of the disk), and the time of the
// cut under "com.corvish.cut.at" (seconds since 1970, the shortest text that reads back to the
// same double). A board an earlier version wrote, one item per file URL with the time on the
// first, still reads. A cut older than 1800 s is void.
class CutPasteboard {
public:
    inline static const QString sharedName = QStringLiteral("com.corvish.cut");
    inline static const QString pathsType = QStringLiteral("com.corvish.cut.paths");
    inline static const QString timestampType = QStringLiteral("com.corvish.cut.at");
    inline static constexpr double expiry = 1800.0;

    CutPasteboard(std::shared_ptr<Platform::Pasteboards> pasteboards, QString boardName,
                  std::shared_ptr<Platform::Clock> clock,
                  std::shared_ptr<FileOperations> fileOperations = FileOperations::standard());
    // The one the application uses: the pasteboard named "com.corvish.cut".
    static CutPasteboard shared(std::shared_ptr<Platform::Pasteboards> pasteboards,
                                std::shared_ptr<Platform::Clock> clock);

    const QString& boardName() const { return m_boardName; }

    // Records a new cut now; an empty list keeps the previous one.
    void write(const QList<QUrl>& urls);
    // The same for paths, which are taken as they are.
    void writePaths(const QStringList& paths);
    // The cut files that still exist. An expired cut, or one whose files are all gone, is cleared.
    QList<QUrl> read(const QDateTime& now, const FileOperations& fileOperations);
    // The paths the pending cut names, each ended by a NUL, whether they exist or not; none when
    // there is no cut, and an expired one is cleared. What a paste moves: it learns of a missing
    // file from the move itself.
    std::optional<QByteArray> pendingPaths(const QDateTime& now);
    void clear();
    bool hasPendingCut();

private:
    std::shared_ptr<Platform::Pasteboard> board() const;

    std::shared_ptr<Platform::Pasteboards> m_pasteboards;
    QString m_boardName;
    std::shared_ptr<Platform::Clock> m_clock;
    std::shared_ptr<FileOperations> m_fileOperations;
};

// A pending cut held in this process, with the same rules. Safe to call from several threads.
class CutClipboard {
public:
    struct Pending {
        QList<QUrl> urls;
        QDateTime cutAt;
        bool isExpired(const QDateTime& now) const;
        bool operator==(const Pending&) const = default;
    };

    explicit CutClipboard(std::shared_ptr<FileOperations> fileOperations = FileOperations::standard());

    void cut(const QList<QUrl>& urls, const QDateTime& at);
    void clear();
    std::optional<Pending> current(const QDateTime& now);

private:
    QMutex m_mutex;
    std::optional<Pending> m_pending;
    std::shared_ptr<FileOperations> m_fileOperations;
};
