#include "LocalActions/Finder/FinderActionExecutor.h"

#include "LocalActions/Files/FileCreator.h"
#include "LocalActions/Files/FileNameVariables.h"
#include "LocalActions/Files/PathFormatter.h"
#include "LocalActions/Finder/FinderActionCatalog.h"
#include "LocalActions/Runners/AppLauncher.h"
#include "SecurityCore/PathNames.h"

#include <QCalendar>

#include <algorithm>

FinderActionExecutor::FinderActionExecutor(CutPasteboard cutBoard, const Platform::Services& services,
                                           std::shared_ptr<FileOperations> fileOperations)
    : m_cutBoard(std::move(cutBoard))
    , m_pasteboards(services.pasteboards)
    , m_workspace(services.workspace)
    , m_clock(services.clock)
    , m_fileOperations(std::move(fileOperations))
    , m_transferJournal(transferJournal(services.folders))
{
}

FinderActionExecutor::Outcome FinderActionExecutor::perform(const ActionDefinition& action,
                                                            const ContextSnapshot& snapshot,
                                                            const std::optional<FileTemplate>& fileTemplate,
                                                            const std::optional<QString>& terminalBundleID,
                                                            const QString& newFileBaseName)
{
    if (snapshot.isSecure || snapshot.kind == ContextKind::secureText)
        return NothingToDo{};

    const QString& id = action.id;
    if (id == FinderActionCatalog::newFile().id)
        return createFile(fileTemplate.value_or(FileTemplate::plainText()), snapshot, newFileBaseName);
    if (id == FinderActionCatalog::cut().id) {
        QStringList paths;
        paths.reserve(snapshot.selectedFileURLs.size());
        for (const QUrl& url : snapshot.selectedFileURLs)
            paths.append(url.toLocalFile());
        return cut(paths);
    }
    if (id == FinderActionCatalog::paste().id)
        return paste(snapshot);
    if (id == FinderActionCatalog::copyPath().id || id == FinderActionCatalog::copyName().id) {
        const QList<QUrl> items = targets(snapshot);
        // Text that names another item is worse than none: nothing is copied.
        if (!namedExactly(items))
            return Failed{undecodableNameKey};
        return copy(id == FinderActionCatalog::copyPath().id ? PathFormatter::posixPaths(items) : PathFormatter::names(items));
    }
    if (id == FinderActionCatalog::openInTerminal().id) {
        const auto folder = destinationDirectory(snapshot);
        if (!folder)
            return NothingToDo{};
        if (!namedExactly({*folder}))
            return Failed{undecodableNameKey};
        // A terminal handed a folder that is not there starts somewhere else, unannounced.
        if (!m_fileOperations->isDirectory(folder->toLocalFile()))
            return Failed{folderMissingKey};
        if (AppLauncher::openInTerminal(*m_workspace, *folder, terminalBundleID))
            return Done{};
        return Failed{noTerminalKey};
    }
    // Smart rename, custom actions and unknown identifiers are not performed here.
    return NothingToDo{};
}

FinderActionExecutor::Outcome FinderActionExecutor::cut(const QStringList& paths)
{
    m_itemsNamed = paths.size();
    // Only what could be moved is recorded: never the root, nor a path unfit to act on.
    QStringList items;
    items.reserve(paths.size());
    for (const QString& path : paths)
        if (auto item = checkedItemPath(path))
            items.append(std::move(*item));
    if (items.isEmpty()) {
        // The user asked for a cut: a paste must never move the files of the cut before this one.
        m_cutBoard.clear();
        return NothingToDo{};
    }
    m_cutBoard.writePaths(items);
    return Done{};
}

QString FinderActionExecutor::transferJournal(const Platform::Folders& folders)
{
    return PathNames::join(folders.appData, QStringLiteral("partial-copies"));
}

namespace {

// Paths in a request come from another program: one unfit to act on counts as not given.
std::optional<QUrl> checked(const QUrl& url)
{
    if (const auto path = checkedLocalPath(url))
        return QUrl::fromLocalFile(*path);
    return std::nullopt;
}

} // namespace

std::optional<QUrl> FinderActionExecutor::destinationDirectory(const ContextSnapshot& snapshot)
{
    if (snapshot.kind == ContextKind::folder && !snapshot.selectedFileURLs.isEmpty())
        return checked(snapshot.selectedFileURLs.first());
    if (snapshot.targetDirectoryURL)
        return checked(*snapshot.targetDirectoryURL);
    return std::nullopt;
}

QList<QUrl> FinderActionExecutor::targets(const ContextSnapshot& snapshot)
{
    QList<QUrl> selected;
    for (const QUrl& url : snapshot.selectedFileURLs)
        if (const auto item = checked(url))
            selected.append(*item);
    if (!selected.isEmpty())
        return selected;
    if (snapshot.targetDirectoryURL)
        if (const auto folder = checked(*snapshot.targetDirectoryURL))
            return {*folder};
    return {};
}

FinderActionExecutor::Outcome FinderActionExecutor::createFile(const FileTemplate& fileTemplate,
                                                               const ContextSnapshot& snapshot,
                                                               const QString& baseName)
{
    const auto folder = destinationDirectory(snapshot);
    if (!folder)
        return NothingToDo{};
    // Name variables read the user's local date and time.
    const QString name = FileNameVariables::expand(baseName, m_clock->now().toLocalTime(), QCalendar());
    const auto created = FileCreator(m_fileOperations).createFile(fileTemplate, *folder, name);
    if (created)
        return Created{*created};
    switch (created.error()) {
    case FileCreator::CreationError::notPermitted:
        return NeedsHelper{};
    case FileCreator::CreationError::templateMissing:
        return Failed{templateMissingKey};
    case FileCreator::CreationError::creationFailed:
        break;
    }
    return Failed{createFailedKey};
}

FinderActionExecutor::Outcome FinderActionExecutor::paste(const ContextSnapshot& snapshot)
{
    m_itemsNamed = 0;
    const auto folder = destinationDirectory(snapshot);
    if (!folder)
        return NothingToDo{};
    std::optional<QByteArray> items = m_cutBoard.pendingPaths(m_clock->now());
    if (!items || items->isEmpty()) {
        if (items)
            m_cutBoard.clear();
        return NothingToDo{};
    }
    const std::optional<QString> folderPath = checkedLocalPath(*folder);
    if (!folderPath || !m_fileOperations->isDirectory(*folderPath))
        return Failed{destinationMissingKey}; // the cut stays for a paste elsewhere

    // Files of the cut that are gone were never part of this paste; a cut of only such files is
    // no cut at all.
    const TransferOperation::Tally tally =
        TransferOperation(m_fileOperations, m_transferJournal)
            .moveEach(*items, *folder, ConflictResolution::keepBoth,
                      m_listsArrivals ? TransferOperation::Arrivals::listed : TransferOperation::Arrivals::counted);
    const TransferResult& result = tally.result;
    m_itemsNamed = tally.arrived + tally.gone + result.skipped.size() + result.failed.size();
    if (result.failed.isEmpty()) {
        m_cutBoard.clear();
        if (tally.arrived == 0)
            return NothingToDo{};
        // Items that already lay in the folder stay where they are; when that is all of them,
        // nothing was transferred.
        if (tally.stayed == tally.arrived)
            return Done{};
        return Transferred{result};
    }
    items.reset();
    const bool onlyNotFound = std::all_of(result.failed.begin(), result.failed.end(), [](const auto& failure) {
        return failure.reasonKey == TransferOperation::sourceMissingKey;
    });
    if (tally.arrived > 0 || !result.skipped.isEmpty() || onlyNotFound)
        return Transferred{result}; // the cut stays, so the rest can be pasted again
    // Nothing moved. A folder cannot go into itself or below itself; anything else is taken
    // for a folder we may not write into.
    const QString into = m_fileOperations->canonicalPath(*folderPath) + u'/';
    const bool allIntoThemselves = std::all_of(result.failed.begin(), result.failed.end(), [&](const auto& failure) {
        const QString source = m_fileOperations->canonicalPath(failure.source.toLocalFile());
        return !source.isEmpty() && into.startsWith(source + u'/');
    });
    if (allIntoThemselves)
        return Failed{pastedIntoItselfKey};
    return NeedsHelper{};
}

bool FinderActionExecutor::namedExactly(const QList<QUrl>& items) const
{
    return std::none_of(items.begin(), items.end(), [this](const QUrl& item) {
        const QString path = item.toLocalFile();
        return !path.isValidUtf16() || (path.contains(QChar::ReplacementCharacter) && !m_fileOperations->exists(path));
    });
}

FinderActionExecutor::Outcome FinderActionExecutor::copy(const QString& text)
{
    if (text.isEmpty())
        return NothingToDo{};
    m_pasteboards->general()->setString(text);
    return Done{};
}
