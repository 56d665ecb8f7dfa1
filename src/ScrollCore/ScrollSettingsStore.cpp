/*
 * Reads and writes the scroll settings as one stored document under the store's key. `load`
 * decodes it and falls back to the defaults when it is absent or any value refuses it. It then
 * drops entries and dismissals of former default exclusions, adds each current default entry the
 * user neither has nor dismissed, and sorts the entries by identifier. `save` writes only when
 * every custom tuning and axis speed is finite; otherwise the stored document stays as it was.
 */
#include "ScrollCore/ScrollSettingsStore.h"

#include "ContextCore/StoredDocument.h"

#include <cmath>

namespace ScrollSettingsStore {

namespace {

bool finite(const ScrollAxisSettings& axis)
{
    return std::isfinite(axis.speed);
}

// Only a custom tuning is checked: without one, the profile carries just its preset.
bool finite(const ScrollProfile& profile)
{
    if (profile.customTuning) {
        const auto& t = *profile.customTuning;
        if (!std::isfinite(t.step) || !std::isfinite(t.decay) || !std::isfinite(t.maximumDuration))
            return false;
    }
    return finite(profile.vertical) && finite(profile.horizontal);
}

bool finite(const ScrollSettings& settings)
{
    if (!finite(settings.global))
        return false;
    // An application that is off has no profile and passes.
    for (const auto& app : settings.apps)
        if (const auto* profile = app.mode.profile(); profile && !finite(*profile))
            return false;
    return true;
}

} // namespace

ScrollSettings load(const Platform::UserDefaults& defaults)
{
    const auto root = StoredDocument::read(defaults, key);
    if (!root)
        return ScrollSettings::defaults();
    // A value that does not read refuses the whole document; the log names its field.
    QString refusedBy;
    auto decoded = decodeScrollSettings(*root, &refusedBy);
    if (!decoded) {
        StoredDocument::notOfItsKind(defaults, key, refusedBy);
        return ScrollSettings::defaults();
    }
    ScrollSettings settings = std::move(*decoded);
    // Removed before `present` is counted, so a former default's entry goes even when the user
    // customised it.
    settings.apps.removeIf([](const ScrollAppSettings& app) {
        return ScrollSettings::formerDefaultExclusions().contains(app.bundleIdentifier);
    });
    settings.dismissedDefaults.subtract(ScrollSettings::formerDefaultExclusions());
    QSet<QString> present;
    for (const auto& app : settings.apps)
        present.insert(app.bundleIdentifier);
    // A default the user removed stays away through `dismissedDefaults`; one the user already has
    // is not added twice.
    for (const auto& entry : ScrollSettings::defaultAppSettings())
        if (!present.contains(entry.bundleIdentifier) && !settings.dismissedDefaults.contains(entry.bundleIdentifier))
            settings.apps.append(entry);
    sortByIdentifier(settings.apps);
    return settings;
}

void save(const ScrollSettings& settings, Platform::UserDefaults& defaults)
{
    // A NaN or infinite value writes nothing, and the previous document stays.
    if (!finite(settings))
        return;
    StoredDocument::write(defaults, key, toJson(settings));
}

} // namespace ScrollSettingsStore
