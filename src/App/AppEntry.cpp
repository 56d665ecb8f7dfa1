// The application module's entry points: the executable loads this library once its tray icon
// shows (or at once in the helper mode) and runs the application from here.
#include "App/AppDelegate.h"
#include "App/AppModel.h"
#include "App/CacheRefresh.h"
#include "App/CorvishApp.h"
#include "Launch/AppLaunch.h"
#include "Launch/ExitAsQuit.h"
#include "LocalActions/Runners/JavaScriptHelper.h"
#include "Platform/Desktop/DesktopApplicationEntry.h"
#include "Platform/Services.h"
#include "SecurityCore/ModuleStrings.h"
#include "SecurityCore/PrivacyLog.h"
#include "System/InterfaceLanguage.h"

#include <QApplication>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>
#include <optional>
#include <utility>

namespace {

// The menu mapped on the screen first; the start's own work a moment later.
constexpr std::chrono::milliseconds restAfterMenu{100};
constexpr std::chrono::milliseconds restAfterStart{2000};

} // namespace

extern "C" __attribute__((visibility("default"))) int ambrelRunJavaScriptHelper()
{
    return JavaScriptHelper::main();
}

extern "C" __attribute__((visibility("default"))) int ambrelRunApplication(AppLaunch& launch)
{
    Platform::Services services = Platform::makeServicesFromEnvironment();
    // What a write killed part-way left beside the files goes before anything reads them.
    Platform::sweepLeftTemporaries(services.folders);
    // What the start changes in the settings is written once, with the rest of the start below.
    services.userDefaults->holdSaves();
    ModuleStrings::setUserDefaults(services.userDefaults);
    loadToolkitTranslations(ModuleStrings::currentLanguage());

    auto alerts = std::make_shared<DesktopAlertPresenter>();
    // AMBREL_UPDATE_ENDPOINT points the update check at another version service (to try a release).
    AppModel model(services, AppModel::Hooks{.alertSound = [alerts] { alerts->alertSound(); },
                                             .telemetryService = {},
                                             .updateEndpoint = QUrl(qEnvironmentVariable("AMBREL_UPDATE_ENDPOINT")),
                                             .finishesStartLater = true});
    AppModel::setShared(&model);
    AppDelegate delegate(model, alerts);
    // Whichever way the process ends, no cache tool outlives it.
    std::optional<CacheRefresh> caches;
    // The menu first, then what is left of the start: it runs once, after the menu has answered
    // a first click, or a moment after the start when none comes, or at an end before either,
    // whichever way the process ends (an X server lost in the first moments included). The model
    // finishes its start (the file manager's menu published, the start announced), the settings
    // the start changed are written, and our desktop entry with the system's caches of it.
    bool restDone = false;
    const auto rest = [&](bool ending) {
        if (std::exchange(restDone, true))
            return;
        model.finishStart();
        services.userDefaults->saveHeld();
        if (qEnvironmentVariable("AMBREL_PLATFORM") == u"simulated")
            return;
        // So that opened plug-in files and "corvish" addresses reach this executable.
        const auto entry = Platform::DesktopApplicationEntry(
                               QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                               .install();
        if (!entry)
            PrivacyLog::logger(QStringLiteral("AppDelegate")).error(QStringLiteral("The desktop entry was not written: %1").arg(PrivacyLog::redact(entry.error())));
        // None waits for its tool; none starts while the process ends.
        else if (!ending && !entry->refreshes.isEmpty())
            caches.emplace(entry->refreshes);
    };
    // An X server that goes away (at logout, for one) ends the process from inside the event
    // loop, and a signal that asks to end it during the start, before that loop runs, ends it
    // from there: those too are a quit.
    ExitAsQuit endWithoutLoop([&delegate, &caches, &rest] {
        PrivacyLog::logger(QStringLiteral("AppDelegate")).info(QStringLiteral("Ending without the event loop: quitting"));
        rest(true);
        caches.reset();
        delegate.applicationWillTerminateWithoutLoop();
    });
    CorvishApp scenes(model);
    // The launch has asked for a tray: without its icon there is none that answers.
    scenes.show(launch.tray, false);

    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        if (!launch.opened.isEmpty())
            delegate.open(launch.opened);
        // What later launches handed over while we were starting, then whatever comes.
        launch.deliver(&delegate, [&delegate](const QList<QUrl>& urls) { delegate.open(urls); },
                       [&scenes] { scenes.reopen(); });
    });

    QObject::connect(scenes.menu(), &QMenu::aboutToShow, &delegate,
                     [&] { QTimer::singleShot(restAfterMenu, &delegate, [&] { rest(false); }); });
    QTimer::singleShot(restAfterStart, &delegate, [&] { rest(false); });
    // Before the delegate's end saves the settings.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, [&] { rest(true); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // Nothing between these two runs a loop: a request to end held until now ends that loop.
    launch.loopStarts();
    const int status = QApplication::exec();
    AppModel::setShared(nullptr);
    return status;
}
