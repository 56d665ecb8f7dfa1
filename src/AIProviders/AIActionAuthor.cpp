/*
 * Builds the system prompt that teaches a model the plugin YAML format, and turns the model's
 * reply into a checked PluginManifest. The prompt is plain text assembled from fixed lines, with
 * the writable image formats and the icon names filled in. A reply passes through strippedReply to
 * lose any surrounding code fence, then through PluginManifest::decode. Every action's icon is
 * then checked with the caller's SymbolCheck. The only state is the static fence string inside
 * strippedReply.
 */
#include "AIProviders/AIActionAuthor.h"

#include "AIProviders/ImageFormatAvailability.h"

#include <QStringList>

namespace AIActionAuthor {

QString systemPrompt(const QList<ImageFormat>& writableFormats, const QStringList& iconNames)
{
    // Raw format names are joined with ", " and spliced into the convertImage line of the prompt.
    QStringList formats;
    for (ImageFormat format : writableFormats)
        formats << toRaw(format);
    // This system is a Linux desktop: a model told otherwise writes scripts for tools it lacks,
    // names icons it cannot draw and uses JavaScript its engine does not speak.
    const QStringList lines{
        QStringLiteral("You write plugins for a Linux desktop utility called Ambrel. The user describes what they want. Reply with ONLY a YAML document, no prose and no code fences."),
        QString(),
        QStringLiteral("A plugin looks like this:"),
        QString(),
        QStringLiteral("name: A short plugin name"),
        QStringLiteral("actions:"),
        QStringLiteral("  - title: A short button label, at most three words"),
        QStringLiteral("    on: text"),
        QStringLiteral("    icon: one of the icon names listed at the end"),
        QStringLiteral("    run: javascript"),
        QStringLiteral("    output: replace"),
        QStringLiteral("    script: |-"),
        QStringLiteral("      output = input.toUpperCase()"),
        QString(),
        QStringLiteral("Every action MUST declare `on:`, which says where it appears:"),
        QString(),
        QStringLiteral("- `on: text` runs on text the user has selected in any application. The action reads the selection and produces text."),
        QStringLiteral("- `on: files` runs on files the user right-clicked in the file manager."),
        QString(),
        QStringLiteral("Choose `run:` from exactly these, and prefer the earliest one that can do the job:"),
        QString(),
        QStringLiteral("1. `run: convertImage` with `format:` (one of ") + formats.join(QStringLiteral(", "))
            + QStringLiteral(") and optional `quality:` 1-100. Only with `on: files`. Built in, so it needs no permission from the user."),
        QStringLiteral("2. `run: resizeImage` with `maxPixels:` for the longest edge. Only with `on: files`. Also built in."),
        QStringLiteral("3. `run: javascript` with `script:`. Only with `on: text`. The script gets the selection in the variable `input` and assigns the result to `output`. It runs in a plain JavaScript engine of the ECMAScript 2016 level with NO file system, NO network and NO libraries \u2014 do not use require, fetch, console, Intl, async functions, replaceAll, matchAll, flat, Object.fromEntries, or regular expressions with look-behind, named groups, the s flag or \\p{...} classes."),
        QStringLiteral("4. `run: ai` with `prompt:` and optional `system:`. Only with `on: text`. The prompt MUST contain {{selection}}, and may contain {{language}}. Use this only when the task needs judgement, such as summarising or rewriting."),
        QStringLiteral("5. `run: shell` with `script:`, run by /bin/sh, and `requires:` listing any command-line programs it needs. Use this ONLY when nothing above can do the job, because the user has to read and approve it before it runs."),
        QStringLiteral("There is no AppleScript and no macOS here: never use `run: applescript`, osascript, open, pbcopy or other macOS commands."),
        QString(),
        QStringLiteral("A shell action must never have the selection or a filename pasted into its text. It reads them from the environment: $AMBREL_SELECTION is the selected text, $AMBREL_FILES is the chosen file paths one per line, and $AMBREL_DIRECTORY is the folder."),
        QString(),
        QStringLiteral("Set `output: replace` only when the result is a rewrite the user would want written back over their selection; use `output: show` for anything that produces new information, such as a summary. `output:` applies only to `on: text`."),
        QString(),
        QStringLiteral("Write `script:` and `prompt:` as `|-` blocks so they stay readable."),
        QString(),
        QStringLiteral("The icon names: ") + iconNames.join(QStringLiteral(", ")) + u'.',
    };
    // Each empty QString in the list becomes a blank line, so the prompt reaches the model as
    // separate paragraphs.
    return lines.join(u'\n');
}

QString strippedReply(const QString& reply)
{
    static const QString fence = QStringLiteral("```");
    QString text = reply.trimmed();
    // A fence is removed only when the trimmed reply begins with one; a fence that follows prose
    // stays in the text and reaches decode as it is.
    if (text.startsWith(fence)) {
        // Dropping everything up to the first newline removes the opening fence together with any
        // language tag such as "yaml".
        const qsizetype lineEnd = text.indexOf(u'\n');
        if (lineEnd >= 0)
            text.remove(0, lineEnd + 1);
        // The last fence is taken as the closing one, so fences earlier in the body survive. For
        // example, "```yaml\nname: X\n```" becomes "name: X\n" and then "name: X" after trimming.
        const qsizetype last = text.lastIndexOf(fence);
        if (last >= 0)
            text.truncate(last);
        text = text.trimmed();
    }
    return text;
}

std::expected<PluginManifest, AuthoringError> makeManifest(const QString& reply, const SymbolCheck& symbolExists)
{
    const QString text = strippedReply(reply);
    // An empty text after stripping is reported as unparseable, which carries no manifest error,
    // rather than handed to the decoder.
    if (text.isEmpty())
        return std::unexpected(AuthoringError::unparseable());
    auto manifest = PluginManifest::decode(text);
    // A decode failure is wrapped as rejected together with the decoder's own ManifestError.
    if (!manifest)
        return std::unexpected(AuthoringError::rejected(manifest.error()));
    // An empty SymbolCheck counts as knowing no symbol, so every action's icon becomes "sparkles".
    for (PluginManifest::Action& action : manifest->actions)
        if (!symbolExists || !symbolExists(action.symbolName))
            action.symbolName = QStringLiteral("sparkles");
    // The value is moved out of the expected, so the decoded actions are not copied a second time.
    return std::move(*manifest);
}

} // namespace AIActionAuthor
