#include "AI/PluginProblem.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QTest>

using ManifestError = PluginManifest::ManifestError;
using ParseError = YAMLSubset::ParseError;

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
    void everyKeyInEveryLanguage_data();
    void everyKeyInEveryLanguage();

private:
    std::shared_ptr<Platform::SimulatedUserDefaults> m_defaults = std::make_shared<Platform::SimulatedUserDefaults>();
};

void PluginProblemTest::initTestCase()
{
    m_defaults->setStringList(QStringLiteral("AppleLanguages"), {QStringLiteral("en")});
    ModuleStrings::setUserDefaults(m_defaults);
}

void PluginProblemTest::describe_data()
{
    QTest::addColumn<ManifestError>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing field: field first, action second")
        << ManifestError::missingField("script", "Shout") << QStringLiteral("The plug-in lacks “script” in the action “Shout”.");
    QTest::newRow("unknown entry point")
        << ManifestError::unknownEntryPoint("desktop", "Shout")
        << QStringLiteral("“desktop” is not a place an action can appear (action “Shout”). Use “text” or “files”.");
    QTest::newRow("unknown runner") << ManifestError::unknownRunner("python", "Shout")
                                    << QStringLiteral("“python” is not a way to run an action (action “Shout”).");
    QTest::newRow("unknown context") << ManifestError::unknownContext("video", "Shout")
                                     << QStringLiteral("“video” is not a kind of selection (action “Shout”).");
    QTest::newRow("wrong entry point: runner, scope, action")
        << ManifestError::runnerWrongEntryPoint("convertImage", "text", "Shrink")
        << QStringLiteral("“convertImage” cannot run with “text” (action “Shrink”).");
    QTest::newRow("prompt without selection") << ManifestError::promptMissingSelection("Sum")
                                              << QStringLiteral("The prompt of the action “Sum” must contain {{selection}}.");
    // A text the parser refuses: its line and the parser's reason.
    const QString unreadable = QStringLiteral("The plug-in text cannot be read at line %1: %2.");
    QTest::newRow("syntax carries its line") << ManifestError::syntax(ParseError::missingColon(7))
                                             << unreadable.arg(7).arg("a line without “key: value”");
    QTest::newRow("an empty text is reported on line 1") << ManifestError::syntax(ParseError::empty())
                                                         << unreadable.arg(1).arg("the text is empty");
    QTest::newRow("a tab") << ManifestError::syntax(ParseError::tabIndentation(3))
                           << unreadable.arg(3).arg("a tab in the indentation (indent with spaces)");
    QTest::newRow("indentation") << ManifestError::syntax(ParseError::unexpectedIndentation(4))
                                 << unreadable.arg(4).arg("indented more than the line before allows");
    QTest::newRow("a key twice, named") << ManifestError::syntax(ParseError::duplicateKey("title", 5))
                                        << unreadable.arg(5).arg("the key “title” appears twice");
    const QList<std::pair<const char*, const char*>> unsupported{
        {"&", "anchors (“&”) are not supported"},
        {"*", "aliases (“*”) are not supported"},
        {"!", "tags (“!”) are not supported"},
        {"{", "mappings in braces (“{ }”) are not supported"},
        {"multiple documents", "a second document (“---”)"},
        {"list where a mapping was expected", "a list where keys were expected"},
        {"folded scalars", "folded text (“>”) is not supported; use “|”"},
        {"unterminated list", "a list without its closing “]”"},
        {"nested inline collection", "a list or mapping inside “[ ]”"},
        {"|+", "the block header “|+” is not supported; use “|” or “|-”"},
    };
    for (const auto& [what, said] : unsupported)
        QTest::newRow(what) << ManifestError::syntax(ParseError::unsupportedSyntax(QString::fromUtf8(what), 2))
                            << unreadable.arg(2).arg(QString::fromUtf8(said));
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
    const auto decoded = PluginManifest::decode(QStringLiteral("name: Loud\nactions:\n  - title: Shout\n    on: text\n    run: javascript\n"));
    QVERIFY(!decoded);
    QCOMPARE(PluginProblem::describe(decoded.error()), QStringLiteral("The plug-in lacks “script” in the action “Shout”."));
}

void PluginProblemTest::valuesAreNotReadAsPlaceholders()
{
    // A field named like a placeholder must not pull the action title into its place.
    QCOMPARE(PluginProblem::describe(ManifestError::missingField("%2", "50%1 off")),
             QStringLiteral("The plug-in lacks “%2” in the action “50%1 off”."));
    QCOMPARE(PluginProblem::format(QStringLiteral("plugin.error.unknownRunner"), "%1", "x"),
             QStringLiteral("“%1” is not a way to run an action (action “x”)."));
    // Nor a key the parser names, nor a block header it quotes.
    QCOMPARE(PluginProblem::describe(ManifestError::syntax(ParseError::duplicateKey("%1%2", 9))),
             QStringLiteral("The plug-in text cannot be read at line 9: the key “%1%2” appears twice."));
    QCOMPARE(PluginProblem::describe(ManifestError::syntax(ParseError::unsupportedSyntax("|%1", 9))),
             QStringLiteral("The plug-in text cannot be read at line 9: the block header “|%1” is not supported; use “|” or “|-”."));
}

void PluginProblemTest::everyKeyInEveryLanguage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("placeholders");
    const QList<std::pair<const char*, int>> keys{
        {"plugin.error.missingField", 2}, {"plugin.error.unknownEntryPoint", 2}, {"plugin.error.unknownRunner", 2},
        {"plugin.error.unknownContext", 2}, {"plugin.error.wrongEntryPoint", 3}, {"plugin.error.promptSelection", 1},
        {"plugin.error.syntax", 2}, {"plugin.error.notAPlugin", 0}, {"plugin.error.noActions", 0},
        {"plugin.error.unreadable", 0}, {"plugin.syntax.tab", 0}, {"plugin.syntax.indentation", 0},
        {"plugin.syntax.colon", 0}, {"plugin.syntax.duplicateKey", 1}, {"plugin.syntax.empty", 0},
        {"plugin.syntax.documents", 0}, {"plugin.syntax.listForMapping", 0}, {"plugin.syntax.folded", 0},
        {"plugin.syntax.unterminatedList", 0}, {"plugin.syntax.nested", 0}, {"plugin.syntax.anchor", 0},
        {"plugin.syntax.alias", 0}, {"plugin.syntax.tag", 0}, {"plugin.syntax.braces", 0},
        {"plugin.syntax.blockHeader", 1}};
    for (const auto& [key, count] : keys)
        QTest::newRow(key) << QString::fromLatin1(key) << count;
}

void PluginProblemTest::everyKeyInEveryLanguage()
{
    QFETCH(QString, key);
    QFETCH(int, placeholders);
    const QString english = ModuleStrings::lookup(QStringLiteral("AI"), key, QStringLiteral("en"));
    QVERIFY2(english != key, "missing in English");
    for (const QString& language : ModuleStrings::languages) {
        const QString text = ModuleStrings::lookup(QStringLiteral("AI"), key, language);
        if (language != u"en")
            QVERIFY2(text != english, qPrintable(language + QStringLiteral(" falls back to English")));
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(text.count(QStringLiteral("%") + QString::number(n)), n <= placeholders ? 1 : 0);
    }
}

QTEST_GUILESS_MAIN(PluginProblemTest)
#include "tst_PluginProblem.moc"
