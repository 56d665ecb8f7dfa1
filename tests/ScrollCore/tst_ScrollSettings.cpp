/*
 * Tests the scroll settings: clamping of preset and custom tuning, per-app profile lookup, default
 * app entries and their dismissal, display names from identifiers, decoding of the mode object, a
 * JSON round trip, and loading and saving through a simulated user-defaults store. loadFrom stores
 * the given bytes under the store's key in a fresh store and loads them back; ids writes each app
 * as its identifier plus ":custom" or ":off" so lists compare as strings. axes is a JSON fragment
 * for both axes that the documents splice in after their preset.
 */
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SettingsLog.h"
#include "ScrollCore/ScrollSettingsStore.h"
#include "ScrollFixture.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

QByteArray compact(const QString& json)
{
    // Returns the UTF-8 bytes unchanged; no whitespace is removed.
    return json.toUtf8();
}

ScrollSettings loadFrom(const QByteArray& stored)
{
    // A fresh store for each call, so no value from another row remains.
    Platform::SimulatedUserDefaults defaults;
    defaults.setData(ScrollSettingsStore::key, stored);
    return ScrollSettingsStore::load(defaults);
}

QStringList ids(const QList<ScrollAppSettings>& apps)
{
    QStringList list;
    // Every mode that is not custom prints as ":off".
    for (const auto& app : apps)
        list << app.bundleIdentifier + (app.mode.isCustom() ? QStringLiteral(":custom") : QStringLiteral(":off"));
    return list;
}

// Vertical smoothed, horizontal not, both at speed 1; it is inserted after a preceding field and
// its comma.
const QString axes = QStringLiteral(R"("vertical":{"isSmoothed":true,"isReversed":false,"speed":1},)"
                                    R"("horizontal":{"isSmoothed":false,"isReversed":false,"speed":1})");

} // namespace

class TestScrollSettings : public QObject {
    Q_OBJECT
private slots:
    void effectiveTuning_data();
    void effectiveTuning();
    void profileForApp();
    void entriesAndDismissedDefaults();
    void displayName_data();
    void displayName();
    void modeDecoding_data();
    void modeDecoding();
    void roundTrip();
    void load_data();
    void load();
    void nonFiniteSettingsAreNotSaved();
    void aStoredStringIsNoDocument();
};

void TestScrollSettings::effectiveTuning_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QList<double>>("custom"); // empty: none
    // Expected step, decay and maximumDuration, in that order.
    QTest::addColumn<QList<double>>("expected");
    QTest::newRow("windowsLike") << "windowsLike" << QList<double>{} << QList<double>{48, 0.28, 0.24};
    QTest::newRow("smooth") << "smooth" << QList<double>{} << QList<double>{62, 0.14, 0.6};
    QTest::newRow("system raised to the minimums") << "system" << QList<double>{} << QList<double>{10, 1.0, 0.05};
    // Custom values beyond the ranges are clamped: step 500 becomes 200, decay 0.01 becomes 0.05,
    // duration 3 becomes 1.5.
    QTest::newRow("custom above the ranges") << "smooth" << QList<double>{500, 0.01, 3} << QList<double>{200, 0.05, 1.5};
    QTest::newRow("custom within") << "system" << QList<double>{120, 0.5, 1} << QList<double>{120, 0.5, 1};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and both infinities give the same tuning as the "system" row: 10, 1.0 and 0.05.
    QTest::newRow("NaN and infinities") << "smooth" << QList<double>{nan, inf, -inf} << QList<double>{10, 1.0, 0.05};
}

void TestScrollSettings::effectiveTuning()
{
    QFETCH(QString, preset);
    QFETCH(QList<double>, custom);
    QFETCH(QList<double>, expected);
    ScrollProfile profile;
    // fromRaw yields an optional that is dereferenced, so every preset name in the table must be
    // valid.
    profile.preset = *fromRaw<ScrollPreset>(preset);
    if (!custom.isEmpty())
        profile.customTuning = ScrollTuning{custom[0], custom[1], custom[2]};
    const ScrollTuning t = profile.tuning();
    QCOMPARE(t.step, expected[0]);
    QCOMPARE(t.decay, expected[1]);
    QCOMPARE(t.maximumDuration, expected[2]);
    // Skipped for a NaN step, since NaN never compares equal to itself.
    if (!custom.isEmpty() && std::isfinite(custom[0]))
        QCOMPARE(profile.customTuning->step, custom[0]); // the stored tuning is kept as it was
}

void TestScrollSettings::profileForApp()
{
    ScrollSettings s = ScrollSettings::defaults();
    s.global.adopt(ScrollPreset::smooth);
    s.startCustomising(QStringLiteral("org.example.Editor"));
    s.global.adopt(ScrollPreset::system); // the copy keeps the profile it was made from
    const QString off = QStringLiteral("virt-manager");
    const QString custom = QStringLiteral("org.example.Editor");
    const QString none = QStringLiteral("org.example.Other");
    // An app whose mode is off has no profile; a customised app has its own copy; an unknown id or
    // a null pointer gets the global profile.
    QVERIFY(!s.profile(&off));
    QCOMPARE(s.profile(&custom)->preset, ScrollPreset::smooth);
    QCOMPARE(s.profile(&none), &s.global);
    QCOMPARE(s.profile(static_cast<const QString*>(nullptr)), &s.global);
    QVERIFY(!s.settings(std::optional<QString>()));
}

void TestScrollSettings::entriesAndDismissedDefaults()
{
    ScrollSettings s = ScrollSettings::defaults();
    // The defaults hold 20 app entries.
    QCOMPARE(s.apps.size(), 20);
    const QString fusion = QStringLiteral("virt-manager");

    // Removing a default's entry records it as dismissed so that loading does not bring it back.
    s.removeSettings(fusion);
    QVERIFY(!s.settings(std::optional(fusion)));
    QVERIFY(s.dismissedDefaults.contains(fusion));
    s.removeSettings(fusion); // no entry left: still recorded
    QVERIFY(s.dismissedDefaults.contains(fusion));
    s.removeSettings(QStringLiteral("org.example.NotADefault"));
    // Removing an id that is not a default records nothing, so only the one dismissal remains.
    QCOMPARE(s.dismissedDefaults.size(), 1);

    s.setMode(ScrollAppMode::off(), fusion);
    // Setting a mode again for a dismissed default takes it off the dismissed list.
    QVERIFY(!s.dismissedDefaults.contains(fusion));

    // Appending keeps plain string order, upper case before lower case.
    s.apps.clear();
    s.setMode(ScrollAppMode::off(), QStringLiteral("org.example.alpha"));
    s.setMode(ScrollAppMode::off(), QStringLiteral("org.example.Zeta"));
    s.setMode(ScrollAppMode::off(), QStringLiteral("com.example.b"));
    // Plain string order puts "Zeta" before "alpha" because 'Z' sorts before 'a'.
    QCOMPARE(ids(s.apps), (QStringList{"com.example.b:off", "org.example.Zeta:off", "org.example.alpha:off"}));
    // Replacing keeps the order as it was, even an unsorted one.
    s.apps.swapItemsAt(0, 2);
    // Customising an existing entry replaces it in place, so the swapped order is kept.
    s.startCustomising(QStringLiteral("com.example.b"));
    QCOMPARE(ids(s.apps), (QStringList{"org.example.alpha:off", "org.example.Zeta:off", "com.example.b:custom"}));
}

void TestScrollSettings::displayName_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("known, not by the rule") << "org.gnome.Boxes" << "Boxes";
    QTest::newRow("last part") << "com.example.Notes" << "Notes";
    QTest::newRow("platform word dropped") << "com.example.notes.macos" << "notes";
    QTest::newRow("app dropped") << "com.example.app" << "example";
    QTest::newRow("nothing left") << "desktop" << "desktop";
    // Empty parts from doubled or trailing dots are skipped, leaving "Mail".
    QTest::newRow("empty parts") << "org..Mail." << "Mail";
}

void TestScrollSettings::displayName()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(ScrollSettings::displayName(id), name);
}

void TestScrollSettings::modeDecoding_data()
{
    QTest::addColumn<QString>("json");
    // Exactly one of "off" and "custom" must be present; keys besides those are ignored, and
    // "custom" needs its "_0" profile.
    QTest::addColumn<int>("expected"); // 0 off, 1 custom, -1 error
    QTest::newRow("off") << R"({"off":{}})" << 0;
    QTest::newRow("off and a stranger") << R"({"off":{},"other":1})" << 0;
    QTest::newRow("custom") << QStringLiteral(R"({"custom":{"_0":{"preset":"smooth",%1}}})").arg(axes) << 1;
    QTest::newRow("both") << QStringLiteral(R"({"off":{},"custom":{"_0":{"preset":"smooth",%1}}})").arg(axes) << -1;
    QTest::newRow("neither") << R"({})" << -1;
    QTest::newRow("off not an object") << R"({"off":true})" << -1;
    QTest::newRow("custom without its profile") << R"({"custom":{}})" << -1;
}

void TestScrollSettings::modeDecoding()
{
    QFETCH(QString, json);
    QFETCH(int, expected);
    const auto mode = fromJson<ScrollAppMode>(QJsonDocument::fromJson(json.toUtf8()).object());
    QCOMPARE(mode ? int(mode->isCustom()) : -1, expected);
    // Only the row with both keys checks which error was given.
    if (QString(QTest::currentDataTag()) == u"both")
        QCOMPARE(mode.error().message, OneKeyJson::invalidKeyCount);
}

void TestScrollSettings::roundTrip()
{
    ScrollSettings s = scrollSettings("smooth hRev vSpeed=2.5 command=flipAxis app=org.example.A:custom");
    // An out-of-range custom tuning is stored as it is and must survive the round trip unclamped.
    s.apps.first().mode.custom->customTuning = ScrollTuning{500, 0.01, 3};
    s.removeSettings(QStringLiteral("gimp"));
    const QJsonObject json = toJson(s);
    QVERIFY(!json.value("global").toObject().contains("customTuning"));
    // QJsonObject lists its keys in sorted order, so this is the full set of top-level fields.
    QCOMPARE(json.keys(), (QStringList{"apps", "dismissedDefaults", "global", "isEnabled", "modifiers"}));
    const auto back = fromJson<ScrollSettings>(json);
    QVERIFY(back.has_value());
    QCOMPARE(*back, s);
}

void TestScrollSettings::load_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<int>("dismissed");
    // Rows that set the document aside expect the defaults and a log line giving this reason.
    QTest::addColumn<QString>("said"); // why the log says the document is set aside; empty: nothing said

    const QStringList allDefaults = ids(ScrollSettings::defaultAppSettings());
    const QString notOfItsKind = QStringLiteral("its document is not one of its kind (its field \"%1\" does not read)");
    QTest::newRow("not JSON") << QByteArray("{nope") << true << allDefaults << 0 << "it holds no JSON document";
    QTest::newRow("an array") << QByteArray("[]") << true << allDefaults << 0 << "its document is not one of its kind";
    QTest::newRow("unknown preset") << compact(R"({"global":{"preset":"fast"}})") << true << allDefaults << 0
                                    << notOfItsKind.arg("global");
    QTest::newRow("mode with both keys")
        << compact(QStringLiteral(R"({"global":{"preset":"smooth",%1},"apps":[{"bundleIdentifier":"a","mode":{"off":{},"custom":{}}}]})").arg(axes))
        << true << allDefaults << 0 << notOfItsKind.arg("apps");
    QTest::newRow("speed of the wrong type")
        << compact(R"({"global":{"preset":"smooth","vertical":{"isSmoothed":true,"isReversed":false,"speed":"1"},"horizontal":{"isSmoothed":true,"isReversed":false,"speed":1}}})")
        << true << allDefaults << 0 << notOfItsKind.arg("global");
    QTest::newRow("a switch that is a text")
        << compact(QStringLiteral(R"({"isEnabled":"fast","global":{"preset":"smooth",%1}})").arg(axes)) << true << allDefaults
        << 0 << notOfItsKind.arg("isEnabled");
    QTest::newRow("a dismissed default that is a number")
        << compact(QStringLiteral(R"({"dismissedDefaults":["gimp",7],"global":{"preset":"smooth",%1}})").arg(axes)) << true
        << allDefaults << 0 << notOfItsKind.arg("dismissedDefaults");
    QTest::newRow("older layout: an unknown preset") << compact(R"({"preset":"fast"})") << true << allDefaults << 0
                                                     << notOfItsKind.arg("preset");

    // The older flat layout.
    QTest::newRow("empty object: all defaults dismissed") << QByteArray("{}") << false << QStringList{} << 20 << "";
    QTest::newRow("older exclusions")
        << compact(R"({"preset":"smooth","excludedApps":["org.example.Game","steam"],"apps":[{"x":1}]})")
        << false << QStringList{"org.example.Game:off", "steam:off"} << 19 << "";

    // The current layout.
    QTest::newRow("without apps: undismissed defaults come back")
        << compact(QStringLiteral(R"({"global":{"preset":"smooth",%1},"dismissedDefaults":["gimp"],"excludedApps":["x"]})").arg(axes))
        << false << allDefaults.filter(QRegularExpression("^(?!gimp:)")) << 1 << "";
    // Entries and dismissals for ids of the other system are dropped, leaving every default plus
    // the user's own entry, sorted, with nothing dismissed.
    QTest::newRow("written by an earlier build: the other system's defaults go")
        << compact(QStringLiteral(R"({"global":{"preset":"smooth",%1},"dismissedDefaults":["com.utmapp.UTM"],)"
                                  R"("apps":[{"bundleIdentifier":"com.figma.Desktop","mode":{"off":{}}},)"
                                  R"({"bundleIdentifier":"com.vmware.fusion","mode":{"off":{}}},)"
                                  R"({"bundleIdentifier":"org.example.Game","mode":{"off":{}}}]})").arg(axes))
        << false << [&] {
               QStringList l = allDefaults;
               l << "org.example.Game:off";
               l.sort();
               return l;
           }()
        << 0 << "";
    // The user's entry for a default replaces that default in place, an entry for an unknown id is
    // added at the end, and the dismissed id that has its own entry stays listed.
    QTest::newRow("own entry for a default kept, a dismissed one with an entry kept")
        << compact(QStringLiteral(R"({"global":{"preset":"smooth",%1},"dismissedDefaults":["virtualbox"],)"
                                  R"("apps":[{"bundleIdentifier":"z.last","mode":{"off":{}}},)"
                                  R"({"bundleIdentifier":"virtualbox","mode":{"off":{}}},)"
                                  R"({"bundleIdentifier":"gimp","mode":{"custom":{"_0":{"preset":"system",%1}}}}]})").arg(axes))
        << false
        << [&] {
               QStringList l = allDefaults;
               l.replace(l.indexOf("gimp:off"), "gimp:custom");
               l << "z.last:off";
               return l;
           }()
        << 1 << "";
}

void TestScrollSettings::load()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, isDefault);
    QFETCH(QStringList, apps);
    QFETCH(int, dismissed);
    QFETCH(QString, said);
    ScrollSettings s;
    QStringList lines;
    {
        // The log collects lines only while it exists; the block ends it before the lines are
        // checked.
        const SettingsLog log;
        s = loadFrom(stored);
        lines = log.lines();
    }
    // One line naming the key and, where a field refused the document, that field; never a value.
    QCOMPARE(lines, said.isEmpty() ? QStringList()
                                   : QStringList{QStringLiteral("the setting \"scroll.settings\" is set aside: %1; its default is used").arg(said)});
    if (isDefault)
        QCOMPARE(s, ScrollSettings::defaults());
    QCOMPARE(ids(s.apps), apps);
    QCOMPARE(s.dismissedDefaults.size(), dismissed);
}

void TestScrollSettings::nonFiniteSettingsAreNotSaved()
{
    Platform::SimulatedUserDefaults defaults;
    ScrollSettings good = scrollSettings("smooth");
    ScrollSettingsStore::save(good, defaults);
    const auto stored = defaults.dataValue(ScrollSettingsStore::key);
    QVERIFY(stored);

    ScrollSettings bad = good;
    bad.global.vertical.speed = std::numeric_limits<double>::infinity();
    // Saving with an infinite speed must leave the earlier stored bytes as they were, and so must
    // the NaN custom tuning below.
    ScrollSettingsStore::save(bad, defaults);
    bad = good;
    bad.startCustomising(QStringLiteral("org.example.A"));
    bad.apps.first().mode.custom->customTuning = ScrollTuning{std::nan(""), 1, 1};
    ScrollSettingsStore::save(bad, defaults);
    QCOMPARE(defaults.dataValue(ScrollSettingsStore::key), stored);
    // Loading still returns the good global profile.
    QCOMPARE(ScrollSettingsStore::load(defaults).global, good.global);
}

// The document is stored as data; no version wrote it as a string, so a string there is not read.
void TestScrollSettings::aStoredStringIsNoDocument()
{
    const QString document = QStringLiteral(R"({"isEnabled":true,"global":{"preset":"smooth",%1}})").arg(axes);
    Platform::SimulatedUserDefaults defaults;
    defaults.setString(ScrollSettingsStore::key, document);
    // A string under the key is not read, so the defaults come back; only data holds a document.
    QCOMPARE(ScrollSettingsStore::load(defaults), ScrollSettings::defaults());
    // The same text as data is a document.
    defaults.setData(ScrollSettingsStore::key, document.toUtf8());
    QVERIFY(ScrollSettingsStore::load(defaults).isEnabled);
}

QTEST_GUILESS_MAIN(TestScrollSettings)
#include "tst_ScrollSettings.moc"
