/*
 * Keeps a pending cut of files in two forms: `CutPasteboard` on a named pasteboard that other
 * processes can read, and `CutClipboard` in this process under a mutex. Writing encodes the paths
 * as one block of NUL-ended UTF-8 and stores it in a single item, together with a time stamp.
 * `pendingPaths` finds the stamp and clears the board once the cut has expired. It then returns
 * that block, or builds one from an older board that holds one file URL per item. `read`,
 * `hasPendingCut` and `CutClipboard::current` then keep only the paths that still exist, and they
 * drop the cut when none are left.
 */
#include "LocalActions/Finder/CutPasteboard.h"

#include <QLocale>
#include <QStringEncoder>

#include <cstring>

#include <cmath>

namespace {

double secondsSince1970(const QDateTime& t)
{
    // Milliseconds become fractional seconds, so 1500 ms gives 1.5, which is the unit of `expiry`
    // and of the stored stamp.
    return double(t.toMSecsSinceEpoch()) / 1000.0;
}

// A plain decimal number: the whole text, C locale, finite.
std::optional<double> parseStamp(const QString& text)
{
    bool ok = false;
    // The C locale keeps '.' as the decimal point whatever the user's locale is, and `isfinite`
    // below turns away infinity and NaN.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The board is a file any program may write: only items a paste could move count.
std::optional<QString> movable(const QString& path)
{
    return checkedSourcePath(QUrl::fromLocalFile(path));
}

QList<QUrl> existing(const QList<QUrl>& urls, const FileOperations& fileOperations)
{
    QList<QUrl> kept;
    // Order is kept, and a URL stays only if `checkedSourcePath` accepts it and the file exists.
    kept.reserve(urls.size());
    for (const QUrl& url : urls)
        if (const auto path = checkedSourcePath(url); path && fileOperations.exists(*path))
            kept.append(url);
    return kept;
}

// Calls `each` with every path of a block of NUL-ended paths, as a view of its bytes.
template <class Each>
void forEachPath(const QByteArray& block, Each each)
{
    const char* at = block.constData();
    const char* const end = at + block.size();
    while (at < end) {
        // A last path with no NUL after it runs to the end of the block. For example, "a\0b"
        // yields "a" then "b", and a final NUL adds no empty path.
        const char* stop = static_cast<const char*>(std::memchr(at, '\0', size_t(end - at)));
        if (!stop)
            stop = end;
        each(QByteArrayView(at, stop - at));
        at = stop + 1;
    }
}

} // namespace

CutPasteboard::CutPasteboard(std::shared_ptr<Platform::Pasteboards> pasteboards, QString boardName,
                             std::shared_ptr<Platform::Clock> clock, std::shared_ptr<FileOperations> fileOperations)
    : m_pasteboards(std::move(pasteboards))
    , m_boardName(std::move(boardName))
    , m_clock(std::move(clock))
    , m_fileOperations(std::move(fileOperations))
{
}

CutPasteboard CutPasteboard::shared(std::shared_ptr<Platform::Pasteboards> pasteboards,
                                    std::shared_ptr<Platform::Clock> clock)
{
    // The file operations come from the header's default argument.
    return CutPasteboard(std::move(pasteboards), sharedName, std::move(clock));
}

std::shared_ptr<Platform::Pasteboard> CutPasteboard::board() const
{
    return m_pasteboards->named(m_boardName);
}

void CutPasteboard::write(const QList<QUrl>& urls)
{
    QStringList paths;
    paths.reserve(urls.size());
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    writePaths(paths);
}

void CutPasteboard::writePaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    qsizetype size = 0;
    for (const QString& path : paths)
        size += path.size() * 3 + 1; // the most UTF-8 can take
    QByteArray block;
    block.reserve(size);
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    for (const QString& path : paths) {
        // `appendToBuffer` writes after the current bytes and returns the end of what it wrote,
        // and `resize` sets the length to that end. Stateless encoding keeps one path's bytes from
        // affecting the next path.
        block.resize(encoder.appendToBuffer(block.data() + block.size(), path) - block.data());
        block.append('\0');
    }
    block.squeeze();
    // The 'g' format with shortest precision gives the shortest text that `parseStamp` reads back
    // to the same double.
    const QString stamp = QString::number(secondsSince1970(m_clock->now()), 'g', QLocale::FloatingPointShortest);
    Platform::PasteboardItem item;
    item.representations = {{pathsType, block}, {timestampType, stamp.toUtf8()}};
    board()->writeItems({item});
}

std::optional<QByteArray> CutPasteboard::pendingPaths(const QDateTime& now)
{
    const auto pasteboard = board();
    QList<Platform::PasteboardItem> items = pasteboard->items();
    std::optional<QByteArray> stampBytes;
    for (const auto& item : std::as_const(items)) {
        // The first item that carries a stamp is used.
        if ((stampBytes = item.data(timestampType)))
            break;
    }
    if (!stampBytes)
        return std::nullopt;
    const auto stamp = parseStamp(QString::fromUtf8(*stampBytes));
    if (!stamp)
        return std::nullopt;
    // Exactly 1800 s old, or stamped in the future, still counts.
    if (secondsSince1970(now) - *stamp > expiry) {
        pasteboard->clearContents();
        return std::nullopt;
    }
    static const QString fileURLType = QString::fromLatin1(Platform::Pasteboard::typeFileURL);
    QByteArray block;
    for (auto& item : items) {
        if (auto paths = item.data(pathsType)) {
            // Dropping the list frees every other item's data before the block is returned.
            items = {}; // the block alone stays
            return std::move(*paths);
        }
        // As an earlier version wrote it: one file URL an item.
        const auto bytes = item.data(fileURLType);
        if (!bytes)
            continue;
        const QUrl url = QUrl::fromEncoded(*bytes, QUrl::StrictMode);
        // One URL that is not valid or not local voids the whole cut, and the caller gets an empty
        // block.
        if (!url.isValid() || !url.isLocalFile())
            return QByteArray();
        block += url.toLocalFile().toUtf8();
        block += '\0';
    }
    // A stamp with no paths and no file URLs gives an empty block, not `nullopt`.
    return block;
}

QList<QUrl> CutPasteboard::read(const QDateTime& now, const FileOperations& fileOperations)
{
    const std::optional<QByteArray> paths = pendingPaths(now);
    if (!paths)
        return {};
    QList<QUrl> urls;
    forEachPath(*paths, [&](QByteArrayView path) { urls.append(QUrl::fromLocalFile(QString::fromUtf8(path))); });
    const QList<QUrl> kept = existing(urls, fileOperations);
    // The board is cleared only when no file remains; a cut where some files are gone stays as it
    // is.
    if (kept.isEmpty())
        clear();
    return kept;
}

void CutPasteboard::clear()
{
    board()->clearContents();
}

bool CutPasteboard::hasPendingCut()
{
    const std::optional<QByteArray> paths = pendingPaths(m_clock->now());
    if (!paths)
        return false;
    // One file that is still there is enough.
    bool found = false;
    forEachPath(*paths, [&](QByteArrayView path) {
        // Once a file is found, the remaining paths are no longer checked.
        if (!found)
            if (const auto checked = movable(QString::fromUtf8(path)))
                found = m_fileOperations->exists(*checked);
    });
    if (!found)
        clear();
    return found;
}

bool CutClipboard::Pending::isExpired(const QDateTime& now) const
{
    // Uses the same strict "greater than" as `pendingPaths`, so a cut exactly 1800 s old still
    // counts.
    return double(cutAt.msecsTo(now)) / 1000.0 > CutPasteboard::expiry;
}

CutClipboard::CutClipboard(std::shared_ptr<FileOperations> fileOperations)
    : m_fileOperations(std::move(fileOperations))
{
}

void CutClipboard::cut(const QList<QUrl>& urls, const QDateTime& at)
{
    // An empty list leaves any earlier cut in place.
    if (urls.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    m_pending = Pending{urls, at};
}

void CutClipboard::clear()
{
    QMutexLocker lock(&m_mutex);
    m_pending.reset();
}

std::optional<CutClipboard::Pending> CutClipboard::current(const QDateTime& now)
{
    QMutexLocker lock(&m_mutex);
    if (!m_pending)
        return std::nullopt;
    if (m_pending->isExpired(now)) {
        m_pending.reset();
        return std::nullopt;
    }
    const QList<QUrl> kept = existing(m_pending->urls, *m_fileOperations);
    if (kept.isEmpty()) {
        m_pending.reset();
        return std::nullopt;
    }
    // Vanished URLs are removed from the held cut but `cutAt` is kept, so expiry still counts from
    // the original cut.
    if (kept.size() != m_pending->urls.size())
        m_pending = Pending{kept, m_pending->cutAt};
    return m_pending;
}
