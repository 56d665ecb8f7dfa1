/*
 * Builds names that are free in a folder and judges names a person types. uniqueURL asks candidate
 * for "base.ext", then "base 2.ext" and upward, checking each against the given FileOperations;
 * candidate shortens the base by whole characters until the name's UTF-8 form fits
 * maximumNameBytes. validate trims a name, tests it in allNameProblems' order and returns the
 * first problem found. toRaw, nameProblemFromRaw and messageKey turn a problem into its string
 * forms and back.
 */
#include "LocalActions/Files/FileNaming.h"

#include "SecurityCore/PathNames.h"

#include <QTextBoundaryFinder>
#include <QUuid>

namespace FileNaming {
namespace {

constexpr int counterLimit = 10000;

// The name "base<suffix>.ext", its base shortened (by whole characters) as far as it must be for
// the system to take the name; the extension and the suffix are kept.
QUrl candidate(const QString& folderPath, QString base, const QString& suffix, const QString& ext)
{
    // The test covers the whole name, suffix and extension included, so each cut of the base is
    // measured against the name that would be used.
    const auto fits = [&] { return PathNames::withExtension(base + suffix, ext).toUtf8().size() <= maximumNameBytes; };
    if (!fits()) {
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, base);
        characters.toEnd();
        // Walking back over grapheme boundaries cuts only whole user-perceived characters;
        // stopping before boundary 0 keeps the base from becoming empty, even when the suffix and
        // extension alone are too long.
        while (!fits() && characters.toPreviousBoundary() > 0)
            base.truncate(characters.position());
        // Spaces left at the cut are dropped, but one character always stays.
        while (base.size() > 1 && base.endsWith(u' '))
            base.chop(1);
    }
    return QUrl::fromLocalFile(PathNames::join(folderPath, PathNames::withExtension(base + suffix, ext)));
}

} // namespace

QString toRaw(NameProblem problem)
{
    switch (problem) {
    case NameProblem::empty: return QStringLiteral("empty");
    case NameProblem::illegalCharacters: return QStringLiteral("illegalCharacters");
    case NameProblem::controlCharacters: return QStringLiteral("controlCharacters");
    case NameProblem::leadingDot: return QStringLiteral("leadingDot");
    case NameProblem::tooLong: return QStringLiteral("tooLong");
    }
    // Reached only for a value outside the enum: the empty string.
    return {};
}

std::optional<NameProblem> nameProblemFromRaw(const QString& raw)
{
    // An unknown raw string matches none of the five problems and gives none.
    for (const auto problem : allNameProblems)
        if (toRaw(problem) == raw)
            return problem;
    return std::nullopt;
}

QString messageKey(NameProblem problem)
{
    return QStringLiteral("rename.problem.") + toRaw(problem);
}

bool isIllegalCharacter(QChar c)
{
    return c == u'/' || c == u':' || c == QChar(0);
}

bool isControlCharacter(QChar c)
{
    return c.category() == QChar::Other_Control || c == u'\u2028' || c == u'\u2029';
}

QUrl uniqueURL(const QUrl& folder, const QString& baseName, const QString& fileExtension,
               const FileOperations& fileOperations)
{
    const QString folderPath = folder.toLocalFile();
    const QUrl first = candidate(folderPath, baseName, QString(), fileExtension);
    if (!fileOperations.exists(first.toLocalFile()))
        return first;
    // Counters run from 2 to 9999; the bare name was the first try.
    for (int counter = 2; counter < counterLimit; ++counter) {
        const QUrl next = candidate(folderPath, baseName, u' ' + QString::number(counter), fileExtension);
        if (!fileOperations.exists(next.toLocalFile()))
            return next;
    }
    // After 9998 taken names, eight uppercase hex digits of a fresh UUID, used as they are.
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return candidate(folderPath, baseName, u' ' + random, fileExtension);
}

NameValidation validate(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {Invalid{NameProblem::empty}};
    for (const QChar c : trimmed)
        if (isIllegalCharacter(c))
            return {Invalid{NameProblem::illegalCharacters}};
    // A separate pass, so an illegal character wins over a control one wherever each stands:
    // "a\tb/c" gives illegalCharacters.
    for (const QChar c : trimmed)
        if (isControlCharacter(c))
            return {Invalid{NameProblem::controlCharacters}};
    if (trimmed.startsWith(u'.'))
        return {Invalid{NameProblem::leadingDot}};
    // Bytes, not characters: 128 "é" take 256 bytes in UTF-8 and are tooLong.
    if (trimmed.toUtf8().size() > maximumNameBytes)
        return {Invalid{NameProblem::tooLong}};
    return {Valid{trimmed}};
}

} // namespace FileNaming
