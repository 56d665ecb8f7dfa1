/*
 * Qt Test cases that build a MenuBarView over a fake model and a simulated defaults store, then
 * check the menu's items and their order, check states, warning lines, shortcuts, and what
 * triggering each item does. FakeModel answers the view's queries from public fields and logs
 * every change the view makes, in order. Fixture owns the model, the defaults, the QMenu and the
 * view. Its build() wires the environment callbacks so they log into the same list, so a test can
 * compare one ordered log of model calls and environment calls. Items are looked up by objectName,
 * and cleanup() clears the interface-language defaults after each test so one test's language does
 * not reach the next.
 */
#include "MenuBar/MenuBarView.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "SecurityCore/ModuleStrings.h"

#include <QMenu>
#include <QTest>

// Registers Permission with Qt's meta-type system so QList<Permission> can be a data column and be
// read back with QFETCH.
Q_DECLARE_METATYPE(Permission)

namespace {

// The application as the menu sees it; records what the menu did, in order.
class FakeModel final : public MenuBarView::Model {
public:
    // Defaults to true, so permission items appear as soon as a test fills `missing`.
    bool completed = true;
    // Empty by default, which gives a menu of only the fixed items.
    QList<Permission> missing;
    bool finderMenu = true;
    bool scroll = false;
    // std::nullopt means scrolling started without failure.
    std::optional<Platform::EventTaps::StartFailure> scrollFailure;
    QStringList log;
    std::function<void()> onChange; // what the application does when the model changes

    bool hasCompletedOnboarding() const override { return completed; }
    QList<Permission> missingPermissions() const override { return missing; }
    bool finderMenuEnabled() const override { return finderMenu; }
    // QString::arg has no bool overload, so the bool converts to int and `true` logs as
    // "finderMenu=1".
    void setFinderMenuEnabled(bool enabled) override
    {
        finderMenu = enabled;
        log << QStringLiteral("finderMenu=%1").arg(enabled);
        // Runs after the field and the log are updated, so a rebuild triggered from here reads the
        // new value.
        if (onChange)
            onChange();
    }
    bool scrollEnabled() const override { return scroll; }
    void setScrollEnabled(bool enabled) override
    {
        scroll = enabled;
        log << QStringLiteral("scroll=%1").arg(enabled);
    }
    std::optional<Platform::EventTaps::StartFailure> scrollStartFailure() const override { return scrollFailure; }
    Platform::EventTaps::Limit limit = Platform::EventTaps::Limit::none;
    Platform::EventTaps::Limit scrollLimit() const override { return limit; }
    // std::nullopt stands for a model without the radial menu, and radialSwitch expects no radial
    // item then.
    std::optional<bool> radial;
    std::optional<Platform::EventTaps::StartFailure> radialFailure;
    std::optional<bool> radialEnabled() const override { return radial; }
    void setRadialEnabled(bool enabled) override
    {
        radial = enabled;
        log << QStringLiteral("radial=%1").arg(enabled);
    }
    std::optional<Platform::EventTaps::StartFailure> radialStartFailure() const override { return radialFailure; }
    // Logs the raw permission value, for example "pending=accessibility".
    void setPendingOnboardingStep(Permission permission) override { log << "pending=" + toRaw(permission); }
    void syncSelectionMonitor() override { log << QStringLiteral("sync"); }
};

struct Fixture {
    // Declared before `view`, and members are destroyed in reverse order, so the view goes before
    // the model, defaults and menu it was given.
    FakeModel model;
    std::shared_ptr<Platform::SimulatedUserDefaults> defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    QMenu menu;
    std::unique_ptr<MenuBarView> view;

    // The default version is the one the "with version" about row expects.
    explicit Fixture(QString version = QStringLiteral("1.4.2")) : version(std::move(version)) {}

    void build()
    {
        // Every callback only appends to the model's log, so the tests see environment calls
        // interleaved with model calls in the order they happened.
        MenuBarView::Environment env{
            .openOnboarding = [this] { model.log << QStringLiteral("open onboarding"); },
            .openSettings = [this] { model.log << QStringLiteral("open settings"); },
            .activate = [this] { model.log << QStringLiteral("activate"); },
            .terminate = [this] { model.log << QStringLiteral("terminate"); },
            .version = version,
        };
        // Assigning replaces any earlier view, so a test can change the model and call build()
        // again.
        view = std::make_unique<MenuBarView>(model, defaults, env, &menu);
    }

    // The top-level items by name: a separator is "-", a permission item its raw value.
    QStringList items() const
    {
        QStringList names;
        for (QAction* a : menu.actions())
            names << (a->isSeparator() ? QStringLiteral("-") : a->data().isValid() ? a->data().toString() : a->objectName());
        return names;
    }

    // The items shown now, submenus' items included.
    QList<QAction*> allItems() const
    {
        // Goes only one level into submenus, which is enough for the About submenu.
        QList<QAction*> all;
        for (QAction* a : menu.actions()) {
            all << a;
            if (a->menu())
                all << a->menu()->actions();
        }
        return all;
    }

    QAction* item(const QString& name) const
    {
        // Returns the first item whose objectName matches, or nullptr if there is none.
        for (QAction* a : allItems())
            if (a->objectName() == name)
                return a;
        return nullptr;
    }

    // Read by build(), so the version passed to the constructor reaches the view's environment.
    QString version;
};

// The items every menu ends with, after any leading permission items, with "-" marking separators.
const QStringList fixedItems{"menu.finderMenu", "menu.selectionToolbar", "menu.scroll", "-",
                             "menu.settings",   "menu.about",            "-",           "menu.quit"};

} // namespace

class MenuBarViewTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test and undoes the ModuleStrings defaults that the language tests install.
    void cleanup() { ModuleStrings::setUserDefaults(nullptr); }
    void itemsForEachPermissionState_data();
    void itemsForEachPermissionState();
    void permissionItemOpensTheOnboardingAtItsStep();
    void finderMenuSwitch();
    void selectionToolbarSwitch_data();
    void selectionToolbarSwitch();
    void scrollSwitch();
    void scrollThatCannotRunSaysWhy_data();
    void scrollThatCannotRunSaysWhy();
    void radialSwitch();
    void settingsAndQuitHaveTheOnlyShortcuts();
    void aboutSubmenu_data();
    void aboutSubmenu();
    void menuReadsTheModelAgainWhenShown();
    void rebuildingFromAnItemsOwnActionIsSafe();
    void labelsFollowTheInterfaceLanguage();
};

void MenuBarViewTest::itemsForEachPermissionState_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QList<Permission>>("missing");
    QTest::addColumn<QStringList>("leading");
    const QList<Permission> both{Permission::finderExtension, Permission::accessibility};
    // Before onboarding is done no permission items show, even though both are missing.
    QTest::newRow("onboarding not done, both missing") << false << both << QStringList{};
    QTest::newRow("all granted") << true << QList<Permission>{} << QStringList{};
    QTest::newRow("accessibility missing") << true << QList<Permission>{Permission::accessibility}
                                           << QStringList{"accessibility", "-"};
    QTest::newRow("extension missing") << true << QList<Permission>{Permission::finderExtension}
                                       << QStringList{"finderExtension", "-"};
    // The extension item comes before accessibility, and one separator follows the last permission
    // item.
    QTest::newRow("both missing") << true << both << QStringList{"finderExtension", "accessibility", "-"};
}

void MenuBarViewTest::itemsForEachPermissionState()
{
    QFETCH(bool, completed);
    QFETCH(QList<Permission>, missing);
    QFETCH(QStringList, leading);
    Fixture f;
    f.model.completed = completed;
    f.model.missing = missing;
    f.build();
    QCOMPARE(f.items(), leading + fixedItems);
    // Only permission items carry data, so every other item is skipped.
    for (QAction* a : f.menu.actions()) {
        if (!a->data().isValid())
            continue;
        const auto p = permissionFromRaw(a->data().toString());
        QVERIFY(p.has_value());
        // The label is the permission's title from the "System" string table.
        QCOMPARE(a->text(), ModuleStrings::lookup(QStringLiteral("System"), titleKey(*p)));
        QCOMPARE(a->property("symbolName").toString(), QStringLiteral("exclamationmark.triangle"));
        QVERIFY(!a->isCheckable());
    }
}

void MenuBarViewTest::permissionItemOpensTheOnboardingAtItsStep()
{
    Fixture f;
    f.model.missing = {Permission::accessibility};
    f.build();
    // The permission item leads the menu, so it is the first action. The expected log shows the
    // pending step is set before onboarding opens, and the app is activated last.
    f.menu.actions().first()->trigger();
    QCOMPARE(f.model.log, (QStringList{"pending=accessibility", "open onboarding", "activate"}));
}

void MenuBarViewTest::finderMenuSwitch()
{
    Fixture f;
    f.model.finderMenu = false;
    f.build();
    QAction* item = f.item(QStringLiteral("menu.finderMenu"));
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());
    item->trigger();
    QCOMPARE(f.model.log, QStringList{"finderMenu=1"});

    // The switch shows what the model says, not what was clicked.
    f.model.finderMenu = false;
    f.view->rebuild();
    QVERIFY(!f.item(QStringLiteral("menu.finderMenu"))->isChecked());
    f.model.finderMenu = true;
    f.view->rebuild();
    QVERIFY(f.item(QStringLiteral("menu.finderMenu"))->isChecked());
}

void MenuBarViewTest::selectionToolbarSwitch_data()
{
    // -1 leaves the key unset, so the absent case tests the default.
    QTest::addColumn<int>("stored"); // -1: absent
    QTest::addColumn<bool>("shownOn");
    QTest::newRow("absent counts as off") << -1 << false;
    QTest::newRow("stored off") << 0 << false;
    QTest::newRow("stored on") << 1 << true;
}

void MenuBarViewTest::selectionToolbarSwitch()
{
    QFETCH(int, stored);
    QFETCH(bool, shownOn);
    Fixture f;
    // Writes the key only for the stored cases, before the view reads it in build().
    if (stored >= 0)
        f.defaults->setBool(MenuBarView::selectionToolbarKey, stored == 1);
    // The monitor is brought in line only after the new state is stored.
    bool storedWhenSynced = false;
    f.build();
    QAction* item = f.item(QStringLiteral("menu.selectionToolbar"));
    QCOMPARE(item->isChecked(), shownOn);

    // Connected after build() so only the toggle's write is seen. The flag is true only if the key
    // changed while "sync" was not yet logged.
    QObject::connect(f.defaults.get(), &Platform::UserDefaults::changed, [&](const QString& key) {
        storedWhenSynced = key == MenuBarView::selectionToolbarKey && !f.model.log.contains(QStringLiteral("sync"));
    });
    item->trigger();
    // The trigger stores the opposite of the shown state. For example, stored 1 shows checked, and
    // the trigger stores false.
    QCOMPARE(f.defaults->boolValue(MenuBarView::selectionToolbarKey), std::optional<bool>(!shownOn));
    // The toggle never touches the model's setters, only the monitor sync.
    QCOMPARE(f.model.log, QStringList{"sync"});
    QVERIFY(storedWhenSynced);
}

void MenuBarViewTest::scrollSwitch()
{
    Fixture f;
    f.model.scroll = true;
    f.build();
    QAction* item = f.item(QStringLiteral("menu.scroll"));
    QVERIFY(item->isChecked());
    item->trigger();
    // Scroll was on, so the trigger asks the model to turn it off.
    QCOMPARE(f.model.log, QStringList{"scroll=0"});
}

void MenuBarViewTest::radialSwitch()
{
    Fixture f;
    f.build();
    // A second build() follows, and the expected list below assumes the menu holds only the new
    // view's items.
    QVERIFY(!f.items().contains(QStringLiteral("menu.radial"))); // a model without the radial menu
    f.model.radial = false;
    f.build();
    QStringList expected = fixedItems;
    // fixedItems has menu.scroll at index 2, so menu.radial goes to index 3, directly after it.
    expected.insert(expected.indexOf(QStringLiteral("menu.scroll")) + 1, QStringLiteral("menu.radial"));
    QCOMPARE(f.items(), expected);
    QAction* item = f.item(QStringLiteral("menu.radial"));
    QVERIFY(!item->isChecked());
    item->trigger();
    QCOMPARE(f.model.log, QStringList{"radial=1"});
    // Switched on and not running: the line under it says why.
    f.model.radialFailure = Platform::EventTaps::StartFailure::unavailable;
    f.build();
    expected.insert(expected.indexOf(QStringLiteral("menu.radial")) + 1, QStringLiteral("menu.radial.unavailable"));
    QCOMPARE(f.items(), expected);
    // The unavailable line names X11 as the cause.
    QVERIFY(f.item(QStringLiteral("menu.radial.unavailable"))->text().contains(QStringLiteral("X11")));
}

void MenuBarViewTest::scrollThatCannotRunSaysWhy_data()
{
    using F = Platform::EventTaps::StartFailure;
    using Limit = Platform::EventTaps::Limit;
    QTest::addColumn<bool>("on");
    // Stored as int so "none" can be -1. The test casts it back to StartFailure.
    QTest::addColumn<int>("failure"); // -1: none
    QTest::addColumn<Limit>("limit");
    QTest::addColumn<QString>("warning"); // empty: no warning item
    // A fragment the warning text must contain.
    QTest::addColumn<QString>("names");   // what the item names
    QTest::newRow("running") << true << -1 << Limit::none << QString() << QString();
    QTest::newRow("off") << false << -1 << Limit::none << QString() << QString();
    // The cause that holds, not all the conditions at once.
    QTest::newRow("not X11") << true << int(F::unavailable) << Limit::session
                             << QStringLiteral("menu.scroll.unavailable.session") << QStringLiteral("X11 session");
    QTest::newRow("no uinput module") << true << int(F::unavailable) << Limit::uinputMissing
                                      << QStringLiteral("menu.scroll.unavailable.uinputMissing")
                                      << QStringLiteral("uinput module is not loaded");
    QTest::newRow("/dev/uinput not writable") << true << int(F::unavailable) << Limit::uinputDenied
                                              << QStringLiteral("menu.scroll.unavailable.uinputDenied")
                                              << QStringLiteral("/dev/uinput is not writable");
    QTest::newRow("the wheel refused") << true << int(F::unavailable) << Limit::none
                                       << QStringLiteral("menu.scroll.unavailable.other") << QStringLiteral("wheel");
    // notPermitted gets its own item whatever the limit is.
    QTest::newRow("not permitted") << true << int(F::notPermitted) << Limit::none
                                   << QStringLiteral("menu.scroll.notPermitted") << QStringLiteral("permissions");
    // A recorded failure shows no warning once scrolling is switched off.
    QTest::newRow("switched off after a failure") << false << int(F::unavailable) << Limit::uinputMissing << QString()
                                                  << QString();
}

void MenuBarViewTest::scrollThatCannotRunSaysWhy()
{
    QFETCH(bool, on);
    QFETCH(int, failure);
    QFETCH(Platform::EventTaps::Limit, limit);
    QFETCH(QString, warning);
    QFETCH(QString, names);
    Fixture f;
    f.model.scroll = on;
    f.model.limit = limit;
    if (failure >= 0)
        f.model.scrollFailure = Platform::EventTaps::StartFailure(failure);
    f.build();
    QStringList expected = fixedItems;
    if (!warning.isEmpty())
        expected.insert(expected.indexOf(QStringLiteral("menu.scroll")) + 1, warning);
    QCOMPARE(f.items(), expected);
    if (warning.isEmpty())
        return;
    QAction* item = f.item(warning);
    QVERIFY(item->text().startsWith(QStringLiteral("Not working")));
    QVERIFY2(item->text().contains(names), qPrintable(item->text()));
    // The warning uses the view's shared warning symbol, not the permission items' triangle.
    QCOMPARE(item->property("symbolName").toString(), MenuBarView::warningSymbol);
    item->trigger(); // the settings tell more
    // A warning opens the settings and activates the app, without going through onboarding.
    QCOMPARE(f.model.log, (QStringList{"open settings", "activate"}));
}

void MenuBarViewTest::settingsAndQuitHaveTheOnlyShortcuts()
{
    Fixture f;
    // A permission item is included so the count below shows it has no shortcut either.
    f.model.missing = {Permission::finderExtension};
    f.build();
    QHash<QString, QKeySequence> shortcuts;
    for (QAction* a : f.allItems())
        if (!a->shortcut().isEmpty())
            shortcuts.insert(a->objectName(), a->shortcut());
    // Across the top level and the About submenu, only two items have shortcuts.
    QCOMPARE(shortcuts.size(), 2);
    QCOMPARE(shortcuts.value(QStringLiteral("menu.settings")), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QCOMPARE(shortcuts.value(QStringLiteral("menu.quit")), QKeySequence(Qt::CTRL | Qt::Key_Q));

    f.item(QStringLiteral("menu.settings"))->trigger();
    f.item(QStringLiteral("menu.quit"))->trigger();
    QCOMPARE(f.model.log, (QStringList{"open settings", "activate", "terminate"}));
}

void MenuBarViewTest::aboutSubmenu_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("with version") << "1.4.2" << "1.4.2";
    // An empty version is shown as an em dash.
    QTest::newRow("without version") << "" << QString::fromUtf8("\u2014");
}

void MenuBarViewTest::aboutSubmenu()
{
    QFETCH(QString, version);
    QFETCH(QString, shown);
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    // Sets the interface language to English so the "Version " prefix compared below is the
    // English text.
    defaults->setStringList(QStringLiteral("AppleLanguages"), {QStringLiteral("en")});
    ModuleStrings::setUserDefaults(defaults);
    Fixture f(version);
    f.build();
    QMenu* about = f.item(QStringLiteral("menu.about"))->menu();
    QVERIFY(about);
    QCOMPARE(about->actions().size(), 2);
    QAction* line = about->actions().at(0);
    // The version line is informational and cannot be triggered.
    QVERIFY(!line->isEnabled());
    QCOMPARE(line->text(), QStringLiteral("Version ") + shown);

    about->actions().at(1)->trigger();
    QCOMPARE(about->actions().at(1)->objectName(), QStringLiteral("menu.rerunOnboarding"));
    // Unlike a permission item, rerunning onboarding logs no "pending=" step.
    QCOMPARE(f.model.log, (QStringList{"open onboarding", "activate"})); // no pending step
}

void MenuBarViewTest::menuReadsTheModelAgainWhenShown()
{
    Fixture f;
    f.build();
    QCOMPARE(f.items(), fixedItems);
    f.model.missing = {Permission::accessibility};
    f.defaults->setBool(MenuBarView::selectionToolbarKey, true);
    // Emitting aboutToShow directly stands in for opening the menu. The view must reread both the
    // model and the defaults then.
    emit f.menu.aboutToShow();
    QCOMPARE(f.items(), (QStringList{"accessibility", "-"} + fixedItems));
    QVERIFY(f.item(QStringLiteral("menu.selectionToolbar"))->isChecked());
}

void MenuBarViewTest::rebuildingFromAnItemsOwnActionIsSafe()
{
    Fixture f;
    // Rebuilds the menu from inside the handler of the item being triggered.
    f.model.onChange = [&] { f.view->rebuild(); };
    f.build();
    f.item(QStringLiteral("menu.finderMenu"))->trigger();
    // Deletes any objects the rebuild scheduled with deleteLater before the menu is inspected.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(f.items(), fixedItems);
    // finderMenu started true, so the one toggle leaves it false and the rebuilt switch unchecked.
    QVERIFY(!f.item(QStringLiteral("menu.finderMenu"))->isChecked());
}

void MenuBarViewTest::labelsFollowTheInterfaceLanguage()
{
    auto defaults = std::make_shared<Platform::SimulatedUserDefaults>();
    // Chinese is chosen so the quit label must differ from an English or key-only result.
    defaults->setStringList(QStringLiteral("AppleLanguages"), {QStringLiteral("zh-Hans")});
    ModuleStrings::setUserDefaults(defaults);
    Fixture f;
    f.build();
    QCOMPARE(f.item(QStringLiteral("menu.quit"))->text(),
             ModuleStrings::lookup(QStringLiteral("System"), QStringLiteral("menu.quit"), QStringLiteral("zh-Hans")));
    // Guards against the lookup falling back to the key, which would make the comparison above
    // pass trivially.
    QVERIFY(f.item(QStringLiteral("menu.quit"))->text() != QStringLiteral("menu.quit"));
}

// Creates the application object that QMenu needs and runs each private slot as a test, with
// cleanup() after each.
QTEST_MAIN(MenuBarViewTest)
#include "tst_MenuBarView.moc"
