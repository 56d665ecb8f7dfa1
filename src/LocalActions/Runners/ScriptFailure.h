#pragma once

#include "ContextCore/ScriptAction.h"
#include "LocalActions/Runners/ScriptRunner.h"

#include <QString>

#include <optional>

// What a script run that did not succeed tells its user, on the toolbar's card and in the file
// manager's alert alike: why it failed, and the script's own last words, so that whoever wrote it
// can see what went wrong.
namespace ScriptFailure {

struct Description {
    QString key;    // a text of this module (LocalActionsStrings)
    QString detail; // what the script said, bounded; empty when it said nothing
    bool operator==(const Description&) const = default;
};

// None for a run that succeeded. The detail is the end of the script's error output (of its
// output when it wrote no errors), or the programs it lacks.
std::optional<Description> describe(ScriptLanguage language, const ScriptRunner::Outcome& outcome);

// The end of a text: its last `maxLines` lines, and of those no more than the whole lines that
// fit in `maxCharacters` (of one longer line its end, cut between characters), with an ellipsis
// where something was left out.
inline constexpr int shownLines = 8;
inline constexpr qsizetype shownCharacters = 600;
QString lastLines(const QString& text, int maxLines = shownLines, qsizetype maxCharacters = shownCharacters);

} // namespace ScriptFailure
