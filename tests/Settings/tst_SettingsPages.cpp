/*
 * Qt Test suite that builds the settings window and its pages over a model made by AppFixture,
 * then checks two things: each control writes its choice into the model and the fixture's stored
 * defaults, and it follows changes made to the model or defaults elsewhere. Some tests build a
 * page type directly. Others trigger CorvishApp's menu item so the real window is made, kept and
 * remade. Each data-driven slot pairs with a _data slot that adds typed columns, which the body
 * reads back by the same column names. Each test makes its own AppFixture, so no stored value
 * carries over; ManualLink's opener is the one global it sets, and a scope guard resets it.
 */
#include "AppFixture.h"

#include "App/CorvishApp.h"
#include "LocalActions/Finder/FinderActionCatalog.h"
#include "Settings/FinderSettingsView.h"
#include "Settings/GeneralSettingsView.h"
#include "Settings/ManualLink.h"
#include "Settings/RadialSettingsView.h"
#include "Settings/SelectionActionSections.h"
#include "Settings/SelectionSettingsView.h"
#include "Settings/SettingsView.h"
#include "Settings/SubPagePicker.h"
#include "System/AppStrings.h"
#include "System/LibraryLink.h"
#include "System/ProductSite.h"
#include "Updates/AboutSections.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QMessageBox>
#include <QTimer>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <cerrno>
#include <cstring>

using Status = Platform::LoginItem::Status;
// Registers Status with QMetaType so launchAtLogin_data can use it as a column type and
// launchAtLogin can QFETCH it; without this, addColumn<Status> does not compile.
Q_DECLARE_METATYPE(Status)

class SettingsPagesTest : public QObject {
    Q_OBJECT
private slots:
    void windowHasFiveTabsAndOpensOnGeneral();
    void menuOpensOneWindowAndRaisesIt();
    // QTest runs each slot ending in _data just before the slot of the same name, then runs that
    // slot once per row it added.
    void theWindowKeepsTheSizeItWasGiven_data();
    void theWindowKeepsTheSizeItWasGiven();
    void permissionRowsFollowTheMonitor();
    void grantingUsesWhatThisSystemOffers();
    void anExtensionNeverInstalledIsExplainedNotAskedFor();
    void launchAtLogin_data();
    void launchAtLogin();
    void presetPickerBothWays();
    void languagePicker();
    void usageReportsSwitch();
    void finderLayoutAndPins();
    void finderTerminal();
    void subPagesStartAtTheFirstAndRebuild();
    void autoShowSwitch();
    void actionListOrderAndToggles();
    void actionMovesAndDrag();
    void actionOptionsReachTheToolbar();
    void excludedApplications();
    void passwordSwitch_data();
    void passwordSwitch();
    void manualLinks_data();
    void manualLinks();
    void aManualNoBrowserOpensIsSaidInTheWindow_data();
    void aManualNoBrowserOpensIsSaidInTheWindow();
    void subPagePickerShowsTitlesVerbatim();
};

namespace {

// findChild searches all descendants, not just direct children, and yields nullptr when no object
// has that name, so callers can test the result as a bool.
template <typename T>
T* named(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// Only the menu's own actions are searched, not those inside submenus. The menu is looked up
// afresh each call, so a rebuilt menu is searched as it stands now.
QAction* menuItem(QMenu* menu, const QString& key)
{
    for (QAction* a : menu->actions())
        if (a->objectName() == key)
            return a;
    return nullptr;
}

// Keeps the order rows() gives, so comparing two results checks display order, not just
// membership.
QStringList rowIDs(const SelectionActionSections& sections)
{
    QStringList ids;
    for (auto* r : sections.rows())
        ids << r->action().id;
    return ids;
}

// Each call writes the same minimal desktop entry; only the file name <id>.desktop differs. Any
// identifier the page derives for the app can therefore come only from that name.
QString desktopFile(const QTemporaryDir& dir, const QString& id)
{
    const QString path = dir.filePath(id + QStringLiteral(".desktop"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("[Desktop Entry]\nType=Application\nName=X\nExec=x\n");
    return path;
}

} // namespace

// Builds the window directly, without the app, and checks the fixed tab order through each tab's
// data key rather than its translated text.
void SettingsPagesTest::windowHasFiveTabsAndOpensOnGeneral()
{
    AppFixture f;
    auto model = f.makeModel();
    SettingsView view(*model, {});
    QTabBar* bar = view.tabs()->tabBar();
    QStringList keys;
    for (int i = 0; i < bar->count(); ++i) {
        keys << bar->tabData(i).toString();
        QVERIFY(!bar->tabIcon(i).isNull());
        QVERIFY(!bar->tabText(i).isEmpty());
    }
    // The five keys must appear in exactly this order; adding, removing or moving a tab means
    // changing this list.
    QCOMPARE(keys, (QStringList{"settings.general", "settings.finder", "settings.selection", "settings.scroll", "settings.radial"}));
    QCOMPARE(view.tabs()->currentIndex(), 0);
    // The window opens at exactly the declared width and height when nothing else sets its size.
    QCOMPARE(view.size(), QSize(SettingsView::width, SettingsView::height));
    // Without the radial module the tab says so instead of showing nothing.
    QVERIFY(named<QLabel>(view.page(SettingsView::Tab::radial), "settings.page.unavailable")
            || view.page(SettingsView::Tab::radial)->objectName() == u"settings.page.unavailable");
}

// Goes through the menu, so the window is the one the app owns and reuses, not one built by the
// test.
void SettingsPagesTest::menuOpensOneWindowAndRaisesIt()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    QAction* settings = menuItem(app.menu(), "menu.settings");
    QVERIFY(settings->isEnabled());
    settings->trigger();
    // QPointer clears itself when the window is destroyed; the later QTRY_VERIFY(!first) relies on
    // that to see the deletion.
    QPointer<SettingsView> first = app.settingsWindow();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    // Every tab of the real window has its page, the scroll page included.
    QVERIFY(qobject_cast<ScrollSettingsView*>(first->page(SettingsView::Tab::scroll)));
    QVERIFY(qobject_cast<RadialSettingsView*>(first->page(SettingsView::Tab::radial)));
    QVERIFY(first->findChild<AboutSections*>());
    // Moving to the third tab first proves that the second trigger reuses this window, because a
    // new window would open on tab 0.
    first->tabs()->setCurrentIndex(2);
    settings->trigger();
    QCOMPARE(app.settingsWindow(), first.data());
    QCOMPARE(first->tabs()->currentIndex(), 2);
    // Closed, it is made afresh on its first tab.
    first->close();
    // Closing is followed by deletion in a later event-loop pass, so this polls until the pointer
    // is cleared.
    QTRY_VERIFY(!first);
    // The menu is rebuilt as the model changes: its items are looked up again.
    menuItem(app.menu(), "menu.settings")->trigger();
    QVERIFY(app.settingsWindow());
    QCOMPARE(app.settingsWindow()->tabs()->currentIndex(), 0);
}

// "kept" is the stored text in WxH form, or empty when the key is never written. "opensAt" is the
// size the first window must have.
void SettingsPagesTest::theWindowKeepsTheSizeItWasGiven_data()
{
    QTest::addColumn<QString>("kept"); // empty: nothing kept
    QTest::addColumn<QSize>("opensAt");
    const QSize smallest(SettingsView::width, SettingsView::height);
    QTest::newRow("nothing kept") << QString() << smallest;
    // All within the test's screen of 800 by 800 (what a screen cannot hold is fitted to it).
    QTest::newRow("kept larger") << "760x700" << QSize(760, 700);
    // A kept width below the minimum is raised to it while the height is kept: 400x700 opens at
    // (SettingsView::width, 700).
    QTest::newRow("kept narrower than it can be") << "400x700" << QSize(SettingsView::width, 700);
    QTest::newRow("kept lower than it can be") << "700x300" << QSize(700, SettingsView::height);
    // Text that does not parse as a size, or whose numbers have too many digits, is ignored, and
    // the window opens at its smallest size.
    QTest::newRow("not a size") << "wide" << smallest;
    QTest::newRow("too many digits") << "1234567x800" << smallest;
}

// The size the user pulled the window to is the size the next window opens at, never smaller
// than the pages were drawn for.
void SettingsPagesTest::theWindowKeepsTheSizeItWasGiven()
{
    QFETCH(QString, kept);
    QFETCH(QSize, opensAt);
    AppFixture f;
    // The key is written only for non-empty rows, so the first row sees no key at all rather than
    // an empty string.
    if (!kept.isEmpty())
        f.defaults().setString(CorvishApp::settingsWindowSizeKey, kept);
    auto model = f.makeModel();
    CorvishApp app(*model);
    QAction* settings = menuItem(app.menu(), "menu.settings");
    settings->trigger();
    QPointer<SettingsView> window = app.settingsWindow();
    QVERIFY(window);
    QCOMPARE(window->size(), opensAt);
    // The minimum equals the default size, which is why a smaller kept size is raised to it.
    QCOMPARE(window->minimumSize(), QSize(SettingsView::width, SettingsView::height));

    // Saving may happen after the resize returns, so the stored text is polled until it reads
    // "780x650".
    window->resize(780, 650);
    QTRY_COMPARE(f.defaults().stringValue(CorvishApp::settingsWindowSizeKey), std::optional<QString>(QStringLiteral("780x650")));
    window->close();
    QTRY_VERIFY(!window);
    // Reopening after the close reads the saved key back, whatever the row's initial value was.
    menuItem(app.menu(), "menu.settings")->trigger();
    QVERIFY(app.settingsWindow());
    QCOMPARE(app.settingsWindow()->size(), QSize(780, 650));
}

// Without calling show, the rows exist and can be checked while the page is still hidden.
void SettingsPagesTest::permissionRowsFollowTheMonitor()
{
    AppFixture f;
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    auto* finder = page.permissionRow(Permission::finderExtension);
    auto* accessibility = page.permissionRow(Permission::accessibility);
    QVERIFY(finder && accessibility);
    // This page has rows only for the extension and Accessibility; asking for an input monitoring
    // row gives nullptr.
    QVERIFY(!page.permissionRow(Permission::inputMonitoring));
    QVERIFY(!finder->grantButton()->isHidden());
    QVERIFY(finder->grantedMark()->isHidden());
    f.permissions().setFinderExtensionEnabled(true);
    // The page does not poll: the row changes with the monitor.
    QVERIFY(!finder->grantButton()->isHidden());
    // Showing the page brings the extension row up to date: the grant button hides and the granted
    // mark appears. The Accessibility row, which was never granted, keeps its button.
    page.show();
    QVERIFY(finder->grantButton()->isHidden());
    QVERIFY(!finder->grantedMark()->isHidden());
    QVERIFY(!accessibility->grantButton()->isHidden());
}

void SettingsPagesTest::grantingUsesWhatThisSystemOffers()
{
    AppFixture f;
    using Consent = Platform::Permissions::Consent;
    // Guidance is set before makeModel so the model and page are built with it.
    f.permissions().setGuidance(Consent::accessibility, {.grantsItself = true, .steps = "x11", .argument = {}});
    f.permissions().setGuidance(Consent::finderExtension, {.grantsItself = false, .steps = "stateFile", .argument = "/tmp/state.json"});
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    page.show();
    auto* accessibility = page.permissionRow(Permission::accessibility);
    // Ambrel grants Accessibility itself; the row shows the result of looking again at once.
    f.permissions().setAccessibilityTrusted(true);
    QTest::mouseClick(accessibility->grantButton(), Qt::LeftButton);
    // Exactly one prompt is requested for one click.
    QCOMPARE(f.permissions().accessibilityPrompts, 1);
    QVERIFY(accessibility->grantButton()->isHidden());
    QVERIFY(accessibility->stepsLabel()->isHidden());
    // The extension cannot be granted from here: the exact steps, with its state file.
    auto* finder = page.permissionRow(Permission::finderExtension);
    // With grantsItself false, clicking shows the steps text containing the guidance argument and
    // opens no URL.
    QTest::mouseClick(finder->grantButton(), Qt::LeftButton);
    QVERIFY(!finder->stepsLabel()->isHidden());
    QVERIFY(finder->stepsLabel()->text().contains("/tmp/state.json"));
    QVERIFY(f.workspace().openedURLs.isEmpty());
}

// With no extension ever installed there is nothing to grant: the row says what one is and where
// its requests go, and offers no button.
void SettingsPagesTest::anExtensionNeverInstalledIsExplainedNotAskedFor()
{
    AppFixture f;
    using Consent = Platform::Permissions::Consent;
    // Availability is switched off before the model is built, so the page starts with no extension
    // installed.
    f.permissions().setGuidance(Consent::finderExtension, {.grantsItself = false, .steps = "stateFile", .argument = "/x/container"});
    f.permissions().setFinderExtensionAvailable(false);
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    page.show();
    auto* finder = page.permissionRow(Permission::finderExtension);
    QVERIFY(finder->grantButton()->isHidden());
    QVERIFY(finder->grantedMark()->isHidden());
    QVERIFY(!finder->stepsLabel()->isHidden());
    // The steps text shows the argument with "/handoff-queue" appended, not the bare argument.
    QVERIFY(finder->stepsLabel()->text().contains("/x/container/handoff-queue"));
    // One comes: it is asked for as any other.
    f.permissions().setFinderExtensionAvailable(true);
    // The row changes only after the permissions are refreshed, not when the fixture's flag alone
    // changes.
    model->permissions().refresh();
    QVERIFY(!finder->grantButton()->isHidden());
}

void SettingsPagesTest::launchAtLogin_data()
{
    // "before" is the login item's state when the page is built. "afterRegistering" is what it
    // reports once registered. "refused" makes the change fail. "shownOn" and "notice" are the
    // switch state and notice visibility after one click.
    QTest::addColumn<Status>("before");
    QTest::addColumn<Status>("afterRegistering");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("shownOn");
    QTest::addColumn<bool>("notice");
    // Each row clicks the switch once, from what the login item says.
    QTest::newRow("on, taken") << Status::notRegistered << Status::enabled << false << true << false;
    // Registering leaves the item awaiting approval, so the switch shows off and the notice
    // explains why.
    QTest::newRow("on, awaiting approval") << Status::notRegistered << Status::requiresApproval << false << false << true;
    // A refused change leaves the switch where it was and shows the notice; the next row checks
    // the same from the on side.
    QTest::newRow("on, refused") << Status::notRegistered << Status::enabled << true << false << true;
    QTest::newRow("off, taken") << Status::enabled << Status::enabled << false << false << false;
    QTest::newRow("off, refused") << Status::enabled << Status::enabled << true << true << true;
}

void SettingsPagesTest::launchAtLogin()
{
    QFETCH(Status, before);
    QFETCH(Status, afterRegistering);
    QFETCH(bool, refused);
    QFETCH(bool, shownOn);
    QFETCH(bool, notice);
    AppFixture f;
    f.loginItem().setStatus(before);
    f.loginItem().setStatusAfterRegistering(afterRegistering);
    if (refused)
        f.loginItem().setRefusal(QStringLiteral("denied"));
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    // Only Status::enabled shows as on; other statuses show off, and the notice starts hidden.
    QCOMPARE(page.launchAtLogin()->isChecked(), before == Status::enabled);
    QVERIFY(page.loginItemBlocked()->isHidden());
    page.launchAtLogin()->click();
    QCOMPARE(page.launchAtLogin()->isChecked(), shownOn);
    QCOMPARE(!page.loginItemBlocked()->isHidden(), notice);
}

// The picker holds three presets, and the page starts on "everyday" when none is stored.
void SettingsPagesTest::presetPickerBothWays()
{
    AppFixture f;
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    QComboBox* picker = page.presetPicker();
    QCOMPARE(picker->currentData().toString(), QStringLiteral("everyday"));
    QCOMPARE(picker->count(), 3);
    picker->setCurrentIndex(picker->findData("developer"));
    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the test
    // emits it to act as the user.
    emit picker->activated(picker->currentIndex());
    QCOMPARE(model->preset(), UsagePreset::developer);
    // Choosing a preset stores its raw name and changes both menu and action preferences in one
    // step.
    QCOMPARE(f.defaults().stringValue("general.preset"), std::optional<QString>("developer"));
    QVERIFY(model->menuPreferences().isActionEnabled("finder.copyPath"));
    QVERIFY(model->actionPreferences().hiddenIDs.contains("text.convertCurrency"));
    // A change made elsewhere shows on the page.
    model->setPreset(UsagePreset::office);
    QCOMPARE(picker->currentData().toString(), QStringLiteral("office"));
}

void SettingsPagesTest::languagePicker()
{
    AppFixture f;
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    QComboBox* picker = page.languagePicker();
    QCOMPARE(page.launchLanguage(), InterfaceLanguage::system);
    // Entry 0 is left unchecked; entries 1 to 3 are names written in their own language, not
    // translated.
    QCOMPARE(picker->itemText(1), QStringLiteral("English"));
    QCOMPARE(picker->itemText(2), QStringLiteral("简体中文"));
    QCOMPARE(picker->itemText(3), QStringLiteral("繁體中文"));
    auto choose = [&](const QString& raw) {
        picker->setCurrentIndex(picker->findData(raw));
        emit picker->activated(picker->currentIndex());
    };
    // A helper that selects an entry by its data value and emits activated, as in
    // presetPickerBothWays.
    choose("zh-Hans");
    // A chosen language is stored as a one-element list.
    QCOMPARE(f.defaults().stringListValue("interface.languages"), std::optional<QStringList>(QStringList{"zh-Hans"}));
    QVERIFY(!page.restartNotice()->isHidden());
    // Choosing "system" removes the key instead of storing an empty list, and hides the restart
    // notice.
    choose("system");
    QVERIFY(!f.defaults().contains("interface.languages"));
    QVERIFY(page.restartNotice()->isHidden());
}

void SettingsPagesTest::usageReportsSwitch()
{
    AppFixture f;
    auto model = f.makeModel();
    GeneralSettingsView page(*model);
    // Usage reports start off when nothing is stored.
    QVERIFY(!page.telemetrySwitch()->isChecked());
    page.telemetrySwitch()->click();
    // One click sets the model flag, stores true and enables the telemetry object itself.
    QVERIFY(model->telemetryEnabled());
    QCOMPARE(f.defaults().boolValue("telemetry.enabled"), std::optional(true));
    QVERIFY(model->telemetry().isEnabled());
    // Turning it off through the model unchecks the switch.
    model->setTelemetryEnabled(false);
    QVERIFY(!page.telemetrySwitch()->isChecked());
}

void SettingsPagesTest::finderLayoutAndPins()
{
    AppFixture f;
    // The developer preset is set before the model exists, so every catalog action starts enabled,
    // and in grouped layout every row shows a pin.
    f.defaults().setString("general.preset", "developer"); // every action on
    auto model = f.makeModel();
    FinderMenuPage page(*model);
    QVERIFY(page.groupedOption()->isChecked());
    for (const auto& action : FinderActionCatalog::all())
        QVERIFY2(!page.row(action.id)->pinButton()->isHidden(), qPrintable(action.id));

    const QStringList four{"finder.newFile", "finder.cut", "finder.paste", "finder.copyPath"};
    for (const QString& id : four)
        page.row(id)->pinButton()->click();
    QCOMPARE(model->menuPreferences().promotedActionIDs, four);
    // At the limit the others are disabled, the pinned ones stay enabled.
    QVERIFY(!page.row("finder.copyName")->pinButton()->isEnabled());
    QVERIFY(page.row("finder.cut")->pinButton()->isEnabled());
    QCOMPARE(page.row("finder.cut")->pinButton()->property("symbolName").toString(), QStringLiteral("pin.fill"));

    // Switching a pinned action off unpins it and hides its pin; on again it stays unpinned.
    page.row("finder.cut")->toggle()->click();
    QVERIFY(!model->menuPreferences().isActionEnabled("finder.cut"));
    QVERIFY(!model->menuPreferences().isPromoted("finder.cut"));
    QVERIFY(page.row("finder.cut")->pinButton()->isHidden());
    page.row("finder.cut")->toggle()->click();
    QVERIFY(!model->menuPreferences().isPromoted("finder.cut"));

    // Flat: no pins, the pinned list unchanged; saved into the extension's file each time.
    page.flatOption()->click();
    QVERIFY(!model->menuPreferences().usesSingleSubmenu);
    for (const auto& action : FinderActionCatalog::all())
        QVERIFY(page.row(action.id)->pinButton()->isHidden());
    QCOMPARE(model->menuPreferences().promotedActionIDs.size(), 3);
    // The setting is also written to the shared file as JSON text; the check needs this exact key,
    // colon and space.
    QFile shared(f.sharedFile());
    QVERIFY(shared.open(QIODevice::ReadOnly));
    QVERIFY(shared.readAll().contains("\"usesSingleSubmenu\": false"));
    // A preset applied elsewhere shows at once.
    model->setPreset(UsagePreset::office);
    QVERIFY(!page.row("finder.openInTerminal")->toggle()->isChecked());
    QVERIFY(page.row("finder.copyPath")->toggle()->isChecked());
}

void SettingsPagesTest::finderTerminal()
{
    AppFixture f;
    // One installed terminal gives two entries: the automatic entry at 0 and this app at 1, keyed
    // by the entry's first field.
    f.workspace().setInstalled({{"kitty", "kitty", QUrl::fromLocalFile("/usr/share/applications/kitty.desktop"), 0}});
    auto model = f.makeModel();
    FinderMenuPage page(*model);
    QComboBox* picker = page.terminalPicker();
    QCOMPARE(picker->count(), 2);
    // Index 0 carries FinderMenuPage::automatic, and choosing it clears the preference to nullopt
    // rather than storing that value.
    QCOMPARE(picker->currentData().toString(), FinderMenuPage::automatic);
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    QCOMPARE(model->menuPreferences().preferredTerminalBundleID, std::optional<QString>("kitty"));
    picker->setCurrentIndex(0);
    emit picker->activated(0);
    QCOMPARE(model->menuPreferences().preferredTerminalBundleID, std::nullopt);
    // A stored terminal that is gone keeps its identifier and matches no option.
    FinderMenuPreferences menu = model->menuPreferences();
    menu.preferredTerminalBundleID = "io.alacritty";
    model->setMenuPreferences(menu);
    QCOMPARE(picker->currentIndex(), -1);
    QCOMPARE(model->menuPreferences().preferredTerminalBundleID, std::optional<QString>("io.alacritty"));
}

void SettingsPagesTest::subPagesStartAtTheFirstAndRebuild()
{
    AppFixture f;
    auto model = f.makeModel();
    // The second argument is left empty; only the model drives what the pages show here.
    SettingsView view(*model, {});
    QCOMPARE(view.finder()->page(), FinderSettingsView::Page::menu);
    QVERIFY(qobject_cast<FinderMenuPage*>(view.finder()->currentPage()));
    QCOMPARE(view.selection()->page(), SelectionSettingsView::Page::toolbar);
    QVERIFY(qobject_cast<SelectionToolbarPage*>(view.selection()->currentPage()));
    // Segment 2 is the excluded-apps page. Segment 1 shows the unavailable placeholder, found by
    // its object name.
    view.selection()->picker()->segment(2)->click();
    QVERIFY(qobject_cast<SelectionExcludedPage*>(view.selection()->currentPage()));
    view.selection()->picker()->segment(1)->click();
    // Not in this build: said so.
    QCOMPARE(view.selection()->currentPage()->objectName(), QStringLiteral("settings.page.unavailable"));
    // A new window over the same model opens on the toolbar page again, so the earlier choice of
    // sub-page is not kept in the model.
    SettingsView again(*model, {});
    QCOMPARE(again.selection()->page(), SelectionSettingsView::Page::toolbar);
}

void SettingsPagesTest::autoShowSwitch()
{
    AppFixture f;
    // Accessibility trust is set before the model is built; with it, auto-show starts on and the
    // model wants the toolbar.
    f.permissions().setAccessibilityTrusted(true);
    auto model = f.makeModel();
    SelectionToolbarPage page(*model);
    QVERIFY(page.autoShowSwitch()->isChecked());
    QVERIFY(model->selectionToolbarWanted());
    page.autoShowSwitch()->click();
    // The click stores false under "selection.autoShow" and updates the model's wish in the same
    // step.
    QCOMPARE(f.defaults().boolValue("selection.autoShow"), std::optional(false));
    QVERIFY(!model->selectionToolbarWanted());
    // Written elsewhere (the menu), shown here.
    f.defaults().setBool("selection.autoShow", true);
    QVERIFY(page.autoShowSwitch()->isChecked());
}

void SettingsPagesTest::actionListOrderAndToggles()
{
    AppFixture f;
    // The office preset hides no action, so every row starts checked.
    f.defaults().setString("general.preset", "office"); // nothing hidden
    auto model = f.makeModel();
    SelectionActionSections sections(*model);
    const QStringList ids = rowIDs(sections);
    // The first seven ids have a fixed order; more rows follow after them.
    QCOMPARE(ids.mid(0, 7), (QStringList{"text.calculate", "text.convertCurrency", "text.openLink", "text.copy",
                                         "text.copyPlain", "text.translate", "text.search"}));
    QVERIFY(ids.size() > 7);
    for (auto* r : sections.rows()) {
        QVERIFY(r->toggle()->isChecked());
        // A row has an options widget exactly when hasOptions is true for its id, and an AI mark
        // exactly when the action requires AI.
        QCOMPARE(r->options() != nullptr, SelectionActionSettings::hasOptions(r->action().id));
        QCOMPARE(r->aiMark() != nullptr, r->action().requiresAI);
    }
    QCOMPARE(sections.row("text.translate")->options()->pickers().size(), 2);
    // The hint text must mention both numbers; the test checks only that they appear.
    QVERIFY(sections.hint()->text().contains("7"));
    QVERIFY(sections.hint()->text().contains("2"));

    // Off: hidden, no options, same place; on again: back.
    sections.row("text.search")->toggle()->click();
    QVERIFY(model->actionPreferences().hiddenIDs.contains("text.search"));
    QVERIFY(model->selectionMonitor().actionPreferences().hiddenIDs.contains("text.search"));
    QVERIFY(!sections.row("text.search")->toggle()->isChecked());
    QVERIFY(!sections.row("text.search")->options());
    QCOMPARE(rowIDs(sections), ids);
    sections.row("text.search")->toggle()->click();
    QVERIFY(!model->actionPreferences().hiddenIDs.contains("text.search"));
    QVERIFY(sections.row("text.search")->options());

    // The AI switch keeps the rows.
    sections.showAIToggle()->click();
    QVERIFY(!model->actionPreferences().showsAIActions);
    QCOMPARE(rowIDs(sections), ids);
}

void SettingsPagesTest::actionMovesAndDrag()
{
    AppFixture f;
    auto model = f.makeModel();
    SelectionActionSections sections(*model);
    const QStringList ids = rowIDs(sections);
    // Up on the first row changes no order but pins the whole displayed one.
    sections.rows().first()->upButton()->click();
    QCOMPARE(model->actionPreferences().pinnedIDs, ids);
    QCOMPARE(rowIDs(sections), ids);
    // Moving the row at index 2 up swaps it with index 1, so [a, b, c, ...] becomes [a, c, b,
    // ...].
    sections.row("text.openLink")->upButton()->click();
    QStringList expected = ids;
    expected.swapItemsAt(1, 2);
    QCOMPARE(rowIDs(sections), expected);
    // The third row dragged to the top; the others keep their order.
    sections.drop(2, 0);
    QStringList dragged = expected;
    dragged.move(2, 0);
    QCOMPARE(rowIDs(sections), dragged);
    QCOMPARE(model->actionPreferences().pinnedIDs, dragged);
    QCOMPARE(model->selectionMonitor().actionPreferences().pinnedIDs, dragged);
}

void SettingsPagesTest::actionOptionsReachTheToolbar()
{
    AppFixture f;
    // A stored currency that is not among the options must leave that picker with no selection, at
    // index -1.
    f.defaults().setString("selection.targetCurrency", "XYZ"); // matches no option
    auto model = f.makeModel();
    SelectionActionSections sections(*model);
    // Each picker is looked up by its settings key, not by its position in the row.
    QComboBox* engine = sections.row("text.search")->options()->picker(SelectionActionSettings::searchEngineKey);
    QCOMPARE(engine->count(), 4);
    engine->setCurrentIndex(engine->findData("bing"));
    // The chosen engine is stored under "selection.searchEngine" and reaches the selection monitor
    // as well.
    emit engine->activated(engine->currentIndex());
    QCOMPARE(f.defaults().stringValue("selection.searchEngine"), std::optional<QString>("bing"));
    QCOMPARE(model->selectionMonitor().searchEngine().id, QStringLiteral("bing"));

    QComboBox* target = sections.row("text.translate")->options()->picker(SelectionActionSettings::translationTargetKey);
    target->setCurrentIndex(target->findData("ja"));
    emit target->activated(target->currentIndex());
    // The translation target is checked only on the monitor, by its id.
    QCOMPARE(model->selectionMonitor().translationTarget().id, QStringLiteral("ja"));

    QComboBox* currency = sections.row("text.convertCurrency")->options()->picker(SelectionActionSettings::targetCurrencyKey);
    QCOMPARE(currency->currentIndex(), -1);
    // Choosing a listed currency replaces the unmatched stored one.
    currency->setCurrentIndex(currency->findData("EUR"));
    emit currency->activated(currency->currentIndex());
    QCOMPARE(model->selectionMonitor().targetCurrency(), QStringLiteral("EUR"));
}

void SettingsPagesTest::excludedApplications()
{
    AppFixture f;
    // The temporary directory and its files are removed when the test returns.
    QTemporaryDir apps;
    f.workspace().setInstalled({{"org.example.Zed", "Zed Editor", QUrl::fromLocalFile(apps.filePath("org.example.Zed.desktop")), 0}});
    auto model = f.makeModel();
    QStringList chosen;
    // The page calls this function when its add button is clicked and takes the returned paths as
    // the user's choice; an empty list acts as a cancel.
    SelectionExcludedPage page(*model, [&](QWidget*) { return chosen; });
    QVERIFY(!page.emptyLabel()->isHidden());
    // With nothing stored, the empty label shows and the password-app switch is off.
    QVERIFY(!page.passwordAppsSwitch()->isChecked());

    QFile notAnApp(apps.filePath("notes.txt"));
    notAnApp.open(QIODevice::WriteOnly);
    // The .txt file is skipped, and the repeated Zed entry collapses, so four paths give two
    // identifiers.
    chosen = {desktopFile(apps, "org.example.Zed"), notAnApp.fileName(), desktopFile(apps, "com.acme.Alpha"),
              desktopFile(apps, "org.example.Zed")};
    page.addButton()->click();
    QCOMPARE(model->blockedApps(), (QSet<QString>{"org.example.Zed", "com.acme.Alpha"}));
    // The selection monitor's blocklist is kept equal to the model's blocked apps.
    QCOMPARE(model->selectionMonitor().blocklist(), model->blockedApps());
    QVERIFY(page.emptyLabel()->isHidden());
    // Ordered by identifier; named when installed, by identifier when not.
    QCOMPARE(page.rows().size(), 2);
    QCOMPARE(page.rows()[0]->objectName(), QStringLiteral("com.acme.Alpha"));
    QCOMPARE(page.rows()[0]->name(), QStringLiteral("com.acme.Alpha"));
    QCOMPARE(page.rows()[1]->objectName(), QStringLiteral("org.example.Zed"));
    QVERIFY(page.rows()[1]->name() != u"org.example.Zed");
    // Cancelled: nothing changes.
    chosen.clear();
    page.addButton()->click();
    QCOMPARE(model->blockedApps().size(), 2);
    // Removing a row updates the model at once, but the row itself goes away in a later event-loop
    // pass, hence the polling.
    page.rows()[0]->removeButton()->click();
    QCOMPARE(model->blockedApps(), (QSet<QString>{"org.example.Zed"}));
    QTRY_COMPARE(page.rows().size(), 1);
}

void SettingsPagesTest::passwordSwitch_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("initially");
    QTest::newRow("none") << QStringList{} << false;
    // Set iteration order is undefined, so the ids are sorted first; removeLast then always drops
    // the same one.
    QStringList four(AppModel::passwordApps().begin(), AppModel::passwordApps().end());
    four.sort();
    four.removeLast();
    // A partial set plus an unrelated id leaves the switch off; only a stored list holding every
    // password app turns it on.
    QTest::newRow("four of five, and another") << (four + QStringList{"org.example.Other"}) << false;
    QStringList five(AppModel::passwordApps().begin(), AppModel::passwordApps().end());
    QTest::newRow("all five") << five << true;
}

void SettingsPagesTest::passwordSwitch()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, initially);
    AppFixture f;
    f.defaults().setStringList("selection.blockedApps", stored);
    auto model = f.makeModel();
    SelectionExcludedPage page(*model, [](QWidget*) { return QStringList(); });
    QCOMPARE(page.passwordAppsSwitch()->isChecked(), initially);
    // These are the stored ids that are not password apps, which is all that should remain after
    // switching off.
    const QSet<QString> others = QSet<QString>(stored.begin(), stored.end()) - AppModel::passwordApps();
    // setChecked emits toggled but not clicked, so these steps pass only because the page reacts
    // to toggled.
    page.passwordAppsSwitch()->setChecked(true);
    QVERIFY(model->blockedApps().contains(AppModel::passwordApps()));
    page.passwordAppsSwitch()->setChecked(false);
    // Switching off removes every password app, including those stored before the switch was ever
    // on.
    QCOMPARE(model->blockedApps(), others);
    // The stored list shrinks with the model's set, to the same size.
    QCOMPARE(f.defaults().stringListValue("selection.blockedApps")->size(), others.size());
}

void SettingsPagesTest::manualLinks_data()
{
    QTest::addColumn<InterfaceLanguage>("language");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("segment");
    // Hong Kong, Taiwan and any Hant script map to "zh-Hant"; Singapore maps to "zh-Hans".
    QTest::newRow("system, Hong Kong") << InterfaceLanguage::system << QStringList{"zh-HK", "en"} << "zh-Hant";
    QTest::newRow("system, Taiwan") << InterfaceLanguage::system << QStringList{"zh-TW"} << "zh-Hant";
    QTest::newRow("system, Hant script") << InterfaceLanguage::system << QStringList{"zh-Hant-CN"} << "zh-Hant";
    QTest::newRow("system, Singapore") << InterfaceLanguage::system << QStringList{"zh-SG"} << "zh-Hans";
    // Only the first system language counts: French first gives "en" even though zh-CN follows,
    // and an empty list gives "en" too.
    QTest::newRow("system, French first") << InterfaceLanguage::system << QStringList{"fr-FR", "zh-CN"} << "en";
    QTest::newRow("system, none") << InterfaceLanguage::system << QStringList{} << "en";
    // Matching is case-sensitive, so "ZH-tw" falls back to "en".
    QTest::newRow("system, lower-case is not the prefix") << InterfaceLanguage::system << QStringList{"ZH-tw"} << "en";
    // An explicit interface language overrides the system list.
    QTest::newRow("english over Chinese") << InterfaceLanguage::english << QStringList{"zh-CN"} << "en";
    QTest::newRow("simplified") << InterfaceLanguage::simplifiedChinese << QStringList{"en"} << "zh-Hans";
    QTest::newRow("traditional") << InterfaceLanguage::traditionalChinese << QStringList{"en"} << "zh-Hant";
}

void SettingsPagesTest::manualLinks()
{
    QFETCH(InterfaceLanguage, language);
    QFETCH(QStringList, system);
    QFETCH(QString, segment);
    QCOMPARE(ProductSite::languageSegment(language, system), segment);
    // The manual URL is root, segment, "docs" and the topic as fragment; the library URL ends in
    // "library" under the same segment.
    QCOMPARE(ProductSite::manualURL("ai", segment).toString(), ProductSite::root + "/" + segment + "/docs#ai");
    QCOMPARE(LibraryLink::url(segment).toString(), ProductSite::root + "/" + segment + "/library");
}

void SettingsPagesTest::aManualNoBrowserOpensIsSaidInTheWindow_data()
{
    using Kind = Platform::OpenOutcome::Kind;
    // "outcome" is what the opener reports back. "said" is the expected message with "%1" still in
    // place of the address, or empty when no message is expected.
    QTest::addColumn<Platform::OpenOutcome>("outcome");
    QTest::addColumn<QString>("said"); // the window's words, "%1" for the address; empty for none
    // A default-made outcome counts as success, so no message box appears.
    QTest::newRow("a browser took it") << Platform::OpenOutcome{} << QString();
    QTest::newRow("no browser") << Platform::OpenOutcome{Kind::failed, 0}
                                << AppStrings::string(QStringLiteral("settings.help.noBrowser"));
    QTest::newRow("no opener") << Platform::OpenOutcome{Kind::noOpener, 0}
                               << AppStrings::string(QStringLiteral("settings.help.noOpener"));
    QTest::newRow("the opener did not start")
        << Platform::OpenOutcome{Kind::notStarted, EACCES}
        << AppStrings::string(QStringLiteral("settings.help.notStarted")).arg(QStringLiteral("%1"), QString::fromLocal8Bit(std::strerror(EACCES)));
}

// The manual was not opened: the window says why (never blaming a browser for a missing opener),
// with the address to read it at.
void SettingsPagesTest::aManualNoBrowserOpensIsSaidInTheWindow()
{
    QFETCH(Platform::OpenOutcome, outcome);
    QFETCH(QString, said);
    QList<QUrl> asked;
    bool answered = false;
    // The opener records each URL and answers in a later event-loop pass, so the link must handle
    // an answer that arrives after click returns.
    ManualLink::setOpener([&](const QUrl& url, std::function<void(Platform::OpenOutcome)> done) {
        asked << url;
        QTimer::singleShot(0, [done, outcome, &answered] {
            done(outcome);
            answered = true;
        });
    });
    // Resets the opener on every exit, including the early return and any failed check, so later
    // tests get an empty opener.
    auto restore = qScopeGuard([] { ManualLink::setOpener({}); });
    QWidget window;
    window.setWindowTitle(QStringLiteral("Settings"));
    auto* link = new ManualLink(ManualLink::Topic::scroll, &window);
    window.show();
    link->click();
    // Exactly one request is made, for the URL of the scroll topic.
    QCOMPARE(asked, QList<QUrl>{ManualLink::url(ManualLink::Topic::scroll)});
    QTRY_VERIFY(answered);
    if (said.isEmpty()) {
        QVERIFY(!window.findChild<QMessageBox*>());
        return;
    }
    QMessageBox* box = nullptr;
    // The message box is a child of the window and is found by object name; it may appear after
    // the answer, so its creation and its showing are both polled.
    QTRY_VERIFY((box = window.findChild<QMessageBox*>(QStringLiteral("manual.noBrowser"))));
    QTRY_VERIFY(box->isVisible());
    QVERIFY(box->text().contains(asked.first().toString()));
    // The whole text must equal the template with the requested address filled in, which also
    // rules out the wrong reason being given.
    QCOMPARE(box->text(), said.arg(asked.first().toString()));
}

void SettingsPagesTest::subPagePickerShowsTitlesVerbatim()
{
    // A single-value enum tests the smallest picker: one segment with an empty title.
    enum class One { only };
    const std::array cases{One::only};
    std::unique_ptr<SubPagePicker> single(SubPagePicker::make<One>(cases, One::only, [](One) { return QString(); }, nullptr));
    QCOMPARE(single->count(), 1);
    QCOMPARE(single->segment(0)->text(), QString());
    // Titles here are the raw title keys, and the picker must show them unchanged.
    std::unique_ptr<SubPagePicker> three(SubPagePicker::make<SelectionSettingsView::Page>(
        SelectionSettingsView::pages, SelectionSettingsView::Page::excluded,
        [](SelectionSettingsView::Page p) { return SelectionSettingsView::titleKey(p); }, nullptr));
    QCOMPARE(three->segment(0)->text(), QStringLiteral("settings.selection.page.toolbar"));
    QCOMPARE(three->segment(2)->text(), QStringLiteral("settings.selection.page.excluded"));
    // current() is the index of the initial page, which is 2 for the excluded page.
    QCOMPARE(three->current(), 2);
    QSignalSpy chosen(three.get(), &SubPagePicker::pageChosen);
    three->segment(1)->click();
    // Clicking segment 1 emits pageChosen once, with the index 1 as its first argument.
    QCOMPARE(chosen.takeFirst().first().toInt(), 1);
}

// Generates main, which creates the application object and runs each slot of the class. The moc
// include is needed because a Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(SettingsPagesTest)
#include "tst_SettingsPages.moc"
