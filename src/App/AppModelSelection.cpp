// The application model: the selection toolbar's settings and its monitor.

#include "App/AppModel.h"
#include "App/AppModelParts.h"

#include "AIProviders/AIActionTemplate.h"
#include "Selection/CurrencyPreference.h"

#include <algorithm>

namespace {

// Sorting makes the stored list independent of the set's hash order, so the same set is always
// written as the same list.
QStringList sortedList(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

using namespace AppModelParts;

// Rebuilds the selection settings from the stored choices. Each stored value is checked against
// the known engines, services, languages or currencies. A value that matches none is set aside
// with a reason, and the choice already in the model stays. The result, together with the blocked
// apps and action preferences, goes through setSelection, so a signal fires only when something
// differs.
void AppModel::pushSelectionSettings()
{
    auto& d = *m_services.userDefaults;
    SelectionSettings s = m_selection;

    const auto unknown = [&d](const QString& key, const char* what) {
        d.setAside(key, QStringLiteral("it names no %1 known here").arg(QLatin1String(what)));
    };
    const auto engineID = d.stringValue(keySearchEngine);
    // With no stored id the predicate never matches, so the copied search engine stays and nothing
    // is set aside.
    const auto engine = std::ranges::find_if(SearchEngine::all(), [&](const SearchEngine& e) { return engineID && e.id == *engineID; });
    if (engine != SearchEngine::all().end())
        s.searchEngine = *engine;
    else if (engineID)
        unknown(keySearchEngine, "search engine");

    const auto serviceID = d.stringValue(keyTranslationService);
    // named() resolves any id, or none, to some service. When it returns a service whose id
    // differs from the stored one, the stored value was unknown. In that case, and when nothing
    // was stored, the resolved id is written back after any set-aside.
    s.translationService = TranslationService::named(serviceID);
    if (serviceID && *serviceID != s.translationService.id)
        unknown(keyTranslationService, "translation service");
    if (!serviceID || *serviceID != s.translationService.id)
        d.setString(keyTranslationService, s.translationService.id);

    // A missing key leaves the current target. An unrecognised one is set aside, and the current
    // target stays.
    if (const auto targetID = d.stringValue(keyTranslationTarget)) {
        if (auto target = TranslationTarget::named(*targetID))
            s.translationTarget = *target;
        else
            unknown(keyTranslationTarget, "language");
    }

    if (const auto currency = d.stringValue(keyTargetCurrency)) {
        if (CurrencyPreference::codes().contains(*currency))
            s.targetCurrency = *currency;
        else
            unknown(keyTargetCurrency, "currency");
    }

    s.blocklist = m_blockedApps;
    s.actionPreferences = m_actionPreferences;
    setSelection(s);
}

// The monitor takes the stored settings; what was never chosen keeps the monitor's own default.
void AppModel::applySelectionSettings()
{
    SelectionMonitor& monitor = *m_selectionMonitor;
    const SelectionSettings& s = m_selection;
    // An empty optional falls back to that kind's default here, each time the settings are
    // applied.
    monitor.setSearchEngine(s.searchEngine.value_or(SearchEngine::defaultEngine()));
    monitor.setTranslationService(s.translationService);
    monitor.setTranslationTarget(s.translationTarget.value_or(TranslationTarget::defaultTarget()));
    monitor.setTargetCurrency(s.targetCurrency.value_or(CurrencyPreference::localCode()));
    monitor.setBlocklist(s.blocklist);
    monitor.setActionPreferences(s.actionPreferences);
    monitor.setOutputLanguage(s.outputLanguage);
}

void AppModel::setSelection(const SelectionSettings& settings)
{
    // The equality guard lets callers pass unchanged settings freely; the signal fires only on a
    // real difference.
    if (settings == m_selection)
        return;
    m_selection = settings;
    emit selectionSettingsChanged();
}

void AppModel::setActionPreferences(const ActionPreferences& preferences)
{
    // `changed` is measured before the assignment. pushActionPreferences still saves and forwards
    // even an unchanged value.
    const bool changed = !(preferences == m_actionPreferences);
    m_actionPreferences = preferences;
    pushActionPreferences();
    if (changed)
        emit actionPreferencesChanged();
}

void AppModel::pushActionPreferences()
{
    // Saving comes first; the copy into the selection settings then reaches the monitor's settings
    // through setSelection.
    m_actionPreferences.save(*m_services.userDefaults);
    SelectionSettings s = m_selection;
    s.actionPreferences = m_actionPreferences;
    setSelection(s);
}

void AppModel::toggleAction(const QString& id)
{
    ActionPreferences p = m_actionPreferences;
    // remove() returns true when the id was hidden, which makes it shown again. Otherwise it is
    // inserted and becomes hidden.
    if (!p.hiddenIDs.remove(id))
        p.hiddenIDs.insert(id);
    setActionPreferences(p);
}

namespace {
// Returns the displayed actions' ids in display order. Both move methods hand this list to
// ActionPreferences::move.
QStringList identifiers(const QList<ActionDefinition>& displayed)
{
    QStringList ids;
    for (const auto& d : displayed)
        ids << d.id;
    return ids;
}
} // namespace

void AppModel::moveAction(const QString& id, qsizetype step, const QList<ActionDefinition>& displayed)
{
    ActionPreferences p = m_actionPreferences;
    p.move(id, step, identifiers(displayed));
    setActionPreferences(p);
}

void AppModel::moveActions(const std::set<qsizetype>& offsets, qsizetype destination, const QList<ActionDefinition>& displayed)
{
    ActionPreferences p = m_actionPreferences;
    p.move(offsets, destination, identifiers(displayed));
    setActionPreferences(p);
}

void AppModel::setShowsAIActions(bool shows)
{
    ActionPreferences p = m_actionPreferences;
    p.showsAIActions = shows;
    setActionPreferences(p);
}

void AppModel::setBlockedApps(const QSet<QString>& apps)
{
    const bool changed = apps != m_blockedApps;
    m_blockedApps = apps;
    // The stored list is sorted, while the selection settings receive the set itself.
    m_services.userDefaults->setStringList(keyBlockedApps, sortedList(apps));
    SelectionSettings s = m_selection;
    s.blocklist = apps;
    setSelection(s);
    if (changed)
        emit blockedAppsChanged();
}

const QSet<QString>& AppModel::passwordApps()
{
    return SelectionMonitor::defaultBlocklist();
}

const QSet<QString>& AppModel::formerPasswordApps()
{
    static const QSet<QString> set{QStringLiteral("com.apple.keychainaccess"), QStringLiteral("com.agilebits.onepassword7"),
                                   QStringLiteral("com.1password.1password"), QStringLiteral("com.bitwarden.desktop"),
                                   QStringLiteral("com.apple.Terminal.SecureKeyboardEntry")};
    return set;
}

bool AppModel::excludesPasswordApps() const
{
    // True only when every password app is blocked. If one of them has been unblocked, this
    // reports false even though the others stay blocked.
    return m_blockedApps.contains(passwordApps());
}

void AppModel::setExcludesPasswordApps(bool excludes)
{
    QSet<QString> apps = m_blockedApps;
    // Only the password apps are added or removed; other blocked apps are kept. Turning this off
    // also unblocks a password app that was added by hand.
    if (excludes)
        apps.unite(passwordApps());
    else
        apps.subtract(passwordApps());
    setBlockedApps(apps);
}

QList<ActionDefinition> AppModel::allSelectionActions() const
{
    // Catalogue actions come first, then built-in AI templates, then custom ones, and only those
    // with text scope.
    QList<ActionDefinition> actions = TextActionCatalog::all();
    for (const AIActionTemplate& t : AIActionTemplate::builtIns())
        if (t.scope == ActionScope::text)
            actions << t.actionDefinition();
    for (const AIActionTemplate& t : m_ai->customActions())
        if (t.scope == ActionScope::text)
            actions << t.actionDefinition();
    return actions;
}

// Applies a single changed key without validation or set-aside: a stored currency is taken as
// written. A key not handled here leaves the settings equal, so setSelection does nothing.
void AppModel::applySelectionOption(const QString& key)
{
    const auto value = m_services.userDefaults->stringValue(key);
    SelectionSettings s = m_selection;
    if (key == keySearchEngine) {
        // Reset to the default first, so an absent or unknown engine id ends on the default rather
        // than on the previous engine.
        s.searchEngine = SearchEngine::defaultEngine();
        for (const SearchEngine& engine : SearchEngine::all())
            if (value && engine.id == *value)
                s.searchEngine = engine;
    } else if (key == keyTranslationService) {
        s.translationService = TranslationService::named(value);
    } else if (key == keyTranslationTarget) {
        // An absent key gives nullopt, so applySelectionSettings falls back to the default target.
        s.translationTarget = value ? TranslationTarget::named(*value) : std::nullopt;
    } else if (key == keyTargetCurrency) {
        s.targetCurrency = value;
    }
    setSelection(s);
}

void AppModel::syncSelectionMonitor()
{
    const bool setting = m_services.userDefaults->boolValue(keyAutoShow).value_or(false);
    const bool accessibility = m_permissions->isGranted(Permission::accessibility);
    // The monitor is wanted only with both the stored setting, which is false when absent, and
    // accessibility permission.
    m_selectionWanted = setting && accessibility;
    if (m_selectionWanted)
        m_selectionMonitor->start();
    else
        m_selectionMonitor->stop();
    // Read back after start() or stop(), so the log shows whether the monitor actually runs, which
    // can differ from `wanted`.
    const bool running = m_selectionMonitor->isEnabled();
    const QString state = QStringLiteral("selection toolbar wanted=%1 running=%2 accessibility=%3 setting=%4")
                              .arg(int(m_selectionWanted))
                              .arg(int(running))
                              .arg(int(accessibility))
                              .arg(int(setting));
    // Said once per change: the permission poll of an open welcome window syncs every second.
    if (state == m_selectionStateLogged)
        return;
    m_selectionStateLogged = state;
    m_logger.info(state);
}
