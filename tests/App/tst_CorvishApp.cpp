/*
 * Tests of the application's shell: CorvishApp takes a model made by AppFixture and builds one
 * menu from it. That menu is shown through the system tray when there is one, or otherwise through
 * a fallback window whose button opens it, and its checks follow the model's settings and
 * permissions. Other cases test static helpers directly: where the tray menu opens beside its icon
 * and what size the settings window opens at. One case checks that alert buttons follow the
 * toolkit translation loaded. Cases that need a model make their own fixture, so nothing carries
 * from one case to the next.
 */
#include "AppFixture.h"

#include "App/CorvishApp.h"
#include "Launch/TrayIcon.h"
#include "Settings/GeneralSettingsView.h"
#include "Settings/ManualLink.h"
#include "System/InterfaceLanguage.h"

#include <QFrame>
#include <QGroupBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class CorvishAppTest : public QObject {
    Q_OBJECT
private slots:
    void menuIsReachableWithOrWithoutTray();
    void takesOverTheIconTheLaunchShows();
    void menuFollowsTheModel();
    void iconsDifferByBadge();
    void closingTheWindowKeepsItReachable();
    void aSwitchThatCouldNotBeSavedShowsWhatIsStored();
    void theAISectionsLookLikeThePagesOwn();
    void trayMenuOpensBesideItsIcon_data();
    void trayMenuOpensBesideItsIcon();
    void alertButtonsInTheInterfaceLanguage();
    void theKeptSettingsSizeFitsTheScreen_data();
    void theKeptSettingsSizeFitsTheScreen();
};

namespace {
// Finds a menu entry by its object name, not its shown text, and returns null when no entry has
// that key, so QVERIFY(item(...)) fails on a missing entry.
QAction* item(QMenu* menu, const QString& key)
{
    for (QAction* a : menu->actions())
        if (a->objectName() == key)
            return a;
    return nullptr;
}
} // namespace

void CorvishAppTest::menuIsReachableWithOrWithoutTray()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    app.show();
    // Which branch runs depends on whether the platform offers a tray; either way the one menu
    // object must be reachable, so the button's menu is compared by pointer with app.menu().
    if (app.usesTray()) {
        QVERIFY(!app.fallbackWindow());
    } else {
        QVERIFY(app.fallbackWindow());
        auto* button = app.fallbackWindow()->findChild<QPushButton*>("menuButton");
        QVERIFY(button);
        QCOMPARE(button->menu(), app.menu());
    }
    QVERIFY(item(app.menu(), "menu.quit"));
    QVERIFY(item(app.menu(), "menu.finderMenu"));
    QVERIFY(item(app.menu(), "menu.settings")->isEnabled());
    QVERIFY(item(app.menu(), "menu.quit")->isEnabled());
}

void CorvishAppTest::takesOverTheIconTheLaunchShows()
{
    AppFixture f;
    auto model = f.makeModel();
    // Onboarded with permissions missing: the model's icon carries the badge, the launch's not.
    model->setHasCompletedOnboarding(true);
    QVERIFY(model->menuBarSymbol().contains(u"badge"));
    QPointer<QSystemTrayIcon> shown = new QSystemTrayIcon(TrayIcon::icon(TrayIcon::plainSymbol));
    {
        CorvishApp app(*model);
        app.show(shown);
        QVERIFY(app.usesTray());
        QVERIFY(!app.fallbackWindow());
        // Reparenting to the app ties the icon's lifetime to it; the QPointer reading null once
        // the block ends shows the icon was deleted along with the app.
        QCOMPARE(shown->parent(), &app);
        // A plain tray would open a menu handed to it at the pointer; the menu is opened beside
        // the icon instead. Only a status-notifier host, where the session has one, is handed it.
        std::optional<bool> hostShowsMenu;
        // The answer comes through a callback that may arrive later, so QTRY waits until it has a
        // value before the menu is compared against it.
        CorvishApp::trayHostShowsMenu(&app, [&](bool shows) { hostShowsMenu = shows; });
        QTRY_VERIFY(hostShowsMenu.has_value());
        QTRY_COMPARE(shown->contextMenu(), *hostShowsMenu ? app.menu() : nullptr);
        // Icons are compared as 64-pixel images because QIcon itself does not compare by what it
        // draws.
        QCOMPARE(shown->icon().pixmap(64).toImage(), TrayIcon::icon(model->menuBarSymbol()).pixmap(64).toImage());
        QVERIFY(item(app.menu(), "menu.quit"));
    }
    QVERIFY(!shown); // ended with the scenes
}

void CorvishAppTest::menuFollowsTheModel()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    QVERIFY(item(app.menu(), "menu.finderMenu")->isChecked());
    model->setFinderMenuEnabled(false);
    QVERIFY(!item(app.menu(), "menu.finderMenu")->isChecked());
    // After onboarding, each missing permission leads the menu.
    model->setHasCompletedOnboarding(true);
    // While the Finder extension permission is missing, its entry comes first; once both
    // permissions are granted and refreshed, the finder-menu switch leads again.
    QCOMPARE(app.menu()->actions().first()->objectName(), titleKey(Permission::finderExtension));
    f.permissions().setFinderExtensionEnabled(true);
    f.permissions().setAccessibilityTrusted(true);
    // The fixture's permission changes reach the model only through this refresh.
    model->permissions().refresh();
    QCOMPARE(app.menu()->actions().first()->objectName(), QStringLiteral("menu.finderMenu"));
    // Switching the toolbar from the menu writes the setting and re-syncs.
    item(app.menu(), "menu.selectionToolbar")->trigger();
    // boolValue gives an optional, so comparing with std::optional(false) tells an explicitly
    // stored false from nothing stored.
    QCOMPARE(f.defaults().boolValue("selection.autoShow"), std::optional(false));
    QVERIFY(!model->selectionToolbarWanted());
}

void CorvishAppTest::iconsDifferByBadge()
{
    const QImage plain = TrayIcon::icon("cursorarrow.click.2").pixmap(64).toImage();
    const QImage badge = TrayIcon::icon("cursorarrow.click.badge.clock").pixmap(64).toImage();
    QVERIFY(!plain.isNull());
    QVERIFY(plain != badge);
}

void CorvishAppTest::closingTheWindowKeepsItReachable()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    app.show();
    QVERIFY(!app.usesTray()); // offscreen: no tray, so the fallback window
    QWidget* window = app.fallbackWindow();
    QVERIFY(window->isVisible());
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(app.fallbackWindow(), window); // hidden, not gone
    app.reopen();
    QVERIFY(window->isVisible());
}

void CorvishAppTest::aSwitchThatCouldNotBeSavedShowsWhatIsStored()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    // The switch should fall back to what is stored; QTRY waits because that revert may land after
    // trigger() returns.
    f.defaults().refusesSaves = true; // a read-only configuration folder

    item(app.menu(), "menu.scroll")->trigger();
    QTRY_VERIFY(!item(app.menu(), "menu.scroll")->isChecked());
    QVERIFY(!model->scrollEnabled());

    // The finder menu starts checked, so a trigger that failed to save must leave it checked, the
    // opposite of the scroll case above.
    QVERIFY(item(app.menu(), "menu.finderMenu")->isChecked());
    item(app.menu(), "menu.finderMenu")->trigger();
    QTRY_VERIFY(item(app.menu(), "menu.finderMenu")->isChecked());
    QVERIFY(model->finderMenuEnabled());

    // Once saving works again, the switch holds.
    f.defaults().refusesSaves = false;
    item(app.menu(), "menu.scroll")->trigger();
    // Lets any queued update run before checking that the save now holds.
    QCoreApplication::processEvents();
    QVERIFY(model->scrollEnabled());
    QVERIFY(item(app.menu(), "menu.scroll")->isChecked());
}

void CorvishAppTest::theAISectionsLookLikeThePagesOwn()
{
    AppFixture f;
    auto model = f.makeModel();
    CorvishApp app(*model);
    app.openSettings();
    QWidget* page = app.settingsWindow()->general();
    QVERIFY(page);
    QTRY_VERIFY(page->isVisible());
    auto* ai = page->findChild<QWidget*>("aiProviderSections");
    QVERIFY(ai);
    QVERIFY(ai->findChildren<QGroupBox*>().isEmpty());
    // The service's title carries the manual's link, as the permissions' does.
    auto* link = ai->findChild<ManualLink*>();
    QVERIFY(link);
    QCOMPARE(link->topic(), ManualLink::Topic::ai);

    // The frames stand where the page's other frames stand, drawn as they are.
    auto* startup = page->findChild<QFrame*>("section");
    auto* service = ai->findChild<QFrame*>("serviceSection");
    auto* language = ai->findChild<QFrame*>("languageSection");
    QVERIFY(startup && service && language);
    QWidget* content = startup->parentWidget();
    for (QFrame* frame : {service, language}) {
        // mapTo puts the nested frame's origin in the same coordinates as startup's geometry,
        // since the frames sit inside the AI widget while startup is a direct child of content.
        const QRect placed(frame->mapTo(content, QPoint(0, 0)), frame->size());
        QCOMPARE(placed.left(), startup->geometry().left());
        QCOMPARE(placed.width(), startup->width());
        QCOMPARE(frame->frameShape(), startup->frameShape());
        QCOMPARE(frame->autoFillBackground(), startup->autoFillBackground());
        QCOMPARE(frame->backgroundRole(), startup->backgroundRole());
    }
    // With no outcome beside it, the connection test is a button of its own width.
    auto* test = ai->findChild<QPushButton*>("test");
    QVERIFY(test);
    QVERIFY(!ai->findChild<QWidget*>("connectionStatus")->isVisible());
    // A width equal to its size hint shows the button is not stretched across the row while the
    // status beside it is hidden.
    QCOMPARE(test->width(), test->sizeHint().width());
}

void CorvishAppTest::trayMenuOpensBesideItsIcon_data()
{
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("expected");
    const QRect wide(0, 0, 1600, 900);
    const QRect low(0, 0, 1600, 200);
    // The menu is 519 by 180.
    QTest::newRow("panel at the top, icon at the right end") << QRect(1577, 1, 22, 26) << wide << QPoint(1081, 27);
    QTest::newRow("panel at the top, icon at the left end") << QRect(0, 0, 24, 24) << wide << QPoint(0, 24);
    // Opened above the icon: 870-180 = 690, keeping the icon's left edge at 800.
    QTest::newRow("panel at the bottom") << QRect(800, 870, 22, 26) << wide << QPoint(800, 690);
    // On a 200-pixel screen the icon at y 90 leaves 90 above and 84 below, both under 180, so the
    // menu goes right at 2+22 = 24, moved up to 200-180 = 20.
    QTest::newRow("no room above or below: to its right") << QRect(2, 90, 22, 26) << low << QPoint(24, 20);
    // Same height case at the right end: left of the icon at 1577-519 = 1058.
    QTest::newRow("no room but to its left") << QRect(1577, 90, 22, 26) << low << QPoint(1058, 20);
    QTest::newRow("second screen to the right") << QRect(1777, 1, 22, 26) << QRect(1600, 0, 1280, 1024)
                                                << QPoint(1777, 27);
}

void CorvishAppTest::trayMenuOpensBesideItsIcon()
{
    QFETCH(QRect, icon);
    QFETCH(QRect, screen);
    QFETCH(QPoint, expected);
    const QSize menu(519, 180);
    const QPoint at = CorvishApp::trayMenuPosition(icon, menu, screen);
    QCOMPARE(at, expected);
    // Beyond the exact point, each result must neither cover the icon nor leave the screen.
    QVERIFY(!QRect(at, menu).intersects(icon));
    QVERIFY(screen.contains(QRect(at, menu)));
}

// The settings window opens at the size kept last, within the screen it opens on; what cannot be a
// window's size is passed over.
void CorvishAppTest::theKeptSettingsSizeFitsTheScreen_data()
{
    QTest::addColumn<QString>("kept"); // "-" for nothing kept
    QTest::addColumn<QSize>("room");
    QTest::addColumn<QSize>("expected"); // invalid: the window's own first size
    const QSize laptop(1272, 768);
    QTest::newRow("nothing kept") << "-" << laptop << QSize();
    QTest::newRow("kept on this screen") << "900x700" << laptop << QSize(900, 700);
    QTest::newRow("kept on a 4K screen") << "3840x2160" << laptop << laptop;
    // Each side is clamped on its own: the width drops to 1272 while the height 600 is kept.
    QTest::newRow("wider than the screen only") << "2000x600" << laptop << QSize(1272, 600);
    QTest::newRow("the largest a number there can be") << "32767x32767" << laptop << laptop;
    // 620x560 is the minimum passed in the test below; smaller kept sizes are raised to it, and
    // the next row shows the minimum wins even over a smaller screen.
    QTest::newRow("smaller than the pages were drawn for") << "300x200" << laptop << QSize(620, 560);
    QTest::newRow("a screen smaller than the pages") << "900x700" << QSize(600, 500) << QSize(620, 560);
    // The expected invalid size means this kept value is rejected outright, while 32767 in the row
    // above is clamped to the room.
    QTest::newRow("no window is that large") << "99999x99999" << laptop << QSize();
    QTest::newRow("nothing wide") << "0x700" << laptop << QSize();
    QTest::newRow("not a size") << "900 x 700" << laptop << QSize();
    QTest::newRow("a negative size") << "-900x700" << laptop << QSize();
}

void CorvishAppTest::theKeptSettingsSizeFitsTheScreen()
{
    QFETCH(QString, kept);
    QFETCH(QSize, room);
    QFETCH(QSize, expected);
    // "-" stands for nothing kept; a nullopt result is compared as an invalid QSize.
    const auto size = CorvishApp::settingsWindowSize(kept == u"-" ? std::nullopt : std::optional(kept), QSize(620, 560), room);
    QCOMPARE(size.value_or(QSize()), expected);
}

// Qt's own standard buttons follow the interface language too.
void CorvishAppTest::alertButtonsInTheInterfaceLanguage()
{
    // Loading must succeed, or the button text checked below could not be Chinese.
    QVERIFY(loadToolkitTranslations(QStringLiteral("zh-Hans")));
    // The alert is left open while it is read: it holds up nothing.
    DesktopAlertPresenter().showAlert(QStringLiteral("Ambrel"));
    QMessageBox* box = nullptr;
    // The presenter marks its boxes with alertProperty, which tells this alert apart from any
    // other message box among the top-level widgets.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->property(DesktopAlertPresenter::alertProperty).toBool())
            box = shown;
    // English is restored before the checks, so a QVERIFY that returns early does not leave later
    // cases translated.
    loadToolkitTranslations(QStringLiteral("en"));
    QVERIFY(box && box->isVisible());
    // The text is read after English is loaded again and is still expected in Chinese, so the box
    // keeps the text it had when shown.
    QCOMPARE(box->button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
    box->accept();
    // Runs any deletions deferred once the box is accepted, so it does not outlive the case.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// QTEST_MAIN creates a full QApplication, which the widgets, menus and tray icon here need.
QTEST_MAIN(CorvishAppTest)
#include "tst_CorvishApp.moc"
