/*
 * Turns suggested names into rename candidates, carries out the chosen ones and moves them back.
 * candidates pairs each file with the suggestion at its index, drops an extension-like ending,
 * validates the name, then deselects a candidate whose name is unchanged, already claimed in the
 * batch, or present in its folder. apply moves each applicable candidate and records renamed and
 * failed files in a Result, which undo walks backwards. Names are compared in NFC, so two that
 * differ only in their encoding count as one.
 */
#include "LocalActions/Files/SmartRename.h"

#include "ContextCore/ModelReply.h"
#include "LocalActions/Files/FileNaming.h"
#include "SecurityCore/PathNames.h"
#include "SecurityCore/PrivacyLog.h"
#include "SecurityCore/TextMetrics.h"

#include <QDir>
#include <QHash>
#include <QSet>

namespace SmartRename {

namespace {

QString canonical(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// Case-blind and canonical: what two names that must not both be claimed have in common.
QString claimKey(const QString& name)
{
    // Normalized before and after lowercasing, so the key is NFC whatever the case mapping yields.
    return canonical(canonical(name).toLower());
}

bool isLetter(const QString& character)
{
    if (character.isEmpty())
        return false;
    // Only the first code point decides: "é" written as e plus a combining mark counts as a letter
    // through its "e".
    const char32_t first = character.toUcs4().value(0);
    return QChar::isLetter(first);
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A path without a slash has an empty folder.
    return slash < 0 ? QString() : path.left(slash);
}

// The file-system path, without a trailing slash.
QString pathOf(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

} // namespace

QString Candidate::originalName() const
{
    return PathNames::lastComponent(pathOf(original));
}

QString Candidate::resultingName() const
{
    return PathNames::withExtension(proposedName, PathNames::extension(pathOf(original)));
}

QString proposedName(const QString& suggestion, const QUrl& file)
{
    const QString trimmed = suggestion.trimmed();
    // A file without an extension keeps the suggestion whole, so "Report.pdf" stays its name.
    if (PathNames::extension(pathOf(file)).isEmpty())
        return trimmed;
    const QStringList characters = TextMetrics::characters(trimmed);
    const qsizetype dot = characters.lastIndexOf(QStringLiteral("."));
    if (dot <= 0)
        return trimmed;
    const QStringList ending = characters.mid(dot + 1);
    // An ending of 2 to 5 letters is taken for an extension: "Budget.xlsx" gives "Budget", while
    // "v1.2" (one character, no letter) and ".profile" (dot first) stay whole.
    if (ending.size() < 2 || ending.size() > 5 || !std::all_of(ending.begin(), ending.end(), isLetter))
        return trimmed;
    return characters.mid(0, dot).join(QString());
}

QList<Candidate> candidates(const QList<QUrl>& files, const QStringList& suggestions,
                            const FileOperations& fileOperations)
{
    QList<Candidate> result;
    QSet<QString> claimed;
    // Per folder, the names in it as the user sees them (canonical), each with how many entries
    // bear it: a name that differs from another only in its encoding looks the same in any list.
    QHash<QString, QHash<QString, int>> seen;
    // Cached, so entryNames is asked once per folder however many files share it.
    const auto namesIn = [&](const QString& folder) -> const QHash<QString, int>& {
        auto it = seen.find(folder);
        if (it == seen.end()) {
            QHash<QString, int> names;
            for (const QString& name : fileOperations.entryNames(folder))
                ++names[canonical(name)];
            it = seen.insert(folder, names);
        }
        return *it;
    };
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QUrl& file = files.at(i);
        // A missing suggestion is empty, which validate refuses as empty.
        const QString suggestion = i < suggestions.size() ? suggestions.at(i) : QString();
        Candidate candidate{pathOf(file), file, proposedName(ModelReply::cleaned(suggestion), file), std::nullopt, true};

        const auto refuse = [&](const QString& key) {
            candidate.problemKey = key;
            candidate.isSelected = false;
            result.append(candidate);
        };
        const FileNaming::NameValidation validation = FileNaming::validate(candidate.proposedName);
        if (const auto* invalid = std::get_if<FileNaming::Invalid>(&validation.value)) {
            refuse(FileNaming::messageKey(invalid->problem));
            continue;
        }
        // The name the file would have, its extension with it, is what must fit.
        if (PathNames::withExtension(candidate.proposedName.trimmed(), PathNames::extension(candidate.id)).toUtf8().size()
            > FileNaming::maximumNameBytes) {
            refuse(FileNaming::messageKey(FileNaming::NameProblem::tooLong));
            continue;
        }
        candidate.proposedName = candidate.proposedName.trimmed();
        const QString resulting = candidate.resultingName();

        // Compared with its own name only: a change of case, "photo.jpg" to "Photo.jpg", goes on
        // to the checks below.
        if (canonical(resulting) == canonical(candidate.originalName())) {
            candidate.isSelected = false; // nothing to do, and its name stays its own
        } else if (const QString key = claimKey(resulting); claimed.contains(key)) {
            candidate.problemKey = duplicateKey;
            candidate.isSelected = false;
        } else {
            // Claimed before the folder check, so a later candidate with the same name is reported
            // as a duplicate, not as existing.
            claimed.insert(key);
            const QString folder = folderOf(candidate.id);
            if (fileOperations.exists(folder + QLatin1Char('/') + resulting)
                || namesIn(folder).value(canonical(resulting)) > 0) {
                candidate.problemKey = existsKey;
                candidate.isSelected = false;
            }
        }
        result.append(candidate);
    }
    return result;
}

Result apply(const QList<Candidate>& candidates, FileOperations& fileOperations)
{
    const PrivacyLog::Logger logger = PrivacyLog::logger(QStringLiteral("SmartRename"));
    Result result;
    for (const Candidate& candidate : candidates) {
        if (!candidate.isApplicable())
            continue;
        const QString from = pathOf(candidate.original);
        // The new name stays in the source's folder.
        const QString to = folderOf(from) + QLatin1Char('/') + candidate.resultingName();
        if (fileOperations.moveItem(from, to)) {
            result.renamed.append({candidate.original, QUrl::fromLocalFile(to)});
        } else {
            logger.error(QStringLiteral("Rename failed for %1").arg(PrivacyLog::redact(candidate.original)));
            result.failed.append(candidate.original);
        }
    }
    return result;
}

bool undo(const Result& result, FileOperations& fileOperations)
{
    bool allMoved = true;
    // Newest first, so when one rename took a name another had just left, that name is freed
    // before it is given back.
    for (auto it = result.renamed.crbegin(); it != result.renamed.crend(); ++it)
        if (!fileOperations.moveItem(pathOf(it->to), pathOf(it->from)))
            allMoved = false;
    return allMoved;
}

} // namespace SmartRename
