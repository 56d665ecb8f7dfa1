/*
 * Tests RadialSettings and its persistence through RadialSettingsStore in a simulated
 * user-defaults store. It checks option key strings, defaults, and loading stored JSON field by
 * field with clamping and a log of rejected fields. It also covers how default exclusion lists
 * from earlier documents are merged or dropped, the save/load round trip, and editing exclusions
 * and pinned items. Each load goes through `loadFrom` with a fresh store, so rows share no state.
 * The log is captured by a SettingsLog object for as long as it is in scope.
 */
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SettingsLog.h"
#include "RadialCore/RadialSettingsStore.h"

#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// The bytes are stored as data under the store's key, the form `load` reads.
RadialSettings loadFrom(const QByteArray& stored)
{
    Platform::SimulatedUserDefaults defaults;
    defaults.setData(RadialSettingsStore::key, stored);
    return RadialSettingsStore::load(defaults);
}

// Reduces items to their identifiers in order, so lists can be compared as strings.
QStringList ids(const QList<RadialItem>& items)
{
    QStringList out;
    for (const auto& item : items)
        out << item.bundleIdentifier;
    return out;
}

// An empty name becomes the upper-cased identifier, and the item is marked pinned.
RadialItem app(const QString& id, const QString& name = {})
{
    return {id, name.isEmpty() ? id.toUpper() : name, true};
}

} // namespace

class TestRadialSettings : public QObject {
    Q_OBJECT
private slots:
    void optionKeys()
    {
        // Title keys join a prefix per option type with the option's raw name, and detail keys add
        // ".detail". `fromRaw` gives nullopt for a name that is not an option.
        QCOMPARE(titleKey(RadialShape::semicircle), QStringLiteral("radial.shape.semicircle"));
        QCOMPARE(detailKey(RadialConfirmation::onClick), QStringLiteral("radial.confirm.onClick.detail"));
        QCOMPARE(titleKey(RadialSource::installedApps), QStringLiteral("radial.source.installedApps"));
        QCOMPARE(fromRaw<RadialShape>(QStringLiteral("triangle")), std::nullopt);
        QCOMPARE(fromRaw<RadialSource>(QStringLiteral("runningApps")), RadialSource::runningApps);
    }

    void defaults()
    {
        // Defaults: hold 0.18 s, 5 visible items, a cancel item, filling from recent applications,
        // and the menu disabled.
        const RadialSettings s;
        QCOMPARE(s.excludedApps, RadialSettings::defaultExclusions());
        QVERIFY(s.excludedApps.contains(QStringLiteral("org.gnome.Terminal")));
        QCOMPARE(s.holdThreshold, 0.18);
        QCOMPARE(s.visibleCount, 5);
        QVERIFY(s.hasCancelItem && s.fillsFromRecentApps && !s.isEnabled);
        QVERIFY(RadialItem::cancel().isCancel());
        // Being the cancel item goes by identifier, not name: an item whose name is the cancel
        // identifier does not count.
        QVERIFY(!RadialItem({QStringLiteral("x"), QString(), true}).isCancel());
        QVERIFY(!RadialItem({QStringLiteral("other"), QStringLiteral("com.corvish.radial.cancel"), true}).isCancel());
    }

    // What a stored document loads as, field by field and clamped. A field that is there and does
    // not read (another type, a name not known here, a whole number beyond its type) takes its
    // default, and the log names it and says why, never what it held; a number out of its range
    // is brought to the range's end.
    void load_data()
    {
        // Bounds traced from the rows: the radius tops at 200, the visible count is held to 3..12,
        // the hold threshold is at least 0.05 and the movement threshold at least 2. Null counts
        // as absent and is not logged. A fractional count or one outside the integer type is set
        // aside and logged. Text that is not JSON, or an array, yields all defaults without naming
        // a field.
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected"); // field=value pairs, "|" separated
        QTest::addColumn<QString>("setAside"); // the fields the log names, "|" separated

        QTest::newRow("empty object") << QByteArray("{}") << "hold=0.18|movement=6|radius=92|visible=5|shape=circle" << "";
        QTest::newRow("not JSON") << QByteArray("{radius") << "radius=92|visible=5" << "";
        QTest::newRow("an array") << QByteArray("[1,2]") << "radius=92" << "";
        QTest::newRow("radius and count too big/small")
            << QByteArray(R"({"radius":500,"visibleCount":1})") << "radius=200|visible=3" << "";
        QTest::newRow("hold too short") << QByteArray(R"({"holdThreshold":0.01})") << "hold=0.05" << "";
        QTest::newRow("count too big") << QByteArray(R"({"visibleCount":50})") << "visible=12" << "";
        QTest::newRow("count a fraction") << QByteArray(R"({"visibleCount":7.5})") << "visible=5" << "visibleCount";
        QTest::newRow("count huge") << QByteArray(R"({"visibleCount":1e300})") << "visible=5" << "visibleCount";
        QTest::newRow("count beyond a whole number's type") << QByteArray(R"({"visibleCount":5000000000,"radius":120})")
                                                            << "visible=5|radius=120" << "visibleCount";
        QTest::newRow("count below a whole number's type") << QByteArray(R"({"visibleCount":-5000000000})") << "visible=5"
                                                           << "visibleCount";
        QTest::newRow("movement below") << QByteArray(R"({"movementThreshold":-3})") << "movement=2" << "";
        QTest::newRow("null is no value") << QByteArray(R"({"radius":null,"shape":null})") << "radius=92|shape=circle" << "";
        QTest::newRow("unknown shape, others kept")
            << QByteArray(R"({"shape":"triangle","isEnabled":true})") << "shape=circle|enabled=1" << "shape";
        QTest::newRow("wrong types")
            << QByteArray(R"({"isEnabled":"yes","radius":"big","confirmation":3,"source":"installedApps"})")
            << "enabled=0|radius=92|confirm=onRelease|source=installedApps" << "isEnabled|radius|confirmation";
        // The wrong kind of value in every field logs each field. An unknown `source` falls back
        // to runningApps, and `pinned` ends up empty.
        QTest::newRow("garbage in every kind of field")
            << QByteArray(R"({"hasCancelItem":[],"holdThreshold":{},"excludedApps":"secretvalue","pinned":{"a":1},)"
                          R"("fillsFromRecentApps":0,"dismissedExclusions":[true],"source":"secretvalue"})")
            << "hold=0.18|source=runningApps|pinned=" << "hasCancelItem|holdThreshold|excludedApps|pinned|fillsFromRecentApps|dismissedExclusions|source";
        // One bad entry sets aside the whole `pinned` list, so even the valid item "a" is lost,
        // while the radius beside it still loads.
        QTest::newRow("pinned item without name")
            << QByteArray(R"({"pinned":[{"bundleIdentifier":"a","name":"A","isPinned":true},)"
                          R"({"bundleIdentifier":"b","isPinned":true}],"radius":120})")
            << "pinned=|radius=120" << "pinned";
        QTest::newRow("pinned kept")
            << QByteArray(R"({"pinned":[{"bundleIdentifier":"a","name":"A","isPinned":true}]})") << "pinned=a" << "";
        QTest::newRow("suppressed with a number") << QByteArray(R"({"suppressed":["a",2]})") << "suppressed=" << "suppressed";
    }
    void load()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        QFETCH(QString, setAside);
        // `s` is declared outside the block so it outlives the log. The log's lines are read
        // before the log is destroyed at the closing brace.
        RadialSettings s;
        QStringList said;
        {
            const SettingsLog log;
            s = loadFrom(stored);
            said = log.lines();
        }
        // Only the fields named in the row are checked. `section(u'=', 1)` takes everything after
        // the first '=', so "pinned=" expects an empty list.
        for (const QString& pair : expected.split(u'|')) {
            const QString field = pair.section(u'=', 0, 0);
            const QString value = pair.section(u'=', 1);
            QString actual;
            if (field == u"hold")
                actual = QString::number(s.holdThreshold);
            else if (field == u"movement")
                actual = QString::number(s.movementThreshold);
            else if (field == u"radius")
                actual = QString::number(s.radius);
            else if (field == u"visible")
                actual = QString::number(s.visibleCount);
            else if (field == u"shape")
                actual = toRaw(s.shape);
            else if (field == u"confirm")
                actual = toRaw(s.confirmation);
            else if (field == u"source")
                actual = toRaw(s.source);
            else if (field == u"enabled")
                actual = QString::number(int(s.isEnabled));
            else if (field == u"pinned")
                actual = ids(s.pinned).join(u',');
            else if (field == u"suppressed")
                actual = QStringList(s.suppressed.begin(), s.suppressed.end()).join(u',');
            QCOMPARE(actual, value);
        }
        // One line for each field set aside, naming it; the document's own failures say the key.
        QStringList named;
        for (const QString& line : said) {
            // No log line may repeat a rejected value, only the field's name.
            QVERIFY2(!line.contains(u"secretvalue") && !line.contains(u"triangle") && !line.contains(u"big"), qPrintable(line));
            const QString prefix = QStringLiteral("the setting \"radial.settings.");
            // Only lines with this prefix name a field. The name runs up to the closing quote, and
            // the line must say the default is used.
            if (line.startsWith(prefix)) {
                QVERIFY2(line.endsWith(u"; its default is used"), qPrintable(line));
                named << line.mid(prefix.size()).section(u'"', 0, 0);
            }
        }
        // An empty `setAside` means no field is named. Both lists are sorted, so the order of log
        // lines does not matter.
        QStringList wanted = setAside.split(u'|', Qt::SkipEmptyParts);
        wanted.sort();
        named.sort();
        QCOMPARE(named, wanted);
    }

    // The document is stored as data; no version wrote it as a string, so a string there is not read.
    void aStoredStringIsNoDocument()
    {
        // The same JSON saved as a string instead of data loads as all defaults; only the data
        // form yields radius 150.
        Platform::SimulatedUserDefaults defaults;
        defaults.setString(RadialSettingsStore::key, QStringLiteral(R"({"isEnabled":true,"radius":150})"));
        QCOMPARE(RadialSettingsStore::load(defaults), RadialSettings());
        defaults.setData(RadialSettingsStore::key, QByteArray(R"({"isEnabled":true,"radius":150})"));
        QCOMPARE(RadialSettingsStore::load(defaults).radius, 150.0);
    }

    // The applications left alone by default are this system's, by the desktop entry ids their
    // packages ship: terminals and graphics and 3-D applications.
    void defaultExclusionsAreDesktopEntries_data()
    {
        QTest::addColumn<QString>("id");
        // Each identifier becomes its own row, named after itself.
        for (const char* id : {"org.gnome.Terminal", "org.kde.konsole", "debian-xterm", "kitty", "Alacritty", "gimp",
                               "org.inkscape.Inkscape", "org.kde.krita", "blender", "org.blender.Blender"})
            QTest::newRow(id) << QString::fromLatin1(id);
    }
    void defaultExclusionsAreDesktopEntries()
    {
        QFETCH(QString, id);
        QVERIFY(RadialSettings::defaultExclusions().contains(id));
        QVERIFY(RadialSettings().leavesAlone(id));
        // The current and former default sets share no identifier, so dropping former ones can
        // never remove a current one.
        QVERIFY(!RadialSettings::defaultExclusions().intersects(RadialSettings::formerDefaultExclusions()));
    }

    void loadMergesDefaultExclusions()
    {
        // An empty stored list still gets every default merged in.
        RadialSettings s = loadFrom(R"({"excludedApps":[]})");
        QCOMPARE(s.excludedApps, RadialSettings::defaultExclusions());
        // One default the user dismissed stays out and the user's own identifier is added, so the
        // size matches the default set.
        s = loadFrom(R"({"excludedApps":["my.app"],"dismissedExclusions":["org.gnome.Terminal"]})");
        QCOMPARE(s.excludedApps.size(), RadialSettings::defaultExclusions().size()); // the others and the user's own
        QVERIFY(!s.excludedApps.contains(QStringLiteral("org.gnome.Terminal")));
        QVERIFY(s.excludedApps.contains(QStringLiteral("my.app")));
    }

    // A document an earlier build wrote names the other system's defaults: they go, from both
    // sets, and this system's defaults come in; the user's own stay.
    void loadDropsTheFormerDefaults()
    {
        // The former set is sorted because QSet has no order, then quoted and joined into JSON
        // array items.
        QStringList former(RadialSettings::formerDefaultExclusions().begin(), RadialSettings::formerDefaultExclusions().end());
        former.sort();
        const QString list = QStringLiteral("\"") + former.join(QStringLiteral("\",\"")) + QStringLiteral("\"");
        // A list holding every former default marks an earlier build's document. Those identifiers
        // leave both sets, including the dismissed one, while "my.app" stays.
        const RadialSettings s = loadFrom(QStringLiteral(R"({"excludedApps":[%1,"my.app"],"dismissedExclusions":["com.apple.Terminal"]})")
                                              .arg(list)
                                              .toUtf8());
        QSet<QString> expected = RadialSettings::defaultExclusions();
        expected.insert(QStringLiteral("my.app"));
        QCOMPARE(s.excludedApps, expected);
        QVERIFY(s.dismissedExclusions.isEmpty());
    }

    // What the user chose stays, also an identifier that was among the former defaults (one that
    // names a real application here, as Ghostty's does): only a document of an earlier build,
    // which holds every former default, loses them.
    void loadKeepsWhatTheUserChose_data()
    {
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("dismissed");
        QTest::addColumn<QStringList>("kept");    // of the former ones, after loading
        // The immediately invoked lambda builds a sorted former list once for all rows.
        const QStringList former = [] {
            QStringList all(RadialSettings::formerDefaultExclusions().begin(), RadialSettings::formerDefaultExclusions().end());
            all.sort();
            return all;
        }();
        QStringList current(RadialSettings::defaultExclusions().begin(), RadialSettings::defaultExclusions().end());
        // One former identifier next to the current defaults is not a full former set, so it
        // counts as the user's choice and is kept.
        QTest::newRow("Ghostty excluded by the user")
            << current + QStringList{"com.mitchellh.ghostty"} << QStringList{} << QStringList{"com.mitchellh.ghostty"};
        QTest::newRow("two former ones excluded, one taken off")
            << current + QStringList{"com.mitchellh.ghostty", "net.kovidgoyal.kitty"} << QStringList{"com.apple.Terminal"}
            << QStringList{"com.apple.Terminal", "com.mitchellh.ghostty", "net.kovidgoyal.kitty"};
        QStringList formerButOne = former;
        formerButOne.removeOne("com.apple.Terminal");
        // Excluded and dismissed together hold every former default, so the document reads as an
        // earlier build's and all of them go.
        QTest::newRow("an earlier build's, one taken off") << formerButOne << QStringList{"com.apple.Terminal"} << QStringList{};
        QTest::newRow("an earlier build's with the user's own") << former + QStringList{"my.app"} << QStringList{} << QStringList{};
    }
    void loadKeepsWhatTheUserChose()
    {
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, dismissed);
        QFETCH(QStringList, kept);
        // An empty list becomes an empty string so the JSON reads `[]`, not `[""]`.
        const auto quoted = [](const QStringList& ids) {
            return ids.isEmpty() ? QString() : QStringLiteral("\"") + ids.join(QStringLiteral("\",\"")) + QStringLiteral("\"");
        };
        RadialSettings s = loadFrom(QStringLiteral(R"({"excludedApps":[%1],"dismissedExclusions":[%2]})")
                                        .arg(quoted(excluded), quoted(dismissed))
                                        .toUtf8());
        // And again after it was saved, as the next start reads it.
        for (int start = 0; start < 2; ++start) {
            QSet<QString> named = s.excludedApps | s.dismissedExclusions;
            named.intersect(RadialSettings::formerDefaultExclusions());
            QStringList found(named.begin(), named.end());
            found.sort();
            QCOMPARE(found, kept);
            QCOMPARE(s.excludedApps.contains(QStringLiteral("my.app")), excluded.contains(QStringLiteral("my.app")));
            auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
            RadialSettingsStore::save(s, *defaults);
            s = RadialSettingsStore::load(*defaults);
        }
    }

    void saveThenLoad()
    {
        // A radius of 1000 and a NaN hold threshold are out of range. The round trip must give the
        // same result as `clamped()`: radius 200 and hold 0.05.
        RadialSettings s;
        s.isEnabled = true;
        s.shape = RadialShape::semicircle;
        s.confirmation = RadialConfirmation::onClick;
        s.radius = 1000;
        s.holdThreshold = std::numeric_limits<double>::quiet_NaN();
        s.pin(app(QStringLiteral("a")));
        s.stopExcluding(QStringLiteral("Alacritty"));
        s.remove(QStringLiteral("b"));
        Platform::SimulatedUserDefaults defaults;
        RadialSettingsStore::save(s, defaults);
        // NaN must not reach the stored JSON as text.
        QVERIFY(!defaults.dataValue(RadialSettingsStore::key)->contains("nan"));
        const RadialSettings loaded = RadialSettingsStore::load(defaults);
        QCOMPARE(loaded, s.clamped());
        QCOMPARE(loaded.radius, 200.0);
        QCOMPARE(loaded.holdThreshold, 0.05);
        // Keys are the field names.
        const auto object = QJsonDocument::fromJson(*defaults.dataValue(RadialSettingsStore::key)).object();
        // The saved object has 14 keys, one per stored field.
        QCOMPARE(object.keys().size(), 14);
        QVERIFY(object.contains(QStringLiteral("fillsFromRecentApps")));
    }

    void exclusions()
    {
        RadialSettings s;
        const QString terminal = QStringLiteral("org.kde.konsole");
        // Stopping the exclusion of a default moves it to the dismissed set. Excluding it again
        // undoes both, giving settings equal to the defaults.
        s.stopExcluding(terminal);
        QVERIFY(!s.excludedApps.contains(terminal));
        QVERIFY(s.dismissedExclusions.contains(terminal));
        s.exclude(terminal);
        QCOMPARE(s, RadialSettings());
        // The user's own identifier leaves no trace in the dismissed set when taken off, because
        // only defaults are recorded there.
        s.exclude(QStringLiteral("mine"));
        s.stopExcluding(QStringLiteral("mine"));
        QVERIFY(s.dismissedExclusions.isEmpty());
        QVERIFY(s.leavesAlone(terminal));
        // An absent identifier is never left alone.
        QVERIFY(!s.leavesAlone(std::nullopt));
        QVERIFY(!s.leavesAlone(QStringLiteral("mine")));
    }

    void pinAndRemove()
    {
        RadialSettings s;
        s.suppressed = {QStringLiteral("a")};
        // Pinning marks the item pinned even when given false, and lifts its suppression.
        s.pin({QStringLiteral("a"), QStringLiteral("Alpha"), false});
        QCOMPARE(s.pinned, (QList<RadialItem>{{QStringLiteral("a"), QStringLiteral("Alpha"), true}}));
        QVERIFY(s.suppressed.isEmpty());
        // Pinned already, under another name: stays as it was, but is no longer suppressed.
        s.suppressed = {QStringLiteral("a")};
        s.pin({QStringLiteral("a"), QStringLiteral("Other"), false});
        QCOMPARE(s.pinned.size(), 1);
        QCOMPARE(s.pinned[0].name, QStringLiteral("Alpha"));
        QVERIFY(s.suppressed.isEmpty());
        // Removing what is not pinned still suppresses it; removing removes every copy.
        s.remove(QStringLiteral("zzz"));
        QCOMPARE(s.pinned.size(), 1);
        QVERIFY(s.suppressed.contains(QStringLiteral("zzz")));
        s.pinned.append(app(QStringLiteral("a")));
        s.pinned.append(app(QStringLiteral("b")));
        s.remove(QStringLiteral("a"));
        QCOMPARE(ids(s.pinned), QStringList{QStringLiteral("b")});
        s.unsuppress(QStringLiteral("zzz"));
        QVERIFY(!s.suppressed.contains(QStringLiteral("zzz")));
    }

    // Sources are indices into A, B, C, D; the destination is an insertion point counted in the
    // original list. For example, moving 0 to 3 inserts A before D, giving BCAD. Indices outside
    // 0..3 are skipped, and a destination past the end places the items last, as 10 does in BCDA.
    void movePinned_data()
    {
        QTest::addColumn<QList<int>>("sources");
        QTest::addColumn<int>("destination");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first before last") << QList<int>{0} << 3 << "BCAD";
        QTest::newRow("last to front") << QList<int>{3} << 0 << "DABC";
        QTest::newRow("two to end") << QList<int>{1, 2} << 4 << "ADBC";
        QTest::newRow("invalid only") << QList<int>{7} << 0 << "ABCD";
        QTest::newRow("one valid, one not, far") << QList<int>{0, 9} << 10 << "BCDA";
        QTest::newRow("negative index") << QList<int>{-1, 2} << 0 << "CABD";
        QTest::newRow("first below last (drag to end)") << QList<int>{0} << 4 << "BCDA";
    }
    void movePinned()
    {
        QFETCH(QList<int>, sources);
        QFETCH(int, destination);
        QFETCH(QString, expected);
        RadialSettings s;
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
            s.pinned.append(app(id));
        // A std::set passes the sources sorted and without duplicates.
        std::set<qsizetype> set(sources.begin(), sources.end());
        s.movePinned(set, destination);
        QCOMPARE(ids(s.pinned).join(QString()), expected);
    }
};

// A core application runs these slots, and the moc include provides the Q_OBJECT class's
// meta-object code.
QTEST_GUILESS_MAIN(TestRadialSettings)
#include "tst_RadialSettings.moc"
