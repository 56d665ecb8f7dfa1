// The application model: its construction, the start-up, the general settings (onboarding,
// preset, launch at login) and the menu-bar symbol. The other areas have files of their own
// (AppModel<Area>.cpp).

#include "App/AppModel.h"
#include "App/AppModelParts.h"

#include "Launch/TrayIcon.h"
#include "Platform/ApplicationsOnScreen.h"
#include "RadialCore/RadialSettingsStore.h"
#include "ScrollCore/ScrollSettingsStore.h"
#include "System/LaunchAtLogin.h"

#include <QScopedValueRollback>
#include <QTimer>

namespace {

// The process-wide model behind shared() and setShared(). The destructor clears it only while it
// still points at the model being destroyed, so a model set in its place afterwards stays
// reachable.
AppModel* sharedModel = nullptr;

} // namespace

using namespace AppModelParts;

// Builds the services roughly in dependency order, loads the stored settings, pushes them into
// each service, then wires the change signals. A signal emitted during the pushes reaches only the
// connections made above it.
AppModel::AppModel(Platform::Services services, Hooks hooks, std::unique_ptr<PollTimer> pollTimer, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_hooks(std::move(hooks))
    , m_logger(PrivacyLog::logger(QStringLiteral("AppModel")))
    , m_network(std::make_unique<QNetworkAccessManager>())
    , m_settingsNotifier(std::make_unique<SettingsNotifier>())
{
    // The permission states first: the menu-bar icon and the selection toolbar depend on them.
    m_permissions = std::make_unique<PermissionMonitor>(m_services.permissions, std::move(pollTimer));
    // The AI model is given the keychain, the defaults and the workspace, but no network session
    // (the nullptr).
    m_ai = std::make_unique<AIViewModel>(
        AIViewModel::Dependencies{m_services.userDefaults, m_services.keychain, m_services.workspace,
                                  // The AI requests have a session of their own.
                                  nullptr, m_hooks.signInKeyExchange});
    // A change to the user's custom actions rebuilds the file-manager extension's list on a copy
    // and saves it. setMenuPreferences announces it only if the list really differs.
    m_ai->onCustomActionsChanged = [this] {
        FinderMenuPreferences menu = m_menuPreferences;
        publishCustomFinderActions(menu);
        setMenuPreferences(menu);
    };
    m_pluginImportWindow = std::make_unique<PluginImportWindow>();
    // Shared so that the scroll engine's lookup lambda keeps its own reference, and the object
    // lives as long as either holds it.
    m_onScreen = std::make_shared<Platform::ApplicationsOnScreen>(m_services.windowList, m_services.workspace);
    // Smooth scrolling starts disabled; the stored settings are applied below.
    m_scroll = std::make_unique<ScrollEngine>(
        ScrollEngine::Environment{.taps = m_services.eventTaps,
                                  .applicationUnder =
                                      [onScreen = m_onScreen](QPointF point) {
                                          return onScreen->current()->applicationAt(point);
                                      },
                                  .refreshRates =
                                      [screens = m_services.screens] {
                                          // One rate per screen, in the order screens() lists
                                          // them, gathered anew at each call. With no screens the
                                          // list is empty.
                                          QList<double> rates;
                                          for (const auto& screen : screens->screens())
                                              rates << screen.refreshRate;
                                          return rates;
                                      },
                                  .postingLost =
                                      [this] {
                                          // Queued rather than direct: the engine's reaction and
                                          // the signal run later on this object's thread, after
                                          // the engine's current call has returned.
                                          QMetaObject::invokeMethod(this, [this] {
                                              m_scroll->postingLost();
                                              emit scrollSettingsChanged(); // the page and the menu tell why
                                          }, Qt::QueuedConnection);
                                      }},
        ScrollSettings::defaults());
    // Where no window under the pointer names its application, the one in front stands in.
    if (const auto front = m_services.workspace->frontmostApplication())
        m_scroll->setFrontmostApplication(front->bundleIdentifier);
    // Keeps the engine's fallback application current each time another application is activated.
    connect(m_services.workspace.get(), &Platform::Workspace::applicationActivated, this,
            [this](const Platform::ApplicationInfo& app) { m_scroll->setFrontmostApplication(app.bundleIdentifier); });
    m_newFileHotKey = std::make_unique<GlobalHotKey>(m_services.hotKeys);
    makeUpdateServices();
    m_selectionMonitor = std::make_unique<SelectionMonitor>(m_services);
    m_selectionMonitor->setAI(m_ai.get());
    m_selectionMonitor->setTelemetry(&telemetry());
    // Connected before the pushes below, so a selection change they announce is applied as well.
    connect(this, &AppModel::selectionSettingsChanged, this, &AppModel::applySelectionSettings);

    // Fills every setting member from the user defaults. The auto-show default is written only
    // when the key was never stored, so a stored false is kept.
    loadSettings();
    auto& defaults = *m_services.userDefaults;
    if (!defaults.contains(keyAutoShow))
        defaults.setBool(keyAutoShow, true);

    // In the late mode this publish moves into finishStart, so it still happens once per start.
    if (!m_hooks.finishesStartLater)
        publishStartMenuPreferences();

    pushSelectionSettings();
    applyOutputLanguage();
    // The engine was made with the defaults above; the stored scroll settings take effect only
    // here.
    m_scroll->apply(m_scrollSettings);
    // radial() creates the controller on first use, so this call both makes it and applies the
    // stored settings.
    radial().apply(m_radialSettings);
    applySelectionSettings();
    syncSelectionMonitor();
    applyNewFileShortcut();

    // Set directly without a signal. Later changes go through updateMenuBarSymbol, which emits
    // only when the symbol text differs.
    m_menuBarSymbol = menuBarSymbol();
    connect(m_permissions.get(), &PermissionMonitor::grantedChanged, this,
            [this](const PermissionMonitor::Grants& previous, const PermissionMonitor::Grants& current) {
                // A notification whose grants did not change leaves the selection monitor and the
                // symbol alone.
                if (previous == current)
                    return;
                syncSelectionMonitor();
                updateMenuBarSymbol();
            });
    connect(this, &AppModel::hasCompletedOnboardingChanged, this, &AppModel::updateMenuBarSymbol);
    // The listed changes, and the three AI signals below, all funnel into the notifier's single
    // changed signal. The scroll, radial, onboarding-step and symbol signals are not among them.
    for (auto signal : {&AppModel::hasCompletedOnboardingChanged, &AppModel::presetChanged, &AppModel::actionPreferencesChanged,
                        &AppModel::blockedAppsChanged, &AppModel::menuPreferencesChanged, &AppModel::telemetryEnabledChanged,
                        &AppModel::newFileShortcutChanged, &AppModel::newFileShortcutRefusedChanged,
                        &AppModel::selectionSettingsChanged})
        connect(this, signal, m_settingsNotifier.get(), &SettingsNotifier::changed);
    for (auto signal : {&AIViewModel::customActionsChanged, &AIViewModel::hasStoredKeyChanged, &AIViewModel::providerIDChanged})
        connect(m_ai.get(), signal, m_settingsNotifier.get(), &SettingsNotifier::changed);
    // The extension offers the actions that need a model only while one can answer.
    auto followAIReadiness = [this] {
        // Recomputes readiness on a copy. Each call saves, but the menu signal fires only when
        // isAIConfigured actually flips.
        FinderMenuPreferences menu = m_menuPreferences;
        menu.isAIConfigured = isAIReady();
        setMenuPreferences(menu);
    };
    connect(m_ai.get(), &AIViewModel::hasStoredKeyChanged, this, followAIReadiness);
    connect(m_ai.get(), &AIViewModel::storedKeyKnownChanged, this, followAIReadiness);
    connect(m_ai.get(), &AIViewModel::providerIDChanged, this, followAIReadiness);
    // Another provider's key is another question: asked now, answered later.
    connect(m_ai.get(), &AIViewModel::providerIDChanged, m_ai.get(), &AIViewModel::readStoredKey);
    // Later: a save may fail in the middle of writing several keys. Once: a failure met while
    // announcing the reload would only start another.
    connect(m_services.userDefaults.get(), &Platform::UserDefaults::saveFailed, this, [this] {
        // m_reloading is true only while reloadAfterFailedSave announces. m_reloadScheduled merges
        // several failures from one event-loop turn into a single reload. For example, three
        // failed keys in one save raise three saveFailed signals but cause one reload.
        if (m_reloadScheduled || m_reloading)
            return;
        m_reloadScheduled = true;
        // A zero-delay timer runs after the current event is processed. The flag is cleared before
        // the reload, so a failure during the reload itself can schedule one more.
        QTimer::singleShot(0, this, [this] {
            m_reloadScheduled = false;
            reloadAfterFailedSave();
        });
    });

    // The one start-up task: the automatic update check decides itself whether one is due.
    QTimer::singleShot(0, this, [this] { m_updates->checkIfDue(m_services.clock->now()); });

    // Otherwise the application calls finishStart once its tray icon is shown.
    if (!m_hooks.finishesStartLater)
        finishStart();
}

void AppModel::finishStart()
{
    // std::exchange returns the old value, so a second call returns at once. The publish and the
    // launched event happen at most once, even if both the constructor and the application call
    // this.
    if (std::exchange(m_started, true))
        return;
    // In the immediate mode the constructor already published, so this runs only in the late mode.
    if (m_hooks.finishesStartLater)
        publishStartMenuPreferences();
    sendLaunched();
}

void AppModel::publishStartMenuPreferences()
{
    // One save: every save rewrites and flushes the settings and the extension's file, which
    // reflects the loaded preferences after every start.
    FinderMenuPreferences menu = m_menuPreferences;
    // Readiness as it stands at this start, possibly still the flag stored by an earlier start if
    // the keychain has not been read yet.
    menu.isAIConfigured = isAIReady();
    publishCustomFinderActions(menu);
    setMenuPreferences(menu);
}

void AppModel::sendLaunched()
{
    // The start-up event, last.
    QStringList granted;
    // Only granted permissions are reported, each in its raw form.
    for (auto it = m_permissions->granted().begin(); it != m_permissions->granted().end(); ++it)
        if (it.value())
            granted << toRaw(it.key());
    // Sent after the menu preferences were published, so the report reflects the finished start.
    telemetry().send(TelemetryEvent::launched(granted, isAIReady(), scrollEnabled()));
}

void AppModel::reloadAfterFailedSave()
{
    // The reload does not overwrite the AI flag: the value held in memory at this start is put
    // back over what the defaults return.
    const bool aiConfigured = m_menuPreferences.isAIConfigured;
    loadSettings();
    m_menuPreferences.isAIConfigured = aiConfigured;
    // The telemetry client follows the reloaded opt-in without going through setTelemetryEnabled,
    // so nothing is written back.
    telemetry().setEnabled(m_telemetryEnabled);
    m_logger.warning(QStringLiteral("A setting could not be saved; showing what is stored"));
    // The rollback restores m_reloading when the function returns. Any saveFailed raised by slots
    // reacting to the signals below is therefore ignored. Unlike the setters, each signal fires
    // whether or not its value changed.
    const QScopedValueRollback guard(m_reloading, true);
    emit hasCompletedOnboardingChanged();
    emit presetChanged();
    emit actionPreferencesChanged();
    emit blockedAppsChanged();
    emit menuPreferencesChanged();
    emit scrollSettingsChanged();
    emit radialSettingsChanged();
    emit telemetryEnabledChanged();
    emit newFileShortcutChanged();
}

void AppModel::updateMenuBarSymbol()
{
    // Recomputes from onboarding and the missing permissions.
    const QString symbol = menuBarSymbol();
    if (symbol == m_menuBarSymbol)
        return;
    m_menuBarSymbol = symbol;
    emit menuBarSymbolChanged();
}

AppModel::~AppModel()
{
    // Leaves the pointer untouched if another model has been set since.
    if (sharedModel == this)
        sharedModel = nullptr;
}

AppModel* AppModel::shared()
{
    return sharedModel;
}

void AppModel::setShared(AppModel* model)
{
    sharedModel = model;
}

void AppModel::loadSettings()
{
    const auto& d = *m_services.userDefaults;
    m_menuPreferences = FinderMenuPreferences::load(d);
    m_actionPreferences = ActionPreferences::load(d);
    // A missing key gives an empty list; duplicate entries collapse in the set.
    const QStringList blocked = d.stringListValue(keyBlockedApps).value_or(QStringList());
    m_blockedApps = QSet<QString>(blocked.begin(), blocked.end());
    // contains(QSet) is true only when every former identifier is present; then the whole former
    // set is swapped for the current one. Example: {all former ids, "x"} becomes {current ids,
    // "x"}. A list holding only some former ids is left as it is.
    if (m_blockedApps.contains(formerPasswordApps())) {
        m_blockedApps.subtract(formerPasswordApps());
        m_blockedApps.unite(passwordApps());
    }
    m_hasCompletedOnboarding = d.boolValue(keyOnboardingCompleted).value_or(false);
    if (const auto data = d.dataValue(keyShortcut))
        m_newFileShortcut = GlobalHotKey::Combination::fromJsonData(*data);
    m_telemetryEnabled = d.boolValue(keyTelemetry).value_or(false);
    m_scrollSettings = ScrollSettingsStore::load(d);
    m_radialSettings = RadialSettingsStore::load(d);
    // An unknown stored name is set aside and replaced by everyday. An absent key also yields
    // everyday, but nothing is set aside.
    const auto preset = d.stringValue(keyPreset);
    const auto known = preset ? UsagePresets::fromRaw(*preset) : std::nullopt;
    if (preset && !known)
        d.setAside(keyPreset, QStringLiteral("it names no preset known here"));
    m_preset = known.value_or(UsagePreset::everyday);
}

void AppModel::setHasCompletedOnboarding(bool done)
{
    // The value is written to the defaults even when unchanged; only the signal depends on a
    // change.
    const bool changed = done != m_hasCompletedOnboarding;
    m_hasCompletedOnboarding = done;
    m_services.userDefaults->setBool(keyOnboardingCompleted, done);
    if (changed)
        emit hasCompletedOnboardingChanged();
}

void AppModel::setPreset(UsagePreset preset)
{
    const bool changed = preset != m_preset;
    m_preset = preset;
    m_services.userDefaults->setString(keyPreset, UsagePresets::toRaw(preset));
    // The preset is applied only on a real change, so choosing the current preset again keeps the
    // user's own adjustments.
    if (changed) {
        emit presetChanged();
        applyPreset();
    }
}

void AppModel::applyPreset()
{
    // Computed once and used twice: as the new disabled set, and to drop promotions below.
    const QSet<QString> finderOff = UsagePresets::disabledFinderActions(m_preset);

    // Four saves in sequence, each starting from the model's latest preferences: disabled actions,
    // template grouping, hidden toolbar actions, then pruned promotions.
    FinderMenuPreferences menu = m_menuPreferences;
    menu.disabledActionIDs = finderOff;
    setMenuPreferences(menu);

    menu = m_menuPreferences;
    menu.groupsFileTemplates = true;
    setMenuPreferences(menu);

    ActionPreferences actions = m_actionPreferences;
    actions.hiddenIDs = UsagePresets::hiddenToolbarActions(m_preset);
    setActionPreferences(actions);

    menu = m_menuPreferences;
    // A promoted action the preset disables loses its promotion. Example: if "x" is promoted and
    // finderOff contains "x", it leaves promotedActionIDs.
    menu.promotedActionIDs.removeIf([&](const QString& id) { return finderOff.contains(id); });
    setMenuPreferences(menu);
}

void AppModel::setPendingOnboardingStep(std::optional<OnboardingStep> step)
{
    // Setting the same step again, including none to none, emits nothing.
    if (step == m_pendingOnboardingStep)
        return;
    m_pendingOnboardingStep = step;
    emit pendingOnboardingStepChanged();
}

void AppModel::setPendingOnboardingStep(Permission permission)
{
    // Maps the permission to the onboarding step that asks for it.
    setPendingOnboardingStep(OnboardingSteps::asking(permission));
}

void AppModel::applyLaunchAtLoginDefaultIfNeeded()
{
    auto& d = *m_services.userDefaults;
    // The default is applied at most once per defaults store. The marker is written before the
    // status check, so a later choice by the user is never overridden.
    if (d.boolValue(keyLaunchDefault).value_or(false))
        return;
    d.setBool(keyLaunchDefault, true);
    const auto status = m_services.loginItem->status();
    // An item that is already on, or already waiting for approval, is not set again.
    if (status == Platform::LoginItem::Status::enabled || status == Platform::LoginItem::Status::requiresApproval)
        return;
    LaunchAtLogin::set(*m_services.loginItem, true);
}

QString AppModel::menuBarSymbol() const
{
    // The badge shows only after onboarding, and only while at least one permission is missing;
    // during onboarding the plain symbol stays.
    if (m_hasCompletedOnboarding && !m_permissions->missing().isEmpty())
        return QStringLiteral("cursorarrow.click.badge.clock");
    return QString::fromLatin1(TrayIcon::plainSymbol);
}
