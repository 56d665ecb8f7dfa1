#include "LocalActions/Transfers/TransferOperation.h"

#include "LocalActions/Files/FileNaming.h"
#include "SecurityCore/PathNames.h"

#include <QHash>

#include <cerrno>
#include <cstring>

QString toRaw(ConflictResolution resolution)
{
    switch (resolution) {
    case ConflictResolution::keepBoth: return QStringLiteral("keepBoth");
    case ConflictResolution::replace: return QStringLiteral("replace");
    case ConflictResolution::skip: return QStringLiteral("skip");
    case ConflictResolution::cancel: return QStringLiteral("cancel");
    }
    return {};
}

std::optional<ConflictResolution> conflictResolutionFromRaw(const QString& raw)
{
    for (const auto resolution : allConflictResolutions)
        if (toRaw(resolution) == raw)
            return resolution;
    return std::nullopt;
}

QString titleKey(ConflictResolution resolution)
{
    return QStringLiteral("conflict.") + toRaw(resolution);
}

namespace {

// The URL QUrl::fromLocalFile gives for an absolute, clean path. A path without "%" means the same
// read as it stands, and is set so: escaping each "%" is most of what fromLocalFile costs, and
// every item of a batch gets a URL.
QUrl fileURL(const QString& path)
{
    if (path.contains(u'%'))
        return QUrl::fromLocalFile(path);
    static const QString scheme = QStringLiteral("file");
    QUrl url;
    url.setScheme(scheme);
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

} // namespace

TransferOperation::TransferOperation(std::shared_ptr<FileOperations> fileOperations, QString journal)
    : m_fileOperations(std::move(fileOperations))
    , m_journal(std::move(journal))
    , m_logger(PrivacyLog::logger(QStringLiteral("Transfer")))
{
}

const QString& TransferOperation::canonicalParent(const QString& sourcePath, ParentFolders& known) const
{
    // Items of one batch mostly share a folder: resolve each folder once, and look again only when
    // the folder changes.
    const qsizetype slash = sourcePath.lastIndexOf(u'/');
    const QStringView parent = slash <= 0 ? QStringView(u"/") : QStringView(sourcePath).left(slash);
    if (parent == known.lastFolder)
        return known.lastCanonical;
    known.lastFolder = parent.toString();
    auto it = known.resolved.constFind(known.lastFolder);
    if (it == known.resolved.constEnd())
        it = known.resolved.insert(known.lastFolder, m_fileOperations->canonicalPath(known.lastFolder));
    known.lastCanonical = *it;
    return known.lastCanonical;
}

void TransferOperation::fail(TransferResult& result, const QUrl& source) const
{
    m_logger.error(QStringLiteral("Transfer failed for %1").arg(PrivacyLog::redact(source)));
    result.failed.append({source, failedKey});
}

namespace {

// The sources of perform(): URLs.
class URLSources {
public:
    explicit URLSources(const QList<QUrl>& urls) : m_urls(urls) {}
    bool atEnd() const { return m_next == m_urls.size(); }
    std::optional<QString> take()
    {
        m_current = &m_urls[m_next++];
        return checkedSourcePath(*m_current);
    }
    QUrl url() const { return *m_current; }

private:
    const QList<QUrl>& m_urls;
    qsizetype m_next = 0;
    const QUrl* m_current = nullptr;
};

// The sources of moveEach(): paths in a block, each ended by a NUL.
class PathSources {
public:
    explicit PathSources(const QByteArray& block) : m_at(block.constData()), m_end(block.constData() + block.size()) {}
    static qsizetype count(const QByteArray& block) { return block.count('\0') + (block.endsWith('\0') || block.isEmpty() ? 0 : 1); }
    bool atEnd() const { return m_at >= m_end; }
    std::optional<QString> take()
    {
        const char* stop = static_cast<const char*>(std::memchr(m_at, '\0', size_t(m_end - m_at)));
        if (!stop)
            stop = m_end;
        m_path = QString::fromUtf8(m_at, stop - m_at);
        m_at = stop + 1;
        return checkedItemPath(m_path);
    }
    QUrl url() const { return QUrl::fromLocalFile(m_path); }

private:
    const char* m_at;
    const char* m_end;
    QString m_path;
};

} // namespace

TransferResult TransferOperation::perform(Mode mode, const QList<QUrl>& sources, const QUrl& destinationFolder,
                                          ConflictResolution resolution) const
{
    if (resolution == ConflictResolution::cancel) {
        TransferResult result;
        result.skipped = sources;
        return result;
    }
    URLSources items(sources);
    return run(mode, items, sources.size(), destinationFolder, resolution, false, Arrivals::listed).result;
}

TransferOperation::Tally TransferOperation::moveEach(const QByteArray& paths, const QUrl& destinationFolder,
                                                     ConflictResolution resolution, Arrivals arrivals) const
{
    PathSources items(paths);
    if (resolution == ConflictResolution::cancel) {
        Tally tally;
        while (!items.atEnd()) {
            items.take();
            tally.result.skipped.append(items.url());
        }
        return tally;
    }
    return run(Mode::move, items, PathSources::count(paths), destinationFolder, resolution, true, arrivals);
}

template <class Sources>
TransferOperation::Tally TransferOperation::run(Mode mode, Sources& sources, qsizetype count,
                                                const QUrl& destinationFolder, ConflictResolution resolution,
                                                bool missingIsGone, Arrivals arrivals) const
{
    Tally tally;
    TransferResult& result = tally.result;
    // A folder whose path is unfit is treated as one that does not exist.
    const std::optional<QString> folderPath = checkedLocalPath(destinationFolder);
    QString canonicalFolder;
    PartialCopies::Journal journal(m_journal);
    if (folderPath && count > 0) {
        canonicalFolder = m_fileOperations->canonicalPath(*folderPath);
        // What a killed copy into this folder left behind goes before anything new arrives.
        journal.noteFolder(*folderPath);
        m_fileOperations->removeLeftovers(*folderPath);
    }
    const QString folderPrefix = folderPath ? PathNames::join(*folderPath, QString()) : QString();
    const auto transfer = [&](const QString& from, const QString& to) {
        return mode == Mode::move ? m_fileOperations->moveNoting(from, to, &journal) : m_fileOperations->copyItem(from, to);
    };
    const auto missingSource = [&] {
        const QUrl source = sources.url();
        // A name that came without all of its bytes (one that is no UTF-8 on the disk) names no
        // item: the user's file was not moved, and is told of as one that could not be.
        const bool cutShort = source.path().contains(QChar::ReplacementCharacter);
        if (missingIsGone && !cutShort) {
            ++tally.gone;
            return;
        }
        if (cutShort)
            m_logger.error(QStringLiteral("An item's name did not come whole, so it was not moved: %1").arg(PrivacyLog::redact(source)));
        result.failed.append({source, sourceMissingKey});
    };
    const auto arrived = [&](const QString& path) {
        ++tally.arrived;
        if (arrivals == Arrivals::listed)
            result.moved.append(fileURL(path));
    };
    ParentFolders canonicalParents;
    if (arrivals == Arrivals::listed)
        result.moved.reserve(count);
    while (!sources.atEnd()) {
        // A missing source and a clash are both left to the operation, which never replaces: the
        // source is looked at only where nothing else would tell, or where it failed.
        const std::optional<QString> checkedSource = sources.take();
        const auto missing = [&] { return !checkedSource || !m_fileOperations->exists(*checkedSource); };
        if (!checkedSource || (!folderPath && missing())) {
            missingSource();
            continue;
        }
        if (!folderPath) {
            fail(result, sources.url());
            continue;
        }
        const QString& sourcePath = *checkedSource;
        // The source's path is clean and not the root: its name follows the last slash.
        const QStringView name = QStringView(sourcePath).mid(sourcePath.lastIndexOf(u'/') + 1);
        QString destination;
        destination.reserve(folderPrefix.size() + name.size());
        destination.append(folderPrefix).append(name);

        // An item moved into the folder it already lies in is where it should be. Renaming it
        // ("keep both") or trashing it as its own clash ("replace") would only harm it; a copy
        // with "keep both" still makes a numbered duplicate.
        const bool alreadyThere = canonicalParent(sourcePath, canonicalParents) == canonicalFolder;
        if (alreadyThere && (mode == Mode::move || resolution == ConflictResolution::replace)) {
            if (missing()) {
                missingSource();
            } else {
                arrived(sourcePath);
                ++tally.stayed;
            }
            continue;
        }

        // "Replace" sends the clashing item to the trash before the transfer, as the user chose,
        // but never for a source that is not there; every other resolution learns of a clash from
        // the operation itself.
        bool clash = false;
        FileResult done;
        if (resolution == ConflictResolution::replace) {
            if (missing()) {
                missingSource();
                continue;
            }
            clash = m_fileOperations->exists(destination);
        }
        if (!clash) {
            done = transfer(sourcePath, destination);
            clash = !done && done.error().code == EEXIST;
        }
        if (clash) {
            switch (resolution) {
            case ConflictResolution::keepBoth:
                destination = FileNaming::uniqueURL(QUrl::fromLocalFile(*folderPath), PathNames::baseName(name.toString()),
                                                    PathNames::extension(name.toString()), *m_fileOperations)
                                  .toLocalFile();
                done = transfer(sourcePath, destination);
                break;
            case ConflictResolution::replace: {
                // Trashing a folder that holds the source would take the source with it.
                const QString taken = m_fileOperations->canonicalPath(destination);
                if (m_fileOperations->canonicalPath(sourcePath).startsWith(taken + u'/')) {
                    fail(result, sources.url());
                    continue;
                }
                if (!m_fileOperations->trashItem(destination)) {
                    fail(result, sources.url());
                    continue;
                }
                done = transfer(sourcePath, destination);
                break;
            }
            case ConflictResolution::skip:
                if (missing())
                    missingSource();
                else
                    result.skipped.append(sources.url());
                continue;
            case ConflictResolution::cancel:
                break;
            }
        }
        if (!done) {
            if (missing())
                missingSource();
            else
                fail(result, sources.url());
            continue;
        }
        arrived(destination);
    }
    return tally;
}

QList<QUrl> TransferOperation::conflicts(const QList<QUrl>& sources, const QUrl& destinationFolder) const
{
    QList<QUrl> out;
    const std::optional<QString> folderPath = checkedLocalPath(destinationFolder);
    if (!folderPath)
        return out;
    for (const QUrl& source : sources) {
        const std::optional<QString> sourcePath = checkedSourcePath(source);
        if (sourcePath && m_fileOperations->exists(PathNames::join(*folderPath, PathNames::lastComponent(*sourcePath))))
            out.append(source);
    }
    return out;
}
