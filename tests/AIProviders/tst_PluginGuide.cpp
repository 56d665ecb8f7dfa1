// The plug-in guide (docs/plugins.md) and its examples (docs/plugins/*.ambrel), held to what
// Ambrel does: every example is read from the file the guide quotes and run as Ambrel runs it
// (scripts through the script runner and the real JavaScript helper, image actions through the
// image converter, AI actions turned into the prompt the model gets); what the guide says a
// failing script shows is what the toolbar's card shows; where an action is offered, what the
// JavaScript engine has and lacks, the icon names and what import and export keep are checked
// against the guide's own words.
#include "AI/AIActionRow.h"
#include "AI/AIStrings.h"
#include "AI/PluginProblem.h"
#include "AI/ActionInspectorView.h"
#include "AIProviders/AIActionTemplate.h"
#include "AIProviders/PluginBridge.h"
#include "ActionCore/ActionArranger.h"
#include "ContextCore/ContextClassifier.h"
#include "ContextCore/PluginManifest.h"
#include "ContextCore/ScriptApprovals.h"
#include "LocalActions/Images/ImageConverter.h"
#include "LocalActions/Runners/ScriptFailure.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "LocalActions/Transfers/FileOperations.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"
#include "Selection/AIResultView.h"
#include "Selection/AIRun.h"
#include "Selection/SelectionMonitor.h"
#include "Selection/SelectionToolbarView.h"
#include "ViewStyle/SymbolIcons.h"
#include "ViewStyle/ViewStyle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Both paths come from build definitions. The guide is found relative to this test's source
// folder, and the built app serves as the JavaScript helper for JavaScriptRunner.
const QString docs = QStringLiteral(AMBREL_TEST_SOURCE_DIR "/../../docs");
const QString helper = QStringLiteral(AMBREL_BINARY_DIR "/src/App/ambrel");

QString read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string, so a missing guide shows up in the
    // checks that need it non-empty or quoted.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString guide()
{
    return read(docs + QStringLiteral("/plugins.md"));
}

// The guide's words with every run of white space as one blank, for sentences that wrap.
QString prose()
{
    return guide().simplified();
}

QString exampleText(const QString& name)
{
    return read(docs + QStringLiteral("/plugins/") + name);
}

std::expected<PluginManifest, PluginManifest::ManifestError> example(const QString& name)
{
    return PluginManifest::decode(exampleText(name));
}

const PluginManifest::Body::Script* scriptOf(const PluginManifest::Action& action)
{
    // Null when the action's body holds something other than a Script, such as an image Operation.
    return std::get_if<PluginManifest::Body::Script>(&action.body.value);
}

// The first block of the given kind after the example's own block (and before the next example),
// without its fences; none when the guide shows none there.
std::optional<QString> blockAfterExample(const QString& text, const QString& name, const QString& kind)
{
    // The guide quotes an example as a yaml fence, the file's text exactly (ending in its newline)
    // and a closing fence, so only a verbatim copy is found.
    const QString quoted = QStringLiteral("```yaml\n") + exampleText(name) + QStringLiteral("```");
    const qsizetype at = text.indexOf(quoted);
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + quoted.size();
    // The search is bounded by the next quoted yaml block, so a block shown under a later example
    // is not taken for this one.
    const qsizetype next = text.indexOf(QStringLiteral("```yaml\n"), from);
    const QString open = QStringLiteral("```") + kind + u'\n';
    const qsizetype start = text.indexOf(open, from);
    if (start < 0 || (next >= 0 && start > next))
        return std::nullopt;
    // The search for the closing fence starts at the newline that ends the opening fence line. The
    // text returned stops before the newline that precedes the closing fence.
    const qsizetype end = text.indexOf(QStringLiteral("\n```"), start + open.size() - 1);
    return text.mid(start + open.size(), end - start - open.size());
}

// The code spans of a line, in order.
QStringList codeSpans(const QString& line)
{
    QStringList spans;
    // Only non-empty spans match, so an empty pair of backticks adds nothing.
    static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
    for (auto it = span.globalMatch(line); it.hasNext();)
        spans << it.next().captured(1);
    return spans;
}

// What the toolbar's card shows for a script run that failed: the failure's words, and below
// them what the script said.
QString cardFor(ScriptLanguage language, const ScriptRunner::Outcome& outcome)
{
    const auto failure = ScriptFailure::describe(language, outcome);
    // describe gives nothing for an outcome that is not a failure, and the empty card then matches
    // no block of the guide.
    if (!failure)
        return {};
    AIRun run(QStringLiteral("Example"));
    run.finish(failure->key, false, failure->detail);
    // The card is given SelectionMonitor::failureText to turn the failure's key into words. That
    // is the same function the quoted-words test checks against the guide.
    AIResultView card(&run, false, {}, &SelectionMonitor::failureText);
    const QString said = card.findChild<QLabel*>(QStringLiteral("failure"))->text();
    const QString detail = card.failureDetailText();
    // The card's words and the failure's detail are joined with one newline, the way the guide's
    // text block lays them out.
    return detail.isEmpty() ? said : said + u'\n' + detail;
}

enum class Result { threw, value };

// Whether the picture shows a plain dot and nothing else: its ink (what differs from the corner)
// one round blob without holes or teeth, each row of it one run.
bool isPlainDot(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // The top-left pixel is taken as the background. Any pixel whose alpha and gray together
    // differ from it by more than 96 counts as ink.
    const QRgb ground = image.pixel(0, 0);
    const auto ink = [&](int x, int y) {
        const QRgb p = image.pixel(x, y);
        return std::abs(qAlpha(p) - qAlpha(ground)) + std::abs(qGray(p) - qGray(ground)) > 96;
    };
    QRect box;
    qint64 inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        int runs = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (!ink(x, y))
                continue;
            // A run starts at an inked pixel whose left neighbour is not inked, or which sits in
            // the first column.
            runs += x == 0 || !ink(x - 1, y);
            box |= QRect(x, y, 1, 1);
            ++inked;
        }
        // Two runs in one row mean a gap: a ring, a hole or a toothed edge, none of which is a
        // plain dot.
        if (runs > 1)
            return false;
    }
    // The box must be at least 3 by 3 and nearly square, its sides differing by at most a fifth of
    // the longer one. At 20 by 17 the difference is 3, within 4, and passes; at 20 by 15 it is 5
    // and fails.
    if (box.width() < 3 || box.height() < 3 || std::abs(box.width() - box.height()) > std::max(box.width(), box.height()) / 5)
        return false;
    const double filled = double(inked) / (double(box.width()) * box.height());
    // A disc fills about 0.785 of its box. A filled square (1.0) and a diamond (about 0.5) both
    // fall outside 0.65 to 0.92.
    return filled > 0.65 && filled < 0.92;
}

} // namespace

class PluginGuideTest : public QObject {
    Q_OBJECT

    std::shared_ptr<Platform::SimulatedUserDefaults> m_defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    // The approvals are kept in the simulated defaults, which m_defaults shares with them.
    ScriptApprovals m_approvals{m_defaults};

    ScriptRunner::Outcome run(const ScriptAction& script, const std::optional<QString>& selection,
                              const QList<QUrl>& files = {}, std::chrono::milliseconds limit = 20s)
    {
        // The script is approved in the same store the runner is built with, before the run
        // starts.
        m_approvals.approve(script);
        // The one limit is given both to the JavaScript helper and to the runner. killGrace is the
        // extra time the runner allows after that limit.
        return ScriptRunner(m_approvals, JavaScriptRunner(helper, limit), {.timeLimit = limit, .killGrace = 500ms})
            .runBlocking(script, selection, files, std::nullopt);
    }

    // The result of a JavaScript snippet, or that it threw.
    std::pair<Result, QString> evaluate(const QString& source)
    {
        // The snippet runs as JavaScript with an empty selection. Its output is the value it
        // gives, and its error output is what it threw.
        const auto outcome = run({ScriptLanguage::javaScript, source, {}}, QString());
        if (!outcome || !outcome->succeeded())
            return {Result::threw, outcome ? outcome->errorOutput : QString()};
        return {Result::value, outcome->output};
    }

    ActionDefinition definitionOf(const QString& file)
    {
        const auto manifest = example(file);
        // Uses the example's first action. A file that fails to decode gives a default
        // ActionDefinition, which fails the requiresAI check in the offering test.
        return manifest ? PluginBridge::templates(*manifest).first().actionDefinition() : ActionDefinition{};
    }

private slots:
    void initTestCase()
    {
        // The guide is in English.
        auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
        // A separate defaults store set to English is given to ModuleStrings, so the texts
        // compared with the guide's words are the English ones.
        defaults->setStringList(QStringLiteral("AppleLanguages"), {QStringLiteral("en")});
        ModuleStrings::setUserDefaults(defaults);
    }

    // Every example file is quoted whole in the guide, and every file the guide links is there.
    void theGuideShowsEachExampleAsItIs()
    {
        const QString text = guide();
        QVERIFY(!text.isEmpty());
        const QStringList files = QDir(docs + QStringLiteral("/plugins")).entryList({QStringLiteral("*.ambrel")}, QDir::Files);
        // At least nine example files must exist, so an empty or wrongly placed folder cannot pass
        // for no examples.
        QVERIFY(files.size() >= 9);
        for (const QString& name : files) {
            QVERIFY2(text.contains(QStringLiteral("```yaml\n") + exampleText(name) + QStringLiteral("```")), qPrintable(name));
            // Each file must be both quoted whole and linked as (plugins/<name>).
            QVERIFY2(text.contains(QStringLiteral("(plugins/") + name + u')'), qPrintable(name));
            QVERIFY2(example(name), qPrintable(name));
        }
        static const QRegularExpression link(QStringLiteral(R"re(\(plugins/([^)]+\.ambrel)\))re"));
        // The reverse check: every .ambrel link in the guide must name a file that exists.
        for (auto it = link.globalMatch(text); it.hasNext();) {
            const QString linked = it.next().captured(1);
            QVERIFY2(files.contains(linked), qPrintable(linked));
        }
    }

    // Every table of the guide is whole: each row follows its header or another row and has as
    // many cells, so that none renders as a line of pipes.
    void theTablesAreWhole()
    {
        const QStringList lines = guide().split(u'\n');
        // Cells are counted as the pipes of the trimmed row minus its escaped ones: "| a \| b | c
        // |" has 4 pipes, one escaped, so 3.
        const auto cells = [](const QString& row) { return row.trimmed().count(u'|') - row.count(QStringLiteral("\\|")); };
        qsizetype columns = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines.at(i);
            if (!line.startsWith(u'|')) {
                // Any line that does not start with a pipe ends a table, so the next pipe line is
                // read as a new header.
                columns = 0;
                continue;
            }
            if (columns == 0) {
                // A header: its delimiter row comes next.
                QVERIFY2(i + 1 < lines.size() && lines.at(i + 1).startsWith(QStringLiteral("|---")),
                         qPrintable(QStringLiteral("line %1 is no row of a table: %2").arg(i + 1).arg(line)));
                // The delimiter row that follows is then held to the header's count like any other
                // row.
                columns = cells(line);
                continue;
            }
            QVERIFY2(cells(line) == columns, qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(line)));
        }
        // The top-level keys are one table, `actions` among them.
        QVERIFY(guide().contains(QStringLiteral("| `author`, `identifier` | optional | free texts |\n| `actions` | required |")));
    }

    // What the format refuses is told with its line and the reason, as the guide quotes it.
    void whatTheFormatRefusesIsTold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message"); // empty: read, with `author` as given
        QTest::newRow("the guide's anchor") << "name: x\nauthor: &me Ambrel\n"
                                            << "The plug-in text cannot be read at line 2.";
        QTest::newRow("an alias") << "name: x\n\nauthor: *me\n"
                                  << "The plug-in text cannot be read at line 3.";
        QTest::newRow("a tag at the start of a line") << "name: x\n!str author: Ambrel\n"
                                                      << "The plug-in text cannot be read at line 2.";
        QTest::newRow("{a: b}") << "name: x\nauthor: {a: b}\n"
                                << "The plug-in text cannot be read at line 2.";
        // A `!` inside a value is plain text, while the same tag at the start of a line is
        // refused.
        QTest::newRow("a value that begins with !") << "name: x\nauthor: !str Ambrel\n" << "";
    }
    void whatTheFormatRefusesIsTold()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // Each text gets a valid actions list appended, so any refusal comes from the line under
        // test.
        const QString actions = QStringLiteral("actions:\n  - title: T\n    on: text\n    script: cat\n");
        const auto decoded = PluginManifest::decode(text + actions);
        if (message.isEmpty()) {
            QVERIFY(decoded);
            QCOMPARE(decoded->author, std::optional(QStringLiteral("!str Ambrel")));
            QVERIFY(prose().contains(QStringLiteral("A value that begins with `!` is plain text.")));
            return;
        }
        QVERIFY(!decoded);
        QCOMPARE(PluginProblem::describe(decoded.error()), message);
        // Only the anchor row is checked against the guide's quoted sentence, which names that
        // line and input.
        if (QTest::currentDataTag() == QByteArrayView("the guide's anchor"))
            QVERIFY(prose().contains(u'"' + message + QStringLiteral("\" for `author: &me Ambrel` on the second line.")));
    }

    void textScripts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("replaces");
        // Only ASCII letters change case here: ü and ï stay lower case while the rest is upper
        // cased.
        QTest::newRow("shell") << "shout.ambrel" << "make it loud, ünïcode too" << "MAKE IT LOUD, üNïCODE TOO" << true;
        QTest::newRow("shell, a number") << "double.ambrel" << "21" << "42" << false;
        QTest::newRow("javascript") << "word-count.ambrel" << "  three short\nwords " << "3 words" << false;
        QTest::newRow("javascript, one word") << "word-count.ambrel" << "alone" << "1 word" << false;
        QTest::newRow("javascript, JSON") << "pretty-json.ambrel" << R"({"a":[1,2]})"
                                          << "{\n  \"a\": [\n    1,\n    2\n  ]\n}" << true;
        QTest::newRow("javascript, any script's letters") << "title-case.ambrel" << "élan VITAL of the ÜBER-class"
                                                          << "Élan Vital Of The Über-Class" << true;
        QTest::newRow("javascript, a web address")
            << "clean-link.ambrel" << "https://example.com/a?utm_source=x&id=3#top" << "https://example.com/a?id=3#top"
            << true;
    }
    void textScripts()
    {
        QFETCH(QString, file);
        QFETCH(QString, selection);
        QFETCH(QString, result);
        QFETCH(bool, replaces);
        const auto manifest = example(file);
        QVERIFY(manifest);
        QCOMPARE(manifest->actions.size(), 1);
        const auto& action = manifest->actions.first();
        QCOMPARE(action.scope, ActionScope::text);
        const auto* script = scriptOf(action);
        QVERIFY(script);
        // Whether the example replaces the selection must match the row: only double and
        // word-count leave the selection as it is.
        QCOMPARE(script->replacesSelection, replaces);
        const auto outcome = run(script->script, selection);
        QVERIFY(outcome);
        QCOMPARE(outcome->exitCode, 0);
        // `tr` of the C locale leaves letters outside ASCII as they are.
        QCOMPARE(outcome->output, result);
        // The guide gives the same result where it names one.
        if (file == u"clean-link.ambrel" || file == u"title-case.ambrel")
            QVERIFY(guide().contains(QStringLiteral("`%1`").arg(result)));
    }

    // What the guide shows below a failing example is what the card shows for it.
    void anExamplesFailureShowsWhatTheGuideSays_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("selection");
        QTest::newRow("shell, not a number") << "double.ambrel" << "twenty";
        QTest::newRow("javascript, not JSON") << "pretty-json.ambrel" << "{a: 1}";
    }
    void anExamplesFailureShowsWhatTheGuideSays()
    {
        QFETCH(QString, file);
        QFETCH(QString, selection);
        // The guide's card for the failure is the first text block after the example's quote.
        const auto said = blockAfterExample(guide(), file, QStringLiteral("text"));
        QVERIFY2(said, "the guide shows no card for the example's failure");
        // The failing input must itself be quoted in the guide as a code span.
        QVERIFY(guide().contains(QStringLiteral("`%1`").arg(selection)));
        const auto manifest = example(file);
        QVERIFY(manifest);
        const auto* script = scriptOf(manifest->actions.first());
        QVERIFY(script);
        const auto outcome = run(script->script, selection);
        QVERIFY(outcome);
        QVERIFY(!outcome->succeeded());
        QCOMPARE(cardFor(script->script.language, outcome), *said);
    }

    // The words the guide quotes for the other failures are the card's.
    void theCardSaysWhatTheGuideQuotes_data()
    {
        QTest::addColumn<ScriptLanguage>("language");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<int>("limitMs"); // the shell's and the helper's, short where a row waits for it
        // A 300 ms limit keeps the timeout rows short. The others get 20 s, so they end for their
        // own reason.
        QTest::newRow("shell, at its time limit") << ScriptLanguage::shell << "sleep 30" << QStringList{} << 300;
        QTest::newRow("javascript, at its time limit") << ScriptLanguage::javaScript << "while (true) {}" << QStringList{}
                                                       << 300;
        QTest::newRow("javascript, no result") << ScriptLanguage::javaScript << "const x = 1;" << QStringList{} << 20000;
        // The program is listed among the script's required tools and does not exist, so the
        // failure is about a missing program.
        QTest::newRow("shell, a program missing") << ScriptLanguage::shell << "zz-not-here" << QStringList{"zz-not-here"}
                                                  << 20000;
    }
    void theCardSaysWhatTheGuideQuotes()
    {
        QFETCH(ScriptLanguage, language);
        QFETCH(QString, source);
        QFETCH(QStringList, tools);
        QFETCH(int, limitMs);
        const auto outcome = run({language, source, tools}, QString(), {}, std::chrono::milliseconds(limitMs));
        const auto failure = ScriptFailure::describe(language, outcome);
        QVERIFY(failure);
        const QString said = SelectionMonitor::failureText(failure->key);
        // The card's words must appear in the guide inside double quotes.
        QVERIFY2(prose().contains(u'"' + said + u'"'), qPrintable(said));
        // The card may add detail below, so only its start is compared.
        QVERIFY(cardFor(language, outcome).startsWith(said));
    }

    // Where an action is offered: without contexts on text, not on a web address; with them,
    // there; script actions go with the AI actions.
    void whereAnActionIsOffered_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("aiActionsShown");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no contexts, selected text") << "word-count.ambrel" << "three short words" << false << true << true;
        QTest::newRow("no contexts, in a field") << "word-count.ambrel" << "three short words" << true << true << true;
        QTest::newRow("no contexts, a web address") << "word-count.ambrel" << "https://example.com/a" << false << true
                                                    << false;
        QTest::newRow("no contexts, a web address in a field") << "shout.ambrel" << "https://example.com/a" << true << true
                                                               << false;
        QTest::newRow("selectedURL, a web address") << "clean-link.ambrel" << "https://example.com/a?utm_source=x" << false
                                                    << true << true;
        QTest::newRow("selectedURL, a web address in a field") << "clean-link.ambrel" << "https://example.com/a" << true
                                                               << true << true;
        QTest::newRow("selectedURL, text") << "clean-link.ambrel" << "three short words" << false << true << false;
        // Script actions count as AI actions: switching AI actions off hides them too.
        QTest::newRow("AI actions switched off") << "shout.ambrel" << "three short words" << false << false << false;
        QTest::newRow("AI actions switched off, javascript") << "word-count.ambrel" << "three short words" << true
                                                             << false << false;
    }
    void whereAnActionIsOffered()
    {
        QFETCH(QString, file);
        QFETCH(QString, selection);
        QFETCH(bool, editable);
        QFETCH(bool, aiActionsShown);
        QFETCH(bool, offered);
        const ActionDefinition action = definitionOf(file);
        QVERIFY(action.requiresAI); // an AI action, as the guide says
        ContextSnapshot snapshot;
        // The kind comes from the classifier, as it would for a real selection, and not from a
        // fixed value.
        snapshot.kind = ContextClassifier::classifyText(selection, editable, false);
        snapshot.selectedText = selection;
        snapshot.isEditable = editable;
        ActionPreferences preferences;
        preferences.showsAIActions = aiActionsShown;
        const ArrangedActions arranged = ActionArranger::arrange({action}, snapshot, preferences);
        // Being offered means being placed in either the primary buttons or the overflow.
        QCOMPARE(arranged.primary.contains(action) || arranged.overflow.contains(action), offered);
    }

    // They take the toolbar's two places for AI actions; the third is under More.
    void scriptActionsShareTheTwoAIPlaces()
    {
        const QList<ActionDefinition> scripts{definitionOf(QStringLiteral("shout.ambrel")),
                                              definitionOf(QStringLiteral("word-count.ambrel")),
                                              definitionOf(QStringLiteral("title-case.ambrel"))};
        ContextSnapshot snapshot;
        snapshot.kind = ContextKind::selectedText;
        snapshot.selectedText = QStringLiteral("three short words");
        // With default preferences, three script actions give two primary places and one overflow
        // entry.
        const ArrangedActions arranged = ActionArranger::arrange(scripts, snapshot, ActionPreferences());
        QCOMPARE(arranged.primary.size(), 2);
        QCOMPARE(arranged.overflow.size(), 1);
        QVERIFY(prose().contains(QStringLiteral("the toolbar's two places for AI actions")));
    }

    // Each row of the guide's table: the first form does what the row says (an error of the kind
    // named, or the result quoted), which is not what the last form does; the last form works.
    void theEngineLacksWhatTheGuideSays()
    {
        const QStringList lines = guide().split(u'\n');
        const qsizetype header = lines.indexOf(QStringLiteral("| Not there | What it does | Write instead |"));
        QVERIFY(header >= 0);
        int rows = 0;
        // The search starts two lines below the header to skip the delimiter row, and stops at the
        // first line that is not a table row.
        for (qsizetype i = header + 2; i < lines.size() && lines.at(i).startsWith(u'|'); ++i) {
            // Splitting "| `x` | an error `E` | `y` |" on " | " gives "| `x`", "an error `E`" and
            // "`y` |". The leading and trailing pipes stay in the outer cells, but codeSpans still
            // finds the spans.
            const QStringList cells = lines.at(i).split(QStringLiteral(" | "));
            QCOMPARE(cells.size(), 3);
            const QStringList missing = codeSpans(cells.at(0));
            const QString does = cells.at(1);
            const QStringList said = codeSpans(does);
            const QStringList instead = codeSpans(cells.at(2));
            QVERIFY2(!missing.isEmpty() && !said.isEmpty() && !instead.isEmpty(), qPrintable(lines.at(i)));
            // The replacement must give a value; otherwise the row's advice would not work.
            const auto works = evaluate(instead.first());
            QVERIFY2(works.first == Result::value, qPrintable(instead.first() + u' ' + works.second));
            const auto lacks = evaluate(missing.first());
            if (does.startsWith(QStringLiteral("an error"))) {
                // For an error row, the missing form must throw, and its message must start with
                // the named error followed by a colon.
                QVERIFY2(lacks.first == Result::threw && lacks.second.startsWith(said.first() + u':'),
                         qPrintable(missing.first() + QStringLiteral(" gives ") + lacks.second));
            } else {
                QVERIFY2(does.startsWith(QStringLiteral("gives ")), qPrintable(does));
                QVERIFY2(lacks.first == Result::value, qPrintable(missing.first() + QStringLiteral(" threw ") + lacks.second));
                QCOMPARE(lacks.second, said.first());
                // For a gives row, the missing form must give exactly the quoted result, and that
                // result must differ from what the replacement gives.
                QVERIFY2(lacks.second != works.second, qPrintable(missing.first()));
            }
            ++rows;
        }
        QVERIFY(rows > 0);
    }

    // And what it says the engine has and has not.
    void theEngineHasWhatTheGuideSays_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("result");
        QTest::newRow("let, const, arrows") << "const f = x => x * 2; let y = f(2); y" << "4";
        QTest::newRow("classes") << "class A { get x() { return 1; } }; new A().x" << "1";
        QTest::newRow("template texts") << "`a${1 + 1}`" << "a2";
        QTest::newRow("destructuring") << "const {a, b: [c]} = {a: 1, b: [2]}; a + c" << "3";
        QTest::newRow("spread") << "Math.max(...[1, 5, 3])" << "5";
        QTest::newRow("Map and Set") << "new Map([[1, new Set([2, 2]).size]]).get(1)" << "1";
        QTest::newRow("generators") << "function* g() { yield 1; yield 2; } [...g()].join()" << "1,2";
        QTest::newRow("padStart and includes") << "'5'.padStart(3, '0') + [1].includes(1)" << "005true";
        QTest::newRow("?. and ??") << "({a: null}).a?.b ?? 'none'" << "none";
        // The German locale is ignored, so the number shows without grouping or a decimal comma.
        QTest::newRow("toLocaleString") << "(1234.5).toLocaleString('de')" << "1234.5";
        // Each of these names must be absent from the engine, so typeof gives undefined.
        for (const char* name : {"console", "setTimeout", "fetch", "require", "globalThis", "Intl"})
            QTest::newRow(name) << QStringLiteral("typeof %1").arg(QLatin1String(name)) << "undefined";
    }
    void theEngineHasWhatTheGuideSays()
    {
        QFETCH(QString, source);
        QFETCH(QString, result);
        const auto got = evaluate(source);
        QVERIFY2(got.first == Result::value, qPrintable(got.second));
        QCOMPARE(got.second, result);
        if (result == u"undefined")
            QVERIFY(guide().contains(u'`' + source.mid(7) + u'`'));
    }

    // The icon names the guide lists are those this desktop draws, and the examples use them.
    void theIconsAreThoseTheDesktopDraws()
    {
        const QString text = guide();
        const QString lead = QStringLiteral("The icon names this desktop draws:\n\n");
        const qsizetype start = text.indexOf(lead);
        QVERIFY(start >= 0);
        // The list runs to the first blank line after its lead-in.
        const qsizetype end = text.indexOf(QStringLiteral("\n\n"), start + lead.size());
        const QStringList listed = codeSpans(text.mid(start + lead.size(), end - start - lead.size()));
        // The guide's list must match SymbolIcons::actionSymbols in content and in order.
        QCOMPARE(listed, SymbolIcons::actionSymbols());
        for (const QString& name : listed)
            QVERIFY2(SymbolIcons::isKnown(name), qPrintable(name));
        for (const QString& file : QDir(docs + QStringLiteral("/plugins")).entryList({QStringLiteral("*.ambrel")}, QDir::Files)) {
            const auto manifest = example(file);
            QVERIFY(manifest);
            for (const auto& action : manifest->actions)
                QVERIFY2(listed.contains(action.symbolName), qPrintable(file + u' ' + action.symbolName));
        }
    }

    // Any other icon name is drawn as a plain dot wherever an action shows its icon: its toolbar
    // button, the toolbar's More menu, the settings' lists of actions and the export sheet; never
    // as the icon of another name (a gear, as `gearshape` is drawn).
    void anUnknownIconIsAPlainDot_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("dot");
        QTest::newRow("a name the desktop does not draw") << "no.such.symbol" << true;
        QTest::newRow("a mistyped one") << "gearshape.fill.2" << true;
        // A known name must not be drawn as a dot, which shows isPlainDot does not accept every
        // picture.
        QTest::newRow("gearshape") << "gearshape" << false;
    }
    void anUnknownIconIsAPlainDot()
    {
        QFETCH(QString, icon);
        QFETCH(bool, dot);
        QVERIFY(prose().contains(QStringLiteral("Any other name is kept as written and drawn as a plain dot.")));
        QCOMPARE(SymbolIcons::isKnown(icon), !dot);
        const ActionDefinition action{.id = QStringLiteral("custom.a"), .titleKey = QStringLiteral("Mine"), .symbolName = icon};
        QList<std::pair<QString, QImage>> places;

        SelectionToolbarView toolbar({action}, {action}, {}, {}, {});
        toolbar.show();
        // The toolbar must be on screen before grab renders its button.
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        places.append({QStringLiteral("toolbar button"), toolbar.buttons().first()->grab().toImage()});
        // The More menu is read from the overflow menu's first entry.
        places.append({QStringLiteral("More menu"), toolbar.overflowMenu()->actions().first()->icon().pixmap(32).toImage()});

        AIActionRow row(QStringLiteral("Mine"), icon, {});
        places.append({QStringLiteral("AI actions in the settings"), row.findChild<QLabel*>(QStringLiteral("symbol"))->pixmap().toImage()});
        // The selection toolbar's list in the settings draws its rows' symbols with this label.
        places.append({QStringLiteral("toolbar list in the settings"),
                       ViewStyle::symbolLabel(icon, 16, ViewStyle::secondaryColor(), &row)->pixmap().toImage()});

        // A minimal shell script template running cat, only so the export sheet has a row with
        // this icon.
        const AIActionTemplate custom = AIActionTemplate::script(QStringLiteral("ai.custom.A"), QStringLiteral("Mine"), icon, ActionScope::text,
                                                                 std::nullopt, {ScriptLanguage::shell, QStringLiteral("cat"), {}}, false);
        ActionExportView sheet({custom}, [](const PluginManifest&) {});
        places.append({QStringLiteral("export sheet"), sheet.findChild<QListWidget*>(QStringLiteral("actions"))->item(0)->icon().pixmap(32).toImage()});

        // Saved where AMBREL_SCREENSHOT_DIR is set, to be looked at.
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
        for (const auto& [place, picture] : places) {
            // Pictures are saved only when the variable is set; the check runs either way.
            if (!folder.isEmpty())
                picture.save(folder + QStringLiteral("/icon-%1-%2.png").arg(icon, place));
            QVERIFY2(!picture.isNull(), qPrintable(place));
            QVERIFY2(isPlainDot(picture) == dot, qPrintable(place));
        }
    }

    void aFileScriptWritesBesideTheFiles()
    {
        QTemporaryDir dir;
        // The subfolder and the blank in a name check that paths with folders and spaces reach the
        // script intact.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a folder")));
        const QStringList names{QStringLiteral("one file.txt"), QStringLiteral("a folder/two")};
        QList<QUrl> files;
        for (const QString& name : names) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(name.toUtf8().repeated(100));
            files << QUrl::fromLocalFile(f.fileName());
        }
        const auto manifest = example(QStringLiteral("checksums.ambrel"));
        QVERIFY(manifest);
        const auto& action = manifest->actions.first();
        QCOMPARE(action.scope, ActionScope::files);
        const auto* script = scriptOf(action);
        QVERIFY(script);
        QCOMPARE(script->script.requiredTools, QStringList{QStringLiteral("sha256sum")});
        // The tool must be found on the machine running the test, or the run cannot succeed.
        QVERIFY(ScriptRunner::missingTools(script->script).isEmpty());
        const auto outcome = run(script->script, std::nullopt, files);
        QVERIFY(outcome);
        QCOMPARE(outcome->exitCode, 0);
        for (const QString& name : names) {
            const QString sum = QString::fromLatin1(
                QCryptographicHash::hash(name.toUtf8().repeated(100), QCryptographicHash::Sha256).toHex());
            QCOMPARE(read(dir.filePath(name) + QStringLiteral(".sha256")),
                     sum + QStringLiteral("  ") + name.section(u'/', -1) + u'\n');
        }
    }

    void anAIActionAsksWithTheSelection()
    {
        const auto manifest = example(QStringLiteral("plain-words.ambrel"));
        QVERIFY(manifest);
        const QList<AIActionTemplate> templates = PluginBridge::templates(*manifest);
        QCOMPARE(templates.size(), 1);
        const AIActionTemplate& t = templates.first();
        QCOMPARE(t.scope, ActionScope::text);
        QCOMPARE(t.systemPrompt,
                 QStringLiteral("You rewrite text in plain words. You answer with the rewritten text alone."));
        // The selection is put into the user prompt together with the language name. The two unset
        // arguments leave nothing else in the text.
        QCOMPARE(t.renderUserPrompt(QStringLiteral("The aforementioned shall henceforth apply."), std::nullopt, std::nullopt,
                                    QStringLiteral("English")),
                 QStringLiteral("Rewrite this in plain words, in English:\n\nThe aforementioned shall henceforth apply."));
    }

    void imageActionsWriteBesideTheImage()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("photo.png"));
        QImage image(1600, 900, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(source));
        const auto manifest = example(QStringLiteral("images.ambrel"));
        QVERIFY(manifest);
        QCOMPARE(manifest->actions.size(), 2);
        auto fileOperations = FileOperations::standard();
        const ImageConverter converter;
        QList<QSize> sizes;
        QStringList formats;
        for (const auto& action : manifest->actions) {
            QCOMPARE(action.scope, ActionScope::files);
            const auto* operation = std::get_if<PluginManifest::Body::Operation>(&action.body.value);
            QVERIFY(operation);
            // Each action's operation runs on the one PNG through the standard file operations.
            const auto result = converter.run(operation->operation, {QUrl::fromLocalFile(source)}, *fileOperations);
            QVERIFY(result.failed.isEmpty());
            QCOMPARE(result.produced.size(), 1);
            const QString written = result.produced.first().toLocalFile();
            // The output is written in the source's own folder.
            QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(source).absolutePath());
            QImageReader reader(written);
            sizes << reader.size();
            formats << QString::fromLatin1(reader.format());
        }
        QCOMPARE(formats.first(), QStringLiteral("jpeg"));
        QCOMPARE(sizes.first(), QSize(1600, 900));
        // 512 by 288 keeps the 16:9 shape: 900 × 512 / 1600 = 288.
        QCOMPARE(sizes.last(), QSize(512, 288));
        QCOMPARE(QImage(source).size(), QSize(1600, 900)); // the original stays
        // Offered for an image and for several files, whatever the plug-in's contexts.
        for (const AIActionTemplate& t : PluginBridge::templates(*manifest))
            QCOMPARE(t.supportedContexts, (ContextKindSet{ContextKind::image, ContextKind::multipleFiles}));
    }

    // Importing keeps the actions alone, each on its own, and twice is twice; exporting writes
    // one plug-in under the name typed ("My Actions" by default) without author or identifier,
    // which imports again to the same actions.
    void importAndExportKeepTheActions_data()
    {
        QTest::addColumn<QString>("file");
        // One row per example file, so a new example is covered without a new row.
        for (const QString& file : QDir(docs + QStringLiteral("/plugins")).entryList({QStringLiteral("*.ambrel")}, QDir::Files))
            QTest::newRow(qPrintable(file)) << file;
    }
    void importAndExportKeepTheActions()
    {
        QFETCH(QString, file);
        const auto manifest = example(file);
        QVERIFY(manifest);
        // The examples carry an author and an identifier, so their absence after export is a real
        // check.
        QVERIFY(manifest->author && manifest->identifier);
        const QList<AIActionTemplate> once = PluginBridge::templates(*manifest);
        const QList<AIActionTemplate> twice = PluginBridge::templates(*manifest);
        QCOMPARE(once.size(), manifest->actions.size());
        for (qsizetype i = 0; i < once.size(); ++i) {
            // A second import gives new ids: a separate set of actions.
            QVERIFY(once[i].id != twice[i].id); // a second set, not the first one updated
            QCOMPARE(once[i].titleKey, manifest->actions[i].title);
        }
        const QString defaultName = AIStrings::string(QStringLiteral("export.defaultName"));
        // The default export name must appear in the guide in double quotes.
        QVERIFY(guide().contains(u'"' + defaultName + u'"'));
        const QString exported = PluginBridge::describing(once, defaultName, std::nullopt).encoded();
        QVERIFY(!exported.contains(QStringLiteral("author:")));
        QVERIFY(!exported.contains(QStringLiteral("identifier:")));
        const auto back = PluginManifest::decode(exported);
        QVERIFY(back);
        QCOMPARE(back->name, defaultName);
        QCOMPARE(back->author, std::nullopt);
        QCOMPARE(back->identifier, std::nullopt);
        QCOMPARE(back->actions.size(), manifest->actions.size());
        for (qsizetype i = 0; i < back->actions.size(); ++i) {
            const auto& was = manifest->actions[i];
            const auto& is = back->actions[i];
            QCOMPARE(is.title, was.title);
            QCOMPARE(is.scope, was.scope);
            QCOMPARE(is.symbolName, was.symbolName);
            QCOMPARE(is.body, was.body);
            // Contexts are compared only for bodies that are not image operations, whose contexts
            // are fixed.
            if (!std::holds_alternative<PluginManifest::Body::Operation>(was.body.value))
                QCOMPARE(is.contexts, was.contexts);
        }
    }
};

QTEST_MAIN(PluginGuideTest)
#include "tst_PluginGuide.moc"
