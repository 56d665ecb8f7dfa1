/*
 * Tests ModuleStrings: looking up a key in a module's tables with fallback to English and then to
 * the key itself, choosing en, zh-Hans or zh-Hant from a list of preferred languages, reading that
 * list from locale environment variables, and taking the interface language from user defaults.
 * The environment rows run twice: once through systemLanguages, and once in a child started from
 * this same binary, whose main prints currentLanguage when given --current-language. Defaults
 * installed with setUserDefaults are process-wide, so cleanup resets them after each test.
 */
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTextStream>

class ModuleStringsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function, so the simulated defaults that
    // interfaceLanguageComesFromDefaults installs do not decide the language in later tests.
    void cleanup() { ModuleStrings::setUserDefaults(nullptr); }
    void fallback_data();
    void fallback();
    void languageChoice_data();
    void languageChoice();
    void systemLanguages_data();
    void systemLanguages();
    void theProcessSpeaksWhatItsEnvironmentSays_data();
    void theProcessSpeaksWhatItsEnvironmentSays();
    void interfaceLanguageComesFromDefaults();
    void unknownModuleYieldsKey();
};

void ModuleStringsTest::fallback_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en") << "en" << "greeting" << "Hello";
    QTest::newRow("zh-Hans") << "zh-Hans" << "greeting" << QString::fromUtf8("你好");
    QTest::newRow("zh-Hant") << "zh-Hant" << "greeting" << QString::fromUtf8("您好");
    // The zh-Hant chain goes straight to English: a key missing from Traditional is not taken from
    // Simplified, even if Simplified has it.
    QTest::newRow("zh-Hant falls back to English, not Simplified") << "zh-Hant" << "menu.quit" << "Quit";
    QTest::newRow("zh-Hans missing key falls back to English") << "zh-Hans" << "only.english" << "Only in English";
    QTest::newRow("missing everywhere yields the key") << "zh-Hans" << "no.such.key" << "no.such.key";
    QTest::newRow("topic table") << "en" << "from.topic.table" << "From a topic table";
    QTest::newRow("topic table through fallback") << "zh-Hant" << "from.topic.table" << "From a topic table";
}

void ModuleStringsTest::fallback()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(ModuleStrings::lookup("Fixture", key, language), expected);
}

// The first entry that is English or Chinese decides. For example, {"fr", "zh-Hans-CN", "en"}
// skips fr and settles on zh-Hans before en is reached. Chinese with the Hant script or a TW
// region becomes zh-Hant; bare zh becomes zh-Hans; an empty or all-unsupported list gives en.
void ModuleStringsTest::languageChoice_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList{} << "en";
    QTest::newRow("unsupported only") << QStringList{"fr-FR", "de"} << "en";
    QTest::newRow("first supported wins") << QStringList{"fr", "zh-Hans-CN", "en"} << "zh-Hans";
    QTest::newRow("traditional by script") << QStringList{"zh-Hant-HK"} << "zh-Hant";
    QTest::newRow("traditional by region") << QStringList{"zh_TW"} << "zh-Hant";
    QTest::newRow("simplified by default") << QStringList{"zh"} << "zh-Hans";
    QTest::newRow("english region") << QStringList{"en-GB", "zh-Hans"} << "en";
}

void ModuleStringsTest::languageChoice()
{
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);
    QCOMPARE(ModuleStrings::languageFor(preferred), expected);
}

namespace {
using Variables = QList<std::pair<QString, QString>>;
// Starts from an empty environment, so only the listed variables reach systemLanguages or the
// child, and nothing inherited from the test run does.
QProcessEnvironment environment(const Variables& variables)
{
    QProcessEnvironment out;
    for (const auto& [name, value] : variables)
        out.insert(name, value);
    return out;
}
} // namespace

// The list in LANGUAGE, then the locale of LC_ALL, LC_MESSAGES or LANG (the first one set): the
// first of them that is English or Chinese decides. A LANGUAGE naming only other languages leaves
// the locale to decide, as it does for any program that follows gettext's rule.
void ModuleStringsTest::systemLanguages_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("spoken");
    using V = Variables;
    const QString language = QStringLiteral("LANGUAGE"), lang = QStringLiteral("LANG");
    const QString lcAll = QStringLiteral("LC_ALL"), lcMessages = QStringLiteral("LC_MESSAGES");
    QTest::newRow("other languages beside a Chinese locale")
        << V{{language, "fr:de"}, {lang, "zh_CN.UTF-8"}} << QStringList{"fr", "de", "zh_CN"} << "zh-Hans";
    QTest::newRow("another language beside a Taiwanese LC_ALL")
        << V{{language, "fr"}, {lcAll, "zh_TW.UTF-8"}, {lang, "en_US.UTF-8"}} << QStringList{"fr", "zh_TW"} << "zh-Hant";
    QTest::newRow("LC_MESSAGES before LANG")
        << V{{language, "de"}, {lcMessages, "zh_HK.UTF-8"}, {lang, "en_US.UTF-8"}} << QStringList{"de", "zh_HK"} << "zh-Hant";
    QTest::newRow("other languages beside a Singapore locale")
        << V{{language, "ja:ko"}, {lang, "zh_SG.UTF-8"}} << QStringList{"ja", "ko", "zh_SG"} << "zh-Hans";
    QTest::newRow("English in LANGUAGE comes first")
        << V{{language, "fr:en_GB"}, {lang, "zh_CN.UTF-8"}} << QStringList{"fr", "en_GB", "zh_CN"} << "en";
    QTest::newRow("Chinese in LANGUAGE comes first")
        << V{{language, "zh_TW:zh_CN"}, {lang, "en_US.UTF-8"}} << QStringList{"zh_TW", "zh_CN", "en_US"} << "zh-Hant";
    // The codeset and the modifier are stripped: "zh_TW.Big5@calendar" becomes "zh_TW".
    QTest::newRow("the locale alone, with its codeset and modifier")
        << V{{lang, "zh_TW.Big5@calendar"}} << QStringList{"zh_TW"} << "zh-Hant";
    QTest::newRow("empty variables count as unset")
        << V{{language, ""}, {lcAll, ""}, {lcMessages, "zh_CN.UTF-8"}} << QStringList{"zh_CN"} << "zh-Hans";
    // Empty entries between colons are dropped, leaving "fr"; "C.UTF-8" becomes "C"; neither is
    // English or Chinese, so the result is en.
    QTest::newRow("empty entries of LANGUAGE") << V{{language, ":fr::"}, {lang, "C.UTF-8"}} << QStringList{"fr", "C"} << "en";
    QTest::newRow("no English or Chinese") << V{{language, "fr"}, {lang, "de_DE.UTF-8"}} << QStringList{"fr", "de_DE"} << "en";
    QTest::newRow("nothing") << V{} << QStringList{} << "en";
}

void ModuleStringsTest::systemLanguages()
{
    QFETCH(Variables, variables);
    QFETCH(QStringList, languages);
    QFETCH(QString, spoken);
    // Checks both the language list built from the variables and the language that list decides.
    QCOMPARE(ModuleStrings::systemLanguages(environment(variables)), languages);
    QCOMPARE(ModuleStrings::languageFor(ModuleStrings::systemLanguages(environment(variables))), spoken);
}

// What a program started in that environment speaks, with nothing chosen in the settings.
void ModuleStringsTest::theProcessSpeaksWhatItsEnvironmentSays_data()
{
    // Reuses the systemLanguages rows, so the child must agree with the expected spoken value of
    // each one.
    systemLanguages_data();
}

void ModuleStringsTest::theProcessSpeaksWhatItsEnvironmentSays()
{
    QFETCH(Variables, variables);
    QFETCH(QString, spoken);
    QProcess child;
    child.setProcessEnvironment(environment(variables));
    // Starts this same test binary in the child mode handled by main, with only the row's
    // variables.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--current-language")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), spoken);
}

// A string list under interface.languages overrides the system: each change is seen by the next
// lookup.
void ModuleStringsTest::interfaceLanguageComesFromDefaults()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    ModuleStrings::setUserDefaults(defaults);
    defaults->setStringList("interface.languages", {"zh-Hant"});
    QCOMPARE(ModuleStrings::lookup("Fixture", "greeting"), QString::fromUtf8("您好"));
    defaults->setStringList("interface.languages", {"zh-Hans"});
    QCOMPARE(ModuleStrings::lookup("Fixture", "greeting"), QString::fromUtf8("你好"));
    // A value of the wrong type counts as absent: the system's languages decide again.
    defaults->setString("interface.languages", "zh-Hant");
    QCOMPARE(ModuleStrings::currentLanguage(), ModuleStrings::languageFor(ModuleStrings::systemLanguages()));
}

// An unknown module has no tables, so lookup falls through to returning the key itself.
void ModuleStringsTest::unknownModuleYieldsKey()
{
    QCOMPARE(ModuleStrings::lookup("NoSuchModule", "greeting", "en"), QStringLiteral("greeting"));
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // As a program of its own: the language it speaks, on its output.
    if (argc == 2 && qstrcmp(argv[1], "--current-language") == 0) {
        QTextStream(stdout) << ModuleStrings::currentLanguage();
        return 0;
    }
    ModuleStringsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ModuleStrings.moc"
