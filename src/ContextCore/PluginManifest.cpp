/*
 * Turns a plug-in manifest text into a PluginManifest and back again. `decode` parses with
 * YAMLSubset, checks the top mapping, the name and the actions list, then hands each item to
 * `decodeAction`, which reads the title, the "on" scope, the body (through `decodeBody`, which
 * picks a runner by "run"), the contexts and the icon; the first failure anywhere is returned as a
 * ManifestError and nothing after it is read. `encoded` writes a fixed layout line by line, and
 * for each text it tries the plain or block form, parses that form back with YAMLSubset, and falls
 * back to double quotes with escaped controls when the reparse differs.
 */
#include "ContextCore/PluginManifest.h"

#include <QStringList>

#include <algorithm>

namespace {

using ManifestError = PluginManifest::ManifestError;
using Body = PluginManifest::Body;

// Stands in for the action's name in the error when the title itself is missing or empty.
const QString untitled = QStringLiteral("(untitled)");
// An "ai" prompt must contain this text, or decoding fails with promptMissingSelection.
const QString selectionPlaceholder = QStringLiteral("{{selection}}");
// Used when "quality" is absent; a given quality outside 1 to 100 is reported as wrongValue, not
// clamped.
constexpr qint64 defaultQuality = 85;
constexpr qint64 minimumQuality = 1;
constexpr qint64 maximumQuality = 100;

// The key's value as text; nothing when the key is absent, and whatever stringValue gives for a
// value that is no text.
std::optional<QString> scalar(const YAMLValue& mapping, const QString& key)
{
    if (const auto value = mapping[key])
        return value->stringValue();
    return std::nullopt;
}

// An empty text counts as missing, so "title: ''" is reported as missingField like an absent
// title.
std::optional<QString> nonEmptyScalar(const YAMLValue& mapping, const QString& key)
{
    auto text = scalar(mapping, key);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// The key's value as a list; nothing when the key is absent, and whatever sequenceValue gives for
// a value that is no list.
std::optional<YAMLValue::Sequence> sequence(const YAMLValue& mapping, const QString& key)
{
    if (const auto value = mapping[key])
        return value->sequenceValue();
    return std::nullopt;
}

// Runners are tried in a fixed order: "ai", then the script languages that ScriptLanguages knows,
// then convertImage and resizeImage; any other "run" is unknownRunner. A missing "run" means
// "shell". Checks of the scope come before checks of the fields, so a wrong runner is named even
// when its fields are also wrong.
std::expected<Body, ManifestError> decodeBody(const YAMLValue& item, const QString& title, const QString& on,
                                              ActionScope scope)
{
    const QString run = scalar(item, QStringLiteral("run")).value_or(QStringLiteral("shell"));
    // Only the exact text "replace" replaces the selection; an absent "output" or any other value
    // leaves the result shown.
    const bool replaces = scalar(item, QStringLiteral("output")) == QStringLiteral("replace");

    if (run == u"ai") {
        // A prompt works on selected text only; the error carries the "on" text as its scope.
        if (scope == ActionScope::files)
            return std::unexpected(ManifestError::runnerWrongEntryPoint(run, on, title));
        const auto prompt = nonEmptyScalar(item, QStringLiteral("prompt"));
        if (!prompt)
            return std::unexpected(ManifestError::missingField(QStringLiteral("prompt"), title));
        if (!prompt->contains(selectionPlaceholder))
            return std::unexpected(ManifestError::promptMissingSelection(title));
        const QString system = scalar(item, QStringLiteral("system")).value_or(QString());
        return Body::Prompt{system, *prompt, replaces};
    }

    if (const auto language = ScriptLanguages::fromManifestName(run)) {
        if (!ScriptLanguages::supports(*language, scope))
            return std::unexpected(ManifestError::runnerWrongEntryPoint(run, on, title));
        const auto source = nonEmptyScalar(item, QStringLiteral("script"));
        if (!source)
            return std::unexpected(ManifestError::missingField(QStringLiteral("script"), title));
        QStringList tools;
        // Entries of "requires" that are not text or are empty are skipped without an error.
        for (const YAMLValue& tool : sequence(item, QStringLiteral("requires")).value_or(YAMLValue::Sequence{})) {
            if (const auto name = tool.stringValue(); name && !name->isEmpty())
                tools.append(*name);
        }
        // JavaScript takes no tools; the error names "requires" in place of the scope.
        if (*language == ScriptLanguage::javaScript && !tools.isEmpty())
            return std::unexpected(ManifestError::runnerWrongEntryPoint(run, QStringLiteral("requires"), title));
        return Body::Script{ScriptAction{*language, *source, tools}, replaces};
    }

    if (run == u"convertImage") {
        // Image runners refuse only the text scope, so every other scope passes this check.
        if (scope == ActionScope::text)
            return std::unexpected(ManifestError::runnerWrongEntryPoint(run, on, title));
        // A field that is there with a value it cannot take is named as wrong, not as missing.
        const auto formatValue = item[QStringLiteral("format")];
        if (!formatValue)
            return std::unexpected(ManifestError::missingField(QStringLiteral("format"), title));
        const auto formatName = formatValue->stringValue();
        // A format that is no text gives no name, so the error below carries an empty given value.
        const auto format = formatName ? fromRaw<ImageFormat>(*formatName) : std::nullopt;
        if (!format)
            return std::unexpected(ManifestError::wrongValue(QStringLiteral("format"), formatName.value_or(QString()), title));
        qint64 quality = defaultQuality;
        if (const auto value = item[QStringLiteral("quality")]) {
            const auto given = value->intValue();
            // Example: "quality: 0" or "quality: 101" gives wrongValue with the text "0" or "101";
            // "quality: 100" is taken as is.
            if (!given || *given < minimumQuality || *given > maximumQuality)
                return std::unexpected(
                    ManifestError::wrongValue(QStringLiteral("quality"), value->stringValue().value_or(QString()), title));
            quality = *given;
        }
        return FileOperation::convertImage(*format, quality);
    }

    if (run == u"resizeImage") {
        if (scope == ActionScope::text)
            return std::unexpected(ManifestError::runnerWrongEntryPoint(run, on, title));
        const auto value = item[QStringLiteral("maxPixels")];
        if (!value)
            return std::unexpected(ManifestError::missingField(QStringLiteral("maxPixels"), title));
        const auto maxPixels = value->intValue();
        // Any positive count is accepted; zero, a negative number or a non-integer is wrongValue.
        if (!maxPixels || *maxPixels <= 0)
            return std::unexpected(
                ManifestError::wrongValue(QStringLiteral("maxPixels"), value->stringValue().value_or(QString()), title));
        return FileOperation::resizeImage(*maxPixels);
    }

    return std::unexpected(ManifestError::unknownRunner(run, title));
}

// Fields are checked in the order title, on, body, contexts, icon. Example: an item without a
// title fails as missingField("title", "(untitled)") before its "on" is looked at.
std::expected<PluginManifest::Action, ManifestError> decodeAction(const YAMLValue& item)
{
    const auto title = nonEmptyScalar(item, QStringLiteral("title"));
    if (!title)
        return std::unexpected(ManifestError::missingField(QStringLiteral("title"), untitled));

    const auto on = scalar(item, QStringLiteral("on"));
    // An "on" that is there but empty is not missing here; fromRaw then decides whether it names a
    // scope.
    if (!on)
        return std::unexpected(ManifestError::missingField(QStringLiteral("on"), *title));
    const auto scope = fromRaw<ActionScope>(*on);
    if (!scope)
        return std::unexpected(ManifestError::unknownEntryPoint(*on, *title));

    auto body = decodeBody(item, *title, *on, *scope);
    if (!body)
        return std::unexpected(body.error());

    // Contexts are looked at only once the body is valid.
    ContextKindSet kinds = contexts(*scope);
    // An absent or empty list keeps the scope's default contexts; a non-empty list replaces them
    // entirely rather than adding to them.
    if (const auto listed = sequence(item, QStringLiteral("contexts")); listed && !listed->isEmpty()) {
        kinds.clear();
        for (const YAMLValue& entry : *listed) {
            const QString text = entry.stringValue().value_or(QString());
            const auto kind = fromRaw<ContextKind>(text);
            // Each listed kind must be known and of the scope's side: a file kind listed on a text
            // action, or a text kind on a files action, is unknownContext. An entry that is no
            // text is reported as an empty text.
            if (!kind || isFileKind(*kind) != (*scope == ActionScope::files))
                return std::unexpected(ManifestError::unknownContext(text, *title));
            kinds.insert(*kind);
        }
    }

    // Without an "icon" the scope's default symbol is used.
    const QString icon = scalar(item, QStringLiteral("icon")).value_or(defaultSymbolName(*scope));
    return PluginManifest::Action{*title, *scope, icon, kinds, *std::move(body)};
}

// --- writing -------------------------------------------------------------------------------------

// Whether `snippet`, read alone, is a mapping whose one value is the text `expected`.
bool readsBack(const QString& snippet, const QString& expected)
{
    // True only when the snippet parses to a mapping of exactly one entry whose text equals
    // `expected`; any parse error counts as false.
    const auto parsed = YAMLSubset::parse(snippet);
    if (!parsed)
        return false;
    const auto entries = parsed->mappingValue();
    return entries && entries->size() == 1 && entries->first().stringValue() == expected;
}

// Refuses forms a YAML reader would take as something else: the empty text, edge spaces, ": " (a
// nested mapping), " #" (a comment), a trailing colon, and a first character from the indicator
// set. Example: "a: b" is not plain and is quoted.
bool plainIsAllowed(const QString& text)
{
    static const QString leading = QStringLiteral("#&*!|>[]{},\"'%@`");
    return !text.isEmpty() && !text.startsWith(u' ') && !text.endsWith(u' ') && !text.contains(QStringLiteral(": "))
        && !text.contains(QStringLiteral(" #")) && !text.endsWith(u':') && !leading.contains(text.front());
}

// `controls` also escapes tab and carriage return, for texts whose plain form would not survive.
QString doubleQuoted(const QString& text, bool controls)
{
    // Backslash, quote and line feed are always escaped; tab and carriage return only with
    // `controls`; every other character is copied as is.
    QString result;
    result.reserve(text.size() + 2);
    result.append(u'"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': result.append(QStringLiteral("\\\\")); break;
        case u'"': result.append(QStringLiteral("\\\"")); break;
        case u'\n': result.append(QStringLiteral("\\n")); break;
        case u'\t': controls ? result.append(QStringLiteral("\\t")) : result.append(c); break;
        case u'\r': controls ? result.append(QStringLiteral("\\r")) : result.append(c); break;
        default: result.append(c); break;
        }
    }
    result.append(u'"');
    return result;
}

// The text as it stands after "key: ": the plain or quoted form the layout calls for, unless that
// would read back differently; then the double-quoted form with every control character escaped.
QString quoted(const QString& text)
{
    // Example: "#tag" is not plain, so "\"#tag\"" is tried; "k: \"#tag\"" reads back as #tag, so
    // the quoted form stands.
    const QString preferred = plainIsAllowed(text) ? text : doubleQuoted(text, false);
    // The trailing line feed makes the snippet end like a full line of the written file.
    if (readsBack(QStringLiteral("k: ") + preferred + u'\n', text))
        return preferred;
    return doubleQuoted(text, true);
}

QStringList blockLines(const QString& text)
{
    // Six spaces put the block two columns under the four-space field key; empty lines stay empty,
    // with no trailing spaces.
    QStringList lines;
    for (const QString& line : text.split(u'\n'))
        lines.append(line.isEmpty() ? QString() : QStringLiteral("      ") + line);
    return lines;
}

// A long text as a "|-" block under `key`, or in double quotes where the block would read back
// differently (a leading space or tab, a "---" line, trailing line feeds, white-space lines).
void appendText(QStringList& lines, const QString& key, const QString& text)
{
    const QStringList block = blockLines(text);
    const QString header = key + QStringLiteral(": |-");
    // The block is reparsed with the header unindented; "|-" drops trailing line feeds, so a text
    // ending in one fails here and is written quoted.
    if (readsBack(header + u'\n' + block.join(u'\n') + u'\n', text)) {
        lines.append(QStringLiteral("    ") + header);
        lines.append(block);
    } else {
        lines.append(QStringLiteral("    ") + key + QStringLiteral(": ") + doubleQuoted(text, true));
    }
}

// True only when "k: " plus the list parses to one entry holding a list with the same texts in the
// same order.
bool flowReadsBack(const QString& list, const QStringList& tools)
{
    const auto parsed = YAMLSubset::parse(QStringLiteral("k: ") + list + u'\n');
    if (!parsed)
        return false;
    const auto entries = parsed->mappingValue();
    if (!entries || entries->size() != 1)
        return false;
    const auto items = entries->first().sequenceValue();
    if (!items || items->size() != tools.size())
        return false;
    for (qsizetype i = 0; i < tools.size(); ++i) {
        if (items->at(i).stringValue() != tools[i])
            return false;
    }
    return true;
}

// "[a, b]" as the layout has it; a tool that a comma, a quote or spaces would change is quoted.
void appendTools(QStringList& lines, const QStringList& tools)
{
    // Example: tools jq and curl give "[jq, curl]", which reads back unchanged and is used.
    const QString plain = u'[' + tools.join(QStringLiteral(", ")) + u']';
    if (flowReadsBack(plain, tools)) {
        lines.append(QStringLiteral("    requires: ") + plain);
        return;
    }
    QStringList items;
    for (const QString& tool : tools)
    {
        // A quote mark left open would swallow the items after it, so such a tool is quoted too.
        const bool plain = !tool.contains(u'\'') && !tool.contains(u'"') && flowReadsBack(u'[' + tool + u']', {tool});
        items.append(plain ? tool : doubleQuoted(tool, true));
    }
    const QString escaped = u'[' + items.join(QStringLiteral(", ")) + u']';
    if (flowReadsBack(escaped, tools)) {
        lines.append(QStringLiteral("    requires: ") + escaped);
        return;
    }
    // A bracket or brace anywhere makes the one-line list unreadable; a block list has no such limit.
    lines.append(QStringLiteral("    requires:"));
    for (const QString& tool : tools)
        lines.append(QStringLiteral("      - ") + doubleQuoted(tool, true));
}

QString outputLine(bool replaces)
{
    // `decode` treats "show" like any non-"replace" value, so both forms read back to the same
    // flag.
    return replaces ? QStringLiteral("    output: replace") : QStringLiteral("    output: show");
}

// Fields are written as run, output, system, prompt for a prompt; run, output, requires, script
// for a script; and run with the operation's own fields for a file operation.
void appendBody(QStringList& lines, const PluginManifest::Action& action)
{
    if (const auto* prompt = action.body.prompt()) {
        lines.append(QStringLiteral("    run: ai"));
        lines.append(outputLine(prompt->replacesSelection));
        // An empty system text is left out; `decode` reads a missing "system" as empty, so the
        // manifest reads back the same.
        if (!prompt->system.isEmpty())
            appendText(lines, QStringLiteral("system"), prompt->system);
        appendText(lines, QStringLiteral("prompt"), prompt->user);
    } else if (const auto* script = action.body.script()) {
        lines.append(QStringLiteral("    run: ") + ScriptLanguages::manifestName(script->script.language));
        // A script on files gets no output line.
        if (action.scope == ActionScope::text)
            lines.append(outputLine(script->replacesSelection));
        if (!script->script.requiredTools.isEmpty())
            appendTools(lines, script->script.requiredTools);
        appendText(lines, QStringLiteral("script"), script->script.source);
    } else if (const auto* operation = action.body.operation()) {
        if (const auto* conversion = operation->operation.conversion()) {
            lines.append(QStringLiteral("    run: convertImage"));
            lines.append(QStringLiteral("    format: ") + toRaw(conversion->format));
            lines.append(QStringLiteral("    quality: ") + QString::number(conversion->quality));
        } else if (const auto* resize = operation->operation.resize()) {
            lines.append(QStringLiteral("    run: resizeImage"));
            lines.append(QStringLiteral("    maxPixels: ") + QString::number(resize->maxPixels));
        }
    }
}

} // namespace

// Checks run in the order syntax, top mapping, name, a non-empty actions list, then each action in
// turn; the first failure is returned and later actions are not read.
std::expected<PluginManifest, PluginManifest::ManifestError> PluginManifest::decode(const QString& text)
{
    const auto parsed = YAMLSubset::parse(text);
    if (!parsed)
        return std::unexpected(ManifestError::syntax(parsed.error()));
    const YAMLValue& top = *parsed;
    if (!top.isMapping())
        return std::unexpected(ManifestError::notAMapping());

    const auto name = nonEmptyScalar(top, QStringLiteral("name"));
    if (!name)
        return std::unexpected(ManifestError::missingName());
    const auto items = sequence(top, QStringLiteral("actions"));
    if (!items || items->isEmpty())
        return std::unexpected(ManifestError::noActions());

    PluginManifest manifest;
    manifest.name = *name;
    manifest.author = scalar(top, QStringLiteral("author"));
    manifest.identifier = scalar(top, QStringLiteral("identifier"));
    manifest.actions.reserve(items->size());
    for (const YAMLValue& item : *items) {
        auto action = decodeAction(item);
        if (!action)
            return std::unexpected(action.error());
        manifest.actions.append(*std::move(action));
    }
    return manifest;
}

QString PluginManifest::encoded() const
{
    QStringList lines;
    lines.append(QStringLiteral("name: ") + quoted(name));
    // An empty author or identifier is written as absent.
    if (author && !author->isEmpty())
        lines.append(QStringLiteral("author: ") + quoted(*author));
    if (identifier && !identifier->isEmpty())
        lines.append(QStringLiteral("identifier: ") + quoted(*identifier));
    // A blank line separates the header fields from the actions.
    lines.append(QString());
    lines.append(QStringLiteral("actions:"));

    for (const Action& action : actions) {
        lines.append(QStringLiteral("  - title: ") + quoted(action.title));
        lines.append(QStringLiteral("    on: ") + toRaw(action.scope));
        lines.append(QStringLiteral("    icon: ") + quoted(action.symbolName));
        // Contexts are written only when they differ from the scope's defaults; the raw names are
        // sorted so the output does not depend on the set's order.
        if (action.contexts != contexts(action.scope)) {
            QStringList raw;
            for (ContextKind kind : action.contexts)
                raw.append(toRaw(kind));
            raw.sort();
            lines.append(QStringLiteral("    contexts: [") + raw.join(QStringLiteral(", ")) + u']');
        }
        appendBody(lines, action);
        // A blank line follows each action; the last one is trimmed below.
        lines.append(QString());
    }

    QString text = lines.join(u'\n');
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Leading and trailing line feeds are cut and exactly one is added back. Example: the blank
    // line after the last action is removed, and the text ends in a single line feed.
    while (begin < end && text[begin] == u'\n')
        ++begin;
    while (end > begin && text[end - 1] == u'\n')
        --end;
    return text.sliced(begin, end - begin) + u'\n';
}
