/*
 * Checks the sentence a user reads for each way a plug-in text can fail, produced by
 * PluginProblem::describe and PluginProblem::format from a ManifestError. The errors come both
 * from the ManifestError factory functions and from PluginManifest::decode on real plug-in text,
 * and both routes must give the same words. Values taken from the text, such as field names and
 * titles, are inserted as written. The last test checks that every message key has its own text in
 * each language of ModuleStrings, with the expected placeholders. initTestCase must run first: the
 * English texts compared below depend on the language it stores.
 */
#include "AI/PluginProblem.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QTest>

using ManifestError = PluginManifest::ManifestError;
using ParseError = YAMLSubset::ParseError;

// Lets ManifestError be a QTest data column, as describe_data uses it.
Q_DECLARE_METATYPE(ManifestError)

// What a user reads for each way a plug-in text can fail, in each interface language.
class PluginProblemTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void describe_data();
    void describe();
    void theParserErrorOfRealTextReadsTheSame();
    void valuesAreNotReadAsPlaceholders();
    void aWrongValueIsNamedAsWrong_data();
    void aWrongValueIsNamedAsWrong();
    void everyKeyInEveryLanguage_data();
    void everyKeyInEveryLanguage();

private:
    // Handed to ModuleStrings in initTestCase; its AppleLanguages list decides the language of
    // every message compared here.
    std::shared_ptr<Platform::SimulatedUserDefaults> m_defaults = std::make_shared<Platform::SimulatedUserDefaults>();
};

void PluginProblemTest::initTestCase()
{
    // With English first in the list, each expected text below is the English one.
    m_defaults->setStringList(QStringLiteral("AppleLanguages"), {QStringLiteral("en")});
    ModuleStrings::setUserDefaults(m_defaults);
}

void PluginProblemTest::describe_data()
{
    QTest::addColumn<ManifestError>("error");
    QTest::addColumn<QString>("text");
    // The factory takes the field before the action, and the sentence names them in the same
    // order.
    QTest::newRow("missing field: field first, action second")
        << ManifestError::missingField("script", "Shout") << QStringLiteral("The plug-in lacks “script” in the action “Shout”.");
    // The arguments come as field, value, action, but the sentence names the value first: "huge",
    // then "size", then "Shrink".
    QTest::newRow("a wrong value of another field: the value, the field, the action")
        << ManifestError::wrongValue("size", "huge", "Shrink") << QStringLiteral("“huge” is not a value “size” can take (action “Shrink”).");
    QTest::newRow("unknown entry point")
        << ManifestError::unknownEntryPoint("desktop", "Shout")
        << QStringLiteral("“desktop” is not a place an action can appear (action “Shout”). Use “text” or “files”.");
    QTest::newRow("unknown runner") << ManifestError::unknownRunner("python", "Shout")
                                    << QStringLiteral("“python” is not a way to run an action (action “Shout”).");
    QTest::newRow("unknown context") << ManifestError::unknownContext("video", "Shout")
                                     << QStringLiteral("“video” is not a kind of selection (action “Shout”).");
    // The arguments are runner, scope and action, and the sentence leaves out the word "action"
    // before the scope.
    QTest::newRow("wrong entry point: runner, scope, action")
        << ManifestError::runnerWrongEntryPoint("convertImage", "text", "Shrink")
        << QStringLiteral("“convertImage” cannot run with “text” (action “Shrink”).");
    QTest::newRow("prompt without selection") << ManifestError::promptMissingSelection("Sum")
                                              << QStringLiteral("The prompt of the action “Sum” must contain {{selection}}.");
    // The line number given to the parse error, 7, is the one the sentence reports.
    QTest::newRow("syntax carries its line") << ManifestError::syntax(ParseError::missingColon(7))
                                             << QStringLiteral("The plug-in text cannot be read at line 7.");
    QTest::newRow("an empty text is reported on line 1") << ManifestError::syntax(ParseError::empty())
                                                         << QStringLiteral("The plug-in text cannot be read at line 1.");
    // notAMapping and missingName share one sentence, so both rows compare against the same
    // string.
    const QString notAPlugin = QStringLiteral("This is not an Ambrel plug-in: it needs a name and a list of actions.");
    QTest::newRow("not a mapping") << ManifestError::notAMapping() << notAPlugin;
    QTest::newRow("missing name reads like not a mapping") << ManifestError::missingName() << notAPlugin;
    QTest::newRow("no actions") << ManifestError::noActions() << QStringLiteral("The plug-in has no actions.");
}

void PluginProblemTest::describe()
{
    QFETCH(ManifestError, error);
    QFETCH(QString, text);
    QCOMPARE(PluginProblem::describe(error), text);
}

void PluginProblemTest::theParserErrorOfRealTextReadsTheSame()
{
    // The action has title, on and run but no script, so decoding fails with the same
    // missing-field error the first row of describe_data builds by hand.
    const auto decoded = PluginManifest::decode(QStringLiteral("name: Loud\nactions:\n  - title: Shout\n    on: text\n    run: javascript\n"));
    QVERIFY(!decoded);
    QCOMPARE(PluginProblem::describe(decoded.error()), QStringLiteral("The plug-in lacks “script” in the action “Shout”."));
}

// The guide's image operations take a format of five names, a quality from 1 to 100 and a size
// above 0: a value outside them is refused, and named as wrong, not as missing.
void PluginProblemTest::aWrongValueIsNamedAsWrong_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QString>("text"); // empty: accepted
    const QString use = QStringLiteral("Use a whole number from 1 to 100.");
    QTest::newRow("a gif") << "run: convertImage\n    format: gif"
                           << QStringLiteral("“gif” is not an image format (action “Shrink”). Use png, jpeg, heic, tiff or webp.");
    // Quality 0 and 101 are refused while 1 and 100 are accepted below, so both ends of the range
    // 1 to 100 are allowed.
    QTest::newRow("quality 0") << "run: convertImage\n    format: png\n    quality: 0"
                               << QStringLiteral("“0” is not a quality (action “Shrink”). ") + use;
    QTest::newRow("quality 101") << "run: convertImage\n    format: jpeg\n    quality: 101"
                                 << QStringLiteral("“101” is not a quality (action “Shrink”). ") + use;
    QTest::newRow("quality high") << "run: convertImage\n    format: webp\n    quality: high"
                                  << QStringLiteral("“high” is not a quality (action “Shrink”). ") + use;
    QTest::newRow("quality 1") << "run: convertImage\n    format: webp\n    quality: 1" << "";
    QTest::newRow("quality 100") << "run: convertImage\n    format: heic\n    quality: 100" << "";
    // With no format at all, the error is a missing field, not a wrong value.
    QTest::newRow("no format") << "run: convertImage"
                               << QStringLiteral("The plug-in lacks “format” in the action “Shrink”.");
    QTest::newRow("a size of 0") << "run: resizeImage\n    maxPixels: 0"
                                 << QStringLiteral("“0” is not a size (action “Shrink”). Use a whole number above 0.");
}

void PluginProblemTest::aWrongValueIsNamedAsWrong()
{
    QFETCH(QString, fields);
    QFETCH(QString, text);
    // Each row's fields follow the shared header at the four-space indent of the action's keys;
    // rows with several fields use "\n    " to keep that indent.
    const auto decoded = PluginManifest::decode(QStringLiteral("name: Images\nactions:\n  - title: Shrink\n    on: files\n    ") + fields);
    // An empty expected text means the plug-in must decode without an error.
    if (text.isEmpty()) {
        QVERIFY(decoded);
        return;
    }
    QVERIFY(!decoded);
    QCOMPARE(PluginProblem::describe(decoded.error()), text);
}

void PluginProblemTest::valuesAreNotReadAsPlaceholders()
{
    // A field named like a placeholder must not pull the action title into its place.
    QCOMPARE(PluginProblem::describe(ManifestError::missingField("%2", "50%1 off")),
             QStringLiteral("The plug-in lacks “%2” in the action “50%1 off”."));
    // The value passed for the first placeholder is itself "%1". It stays as written and "x" fills
    // the second slot, so text already inserted is not read as a placeholder again.
    QCOMPARE(PluginProblem::format(QStringLiteral("plugin.error.unknownRunner"), "%1", "x"),
             QStringLiteral("“%1” is not a way to run an action (action “x”)."));
}

void PluginProblemTest::everyKeyInEveryLanguage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("placeholders");
    // Each key comes with how many of %1, %2 and %3 its text carries in every language.
    const QList<std::pair<const char*, int>> keys{
        {"plugin.error.missingField", 2}, {"plugin.error.wrongValue", 3}, {"plugin.error.wrongFormat", 2},
        {"plugin.error.wrongQuality", 2}, {"plugin.error.wrongMaxPixels", 2},
        {"plugin.error.unknownEntryPoint", 2}, {"plugin.error.unknownRunner", 2},
        {"plugin.error.unknownContext", 2}, {"plugin.error.wrongEntryPoint", 3}, {"plugin.error.promptSelection", 1},
        {"plugin.error.syntax", 1}, {"plugin.error.notAPlugin", 0}, {"plugin.error.noActions", 0},
        {"plugin.error.unreadable", 0}};
    for (const auto& [key, count] : keys)
        QTest::newRow(key) << QString::fromLatin1(key) << count;
}

void PluginProblemTest::everyKeyInEveryLanguage()
{
    QFETCH(QString, key);
    QFETCH(int, placeholders);
    // A lookup that gives back the key itself counts as missing.
    const QString english = ModuleStrings::lookup(QStringLiteral("AI"), key, QStringLiteral("en"));
    QVERIFY2(english != key, "missing in English");
    for (const QString& language : ModuleStrings::languages) {
        const QString text = ModuleStrings::lookup(QStringLiteral("AI"), key, language);
        // English is skipped here, and any other language whose text equals the English one counts
        // as a fallback.
        if (language != u"en")
            QVERIFY2(text != english, qPrintable(language + QStringLiteral(" falls back to English")));
        // Each placeholder up to the count must appear exactly once, and none above it. For
        // example, wrongValue needs %1, %2 and %3 once each, while promptSelection needs %1 once
        // and neither %2 nor %3.
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(text.count(QStringLiteral("%") + QString::number(n)), n <= placeholders ? 1 : 0);
    }
}

// The messages need no widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(PluginProblemTest)
#include "tst_PluginProblem.moc"
