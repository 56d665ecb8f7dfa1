// The application model: smooth scrolling.

#include "App/AppModel.h"
#include "App/AppModelParts.h"

#include "ContextCore/StandardOrder.h"
#include "LocalActions/Runners/AppLauncher.h"
#include "ScrollCore/ScrollSettingsStore.h"

using namespace AppModelParts;

// Every call saves the settings to the user defaults and applies them to the scroll engine, even
// when nothing differs. `changed` only decides whether the signal is emitted.
void AppModel::setScrollSettings(const ScrollSettings& given)
{
    // A copy first: `given` may be our own value, which the exchange below empties.
    const ScrollSettings settings = given;
    const bool changed = settings != m_scrollSettings;
    const ScrollSettings previous = std::exchange(m_scrollSettings, settings);
    ScrollSettingsStore::save(settings, *m_services.userDefaults);
    m_scroll->apply(settings);
    // Telemetry goes out only when scrolling is switched on or off, or when the global preset
    // changes. Changes to modifiers or the app list send nothing.
    if (settings.isEnabled != previous.isEnabled)
        telemetry().send(TelemetryEvent::scrollEnabled(settings.isEnabled));
    if (settings.global.preset != previous.global.preset)
        telemetry().send(TelemetryEvent::scrollPresetChosen(toRaw(settings.global.preset)));
    if (changed)
        emit scrollSettingsChanged();
}

// Copies the current settings, changes one field and passes the whole value through
// setScrollSettings, so saving, applying, telemetry and the signal all happen in one place.
void AppModel::setScrollEnabled(bool enabled)
{
    ScrollSettings settings = m_scrollSettings;
    settings.isEnabled = enabled;
    setScrollSettings(settings);
}

void AppModel::setScrollModifier(ScrollModifier modifier, ScrollModifierAction action)
{
    ScrollSettings settings = m_scrollSettings;
    settings.modifiers.action(modifier) = action;
    setScrollSettings(settings);
}

// Builds one entry per configured app. An installed app takes its name and icon from the
// workspace. Any other app gets a name derived from its bundle identifier and a generic theme
// icon.
QList<ScrollAppEntry> AppModel::scrollApps() const
{
    QList<ScrollAppEntry> entries;
    const auto& workspace = *m_services.workspace;
    for (const auto& app : m_scrollSettings.apps) {
        ScrollAppEntry entry{.bundleIdentifier = app.bundleIdentifier, .mode = app.mode};
        if (const auto url = workspace.applicationURL(app.bundleIdentifier)) {
            entry.name = AppLauncher::displayName(workspace, *url);
            entry.icon = installedIcon(*url);
            entry.isInstalled = true;
        } else {
            entry.name = ScrollSettings::displayName(app.bundleIdentifier);
            entry.icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        }
        entries.append(entry);
    }
    // A stable sort keeps entries with equal names in the order they have in the settings.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return StandardOrder::less(a.name, b.name); });
    return entries;
}

Platform::EventTaps::Limit AppModel::scrollLimit() const
{
    return m_services.eventTaps->limit();
}

bool AppModel::smoothScrollingRunsHere() const
{
    // What the engine found when it tried, else what the taps say is missing here (the session,
    // the device for pixel scrolls).
    if (m_scroll->startFailure() == Platform::EventTaps::StartFailure::unavailable)
        return false;
    // Smooth scrolling counts as running here only when the taps report no limitation.
    return m_services.eventTaps->limitation().isEmpty();
}
