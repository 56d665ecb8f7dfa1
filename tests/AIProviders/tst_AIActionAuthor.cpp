// Asking the model for a plug-in: the instructions it gets (with the image formats this system
// can write) and how its reply becomes a plug-in, fenced or not.
#include "AIProviders/AIActionAuthor.h"
#include "AIProviders/ImageFormatAvailability.h"

#include <QTest>

// Lets QList<ImageFormat> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<ImageFormat>)

namespace {

// Two actions: the first has the icon megaphone.fill, the second photo. unknownIconsBecomeSparkles
// relies on exactly that pair.
const QString kit = QStringLiteral("name: Kit\n"
                                   "actions:\n"
                                   "  - title: Shout\n"
                                   "    on: text\n"
                                   "    icon: megaphone.fill\n"
                                   "    run: javascript\n"
                                   "    script: |-\n"
                                   "      output = input.toUpperCase()\n"
                                   "  - title: Shrink\n"
                                   "    on: files\n"
                                   "    icon: photo\n"
                                   "    run: resizeImage\n"
                                   "    maxPixels: 800");

// manifest: the reply decodes to kit. rejected: the stripped text fails PluginManifest::decode.
// unparseable: nothing usable is left.
enum class Outcome { manifest, rejected, unparseable };

} // namespace

Q_DECLARE_METATYPE(Outcome)

class AIActionAuthorTest : public QObject {
    Q_OBJECT
private slots:
    void aReplyBecomesAPlugin_data();
    void aReplyBecomesAPlugin();
    void unknownIconsBecomeSparkles();
    void thePromptListsTheWritableFormats_data();
    void thePromptListsTheWritableFormats();
};

void AIActionAuthorTest::aReplyBecomesAPlugin_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<Outcome>("outcome");
    // Leading and trailing blanks are trimmed, leaving exactly kit.
    QTest::newRow("plain, trimmed") << "\n  " + kit + "\n\n" << kit << Outcome::manifest;
    QTest::newRow("fenced with a language tag, text after the fence dropped")
        << "```yaml\n" + kit + "\n```\nSave it as kit.ambrel." << kit << Outcome::manifest;
    QTest::newRow("fenced, no closing fence") << "```\n" + kit << kit << Outcome::manifest;
    // Without a line feed nothing of the first line goes; the last fence and what follows do.
    QTest::newRow("fence without a line feed") << "```name: Kit``` trailing" << "```name: Kit" << Outcome::rejected;
    // With no line feed after it, the opening fence alone strips to nothing, which makes the reply
    // unparseable.
    QTest::newRow("fence without a line feed, only the opening one") << "```yaml" << "" << Outcome::unparseable;
    QTest::newRow("fences around nothing") << "```\n```" << "" << Outcome::unparseable;
    QTest::newRow("empty") << "" << "" << Outcome::unparseable;
    QTest::newRow("blanks") << " \n\t\n" << "" << Outcome::unparseable;
    // Prose is not empty, so it reaches the parser and is rejected with the parser's reason, not
    // marked unparseable.
    QTest::newRow("prose") << "Sure! Here is your plugin." << "Sure! Here is your plugin." << Outcome::rejected;
}

void AIActionAuthorTest::aReplyBecomesAPlugin()
{
    QFETCH(QString, reply);
    QFETCH(QString, stripped);
    QFETCH(Outcome, outcome);
    // strippedReply is checked on its own, apart from makeManifest.
    QCOMPARE(AIActionAuthor::strippedReply(reply), stripped);
    // The icon check accepts every name, so no icon is replaced.
    const auto manifest = AIActionAuthor::makeManifest(reply, [](const QString&) { return true; });
    switch (outcome) {
    case Outcome::manifest:
        QVERIFY(manifest);
        QCOMPARE(*manifest, *PluginManifest::decode(kit));
        break;
    case Outcome::rejected:
        QVERIFY(!manifest);
        QCOMPARE(manifest.error().kind, AIActionAuthor::AuthoringError::Kind::rejected);
        // The parser's own reason, so the composer can name what is wrong.
        QCOMPARE(manifest.error().manifestError, PluginManifest::decode(stripped).error());
        break;
    case Outcome::unparseable:
        QVERIFY(!manifest);
        // Unparseable replies carry the one fixed error, with no parser reason.
        QCOMPARE(manifest.error(), AIActionAuthor::AuthoringError::unparseable());
        break;
    }
}

void AIActionAuthorTest::unknownIconsBecomeSparkles()
{
    // Only the icon changes; everything else is the plug-in as written.
    const auto checked = AIActionAuthor::makeManifest(kit, [](const QString& name) { return name == "photo"; });
    QVERIFY(checked);
    PluginManifest expected = *PluginManifest::decode(kit);
    expected.actions[0].symbolName = QStringLiteral("sparkles");
    QCOMPARE(*checked, expected);
}

void AIActionAuthorTest::thePromptListsTheWritableFormats_data()
{
    QTest::addColumn<QList<ImageFormat>>("formats");
    QTest::addColumn<QString>("list");
    // The expected list joins the formats' names with ", " in the order given; no formats leaves
    // the parentheses empty.
    QTest::newRow("every format")
        << QList<ImageFormat>{ImageFormat::png, ImageFormat::jpeg, ImageFormat::heic, ImageFormat::tiff, ImageFormat::webp}
        << "png, jpeg, heic, tiff, webp";
    QTest::newRow("no WebP") << QList<ImageFormat>{ImageFormat::png, ImageFormat::jpeg, ImageFormat::heic, ImageFormat::tiff}
                             << "png, jpeg, heic, tiff";
    QTest::newRow("one") << QList<ImageFormat>{ImageFormat::png} << "png";
    QTest::newRow("none") << QList<ImageFormat>{} << "";
}

void AIActionAuthorTest::thePromptListsTheWritableFormats()
{
    QFETCH(QList<ImageFormat>, formats);
    QFETCH(QString, list);
    // These icon names must come back, in this order, on the prompt's last line.
    const QStringList icons{QStringLiteral("textformat"), QStringLiteral("photo")};
    const QString prompt = AIActionAuthor::systemPrompt(formats, icons);
    const QStringList lines = prompt.split(u'\n');
    // With no trailing line feed, the last split element is the icon line rather than an empty
    // string.
    QVERIFY(!prompt.endsWith(u'\n'));
    // Index 21, the twenty-second prompt line, describes convertImage and carries the format list.
    QCOMPARE(lines.at(21), QStringLiteral("1. `run: convertImage` with `format:` (one of ") + list
                               + QStringLiteral(") and optional `quality:` 1-100. Only with `on: files`. Built in, so "
                                                "it needs no permission from the user."));
    QCOMPARE(lines.last(), QStringLiteral("The icon names: textformat, photo."));
    // Only those lines depend on the formats and the icons.
    const QStringList every = AIActionAuthor::systemPrompt(QList<ImageFormat>(imageFormatCases.begin(), imageFormatCases.end()),
                                                           {QStringLiteral("folder")})
                                  .split(u'\n');
    QCOMPARE(lines.size(), every.size());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (i != 21)
            QCOMPARE(lines.at(i), every.at(i));
    // The runners offered are those that run on this system: no AppleScript, no macOS symbols.
    QStringList offered;
    // Counts only lines made of one digit, then ". ", then more text, and takes what lies between
    // the first two backticks.
    for (const QString& line : lines)
        if (line.size() > 2 && line.at(0).isDigit() && line.mid(1, 2) == QStringLiteral(". "))
            offered << line.section(u'`', 1, 1);
    // The offered runners and their order must match exactly.
    QCOMPARE(offered, (QStringList{"run: convertImage", "run: resizeImage", "run: javascript", "run: ai", "run: shell"}));
    QVERIFY(!prompt.contains(QStringLiteral("SF Symbols")));
    QVERIFY(!prompt.contains(QStringLiteral("Finder")));
}

QTEST_GUILESS_MAIN(AIActionAuthorTest)
#include "tst_AIActionAuthor.moc"
