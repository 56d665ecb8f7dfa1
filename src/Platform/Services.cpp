/*
 * Builds the one set of platform services the application runs on: either the desktop
 * implementations, which store under the given folders and share one X11 connection, or simulated
 * ones made without arguments, whose folders are only carried along in the set.
 * makeServicesFromEnvironment chooses between the two from AMBREL_PLATFORM. sweepLeftTemporaries
 * stands apart from both: it walks the folders the desktop services write into, removes the
 * temporaries left there and adds up how many went. Both sets use SystemClock.
 */
#include "Platform/Services.h"

#include "Platform/Desktop/DesktopArchiveExtractor.h"
#include "Platform/Desktop/DesktopCodeSignature.h"
#include "Platform/Desktop/DesktopEventTaps.h"
#include "Platform/Desktop/DesktopAccessibility.h"
#include "Platform/Desktop/DesktopEventMonitors.h"
#include "Platform/Desktop/DesktopFinderWindows.h"
#include "Platform/Desktop/DesktopHotKeys.h"
#include "Platform/Desktop/DesktopKeychain.h"
#include "Platform/Desktop/DesktopKeyboardState.h"
#include "Platform/Desktop/DesktopKeystrokes.h"
#include "Platform/Desktop/DesktopLoginItem.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Platform/Desktop/DesktopPasteboards.h"
#include "Platform/Desktop/DesktopPermissions.h"
#include "Platform/Desktop/DesktopScreens.h"
#include "Platform/Desktop/DesktopSystemInfo.h"
#include "Platform/Desktop/DesktopUserDefaults.h"
#include "Platform/Desktop/DesktopWindowList.h"
#include "Platform/Desktop/DesktopWorkspace.h"
#include "Platform/Simulated/SimulatedArchiveExtractor.h"
#include "Platform/Simulated/SimulatedCodeSignature.h"
#include "Platform/Simulated/SimulatedEventTaps.h"
#include "Platform/Desktop/X11Connection.h"
#include "Platform/Simulated/SimulatedAccessibility.h"
#include "Platform/Simulated/SimulatedEventMonitors.h"
#include "Platform/Simulated/SimulatedFinderWindows.h"
#include "Platform/Simulated/SimulatedHotKeys.h"
#include "Platform/Simulated/SimulatedKeystrokes.h"
#include "Platform/Simulated/SimulatedKeychain.h"
#include "Platform/Simulated/SimulatedKeyboardState.h"
#include "Platform/Simulated/SimulatedLoginItem.h"
#include "Platform/Simulated/SimulatedNotifications.h"
#include "Platform/Simulated/SimulatedPasteboards.h"
#include "Platform/Simulated/SimulatedPermissions.h"
#include "Platform/Simulated/SimulatedScreens.h"
#include "Platform/Simulated/SimulatedSystemInfo.h"
#include "Platform/Simulated/SimulatedUserDefaults.h"
#include "Platform/Simulated/SimulatedWindowList.h"
#include "Platform/Simulated/SimulatedWorkspace.h"
#include "Platform/StateFile.h"
#include "Platform/Unavailable.h"

#include <QStandardPaths>

namespace Platform {

// Each service is made once and handed out as a shared_ptr. Files go under the folders: defaults
// in configHome/ambrel/defaults.ini, the boards in appData/pasteboards, the login entry in
// configHome/autostart, and the permissions state in extensionContainer.
Services makeDesktopServices(const Folders& folders)
{
    // Every service given x11 holds the same connection object. Permissions receives only whether
    // it exists (x11 != nullptr), not the connection itself.
    const auto x11 = X11Connection::shared();
    // Designated initializers must follow the order in which Services declares its members, and a
    // member left out here stays an empty shared_ptr.
    return {
        .folders = folders,
        .clock = std::make_shared<SystemClock>(),
        .userDefaults = std::make_shared<DesktopUserDefaults>(folders.configHome + QStringLiteral("/ambrel/defaults.ini")),
        .keychain = std::make_shared<DesktopKeychain>(),
        .pasteboards = std::make_shared<DesktopPasteboards>(folders.appData + QStringLiteral("/pasteboards")),
        .workspace = std::make_shared<DesktopWorkspace>(
            QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), x11),
        .screens = std::make_shared<DesktopScreens>(),
        .notifications = std::make_shared<DesktopNotifications>(),
        .hotKeys = std::make_shared<DesktopHotKeys>(x11),
        .loginItem = std::make_shared<DesktopLoginItem>(folders.configHome + QStringLiteral("/autostart")),
        .permissions = std::make_shared<DesktopPermissions>(folders.extensionContainer, x11 != nullptr),
        .finderWindows = std::make_shared<DesktopFinderWindows>(x11),
        .systemInfo = std::make_shared<DesktopSystemInfo>(DesktopSystemInfo::fromEnvironment()),
        .archiveExtractor = std::make_shared<DesktopArchiveExtractor>(),
        .codeSignature = std::make_shared<DesktopCodeSignature>(),
        .eventTaps = std::make_shared<DesktopEventTaps>(),
        .accessibility = std::make_shared<DesktopAccessibility>(x11),
        .eventMonitors = std::make_shared<DesktopEventMonitors>(x11),
        .keystrokes = std::make_shared<DesktopKeystrokes>(x11),
        .windowList = std::make_shared<DesktopWindowList>(x11),
        .keyboardState = std::make_shared<DesktopKeyboardState>(x11),
    };
}

// No simulated service receives the folders; only the folders member carries them, so code that
// builds paths from it still writes below them.
Services makeSimulatedServices(const Folders& folders)
{
    return {
        .folders = folders,
        .clock = std::make_shared<SystemClock>(),
        .userDefaults = std::make_shared<SimulatedUserDefaults>(),
        .keychain = std::make_shared<SimulatedKeychain>(),
        .pasteboards = std::make_shared<SimulatedPasteboards>(),
        .workspace = std::make_shared<SimulatedWorkspace>(),
        .screens = std::make_shared<SimulatedScreens>(),
        .notifications = std::make_shared<SimulatedNotifications>(),
        .hotKeys = std::make_shared<SimulatedHotKeys>(),
        .loginItem = std::make_shared<SimulatedLoginItem>(),
        .permissions = std::make_shared<SimulatedPermissions>(),
        .finderWindows = std::make_shared<SimulatedFinderWindows>(),
        .systemInfo = std::make_shared<SimulatedSystemInfo>(),
        .archiveExtractor = std::make_shared<SimulatedArchiveExtractor>(),
        .codeSignature = std::make_shared<SimulatedCodeSignature>(),
        .eventTaps = std::make_shared<SimulatedEventTaps>(),
        .accessibility = std::make_shared<SimulatedAccessibility>(),
        .eventMonitors = std::make_shared<SimulatedEventMonitors>(),
        .keystrokes = std::make_shared<SimulatedKeystrokes>(),
        .windowList = std::make_shared<SimulatedWindowList>(),
        .keyboardState = std::make_shared<SimulatedKeyboardState>(),
    };
}

// Each sweep takes a folder and, where given, a predicate on names that limits which entries it
// considers; the counts of the separate sweeps are summed.
int sweepLeftTemporaries(const Folders& folders)
{
    // Earlier versions wrote the boards and the extension's files the same way, under names that
    // did not say whose they were.
    int removed = StateFile::sweepTemporaries(folders.appData + QStringLiteral("/pasteboards"),
                                              [](const QString& name) { return name.endsWith(u".json"); });
    // In the extension's container the predicate accepts only these two exact names, so the sweep
    // there is narrower than in the pasteboards folder, where it accepts any name ending in .json.
    removed += StateFile::sweepTemporaries(folders.extensionContainer, [](const QString& name) {
        return name == u"finder-menu-preferences.json" || name == u"handoff-queue.handled";
    });
    // These four folders are swept with no predicate. Two of them, configHome/ambrel and
    // configHome/autostart, hold the defaults file and the login entry that makeDesktopServices
    // points at.
    for (const QString& folder : {folders.configHome + QStringLiteral("/ambrel"), folders.configHome + QStringLiteral("/autostart"),
                                  folders.dataHome() + QStringLiteral("/applications"),
                                  folders.dataHome() + QStringLiteral("/mime/packages")})
        removed += StateFile::sweepTemporaries(folder);
    return removed;
}

Services makeServicesFromEnvironment()
{
    // Only the exact value "simulated" picks the simulated set, with the standard folders; any
    // other value, unknown ones included, falls through to the desktop set with its default
    // folders.
    if (qEnvironmentVariable("AMBREL_PLATFORM") == u"simulated")
        return makeSimulatedServices(Folders::standard());
    return makeDesktopServices();
}

} // namespace Platform
