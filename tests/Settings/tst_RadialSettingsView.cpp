/*
 * Tests the radial settings page against a fake model that keeps the settings in memory and
 * appends every whole value the page assigns. Each test builds the page on the fake, acts through
 * the page's controls or its helper methods, then checks model.settings and the length of
 * assigned. Where a test edits the fake directly, it calls refresh() so the page rebuilds its rows
 * from the new state. Applications to add are offered as desktop entry files written into a
 * temporary directory.
 */
#include "Settings/RadialSettingsView.h"
#include "System/AppStrings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

namespace {

// The application model as the page sees it: settings assigned whole, counted.
struct FakeModel : RadialSettingsView::Model {
    RadialSettings settings;
    // assigned keeps each value passed to setRadialSettings in order, so its size is the number of
    // writes the page made.
    QList<RadialSettings> assigned;
    std::optional<Platform::EventTaps::StartFailure> failure;
    // Only this id counts as installed, so every default exclusion shows as not installed.
    QSet<QString> installed{QStringLiteral("org.example.Paint")};

    const RadialSettings& radialSettings() const override { return settings; }
    void setRadialSettings(const RadialSettings& s) override
    {
        settings = s;
        assigned.append(s);
    }
    // Lists the excluded ids sorted alphabetically, each carrying an installed flag taken from
    // installed.
    QList<RadialAppEntry> radialExcludedApps() const override
    {
        QList<RadialAppEntry> out;
        QStringList ids(settings.excludedApps.begin(), settings.excludedApps.end());
        ids.sort();
        for (const auto& id : ids)
            out.append({id, id, {}, installed.contains(id)});
        return out;
    }
    std::optional<Platform::EventTaps::StartFailure> radialStartFailure() const override { return failure; }
    QIcon applicationIcon(const QString&) const override { return {}; }
};

QStringList pinnedIds(const RadialSettings& s)
{
    QStringList out;
    for (const auto& item : s.pinned)
        out << item.bundleIdentifier;
    return out;
}

// Writes a minimal application desktop entry named id.desktop with the given Name and returns its
// path.
QString entry(const QTemporaryDir& dir, const QString& id, const QString& name)
{
    const QString path = dir.filePath(id + QStringLiteral(".desktop"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true\n").arg(name).toUtf8());
    return path;
}

} // namespace

class TestRadialSettingsView : public QObject {
    Q_OBJECT
private slots:
    void failureWarning_data()
    {
        QTest::addColumn<bool>("enabled");
        // A failure of -1 means none is set, and an empty key means no warning is expected. The
        // warning shows only when the feature is on and a failure is set, so a failure left over
        // while the feature is off stays hidden.
        QTest::addColumn<int>("failure"); // -1 none
        QTest::addColumn<QString>("key");
        QTest::newRow("not permitted") << true << int(Platform::EventTaps::StartFailure::notPermitted)
                                       << "settings.radial.needsAccessibility";
        QTest::newRow("unavailable") << true << int(Platform::EventTaps::StartFailure::unavailable)
                                     << "settings.radial.unavailable";
        QTest::newRow("started") << true << -1 << "";
        QTest::newRow("off, a failure kept") << false << int(Platform::EventTaps::StartFailure::unavailable) << "";
    }
    void failureWarning()
    {
        QFETCH(bool, enabled);
        QFETCH(int, failure);
        QFETCH(QString, key);
        FakeModel model;
        model.settings.isEnabled = enabled;
        if (failure >= 0)
            model.failure = Platform::EventTaps::StartFailure(failure);
        RadialSettingsView page(model);
        QCOMPARE(page.enableToggle()->isChecked(), enabled);
        QCOMPARE(page.failureWarning()->isHidden(), key.isEmpty());
        if (!key.isEmpty())
            QCOMPARE(page.failureWarning()->accessibleName(), AppStrings::string(key));
    }

    void controlsWriteOneWholeValue()
    {
        FakeModel model;
        model.settings.pin({QStringLiteral("a"), QStringLiteral("A"), false});
        RadialSettingsView page(model);
        // Each control writes the whole settings once and changes only its own field, so the pin
        // set up beforehand survives. Five controls give five assignments.
        page.enableToggle()->click();
        QCOMPARE(model.assigned.size(), 1);
        QVERIFY(model.settings.isEnabled);
        QCOMPARE(pinnedIds(model.settings), QStringList{"a"}); // the rest as it was
        page.shapePicker()->button(int(RadialShape::semicircle))->click();
        QCOMPARE(model.settings.shape, RadialShape::semicircle);
        QCOMPARE(page.shapeDetail()->text().isEmpty(), false);
        // Index 1 of the confirmation picker is expected to be onClick. activated is emitted by
        // hand because setCurrentIndex does not emit it.
        page.confirmPicker()->setCurrentIndex(1);
        emit page.confirmPicker()->activated(1);
        QCOMPARE(model.settings.confirmation, RadialConfirmation::onClick);
        page.cancelItemToggle()->click();
        QVERIFY(!model.settings.hasCancelItem);
        page.visibleCountStepper()->stepUp();
        QCOMPARE(model.settings.visibleCount, 6);
        // The number stands once, in the stepper: the label beside it only names it.
        QCOMPARE(page.visibleCountStepper()->text(), QStringLiteral("6"));
        QVERIFY(!page.visibleCountLabel()->text().contains(QRegularExpression(QStringLiteral("\\d"))));
        QCOMPARE(page.visibleCountLabel()->buddy(), page.visibleCountStepper());
        QCOMPARE(model.assigned.size(), 5);
        // No control touches the movement threshold.
        QCOMPARE(model.settings.movementThreshold, 6.0);
    }

    void rangesAreTheClampRanges()
    {
        FakeModel model;
        RadialSettingsView page(model);
        // The controls' ranges match the ranges the settings are clamped to: 3 to 12 for the
        // count, 70 to 200 for the radius and 0.05 to 0.6 for the hold time. Setting the stepper
        // to 1 is clamped by the spin box to 3 before the page writes it.
        QCOMPARE(page.visibleCountStepper()->minimum(), 3);
        QCOMPARE(page.visibleCountStepper()->maximum(), 12);
        page.visibleCountStepper()->setValue(1);
        QCOMPARE(model.settings.visibleCount, 3);
        page.radiusSlider()->setValue(page.radiusSlider()->maximum());
        QCOMPARE(model.settings.radius, 200.0);
        page.radiusSlider()->setValue(page.radiusSlider()->minimum());
        QCOMPARE(model.settings.radius, 70.0);
        page.holdSlider()->setValue(page.holdSlider()->minimum());
        QCOMPARE(model.settings.holdThreshold, 0.05);
        page.holdSlider()->setValue(page.holdSlider()->maximum());
        QCOMPARE(model.settings.holdThreshold, 0.6);
        // The hold slider sits inside the advanced section, hidden until the advanced toggle opens
        // it.
        QVERIFY(page.holdSlider()->parentWidget()->isHidden()); // inside the closed disclosure
        page.advancedToggle()->click();
        QVERIFY(!page.holdSlider()->parentWidget()->isHidden());
    }

    void sourceFollowsFilling()
    {
        FakeModel model;
        model.settings.fillsFromRecentApps = false;
        model.settings.source = RadialSource::installedApps;
        RadialSettingsView page(model);
        // With filling from recent apps off, the source picker and its detail are hidden. Turning
        // filling on shows the picker with the stored source already selected.
        QVERIFY(page.sourcePicker()->isHidden());
        QVERIFY(page.sourceDetail()->isHidden());
        page.fillToggle()->click();
        QVERIFY(!page.sourcePicker()->isHidden());
        QCOMPARE(page.sourcePicker()->currentData().toInt(), int(RadialSource::installedApps));
    }

    void pinnedRows()
    {
        FakeModel model;
        RadialSettingsView page(model);
        // noPinnedLabel() returns a label only while the list is empty, and null once there are
        // rows.
        QVERIFY(page.noPinnedLabel() && !page.noPinnedLabel()->isHidden());
        QVERIFY(page.pinnedRows().isEmpty());
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")})
            model.settings.pinned.append({id, id, true});
        page.refresh();
        QCOMPARE(page.pinnedRows().size(), 4);
        QVERIFY(!page.noPinnedLabel());
        // None of the pinned ids is in the fake's installed set, so each row shows the placeholder
        // icon.
        QVERIFY(page.pinnedRows()[0]->showsPlaceholder()); // uninstalled: the placeholder icon
        // The first row dragged below the last: one assignment, reordered.
        model.assigned.clear();
        // The destination index 4 is one past the last of four rows, so A moves to the end, giving
        // B, C, D, A in one assignment.
        page.movePinned({0}, 4);
        QCOMPARE(model.assigned.size(), 1);
        QCOMPARE(pinnedIds(model.settings), (QStringList{"B", "C", "D", "A"}));
        QCOMPARE(page.pinnedRows()[3]->item().bundleIdentifier, QStringLiteral("A"));
        // Removing one that was pinned twice removes both in one press and suppresses it.
        model.settings.pinned.append({QStringLiteral("B"), QStringLiteral("B again"), true});
        page.refresh();
        model.assigned.clear();
        // After the move, row 0 is B, and the extra entry shares its id, so one press removes both
        // and adds B to suppressed.
        page.pinnedRows()[0]->removeButton()->click();
        QCOMPARE(model.assigned.size(), 1);
        QCOMPARE(pinnedIds(model.settings), (QStringList{"C", "D", "A"}));
        QVERIFY(model.settings.suppressed.contains(QStringLiteral("B")));
        QCOMPARE(page.pinnedRows().size(), 3);
    }

    void addingApplications()
    {
        QTemporaryDir dir;
        FakeModel model;
        RadialSettingsView page(model);
        const QStringList chosen{entry(dir, QStringLiteral("org.example.One"), QStringLiteral("One")),
                                 dir.filePath(QStringLiteral("not-an-entry.txt")),
                                 entry(dir, QStringLiteral("org.example.Two"), QStringLiteral("Two"))};
        // The middle path was never written and is not an entry, so only the two entries are
        // pinned. Each gets its own assignment, in the order given, named from its Name line.
        page.addPinned(chosen);
        QCOMPARE(model.assigned.size(), 2);
        QCOMPARE(pinnedIds(model.settings), (QStringList{"org.example.One", "org.example.Two"}));
        QCOMPARE(model.settings.pinned[0].name, QStringLiteral("One"));
        model.assigned.clear();
        const QString terminal = QStringLiteral("org.gnome.Terminal");
        // This id is already among the default exclusions, so the list stays equal to the
        // defaults, though one assignment is still made.
        page.addExcluded({entry(dir, terminal, QStringLiteral("Terminal"))}); // already excluded
        QCOMPARE(model.assigned.size(), 1);
        QCOMPARE(model.settings.excludedApps, RadialSettings::defaultExclusions());
        // Through the button and the chooser: cancelling assigns nothing.
        RadialSettingsView chooser(model, {.chooseApplications = [](QWidget*, const QString&) { return QStringList(); }});
        model.assigned.clear();
        chooser.addPinnedButton()->click();
        chooser.addExcludedButton()->click();
        QVERIFY(model.assigned.isEmpty());
    }

    void excludedLists()
    {
        FakeModel model;
        model.settings.exclude(QStringLiteral("org.example.Paint"));
        RadialSettingsView page(model);
        // One installed row; the defaults are not installed here, behind a closed disclosure.
        const qsizetype defaults = RadialSettings::defaultExclusions().size();
        // The disclosure toggle's text carries the number of not-installed exclusions, and the box
        // it opens starts hidden.
        QVERIFY(page.notInstalledToggle());
        QVERIFY(page.notInstalledToggle()->text().contains(QString::number(defaults)));
        QVERIFY(page.notInstalledBox()->isHidden());
        // The rows list the installed exclusion first in the normal colour, then the default ones
        // in the placeholder colour, defaults + 1 rows in all.
        QCOMPARE(page.excludedRows().size(), defaults + 1);
        QCOMPARE(page.excludedRows()[0]->app().bundleIdentifier, QStringLiteral("org.example.Paint"));
        QVERIFY(page.excludedRows()[0]->nameLabel()->foregroundRole() != QPalette::PlaceholderText);
        QCOMPARE(page.excludedRows()[1]->nameLabel()->foregroundRole(), QPalette::PlaceholderText);
        // Removing a default exclusion remembers it; removing one's own does not.
        model.assigned.clear();
        // Removing a default exclusion adds it to dismissedExclusions. The rows are rebuilt after
        // the click, hence QTRY_COMPARE; the installed row is still first and removing it leaves
        // dismissedExclusions at one.
        page.excludedRows()[1]->removeButton()->click();
        QCOMPARE(model.assigned.size(), 1);
        QCOMPARE(model.settings.dismissedExclusions.size(), 1);
        QTRY_COMPARE(page.excludedRows().size(), defaults);
        page.excludedRows()[0]->removeButton()->click();
        QCOMPARE(model.settings.dismissedExclusions.size(), 1);
        // Every exclusion installed: no disclosure.
        model.settings.excludedApps = {QStringLiteral("org.example.Paint")};
        page.refresh();
        // With only installed exclusions left, notInstalledToggle() returns null.
        QVERIFY(!page.notInstalledToggle());
    }
};

QTEST_MAIN(TestRadialSettingsView)
#include "tst_RadialSettingsView.moc"
