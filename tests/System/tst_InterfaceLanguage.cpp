/*
 * Checks how InterfaceLanguage values map to the raw tags "system", "en", "zh-Hans" and "zh-Hant".
 * It checks how applyInterfaceLanguage stores a choice under "interface.languages" while removing
 * "AppleLanguages". It checks how currentInterfaceLanguage chooses between the stored list, the
 * list under the former key and the system's own list. The tests that pass a shared
 * SimulatedUserDefaults to ModuleStrings::setUserDefaults show that the former key is moved across
 * there. They also show that the string lookup follows each later choice, and they set
 * ModuleStrings back to nullptr when done. loadToolkitTranslations is checked through the text Qt
 * itself gives its OK button.
 */
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"
#include "System/InterfaceLanguage.h"

#include <QTest>

// Lets InterfaceLanguage be a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(InterfaceLanguage)

class InterfaceLanguageTest : public QObject {
    Q_OBJECT
private slots:
    void rawValues_data();
    void rawValues();
    void applyStoresTheChoice_data();
    void applyStoresTheChoice();
    void current_data();
    void current();
    void storedValueThatIsNoListReadsAsSystem();
    void theFormerKeyIsReadOnce_data();
    void theFormerKeyIsReadOnce();
    void choiceReachesTheStringLookup();
    void toolkitTexts_data();
    void toolkitTexts();
};

void InterfaceLanguageTest::rawValues_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<bool>("known");
    QTest::newRow("system") << "system" << true;
    QTest::newRow("en") << "en" << true;
    QTest::newRow("zh-Hans") << "zh-Hans" << true;
    QTest::newRow("zh-Hant") << "zh-Hant" << true;
    // Tags must match exactly: a different letter case, an added region or an empty string is not
    // a known language.
    QTest::newRow("case matters") << "zh-hans" << false;
    QTest::newRow("region tag") << "en-US" << false;
    QTest::newRow("empty") << "" << false;
}

void InterfaceLanguageTest::rawValues()
{
    QFETCH(QString, raw);
    QFETCH(bool, known);
    const auto language = interfaceLanguageFromRaw(raw);
    QCOMPARE(language.has_value(), known);
    if (known)
        QCOMPARE(toRaw(*language), raw);
}

void InterfaceLanguageTest::applyStoresTheChoice_data()
{
    QTest::addColumn<InterfaceLanguage>("language");
    QTest::addColumn<QStringList>("stored"); // empty: the key is gone
    QTest::newRow("english") << InterfaceLanguage::english << QStringList{"en"};
    QTest::newRow("simplified") << InterfaceLanguage::simplifiedChinese << QStringList{"zh-Hans"};
    QTest::newRow("traditional") << InterfaceLanguage::traditionalChinese << QStringList{"zh-Hant"};
    // Choosing `system` removes the key instead of storing the word "system".
    QTest::newRow("system") << InterfaceLanguage::system << QStringList{};
}

void InterfaceLanguageTest::applyStoresTheChoice()
{
    QFETCH(InterfaceLanguage, language);
    QFETCH(QStringList, stored);
    Platform::SimulatedUserDefaults defaults;
    // The former key is filled first, with a language listed ahead of "en", so its removal is seen
    // for every choice, `system` included.
    defaults.setStringList(QStringLiteral("AppleLanguages"), {QStringLiteral("zh-Hant"), QStringLiteral("en")});
    // An unrelated key that must survive the call unchanged.
    defaults.setBool(QStringLiteral("other.key"), true);

    applyInterfaceLanguage(defaults, language);
    // Stored under this system's name; the other system's key is gone either way.
    QVERIFY(!defaults.contains(QStringLiteral("AppleLanguages")));
    if (stored.isEmpty())
        QVERIFY(!defaults.contains(QStringLiteral("interface.languages")));
    else
        QCOMPARE(defaults.stringListValue(QStringLiteral("interface.languages")), std::optional<QStringList>(stored));
    QCOMPARE(defaults.boolValue(QStringLiteral("other.key")), std::optional<bool>(true));
    // Read back with a system list that names no supported language, so only the stored choice
    // can make it anything but `system`.
    QCOMPARE(currentInterfaceLanguage(defaults, {QStringLiteral("fr-FR")}), language);
}

void InterfaceLanguageTest::current_data()
{
    QTest::addColumn<QStringList>("stored"); // none stored when it holds only "-"
    QTest::addColumn<QStringList>("systemList");
    QTest::addColumn<InterfaceLanguage>("expected");
    // A list holding only "-" means "store nothing", because an empty list is itself a row to
    // test.
    const QStringList none{"-"};
    QTest::newRow("system list begins with en") << none << QStringList{"en", "zh-Hans-CN"} << InterfaceLanguage::english;
    // Only the first system entry counts, and only when it matches a tag exactly: "zh-Hans-CN" is
    // not "zh-Hans", and the "en" after it is never reached.
    QTest::newRow("system list begins with a region tag") << none << QStringList{"zh-Hans-CN", "en"} << InterfaceLanguage::system;
    QTest::newRow("system list begins with en-US") << none << QStringList{"en-US"} << InterfaceLanguage::system;
    QTest::newRow("empty system list") << none << QStringList{} << InterfaceLanguage::system;
    QTest::newRow("stored wins over the system") << QStringList{"zh-Hant"} << QStringList{"en"} << InterfaceLanguage::traditionalChinese;
    // A stored list decides on its own first entry. "fr" is unknown, so the result is `system`;
    // neither the later "en" nor the system's "en" is consulted.
    QTest::newRow("only the first stored entry counts") << QStringList{"fr", "en"} << QStringList{"en"} << InterfaceLanguage::system;
    QTest::newRow("stored empty list") << QStringList{} << QStringList{"en"} << InterfaceLanguage::system;
    QTest::newRow("stored literal system") << QStringList{"system"} << QStringList{"en"} << InterfaceLanguage::system;
}

void InterfaceLanguageTest::current()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, systemList);
    QFETCH(InterfaceLanguage, expected);
    Platform::SimulatedUserDefaults defaults;
    if (stored != QStringList{"-"})
        defaults.setStringList(QStringLiteral("AppleLanguages"), stored);
    QCOMPARE(currentInterfaceLanguage(defaults, systemList), expected);
}

void InterfaceLanguageTest::storedValueThatIsNoListReadsAsSystem()
{
    Platform::SimulatedUserDefaults defaults;
    // A plain string under the key is not a list, so it is ignored even though the system list
    // begins with "en".
    defaults.setString(QStringLiteral("interface.languages"), QStringLiteral("en"));
    QCOMPARE(currentInterfaceLanguage(defaults, {QStringLiteral("en")}), InterfaceLanguage::system);
}

// A choice earlier builds stored under "AppleLanguages" still reads, and is moved to this
// system's key once, when the defaults are handed to the string tables; a choice under the new
// key wins over it.
void InterfaceLanguageTest::theFormerKeyIsReadOnce_data()
{
    QTest::addColumn<QStringList>("former");
    QTest::addColumn<QStringList>("current"); // empty: not stored
    QTest::addColumn<InterfaceLanguage>("expected");
    QTest::newRow("only the former") << QStringList{"zh-Hans"} << QStringList() << InterfaceLanguage::simplifiedChinese;
    QTest::newRow("both: the current wins") << QStringList{"zh-Hans"} << QStringList{"en"} << InterfaceLanguage::english;
}
void InterfaceLanguageTest::theFormerKeyIsReadOnce()
{
    QFETCH(QStringList, former);
    QFETCH(QStringList, current);
    QFETCH(InterfaceLanguage, expected);
    // A shared pointer, because ModuleStrings::setUserDefaults takes shared ownership of the
    // defaults.
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    defaults->setStringList(QStringLiteral("AppleLanguages"), former);
    if (!current.isEmpty())
        defaults->setStringList(QStringLiteral("interface.languages"), current);
    // Before the move, reading already gives the expected language. "fr-FR" as the system list
    // adds nothing, so only stored values can produce it.
    QCOMPARE(currentInterfaceLanguage(*defaults, {QStringLiteral("fr-FR")}), expected);

    // The former key is moved across here, when the defaults are handed to the string tables.
    ModuleStrings::setUserDefaults(defaults);
    QVERIFY(!defaults->contains(QStringLiteral("AppleLanguages")));
    QCOMPARE(defaults->stringListValue(QStringLiteral("interface.languages")),
             std::optional<QStringList>(current.isEmpty() ? former : current));
    QCOMPARE(currentInterfaceLanguage(*defaults, {QStringLiteral("fr-FR")}), expected);
    QCOMPARE(ModuleStrings::currentLanguage(), toRaw(expected));
    // Resets the shared lookup so later tests do not read these defaults.
    ModuleStrings::setUserDefaults(nullptr);
}

void InterfaceLanguageTest::choiceReachesTheStringLookup()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    ModuleStrings::setUserDefaults(defaults);
    // The lookup follows a choice applied after setUserDefaults, without the defaults being handed
    // over again.
    applyInterfaceLanguage(*defaults, InterfaceLanguage::traditionalChinese);
    QCOMPARE(ModuleStrings::currentLanguage(), QStringLiteral("zh-Hant"));
    applyInterfaceLanguage(*defaults, InterfaceLanguage::english);
    QCOMPARE(ModuleStrings::currentLanguage(), QStringLiteral("en"));
    ModuleStrings::setUserDefaults(nullptr);
}

void InterfaceLanguageTest::toolkitTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("ok");
    // No translation is loaded for English, so Qt keeps its own "OK".
    QTest::newRow("English") << "en" << false << "OK";
    QTest::newRow("Simplified Chinese") << "zh-Hans" << true << QString::fromUtf8("确定");
    QTest::newRow("Traditional Chinese") << "zh-Hant" << true << QString::fromUtf8("確定");
}

// The text Qt gives the standard OK button of its dialogs and alerts.
void InterfaceLanguageTest::toolkitTexts()
{
    QFETCH(QString, language);
    QFETCH(bool, loaded);
    QFETCH(QString, ok);
    QCOMPARE(loadToolkitTranslations(language), loaded);
    // "QPlatformTheme" is the context under which Qt looks up its standard button texts.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), ok);
}

QTEST_GUILESS_MAIN(InterfaceLanguageTest)
#include "tst_InterfaceLanguage.moc"
