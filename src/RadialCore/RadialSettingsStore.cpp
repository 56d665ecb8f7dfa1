#include "RadialCore/RadialSettingsStore.h"

#include "ContextCore/StoredDocument.h"

namespace RadialSettingsStore {

RadialSettings load(const Platform::UserDefaults& defaults)
{
    const auto root = StoredDocument::read(defaults, key);
    if (!root)
        return RadialSettings();
    QList<StoredDocument::SetAside> setAside;
    auto stored = decodeRadialSettings(*root, &setAside);
    if (!stored) {
        StoredDocument::notOfItsKind(defaults, key);
        return RadialSettings();
    }
    // A field that is there and does not read takes its default, said in the log.
    StoredDocument::fieldsSetAside(defaults, key, setAside);
    RadialSettings settings = std::move(*stored);
    // A document an earlier build wrote holds every one of its defaults, excluded or taken off by
    // the user: those go. Any other document names them only because the user chose them.
    const QSet<QString>& former = RadialSettings::formerDefaultExclusions();
    if ((settings.excludedApps | settings.dismissedExclusions).contains(former)) {
        settings.excludedApps.subtract(former);
        settings.dismissedExclusions.subtract(former);
    }
    for (const auto& id : RadialSettings::defaultExclusions())
        if (!settings.dismissedExclusions.contains(id))
            settings.excludedApps.insert(id);
    return settings.clamped();
}

void save(const RadialSettings& settings, Platform::UserDefaults& defaults)
{
    StoredDocument::write(defaults, key, toJson(settings.clamped()));
}

} // namespace RadialSettingsStore
