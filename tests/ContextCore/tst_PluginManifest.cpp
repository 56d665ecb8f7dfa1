/*
 * Tests decoding and encoding of plugin manifests: a small YAML-like text holding a name, an
 * optional author and identifier, and a list of actions whose bodies are scripts, AI prompts or
 * file operations. The helpers in the anonymous namespace build expected PluginManifest values
 * with the defaults the decoder fills in. The QTest toString specialisations make a failed
 * comparison print both sides in full. The decode rows compare a decoded value with a built one,
 * and the refuse rows compare the first error reported. The layout rows compare the exact encoded
 * text, and the round-trip rows check that encoding and then decoding gives back the same value
 * while a chosen line appears in the text.
 */
#include "ContextCore/PluginManifest.h"

#include <QTest>

using ManifestError = PluginManifest::ManifestError;
using Action = PluginManifest::Action;
using Body = PluginManifest::Body;
using YAMLSubset::ParseError;

// These declarations let PluginManifest and ManifestError be columns of QTest data tables.
Q_DECLARE_METATYPE(PluginManifest)
Q_DECLARE_METATYPE(PluginManifest::ManifestError)

namespace {

// Prints every field of an error so that a mismatch in refuses shows which part differs; the kind
// is turned into a name by indexing the table with the kind's integer value.
QString describe(const ManifestError& error)
{
    static const char* const names[] = {"missingField",  "unknownEntryPoint",      "unknownRunner", "unknownContext",
                                        "runnerWrongEntryPoint", "promptMissingSelection", "syntax",
                                        "notAMapping", "missingName", "noActions"};
    return QStringLiteral("%1(value: %2, scope: %3, action: %4, parse: %5/%6 line %7)")
        .arg(QLatin1String(names[int(error.kind)]), error.value, error.scope, error.action)
        .arg(int(error.parseError.kind))
        .arg(error.parseError.detail)
        .arg(error.parseError.line);
}

QString describe(const PluginManifest& manifest)
{
    // The encoded text shows every field except what the layout leaves out, so add those.
    QString extra = QStringLiteral("author %1, identifier %2;")
                        .arg(manifest.author ? u'"' + *manifest.author + u'"' : QStringLiteral("none"),
                             manifest.identifier ? u'"' + *manifest.identifier + u'"' : QStringLiteral("none"));
    // Each script action adds its replace flag and its tool list, joined with '|'.
    for (const Action& action : manifest.actions) {
        if (const auto* script = action.body.script())
            extra += QStringLiteral(" replaces %1, tools [%2];").arg(script->replacesSelection).arg(script->script.requiredTools.join(u'|'));
    }
    return extra + u'\n' + manifest.encoded();
}

// Builds a text action with the defaults the decoder gives a text script: icon text.cursor, the
// text scope's default contexts, and shell unless another language is passed.
Action textScript(const QString& title, const QString& source, bool replaces = false, const QStringList& tools = {},
                  ScriptLanguage language = ScriptLanguage::shell)
{
    return Action{title, ActionScope::text, QStringLiteral("text.cursor"), contexts(ActionScope::text),
                  Body::Script{ScriptAction{language, source, tools}, replaces}};
}

// A files script with the defaults: folder icon, the files scope's contexts, shell, and never
// replacing the selection.
Action filesScript(const QString& title, const QString& source, const QStringList& tools = {})
{
    return Action{title, ActionScope::files, QStringLiteral("folder"), contexts(ActionScope::files),
                  Body::Script{ScriptAction{ScriptLanguage::shell, source, tools}, false}};
}

// Prompt actions here are always text-scoped; an empty system string is what a manifest with no
// system line decodes to, as the "prompt without system" row expects.
Action promptAction(const QString& title, const QString& system, const QString& user, bool replaces = false)
{
    return Action{title, ActionScope::text, QStringLiteral("text.cursor"), contexts(ActionScope::text),
                  Body::Prompt{system, user, replaces}};
}

// File operations default to the files scope's contexts; passing kinds narrows them, as the PNG
// conversion in textTools does.
Action operation(const QString& title, const FileOperation& op, const ContextKindSet& kinds = contexts(ActionScope::files))
{
    return Action{title, ActionScope::files, QStringLiteral("folder"), kinds, Body(op)};
}

// Author and identifier default to absent; an empty QString is a present but empty value, which
// "author:" with nothing after it decodes to.
PluginManifest manifest(const QList<Action>& actions, const QString& name = QStringLiteral("Tools"),
                        std::optional<QString> author = std::nullopt, std::optional<QString> identifier = std::nullopt)
{
    return PluginManifest{name, author, identifier, actions};
}

Action withIcon(Action action, const QString& icon)
{
    action.symbolName = icon;
    return action;
}

Action withContexts(Action action, const ContextKindSet& kinds)
{
    action.contexts = kinds;
    return action;
}

// The worked example: three actions of three kinds, one title in quotes.
PluginManifest textTools()
{
    // Upper case replaces the selection using JavaScript, To PNG converts images only at quality
    // 90, and the prompt's title holds ": ", so it has to be quoted when written.
    return manifest({withIcon(textScript("Upper case", "output = input.toUpperCase()", true, {}, ScriptLanguage::javaScript), "textformat"),
                     withIcon(operation("To PNG", FileOperation::convertImage(ImageFormat::png, 90), {ContextKind::image}), "photo"),
                     promptAction("Explain: briefly", "Be brief.", "Summarise:\n\n{{selection}}")},
                    "Text tools", std::nullopt, "example.text-tools");
}

} // namespace

namespace QTest {
// qstrdup is used because QTest frees the returned string with delete[].
template<> char* toString(const ManifestError& error) { return qstrdup(describe(error).toUtf8().constData()); }
template<> char* toString(const PluginManifest& manifest) { return qstrdup(describe(manifest).toUtf8().constData()); }
} // namespace QTest

class PluginManifestTest : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void writesTheWorkedExample();
    void writesTheLayout_data();
    void writesTheLayout();
    void roundTrips_data();
    void roundTrips();
    void fileExtension();
};

void PluginManifestTest::decodes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<PluginManifest>("expected");

    QTest::newRow("defaults of a text action") << "name: T\nactions:\n  - title: A\n    on: text\n    script: echo"
                                               << manifest({textScript("A", "echo")}, "T");
    QTest::newRow("defaults of a files action") << "name: T\nactions:\n  - title: A\n    on: files\n    script: ls"
                                                << manifest({filesScript("A", "ls")}, "T");
    // "author:" with no value gives a present, empty author rather than an absent one; this
    // sequence is indented by a single space.
    QTest::newRow("author and identifier") << "name: T\nauthor:\nidentifier: x.y\nactions:\n - title: A\n   on: text\n   script: s"
                                           << manifest({textScript("A", "s")}, "T", QString(), "x.y");
    // A non-scalar author or identifier is dropped rather than refused, so both stay absent.
    QTest::newRow("non-scalar author ignored") << "name: T\nauthor:\n  a: b\nidentifier: [x]\nactions:\n - title: A\n   on: text\n   script: s"
                                               << manifest({textScript("A", "s")}, "T");
    QTest::newRow("unknown keys ignored") << "name: T\nversion: 2\nactions:\n - title: A\n   colour: red\n   on: text\n   script: s"
                                          << manifest({textScript("A", "s")}, "T");
    // A run value that is not a scalar falls back to shell.
    QTest::newRow("non-scalar run is shell") << "name: T\nactions:\n - title: A\n   on: text\n   run: [x]\n   script: s"
                                             << manifest({textScript("A", "s")}, "T");
    // Only the exact lowercase "replace" sets replacing; "Replace" leaves the default of showing.
    QTest::newRow("replace is exact") << "name: T\nactions:\n - title: A\n   on: text\n   output: replace\n   script: s\n"
                                         " - title: B\n   on: text\n   output: Replace\n   script: s"
                                      << manifest({textScript("A", "s", true), textScript("B", "s")}, "T");
    // requires keeps scalar tools in their order and skips the empty string and the nested
    // mapping, which leaves jq and then curl.
    QTest::newRow("tools in order, empty and nested left out")
        << "name: T\nactions:\n - title: A\n   on: text\n   requires:\n     - jq\n     - ''\n     - a: b\n     - curl\n   script: s"
        << manifest({textScript("A", "s", false, {"jq", "curl"})}, "T");
    // A single scalar under requires is one tool, and run: applescript picks the AppleScript
    // language for a files action.
    QTest::newRow("one tool as a scalar") << "name: T\nactions:\n - title: A\n   on: files\n   run: applescript\n   requires: osascript\n   script: s"
                                          << manifest({Action{"A", ActionScope::files, "folder", contexts(ActionScope::files),
                                                              Body::Script{ScriptAction{ScriptLanguage::appleScript, "s", {"osascript"}}, false}}},
                                                      "T");
    // "|-" keeps the inner blank line and the two extra spaces of "b" beyond the block's five, and
    // strips the trailing line feeds, which gives "echo a", a blank line, then "  b".
    QTest::newRow("block script") << "name: T\nactions:\n - title: A\n   on: text\n   script: |-\n     echo a\n\n       b\n\n"
                                  << manifest({textScript("A", "echo a\n\n  b")}, "T");
    QTest::newRow("prompt without system") << "name: T\nactions:\n - title: A\n   on: text\n   run: ai\n   output: replace\n   prompt: 'Fix {{selection}}'"
                                           << manifest({promptAction("A", "", "Fix {{selection}}", true)}, "T");
    // With no quality line a conversion takes 85, and the next two rows show 1 and 100 accepted as
    // the ends of the range.
    QTest::newRow("quality absent") << "name: T\nactions:\n - title: A\n   on: files\n   run: convertImage\n   format: jpeg"
                                    << manifest({operation("A", FileOperation::convertImage(ImageFormat::jpeg, 85))}, "T");
    QTest::newRow("lowest quality") << "name: T\nactions:\n - title: A\n   on: files\n   run: convertImage\n   format: png\n   quality: 1"
                                    << manifest({operation("A", FileOperation::convertImage(ImageFormat::png, 1))}, "T");
    QTest::newRow("highest quality") << "name: T\nactions:\n - title: A\n   on: files\n   run: convertImage\n   format: webp\n   quality: 100"
                                     << manifest({operation("A", FileOperation::convertImage(ImageFormat::webp, 100))}, "T");
    // A leading plus sign is accepted, so "+1024" gives 1024 pixels.
    QTest::newRow("resize") << "name: T\nactions:\n - title: A\n   on: files\n   run: resizeImage\n   maxPixels: +1024"
                            << manifest({operation("A", FileOperation::resizeImage(1024))}, "T");
    QTest::newRow("one context as a scalar") << "name: T\nactions:\n - title: A\n   on: files\n   contexts: image\n   script: s"
                                             << manifest({withContexts(filesScript("A", "s"), {ContextKind::image})}, "T");
    // Contexts form a set, so a repeated selectedURL counts only once.
    QTest::newRow("repeated context counts once") << "name: T\nactions:\n - title: A\n   on: text\n   contexts: [selectedURL, selectedURL, secureText]\n   script: s"
                                                  << manifest({withContexts(textScript("A", "s"), {ContextKind::selectedURL, ContextKind::secureText})}, "T");
    // An empty list or an empty value falls back to the scope's default contexts, for text and
    // files alike.
    QTest::newRow("empty contexts give the default") << "name: T\nactions:\n - title: A\n   on: text\n   contexts: []\n   script: s\n"
                                                        " - title: B\n   on: files\n   contexts:\n   script: s"
                                                     << manifest({textScript("A", "s"), filesScript("B", "s")}, "T");
    // An icon given as an empty string stays empty instead of taking the scope's default icon.
    QTest::newRow("empty icon kept") << "name: T\nactions:\n - title: A\n   on: text\n   icon: ''\n   script: s"
                                     << manifest({withIcon(textScript("A", "s"), "")}, "T");
    // A dash alone on its line, with the mapping indented below it, is still one action.
    QTest::newRow("actions as one scalar item") << "name: T\nactions:\n  -\n    title: A\n    on: text\n    script: s"
                                                << manifest({textScript("A", "s")}, "T");
}

void PluginManifestTest::decodes()
{
    QFETCH(QString, text);
    QFETCH(PluginManifest, expected);
    const auto decoded = PluginManifest::decode(text);
    // Stops with the error's full description before *decoded is read.
    if (!decoded)
        QFAIL(qPrintable(describe(decoded.error())));
    QCOMPARE(*decoded, expected);
}

void PluginManifestTest::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ManifestError>("expected");

    const QString head = QStringLiteral("name: T\nactions:\n");
    QTest::newRow("syntax") << "name: T\n\tactions:" << ManifestError::syntax(ParseError::tabIndentation(2));
    // A text holding only a comment is an empty document.
    QTest::newRow("nothing at all") << "# none" << ManifestError::syntax(ParseError::empty());
    QTest::newRow("top sequence") << "- name: T" << ManifestError::notAMapping();
    // A top-level sequence, whether of mappings or of scalars, is not a mapping.
    QTest::newRow("top scalar item list") << "- a\n- b" << ManifestError::notAMapping();
    // The name is checked before the actions, so a text with neither reports missingName.
    QTest::newRow("no name and no actions") << "author: x" << ManifestError::missingName();
    // An empty name, or a name that is a mapping, counts as missing even when actions are present.
    QTest::newRow("empty name") << "name: ''\nactions: [a]" << ManifestError::missingName();
    QTest::newRow("name not a scalar") << "name:\n  a: b\nactions: [a]" << ManifestError::missingName();
    QTest::newRow("actions missing") << "name: T" << ManifestError::noActions();
    QTest::newRow("actions empty list") << "name: T\nactions: []" << ManifestError::noActions();
    QTest::newRow("actions empty scalar") << "name: T\nactions:" << ManifestError::noActions();
    // actions must be a non-empty sequence; missing, an empty list, an empty scalar and a mapping
    // all give noActions.
    QTest::newRow("actions a mapping") << "name: T\nactions:\n  title: A" << ManifestError::noActions();

    // A missing or empty title is reported with "(untitled)" in place of the action's title; later
    // errors carry the title, here "A".
    QTest::newRow("no title") << head + " - on: text\n   script: s" << ManifestError::missingField("title", "(untitled)");
    QTest::newRow("empty title") << head + " - title: ''\n   on: text" << ManifestError::missingField("title", "(untitled)");
    // A scalar under actions is taken as a single item that is not a mapping, so it fails on the
    // title rather than with noActions.
    QTest::newRow("item not a mapping") << "name: T\nactions: x" << ManifestError::missingField("title", "(untitled)");
    // The second action fails first and decoding stops there, so the third action's unknown runner
    // is never reported.
    QTest::newRow("first failure wins") << head + " - title: A\n   on: text\n   script: s\n - on: x\n - title: C\n   run: python"
                                        << ManifestError::missingField("title", "(untitled)");
    QTest::newRow("no on") << head + " - title: A\n   run: python" << ManifestError::missingField("on", "A");
    QTest::newRow("on not a scalar") << head + " - title: A\n   on: [text]" << ManifestError::missingField("on", "A");
    // on is matched case-sensitively, and "Text" is reported as unknown with its own spelling.
    QTest::newRow("on is case-sensitive") << head + " - title: A\n   on: Text\n   run: python" << ManifestError::unknownEntryPoint("Text", "A");
    QTest::newRow("unknown runner") << head + " - title: A\n   on: text\n   run: python" << ManifestError::unknownRunner("python", "A");
    QTest::newRow("runner is case-sensitive") << head + " - title: A\n   on: text\n   run: Shell\n   script: s" << ManifestError::unknownRunner("Shell", "A");
    // Without run, shell is assumed, so the missing script is what gets reported.
    QTest::newRow("no run and no script") << head + " - title: A\n   on: text" << ManifestError::missingField("script", "A");
    QTest::newRow("empty script") << head + " - title: A\n   on: text\n   script: |-\n" << ManifestError::missingField("script", "A");
    // The runner is checked against the entry point before its body, so javascript on files fails
    // even without a script.
    QTest::newRow("javascript on files before its script") << head + " - title: A\n   on: files\n   run: javascript"
                                                           << ManifestError::runnerWrongEntryPoint("javascript", "files", "A");
    // javascript refuses requires, but only once its script has been found; the next row, with no
    // script, reports the script instead.
    QTest::newRow("javascript with tools") << head + " - title: A\n   on: text\n   run: javascript\n   requires: [node]\n   script: s"
                                           << ManifestError::runnerWrongEntryPoint("javascript", "requires", "A");
    QTest::newRow("javascript with tools checked after its script") << head + " - title: A\n   on: text\n   run: javascript\n   requires: [node]"
                                                                    << ManifestError::missingField("script", "A");
    QTest::newRow("ai on files before its prompt") << head + " - title: A\n   on: files\n   run: ai"
                                                   << ManifestError::runnerWrongEntryPoint("ai", "files", "A");
    QTest::newRow("ai without prompt") << head + " - title: A\n   on: text\n   run: ai\n   system: s" << ManifestError::missingField("prompt", "A");
    // The prompt must hold "{{selection}}" exactly, and spaces inside the braces do not count.
    QTest::newRow("prompt without the selection") << head + " - title: A\n   on: text\n   run: ai\n   prompt: Fix {{ selection }}"
                                                  << ManifestError::promptMissingSelection("A");
    QTest::newRow("conversion on text") << head + " - title: A\n   on: text\n   run: convertImage\n   format: png"
                                        << ManifestError::runnerWrongEntryPoint("convertImage", "text", "A");
    QTest::newRow("resize on text") << head + " - title: A\n   on: text\n   run: resizeImage"
                                    << ManifestError::runnerWrongEntryPoint("resizeImage", "text", "A");
    // An absent format is a missingField error, while a format that is present but unusable is
    // wrongValue with the raw text.
    QTest::newRow("format absent") << head + " - title: A\n   on: files\n   run: convertImage" << ManifestError::missingField("format", "A");
    // A field that is there with a value it cannot take is named as wrong, with that value.
    const QString convert = head + " - title: A\n   on: files\n   run: convertImage\n   format: ";
    QTest::newRow("format gif") << convert + "gif" << ManifestError::wrongValue("format", "gif", "A");
    QTest::newRow("format in capitals") << convert + "PNG" << ManifestError::wrongValue("format", "PNG", "A");
    QTest::newRow("format jpg") << convert + "jpg" << ManifestError::wrongValue("format", "jpg", "A");
    // A list or an empty format is reported with an empty value, because there is no scalar text
    // to show.
    QTest::newRow("format a list") << convert + "[png]" << ManifestError::wrongValue("format", "", "A");
    QTest::newRow("format empty") << convert << ManifestError::wrongValue("format", "", "A");
    // quality takes only whole numbers from 1 to 100: 0, 101, -3, words and 85.5 are each refused
    // with their own text.
    QTest::newRow("quality 0") << convert + "png\n   quality: 0" << ManifestError::wrongValue("quality", "0", "A");
    QTest::newRow("quality 101") << convert + "png\n   quality: 101" << ManifestError::wrongValue("quality", "101", "A");
    QTest::newRow("quality negative") << convert + "png\n   quality: -3" << ManifestError::wrongValue("quality", "-3", "A");
    QTest::newRow("quality in words") << convert + "webp\n   quality: high" << ManifestError::wrongValue("quality", "high", "A");
    QTest::newRow("quality with a fraction") << convert + "jpeg\n   quality: 85.5" << ManifestError::wrongValue("quality", "85.5", "A");
    // The format is checked before the quality, so gif is reported rather than quality 0.
    QTest::newRow("the format before the quality") << convert + "gif\n   quality: 0" << ManifestError::wrongValue("format", "gif", "A");
    QTest::newRow("max pixels absent") << head + " - title: A\n   on: files\n   run: resizeImage" << ManifestError::missingField("maxPixels", "A");
    // maxPixels must be a positive whole number in plain digits, so 0, -5 and the exponent form
    // 1e3 are refused.
    QTest::newRow("max pixels zero") << head + " - title: A\n   on: files\n   run: resizeImage\n   maxPixels: 0" << ManifestError::wrongValue("maxPixels", "0", "A");
    QTest::newRow("max pixels negative") << head + " - title: A\n   on: files\n   run: resizeImage\n   maxPixels: -5" << ManifestError::wrongValue("maxPixels", "-5", "A");
    QTest::newRow("max pixels not a number") << head + " - title: A\n   on: files\n   run: resizeImage\n   maxPixels: 1e3" << ManifestError::wrongValue("maxPixels", "1e3", "A");
    // Contexts are checked against the scope: image is not a text context, selectedText is not a
    // files context, and names are case-sensitive.
    QTest::newRow("file kind on text") << head + " - title: A\n   on: text\n   contexts: [selectedText, image]\n   script: s"
                                       << ManifestError::unknownContext("image", "A");
    QTest::newRow("text kind on files") << head + " - title: A\n   on: files\n   contexts: selectedText\n   script: s"
                                        << ManifestError::unknownContext("selectedText", "A");
    QTest::newRow("unknown kind") << head + " - title: A\n   on: files\n   contexts: [Image]\n   script: s" << ManifestError::unknownContext("Image", "A");
    // A nested item among the contexts is reported with an empty name.
    QTest::newRow("nested context item") << head + " - title: A\n   on: files\n   contexts:\n     - a: b\n   script: s"
                                         << ManifestError::unknownContext("", "A");
    // Contexts are looked at only after the body, so a bogus context with no script still reports
    // the missing script.
    QTest::newRow("contexts looked at after the body") << head + " - title: A\n   on: files\n   contexts: [bogus]"
                                                       << ManifestError::missingField("script", "A");
}

void PluginManifestTest::refuses()
{
    QFETCH(QString, text);
    QFETCH(ManifestError, expected);
    const auto decoded = PluginManifest::decode(text);
    // A text that decodes is a failure here, and its decoded form is printed.
    if (decoded)
        QFAIL(qPrintable(QStringLiteral("decoded as ") + describe(*decoded)));
    QCOMPARE(decoded.error(), expected);
}

void PluginManifestTest::writesTheWorkedExample()
{
    const QString expected = QStringLiteral(
        "name: Text tools\n"
        "identifier: example.text-tools\n"
        "\n"
        "actions:\n"
        "  - title: Upper case\n"
        "    on: text\n"
        "    icon: textformat\n"
        "    run: javascript\n"
        "    output: replace\n"
        "    script: |-\n"
        "      output = input.toUpperCase()\n"
        "\n"
        "  - title: To PNG\n"
        "    on: files\n"
        "    icon: photo\n"
        "    contexts: [image]\n"
        "    run: convertImage\n"
        "    format: png\n"
        "    quality: 90\n"
        "\n"
        "  - title: \"Explain: briefly\"\n"
        "    on: text\n"
        "    icon: text.cursor\n"
        "    run: ai\n"
        "    output: show\n"
        "    system: |-\n"
        "      Be brief.\n"
        "    prompt: |-\n"
        "      Summarise:\n"
        "\n"
        "      {{selection}}\n");
    // The encoding must match exactly: the identifier is followed by a blank line, actions are
    // separated by blank lines, an absent author is left out, the title holding ": " is
    // double-quoted, and the text actions carry an output line.
    QCOMPARE(textTools().encoded(), expected);
    // Decoding the expected text gives back the value it was written from.
    QCOMPARE(PluginManifest::decode(expected), textTools());
}

void PluginManifestTest::writesTheLayout_data()
{
    QTest::addColumn<PluginManifest>("input");
    QTest::addColumn<QString>("expected");

    // A files script has no output line, and its tools are written as a one-line flow list.
    QTest::newRow("files script has no output line")
        << manifest({filesScript("A", "ls", {"jq", "curl"})}, "T", QString(), QString())
        << "name: T\n\nactions:\n  - title: A\n    on: files\n    icon: folder\n    run: shell\n    requires: [jq, curl]\n    script: |-\n      ls\n";
    // A text script that does not replace writes "output: show", and the block keeps the inner
    // blank line and the extra indent.
    QTest::newRow("text script shows")
        << manifest({textScript("A", "a\n\n  b")}, "T", "Me")
        << "name: T\nauthor: Me\n\nactions:\n  - title: A\n    on: text\n    icon: text.cursor\n    run: shell\n    output: show\n    script: |-\n      a\n\n        b\n";
    // Contexts are written in sorted order whatever order the set was built in, and an empty icon
    // is written as "".
    QTest::newRow("contexts sorted, resize, empty icon")
        << manifest({withIcon(operation("A", FileOperation::resizeImage(640), {ContextKind::singleFile, ContextKind::image, ContextKind::archive}), "")})
        << "name: Tools\n\nactions:\n  - title: A\n    on: files\n    icon: \"\"\n    contexts: [archive, image, singleFile]\n    run: resizeImage\n    maxPixels: 640\n";
    // Quoted values double each backslash and escape each quote, and no system line is written
    // when the system text is empty.
    QTest::newRow("prompt without system, replacing")
        << manifest({promptAction("\"Q\" #1", "", "{{selection}}", true)}, "a\\b: c")
        << "name: \"a\\\\b: c\"\n\nactions:\n  - title: \"\\\"Q\\\" #1\"\n    on: text\n    icon: text.cursor\n    run: ai\n    output: replace\n    prompt: |-\n      {{selection}}\n";
}

void PluginManifestTest::writesTheLayout()
{
    QFETCH(PluginManifest, input);
    QFETCH(QString, expected);
    QCOMPARE(input.encoded(), expected);
}

void PluginManifestTest::roundTrips_data()
{
    QTest::addColumn<PluginManifest>("input");
    QTest::addColumn<QString>("fragment"); // a line the text must hold

    // Plain where the layout allows it, double quotes otherwise.
    const QString specials = QStringLiteral("#&*!|>[]{},\"'%@`");
    // Each special character at the start of a title forces double quotes, and a leading double
    // quote is written escaped.
    for (const QChar c : specials) {
        const QString title = c + QStringLiteral("x");
        QTest::addRow("title beginning with %s", qPrintable(QString(c)))
            << manifest({textScript(title, "s")}) << QStringLiteral("  - title: \"") + (c == u'"' ? QStringLiteral("\\\"") : QString(c)) + QStringLiteral("x\"");
    }
    QTest::newRow("colon and space") << manifest({textScript("a: b", "s")}) << "  - title: \"a: b\"";
    QTest::newRow("space and hash") << manifest({textScript("a #b", "s")}) << "  - title: \"a #b\"";
    // A hash that does not follow a space stays plain, and so does a colon that is not followed by
    // a space, as the URL row shows.
    QTest::newRow("hash kept plain") << manifest({textScript("C#", "s")}) << "  - title: C#";
    QTest::newRow("leading and trailing space") << manifest({withIcon(textScript(" a", "s"), "b ")}) << "    icon: \"b \"";
    QTest::newRow("trailing colon") << manifest({textScript("Note:", "s")}) << "  - title: \"Note:\"";
    QTest::newRow("colon inside a word") << manifest({textScript("https://x.org", "s")}) << "  - title: https://x.org";
    QTest::newRow("empty icon") << manifest({withIcon(textScript("A", "s"), "")}) << "    icon: \"\"";
    // Backslashes alone do not force quoting of a plain value.
    QTest::newRow("backslashes") << manifest({textScript("\\n \\", "s")}, "a\\") << "  - title: \\n \\";
    QTest::newRow("non-ASCII") << manifest({textScript(QString::fromUtf8("Übersetzen → 中文"), "s")}) << QString::fromUtf8("  - title: Übersetzen → 中文");

    // A double-quoted value holding an escaped quote before " #".
    QTest::newRow("quote before space and hash") << manifest({textScript("The 5\" #1", "s")}, "The 5\" #1")
                                                 << "name: \"The 5\\\" #1\"";
    // Values holding a line feed, a tab or a carriage return.
    QTest::newRow("line feed in the name") << manifest({textScript("A", "s")}, "a\nb") << "name: \"a\\nb\"";
    // A line feed makes the value double-quoted with escapes, so "x" then "  y: z" cannot be read
    // back as a nested key.
    QTest::newRow("line feed in the author") << manifest({textScript("A", "s")}, "T", "x\n  y: z") << "author: \"x\\n  y: z\"";
    QTest::newRow("line feed in the identifier") << manifest({textScript("A", "s")}, "T", std::nullopt, "a\n---") << "identifier: \"a\\n---\"";
    QTest::newRow("line feed in a title") << manifest({textScript("a\nb", "s")}) << "  - title: \"a\\nb\"";
    QTest::newRow("line feed in an icon") << manifest({withIcon(textScript("A", "s"), "x\n")}) << "    icon: \"x\\n\"";
    // A leading tab forces quotes and is written as an escape.
    QTest::newRow("leading tab in a title") << manifest({textScript("\tx", "s")}) << "  - title: \"\\tx\"";
    QTest::newRow("trailing carriage return") << manifest({textScript("x\r", "s")}) << "  - title: \"x\\r\"";
    QTest::newRow("no-break space at the end") << manifest({textScript(QString::fromUtf8("x\u00A0"), "s")})
                                               << QString::fromUtf8("  - title: \"x\u00A0\"");
    // Quoted because of its leading space; the inner tab is written as it stands rather than
    // escaped.
    QTest::newRow("tab in a quoted title") << manifest({textScript(" a\tb", "s")}) << "  - title: \" a\tb\"";

    // Long texts stay blocks unless the block would read back differently.
    QTest::newRow("script with indented lines") << manifest({textScript("A", "if x; then\n  y\nfi")}) << "        y";
    QTest::newRow("script with comment and quotes") << manifest({textScript("A", "# c\necho \"a: b\" 'x' # y")}) << "      # c";
    QTest::newRow("script with trailing spaces") << manifest({textScript("A", "echo   ")}) << "      echo   ";
    // A block falls back to a quoted string when a line would read back differently: a tab at a
    // line start, spaces before the first line, a "---" line, trailing line feeds, a
    // white-space-only line, a carriage return, or a text of white space alone.
    QTest::newRow("script line beginning with a tab") << manifest({textScript("A", "for x\n\tdo y")}) << "    script: \"for x\\n\\tdo y\"";
    QTest::newRow("script beginning with spaces") << manifest({textScript("A", "  a\nb")}) << "    script: \"  a\\nb\"";
    QTest::newRow("script holding a marker line") << manifest({textScript("A", "cat <<X\n---\nX")}) << "    script: \"cat <<X\\n---\\nX\"";
    QTest::newRow("indented marker line") << manifest({textScript("A", "a\n  ---  ")}) << "    script: \"a\\n  ---  \"";
    // Trailing line feeds would be stripped by "|-", so these scripts are quoted instead.
    QTest::newRow("script ending with line feeds") << manifest({textScript("A", "echo\n\n")}) << "    script: \"echo\\n\\n\"";
    QTest::newRow("script of one line feed") << manifest({textScript("A", "\n")}) << "    script: \"\\n\"";
    QTest::newRow("white-space line in a script") << manifest({textScript("A", "a\n   \nb")}) << "    script: \"a\\n   \\nb\"";
    QTest::newRow("script line ending with a carriage return") << manifest({textScript("A", "a\r\nb")}) << "    script: \"a\\r\\nb\"";
    QTest::newRow("script of white space only") << manifest({textScript("A", " ")}) << "    script: \" \"";
    // Inside the fallback, the tab, each quote and the backslash are all escaped.
    QTest::newRow("script with backslashes and quotes falls back") << manifest({textScript("A", "\t\"\\\"")}) << "    script: \"\\t\\\"\\\\\\\"\"";
    QTest::newRow("prompt with a marker line") << manifest({promptAction("A", "", "---\n{{selection}}")}) << "    prompt: \"---\\n{{selection}}\"";
    // A trailing line feed in the prompt quotes only the prompt, and the system text stays a
    // block.
    QTest::newRow("prompt ending with a line feed") << manifest({promptAction("A", "sys", "{{selection}}\n", true)}) << "    system: |-";
    QTest::newRow("system beginning with spaces") << manifest({promptAction("A", "   Be brief.", "{{selection}}")}) << "    system: \"   Be brief.\"";
    // A line starting with a tab in the system text quotes the system text alone, and the prompt
    // keeps its block.
    QTest::newRow("system with a tab line") << manifest({promptAction("A", "a\n\tb", "x {{selection}}")}) << "    prompt: |-";

    // Tools in the one-line list.
    QTest::newRow("tools plain") << manifest({textScript("A", "s", false, {"jq", "git-lfs"})}) << "    requires: [jq, git-lfs]";
    // Within the flow list, a tool holding a comma, a quote, a hash after a space or a leading
    // space is quoted, and the others stay plain.
    QTest::newRow("tool with a comma") << manifest({textScript("A", "s", false, {"a,b", "c"})}) << "    requires: [\"a,b\", c]";
    QTest::newRow("tool with quotes and spaces") << manifest({filesScript("A", "s", {" x", "it's", "\"q\"", "a #b", "ok"})})
                                                 << "    requires: [\" x\", \"it's\", \"\\\"q\\\"\", \"a #b\", ok]";
    // A tool that is just "[" makes the list be written one item per line.
    QTest::newRow("tool with a bracket") << manifest({filesScript("A", "s", {"[", "jq"})}) << "      - \"[\"";
    // A closing bracket that is not at the start stays unquoted in the flow list and still reads
    // back.
    QTest::newRow("tool with a closing bracket") << manifest({filesScript("A", "s", {"a]"})}) << "    requires: [a]]";

    QTest::newRow("the worked example") << textTools() << "  - title: \"Explain: briefly\"";
    // maxPixels at the largest qint64 has to come out as plain digits and decode back unchanged.
    QTest::newRow("every kind of body") << manifest({textScript("A", "s", true, {"t"}, ScriptLanguage::appleScript),
                                                     filesScript("B", "b"),
                                                     promptAction("C", "sys", "{{selection}}", true),
                                                     operation("D", FileOperation::convertImage(ImageFormat::heic, 100)),
                                                     operation("E", FileOperation::resizeImage(std::numeric_limits<qint64>::max())),
                                                     withContexts(textScript("F", "f"), {ContextKind::selectedURL})},
                                                    "All", "Me", "me.all")
                                        << "    maxPixels: 9223372036854775807";
}

void PluginManifestTest::roundTrips()
{
    QFETCH(PluginManifest, input);
    QFETCH(QString, fragment);
    const QString text = input.encoded();
    // The fragment must be a whole line of the encoded text, not merely a part of one.
    QVERIFY2(text.split(u'\n').contains(fragment), qPrintable(text));
    const auto decoded = PluginManifest::decode(text);
    if (!decoded)
        QFAIL(qPrintable(describe(decoded.error()) + u'\n' + text));
    // Equality after decoding shows that the quoting or block chosen reads back to the same value.
    QCOMPARE(*decoded, input);
}

void PluginManifestTest::fileExtension()
{
    // The extension is compared as a plain constant, with no leading dot.
    QCOMPARE(PluginManifest::fileExtension, QStringLiteral("ambrel"));
}

QTEST_GUILESS_MAIN(PluginManifestTest)
#include "tst_PluginManifest.moc"
