#include "LocalActions/Runners/ScriptFailure.h"

#include <QTextBoundaryFinder>

namespace ScriptFailure {

QString lastLines(const QString& text, int maxLines, qsizetype maxCharacters)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || maxLines <= 0)
        return {};
    // From the end back to the line feed before the last `maxLines` lines: an output of
    // megabytes is not split whole.
    qsizetype start = trimmed.size();
    bool cut = false;
    for (int found = 0;;) {
        const qsizetype newline = start > 0 ? trimmed.lastIndexOf(u'\n', start - 1) : -1;
        if (newline < 0) {
            start = 0;
            break;
        }
        if (++found == maxLines) {
            start = newline + 1;
            cut = true;
            break;
        }
        start = newline;
    }
    QStringView tail = QStringView(trimmed).mid(start);
    bool inLine = false;
    if (tail.size() > maxCharacters) {
        cut = true;
        const qsizetype from = tail.size() - maxCharacters;
        // Whole lines where some fit, else the end of the last one, from a character boundary.
        if (const qsizetype newline = tail.indexOf(u'\n', from); newline >= 0) {
            tail = tail.mid(newline + 1);
        } else {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail.data(), tail.size());
            finder.setPosition(from);
            if (!finder.isAtBoundary())
                finder.toNextBoundary();
            tail = tail.mid(finder.position());
            inLine = true;
        }
    }
    if (!cut)
        return tail.toString();
    // An ellipsis where something was left out: a line of its own above whole lines.
    return (inLine ? QStringLiteral("\u2026") : QStringLiteral("\u2026\n")) + tail.toString();
}

std::optional<Description> describe(ScriptLanguage language, const ScriptRunner::Outcome& outcome)
{
    if (outcome) {
        if (outcome->succeeded())
            return std::nullopt;
        const QString said = lastLines(outcome->errorOutput.isEmpty() ? outcome->output : outcome->errorOutput);
        // 128 and more: ended by a signal, the time limit's among them.
        if (outcome->exitCode >= 128)
            return Description{QStringLiteral("script.error.stopped"), said};
        // The JavaScript helper reports a script that gave nothing as a failure without words.
        if (language == ScriptLanguage::javaScript && said.isEmpty())
            return Description{QStringLiteral("script.error.noResult"), {}};
        return Description{QStringLiteral("script.error.failed"), said};
    }
    const ScriptRunner::RunError& error = outcome.error();
    if (const auto* missing = std::get_if<ScriptRunner::MissingTools>(&error))
        return Description{QStringLiteral("script.error.missingTools"), missing->names.join(QStringLiteral(", "))};
    if (std::holds_alternative<ScriptRunner::TimedOut>(error))
        return Description{QStringLiteral("script.error.timedOut"), {}};
    if (std::holds_alternative<ScriptRunner::NotApproved>(error))
        return Description{QStringLiteral("script.error.notApproved"), {}};
    return Description{QStringLiteral("script.error.launchFailed"), {}};
}

} // namespace ScriptFailure
