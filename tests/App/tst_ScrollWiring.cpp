/*
 * Checks how the application model connects stored scroll settings to the scroll engine and to the
 * simulated event taps, window list and workspace. Each test builds an AppFixture and may store
 * settings into the fixture's defaults with ScrollSettingsStore before calling makeModel. It then
 * drives the simulated taps, whose input returns true for a wheel event passed through untouched
 * and false for one the engine keeps to smooth. Settings and simulated services must be set before
 * makeModel, because the model is expected to start from what is stored when it is made. The icon
 * tests change the process-wide icon theme and put it back when they end.
 */
#include "AppFixture.h"
#include "Platform/Simulated/SimulatedEventTaps.h"
#include "Platform/Simulated/SimulatedWindowList.h"
#include "ScrollCore/ScrollSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using Platform::TapEvent;

namespace {

// The cast relies on the fixture's taps being the simulated ones, whose controls (input, order,
// setPixelScrolling, setSynchronous) the tests use.
Platform::SimulatedEventTaps& taps(AppFixture& f)
{
    return static_cast<Platform::SimulatedEventTaps&>(*f.services.eventTaps);
}

// Writes the settings where the model reads them; call it before makeModel so the model starts
// from them.
void store(AppFixture& f, const ScrollSettings& settings)
{
    ScrollSettingsStore::save(settings, f.defaults());
}

// A bare vertical wheel event of the given number of lines at the default location; tests that
// need a position set location on the copy afterwards.
TapEvent wheel(double lines)
{
    TapEvent e;
    e.type = TapEvent::Type::scrollWheel;
    e.lineDeltaY = lines;
    return e;
}

} // namespace

class ScrollWiringTest : public QObject {
    Q_OBJECT
private slots:
    void storedSettingsAreLoadedAndApplied();
    void disabledByDefaultTouchesNothing();
    void menuSwitchStartsAndStopsTheEngine();
    void modifierIsOneStoredChange();
    void refusedTapIsKeptForThePage();
    void applicationsUnderThePointerFollowTheFrontmost();
    void theWindowUnderThePointerDecides();
    void lostPostingIsShownAndTheWheelWorks();
    void applicationList();
    void applicationIconsComeFromTheirDesktopEntries_data();
    void applicationIconsComeFromTheirDesktopEntries();
};

void ScrollWiringTest::storedSettingsAreLoadedAndApplied()
{
    AppFixture f;
    ScrollSettings stored = ScrollSettings::defaults();
    stored.isEnabled = true;
    stored.global.adopt(ScrollPreset::smooth);
    store(f, stored);
    auto model = f.makeModel();
    QCOMPARE(model->scrollSettings(), stored);
    QVERIFY(model->scroll().isRunning());
    QCOMPARE(model->scroll().settings(), stored);
    // False means the taps kept the event for the engine instead of passing it on, which is how
    // these tests tell that the engine is handling the wheel.
    QVERIFY(!taps(f).input(wheel(1))); // the wheel step is smoothed
}

void ScrollWiringTest::disabledByDefaultTouchesNothing()
{
    AppFixture f;
    auto model = f.makeModel();
    QCOMPARE(model->scrollSettings(), ScrollSettings::defaults());
    QVERIFY(!model->scroll().isRunning());
    // An empty order means nothing was set up on the taps while scrolling is off, and true from
    // input means the event goes through unchanged.
    QVERIFY(taps(f).order().isEmpty());
    QVERIFY(taps(f).input(wheel(1)));
}

void ScrollWiringTest::menuSwitchStartsAndStopsTheEngine()
{
    AppFixture f;
    auto model = f.makeModel();
    QSignalSpy spy(model.get(), &AppModel::scrollSettingsChanged);
    model->setScrollEnabled(true);
    QVERIFY(model->scroll().isRunning());
    QVERIFY(ScrollSettingsStore::load(f.defaults()).isEnabled);
    model->setScrollEnabled(true); // stored and applied again, but nothing to tell
    // Only the first switch-on changes anything, so the repeated call leaves the count at one.
    QCOMPARE(spy.size(), 1);
    model->setScrollEnabled(false);
    QVERIFY(!model->scroll().isRunning());
    QVERIFY(!ScrollSettingsStore::load(f.defaults()).isEnabled);
    QCOMPARE(spy.size(), 2);
}

void ScrollWiringTest::modifierIsOneStoredChange()
{
    AppFixture f;
    auto model = f.makeModel();
    QSignalSpy spy(model.get(), &AppModel::scrollSettingsChanged);
    // A single call is expected to give one signal and one saved change, and that change also sets
    // option, as the loaded settings below show.
    model->setScrollModifier(ScrollModifier::shift, ScrollModifierAction::dash);
    QCOMPARE(spy.size(), 1);
    const ScrollSettings loaded = ScrollSettingsStore::load(f.defaults());
    QCOMPARE(loaded.modifiers.shift, ScrollModifierAction::dash);
    QCOMPARE(loaded.modifiers.option, ScrollModifierAction::dash); // the same action on two keys
    QCOMPARE(model->scroll().settings().modifiers.shift, ScrollModifierAction::dash);
}

void ScrollWiringTest::refusedTapIsKeptForThePage()
{
    AppFixture f;
    // Without pixel scrolling the simulated taps refuse to start, so switching on records the
    // unavailable failure while the switch itself stays on.
    taps(f).setPixelScrolling(false);
    auto model = f.makeModel();
    model->setScrollEnabled(true);
    QCOMPARE(model->scrollStartFailure(), Platform::EventTaps::StartFailure::unavailable);
    QVERIFY(model->scrollEnabled()); // the switch stays on
    taps(f).setPixelScrolling(true);
    model->setScrollEnabled(true); // applied again: tries again
    QVERIFY(!model->scrollStartFailure());
    QVERIFY(model->scroll().isRunning());
}

void ScrollWiringTest::applicationsUnderThePointerFollowTheFrontmost()
{
    // No window under the pointer: the application in front stands in.
    AppFixture f;
    // Synchronous taps run the handler on this thread, so input returns the engine's decision at
    // once.
    taps(f).setSynchronous(true);
    auto model = f.makeModel();
    model->setScrollEnabled(true);
    // With no window under the pointer, the frontmost application's identifier chooses the rule,
    // and virt-manager is among the default exclusions.
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = QStringLiteral("virt-manager")});
    QVERIFY(taps(f).input(wheel(1))); // a default exclusion: left alone
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = QStringLiteral("org.example.Editor")});
    TapEvent elsewhere = wheel(1); // beyond the last answer's reach, so asked again
    elsewhere.location = QPointF(100, 100);
    QVERIFY(!taps(f).input(elsewhere));
}

void ScrollWiringTest::theWindowUnderThePointerDecides()
{
    AppFixture f;
    auto& windows = static_cast<Platform::SimulatedWindowList&>(*f.services.windowList);
    // An excluded application's window beside an editor's; the editor is in front.
    windows.setWindows({{.number = 1, .bounds = QRectF(0, 0, 400, 300), .ownerProcessID = 10},
                        {.number = 2, .bounds = QRectF(400, 0, 400, 300), .ownerProcessID = 20}});
    // Process IDs tie windows to applications: window 1 at x 0 to 400 is the editor's, and window
    // 2 at x 400 to 800 belongs to the excluded one.
    f.workspace().setRunning({{.bundleIdentifier = QStringLiteral("org.example.Editor"), .processID = 10},
                              {.bundleIdentifier = QStringLiteral("virt-manager"), .processID = 20}});
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = QStringLiteral("org.example.Editor"),
                                                         .processID = 10});
    taps(f).setSynchronous(true); // the handler on this thread, so that the window list answers at once
    auto model = f.makeModel();
    model->setScrollEnabled(true);
    auto at = [](double x, double y) {
        TapEvent e = wheel(1);
        e.location = QPointF(x, y);
        return e;
    };
    QVERIFY(!taps(f).input(at(100, 100))); // the editor's: smoothed
    QVERIFY(taps(f).input(at(500, 100)));  // the excluded application's, though it is not in front
    QVERIFY(!taps(f).input(at(100, 100)));
    // Bringing the excluded application to the front leaves the windows under the pointer
    // deciding; only y 900, below both 300-high windows, falls back to the frontmost application.
    f.workspace().setFrontmost(Platform::ApplicationInfo{.bundleIdentifier = QStringLiteral("virt-manager"),
                                                         .processID = 20});
    QVERIFY(!taps(f).input(at(100, 150))); // still the editor's window
    QVERIFY(taps(f).input(at(100, 900)));  // no window there: the application in front
}

void ScrollWiringTest::lostPostingIsShownAndTheWheelWorks()
{
    AppFixture f;
    auto model = f.makeModel();
    model->setScrollEnabled(true);
    QVERIFY(!taps(f).input(wheel(1)));
    QSignalSpy spy(model.get(), &AppModel::scrollSettingsChanged);
    taps(f).setPixelScrolling(false); // the device went away
    QVERIFY(taps(f).input(wheel(1)));
    // The failure may be reported after the input call has returned, so it is polled rather than
    // read at once.
    QTRY_COMPARE(model->scrollStartFailure(), std::optional(Platform::EventTaps::StartFailure::unavailable));
    QCOMPARE(spy.size(), 1); // the page and the menu are told
    QVERIFY(!model->scroll().isRunning());
    QVERIFY(model->scrollEnabled()); // the user's choice is kept
    // Once the engine has stopped, wheel events pass through untouched.
    QVERIFY(taps(f).input(wheel(1)));
}

void ScrollWiringTest::applicationList()
{
    AppFixture f;
    // Each entry's bundleURL names a desktop file path that this test never creates.
    auto app = [](const QString& id, const QString& name) {
        return Platform::ApplicationInfo{.bundleIdentifier = id, .name = name,
                                         .bundleURL = QUrl::fromLocalFile("/usr/share/applications/" + id + ".desktop")};
    };
    f.workspace().setInstalled({app("org.example.Tool10", "Tool 10"), app("org.example.Tool9", "Tool 9"),
                                app("org.example.Mail", "Mail.app")});
    ScrollSettings stored = ScrollSettings::defaults();
    // Cleared so that only the entries set below appear; dismissing the default exclusions keeps
    // those out of the list as well.
    stored.apps.clear();
    stored.startCustomising(QStringLiteral("org.example.Tool10"));
    stored.setMode(ScrollAppMode::off(), QStringLiteral("org.example.Tool9"));
    stored.setMode(ScrollAppMode::off(), QStringLiteral("org.example.Mail"));
    // An identifier with no installed application, which the list is expected to show as "gone
    // (missing)".
    stored.setMode(ScrollAppMode::off(), QStringLiteral("org.example.gone.macos"));
    stored.dismissedDefaults = ScrollSettings::defaultExclusions();
    store(f, stored);
    auto model = f.makeModel();
    const auto entries = model->scrollApps();
    QStringList names;
    for (const auto& e : entries)
        names << e.name + (e.isInstalled ? "" : " (missing)") + (e.isCustom() ? " custom" : "");
    // The expected order puts Tool 9 before Tool 10, so names are not compared character by
    // character; "Mail.app" is shown as "Mail", and only Tool10, started with startCustomising,
    // counts as custom.
    QCOMPARE(names, (QStringList{"gone (missing)", "Mail", "Tool 9", "Tool 10 custom"}));
}

void ScrollWiringTest::applicationIconsComeFromTheirDesktopEntries_data()
{
    // What the desktop entry's Icon line says: "picture" is the path of a red picture.
    QTest::addColumn<QString>("iconLine");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("showsThePicture");
    QTest::newRow("the entry names a picture") << QStringLiteral("Icon=picture") << true << true;
    QTest::newRow("the entry names no icon") << QString() << true << false;
    QTest::newRow("the named picture is gone") << QStringLiteral("Icon=/nonexistent/tool.png") << true << false;
    // Here the entry file is still written, but the workspace does not list it, so no picture is
    // expected.
    QTest::newRow("not installed") << QStringLiteral("Icon=picture") << false << false;
}

void ScrollWiringTest::applicationIconsComeFromTheirDesktopEntries()
{
    QFETCH(QString, iconLine);
    QFETCH(bool, installed);
    QFETCH(bool, showsThePicture);
    AppFixture f;
    // A red picture that a desktop entry can name by its absolute path.
    const QString picture = f.root.filePath(QStringLiteral("tool.png"));
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(picture));
    // A theme of one icon, the generic application's, in blue.
    const QString theme = f.root.filePath(QStringLiteral("icons/Generic"));
    QVERIFY(QDir().mkpath(theme + QStringLiteral("/32x32/apps")));
    QFile index(theme + QStringLiteral("/index.theme"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Generic\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\n");
    index.close();
    QImage blue(32, 32, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    QVERIFY(blue.save(theme + QStringLiteral("/32x32/apps/application-x-executable.png")));
    // The icon theme settings are global to the process, so they are saved here and restored by
    // the guard, and later tests see the originals.
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({f.root.filePath(QStringLiteral("icons"))});
    QIcon::setThemeName(QStringLiteral("Generic"));
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    });
    // Named like an icon of the theme, which its entry does not name.
    const QString id = QStringLiteral("org.example.Tool");
    const QString entry = f.root.filePath(id + QStringLiteral(".desktop"));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Tool\nExec=true\n"
               + QString(iconLine).replace(QStringLiteral("=picture"), u'=' + picture).toUtf8() + "\n");
    file.close();
    if (installed)
        f.workspace().setInstalled({{.bundleIdentifier = id, .name = QStringLiteral("Tool"), .bundleURL = QUrl::fromLocalFile(entry)}});
    ScrollSettings stored = ScrollSettings::defaults();
    stored.apps.clear();
    // Giving the tool a mode puts it in the list even when it is not installed.
    stored.setMode(ScrollAppMode::off(), id);
    stored.dismissedDefaults = ScrollSettings::defaultExclusions();
    store(f, stored);
    auto model = f.makeModel();

    const auto entries = model->scrollApps();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().isInstalled, installed);
    // The entry's picture, else the generic application icon.
    QCOMPARE(entries.first().icon.pixmap(QSize(16, 16)).toImage().pixelColor(8, 8),
             QColor(showsThePicture ? Qt::red : Qt::blue));
}

QTEST_MAIN(ScrollWiringTest)
#include "tst_ScrollWiring.moc"
