#pragma once

#include "ActionCore/ActionDefinition.h"
#include "ContextCore/ContextSnapshot.h"
#include "LocalActions/Files/FileTemplate.h"
#include "LocalActions/Finder/CutPasteboard.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "LocalActions/Transfers/TransferOperation.h"
#include "Platform/Services.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

// Carries out the built-in actions of the file manager's menu on one selection and answers what
// became of it. Nothing is thrown or logged here: every failure is an outcome.
class FinderActionExecutor {
public:
    struct Created {
        QUrl file;
        bool operator==(const Created&) const = default;
    };
    // A paste moved files; the result lists what moved (unless the executor was told not to list
    // arrivals), was skipped or failed.
    struct Transferred {
        TransferResult result;
        bool operator==(const Transferred&) const = default;
    };
    struct Failed {
        QString reasonKey; // shown through LocalActionsStrings
        bool operator==(const Failed&) const = default;
    };
    // Cut recorded, text copied, terminal opened, or a paste where everything already was.
    struct Done {
        bool operator==(const Done&) const = default;
    };
    // Does not apply, or there is nothing to act on; not a failure, shows nothing.
    struct NothingToDo {
        bool operator==(const NothingToDo&) const = default;
    };
    // Creating the file was refused for lack of permission, or every item of a paste failed for a
    // reason other than a missing folder or a folder pasted into itself (those are `Failed`).
    struct NeedsHelper {
        bool operator==(const NeedsHelper&) const = default;
    };
    using Outcome = std::variant<Created, Transferred, Failed, Done, NothingToDo, NeedsHelper>;

    inline static const QString templateMissingKey = QStringLiteral("finder.error.templateMissing");
    inline static const QString createFailedKey = QStringLiteral("finder.error.createFailed");
    inline static const QString noTerminalKey = QStringLiteral("finder.error.noTerminal");
    inline static const QString destinationMissingKey = QStringLiteral("finder.error.destinationMissing");
    inline static const QString pastedIntoItselfKey = QStringLiteral("finder.error.pastedIntoItself");
    // A name that is no UTF-8 on the disk, which the request could not carry exactly.
    inline static const QString undecodableNameKey = QStringLiteral("finder.error.undecodableName");
    inline static const QString folderMissingKey = QStringLiteral("finder.error.folderMissing");

    // The general pasteboard, the workspace and the clock come from `services`; the pending cut
    // lives in `cutBoard`.
    FinderActionExecutor(CutPasteboard cutBoard, const Platform::Services& services,
                         std::shared_ptr<FileOperations> fileOperations = FileOperations::standard());

    // A paste's outcome then lists what failed or was skipped, and leaves out where each of the
    // items that moved arrived: for a caller that shows the user nothing of them.
    void leaveArrivalsOut() { m_listsArrivals = false; }

    // `fileTemplate` absent: plain text. `newFileBaseName` may hold name variables.
    Outcome perform(const ActionDefinition& action, const ContextSnapshot& snapshot,
                    const std::optional<FileTemplate>& fileTemplate, const std::optional<QString>& terminalBundleID,
                    const QString& newFileBaseName);

    // The cut of a request, from its paths as they stand: what perform() does for a cut, without a
    // URL made for each of a great many files. Only items a move could take are recorded; a cut
    // that names none of them still replaces the pending cut, with nothing.
    Outcome cut(const QStringList& paths);

    // How many items the last cut or paste named (a paste: the items of the cut it read), for a
    // caller that gives back what a great many took.
    qsizetype itemsNamed() const { return m_itemsNamed; }

    // The folder of journals where pastes note what a paste killed part-way would leave, so that
    // the next start finishes or removes it (PartialCopies::sweep).
    static QString transferJournal(const Platform::Folders& folders);

private:
    // The one selected folder, else the window's folder.
    static std::optional<QUrl> destinationDirectory(const ContextSnapshot& snapshot);
    // The selected items, else the window's folder.
    static QList<QUrl> targets(const ContextSnapshot& snapshot);

    Outcome createFile(const FileTemplate& fileTemplate, const ContextSnapshot& snapshot, const QString& baseName);
    Outcome paste(const ContextSnapshot& snapshot);
    Outcome copy(const QString& text);
    // The items are the ones the user chose: none came with a name that lost its bytes on the
    // way (written with the replacement character, it names nothing that is there).
    bool namedExactly(const QList<QUrl>& items) const;

    CutPasteboard m_cutBoard;
    std::shared_ptr<Platform::Pasteboards> m_pasteboards;
    std::shared_ptr<Platform::Workspace> m_workspace;
    std::shared_ptr<Platform::Clock> m_clock;
    std::shared_ptr<FileOperations> m_fileOperations;
    QString m_transferJournal;
    bool m_listsArrivals = true;
    qsizetype m_itemsNamed = 0;
};
