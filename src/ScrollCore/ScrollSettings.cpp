/*
 * Clamps scroll tuning, names presets, modifiers and actions as raw strings and text keys,
 * resolves the profile for an app, and encodes and decodes the whole scroll settings as JSON.
 * ScrollSettings holds a global profile and a list of per-app entries kept sorted by identifier.
 * An app's entry, through its mode, takes the place of the global profile. The built-in exclusions
 * come from knownAppNames and start as "off" entries, and removing one of them records it in
 * dismissedDefaults. Decoding reads both the current nested layout and an older flat one, which it
 * converts.
 */
#include "ScrollCore/ScrollSettings.h"

#include "ContextCore/StoredDocument.h"
#include "Platform/EventTaps.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

double clampTo(double value, ScrollTuning::Range range)
{
    // NaN maps to the lower bound. Otherwise, for a range of 10 to 100, a value of 150 gives 100
    // and 5 gives 10.
    if (std::isnan(value))
        return range.lower;
    return std::min(range.upper, std::max(range.lower, value));
}

} // namespace

ScrollTuning ScrollTuning::clamped() const
{
    // Each field is clamped against its own range, independently of the other two.
    return {clampTo(step, stepRange), clampTo(decay, decayRange), clampTo(maximumDuration, durationRange)};
}

QString toRaw(ScrollPreset preset)
{
    switch (preset) {
    case ScrollPreset::windowsLike: return QStringLiteral("windowsLike");
    case ScrollPreset::smooth: return QStringLiteral("smooth");
    case ScrollPreset::system: return QStringLiteral("system");
    }
    // An enum value outside the listed cases yields an empty string.
    return {};
}

template <>
std::optional<ScrollPreset> fromRaw<ScrollPreset>(const QString& raw)
{
    return Coding::caseNamed(scrollPresetCases, raw);
}

template <>
std::span<const ScrollPreset> allCases<ScrollPreset>()
{
    return scrollPresetCases;
}

ScrollTuning tuningOf(ScrollPreset preset)
{
    // The values are step, decay and maximumDuration, in that order; ScrollProfile::tuning clamps
    // them before they are used.
    switch (preset) {
    case ScrollPreset::windowsLike: return {48, 0.28, 0.24};
    case ScrollPreset::smooth: return {62, 0.14, 0.6};
    case ScrollPreset::system: return {0, 1.0, 0};
    }
    return {};
}

QString titleKey(ScrollPreset preset)
{
    // For example, smooth gives "scroll.preset.smooth", and detailKey then gives
    // "scroll.preset.smooth.detail".
    return QStringLiteral("scroll.preset.") + toRaw(preset);
}

QString detailKey(ScrollPreset preset)
{
    return titleKey(preset) + QStringLiteral(".detail");
}

QString toRaw(ScrollModifier modifier)
{
    switch (modifier) {
    case ScrollModifier::command: return QStringLiteral("command");
    case ScrollModifier::option: return QStringLiteral("option");
    case ScrollModifier::control: return QStringLiteral("control");
    case ScrollModifier::shift: return QStringLiteral("shift");
    }
    return {};
}

template <>
std::optional<ScrollModifier> fromRaw<ScrollModifier>(const QString& raw)
{
    return Coding::caseNamed(scrollModifierCases, raw);
}

template <>
std::span<const ScrollModifier> allCases<ScrollModifier>()
{
    return scrollModifierCases;
}

QString titleKey(ScrollModifier modifier)
{
    return QStringLiteral("scroll.modifier.") + toRaw(modifier);
}

std::optional<QString> systemConflictKey(ScrollModifier modifier)
{
    // Option has no conflict key. Each of the other three gets one, for example
    // "scroll.modifier.conflict.shift".
    if (modifier == ScrollModifier::option)
        return std::nullopt;
    return QStringLiteral("scroll.modifier.conflict.") + toRaw(modifier);
}

quint64 flagMask(ScrollModifier modifier)
{
    switch (modifier) {
    case ScrollModifier::command: return Platform::TapEvent::commandMask;
    case ScrollModifier::option: return Platform::TapEvent::optionMask;
    case ScrollModifier::control: return Platform::TapEvent::controlMask;
    case ScrollModifier::shift: return Platform::TapEvent::shiftMask;
    }
    // An unlisted value gets mask 0, so it never matches any flags.
    return 0;
}

ScrollModifierSet ScrollModifierSet::active(quint64 flags)
{
    ScrollModifierSet set;
    // For example, flags with the shift and control bits set give {control, shift}; bits outside
    // the four masks are ignored.
    for (ScrollModifier m : scrollModifierCases)
        if (flags & flagMask(m))
            set.insert(m);
    return set;
}

QString toRaw(ScrollModifierAction action)
{
    switch (action) {
    case ScrollModifierAction::none: return QStringLiteral("none");
    case ScrollModifierAction::dash: return QStringLiteral("dash");
    case ScrollModifierAction::precise: return QStringLiteral("precise");
    case ScrollModifierAction::flipAxis: return QStringLiteral("flipAxis");
    case ScrollModifierAction::passThrough: return QStringLiteral("passThrough");
    }
    return {};
}

template <>
std::optional<ScrollModifierAction> fromRaw<ScrollModifierAction>(const QString& raw)
{
    return Coding::caseNamed(scrollModifierActionCases, raw);
}

template <>
std::span<const ScrollModifierAction> allCases<ScrollModifierAction>()
{
    return scrollModifierActionCases;
}

QString titleKey(ScrollModifierAction action)
{
    return QStringLiteral("scroll.modifier.action.") + toRaw(action);
}

ScrollModifierAction ScrollModifierBindings::action(ScrollModifier modifier) const
{
    // Casts away const to reuse the single switch below; it only copies the referenced field, so
    // nothing is changed.
    return const_cast<ScrollModifierBindings*>(this)->action(modifier);
}

ScrollModifierAction& ScrollModifierBindings::action(ScrollModifier modifier)
{
    switch (modifier) {
    case ScrollModifier::command: return command;
    case ScrollModifier::option: return option;
    case ScrollModifier::control: return control;
    case ScrollModifier::shift: break;
    }
    // Shift, and any value the switch does not list, both resolve to the shift field, so a valid
    // reference is always returned.
    return shift;
}

ScrollTuning ScrollProfile::tuning() const
{
    // Custom tuning, when set, replaces the preset's values. Either way the result is clamped, so
    // stored values outside the ranges never reach callers.
    return customTuning.value_or(tuningOf(preset)).clamped();
}

void ScrollProfile::adopt(ScrollPreset newPreset)
{
    preset = newPreset;
    // Choosing a preset drops any custom tuning, so that the preset's own values take effect.
    customTuning.reset();
}

QString ScrollAppMode::titleKey() const
{
    return custom ? QStringLiteral("scroll.app.mode.custom") : QStringLiteral("scroll.app.mode.off");
}

const ScrollAppSettings* ScrollSettings::settings(const QString* bundleIdentifier) const
{
    // A null identifier means no app is known, so there is no entry. Otherwise the first entry
    // with an equal identifier is returned, by linear search.
    if (!bundleIdentifier)
        return nullptr;
    for (const auto& app : apps)
        if (app.bundleIdentifier == *bundleIdentifier)
            return &app;
    return nullptr;
}

std::optional<ScrollAppSettings> ScrollSettings::settings(const std::optional<QString>& bundleIdentifier) const
{
    // Returns a copy of the entry rather than a pointer into apps.
    if (const auto* entry = settings(bundleIdentifier ? &*bundleIdentifier : nullptr))
        return *entry;
    return std::nullopt;
}

const ScrollProfile* ScrollSettings::profile(const QString* bundleIdentifier) const
{
    const auto* entry = settings(bundleIdentifier);
    // With no entry the global profile applies; with an entry, its mode supplies the profile. The
    // optional overload below turns a null result into nullopt.
    if (!entry)
        return &global;
    return entry->mode.profile();
}

std::optional<ScrollProfile> ScrollSettings::profile(const std::optional<QString>& bundleIdentifier) const
{
    if (const auto* p = profile(bundleIdentifier ? &*bundleIdentifier : nullptr))
        return *p;
    return std::nullopt;
}

void sortByIdentifier(QList<ScrollAppSettings>& apps)
{
    // A case-sensitive, stable sort, so entries with equal identifiers keep their relative order.
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.bundleIdentifier, b.bundleIdentifier, Qt::CaseSensitive) < 0;
    });
}

void ScrollSettings::setSettings(const ScrollAppSettings& entry)
{
    // Setting any entry removes its identifier from dismissedDefaults. A matching entry is
    // replaced in place, which keeps the order, since the identifier is unchanged. A new entry is
    // appended and the list is re-sorted.
    dismissedDefaults.remove(entry.bundleIdentifier);
    for (auto& app : apps) {
        if (app.bundleIdentifier == entry.bundleIdentifier) {
            app = entry;
            return;
        }
    }
    apps.append(entry);
    sortByIdentifier(apps);
}

void ScrollSettings::setMode(const ScrollAppMode& mode, const QString& bundleIdentifier)
{
    setSettings({bundleIdentifier, mode});
}

void ScrollSettings::startCustomising(const QString& bundleIdentifier)
{
    // The new entry starts from a copy of the current global profile.
    setSettings({bundleIdentifier, ScrollAppMode::customised(global)});
}

void ScrollSettings::removeSettings(const QString& bundleIdentifier)
{
    // Removes every entry with this identifier. A default exclusion is also recorded as dismissed,
    // a record that setSettings clears again.
    apps.removeIf([&](const auto& app) { return app.bundleIdentifier == bundleIdentifier; });
    if (defaultExclusions().contains(bundleIdentifier))
        dismissedDefaults.insert(bundleIdentifier);
}

const QHash<QString, QString>& ScrollSettings::knownAppNames()
{
    // Desktop entry ids as distributions and Flathub ship them: remote desktops and virtual
    // machines, games, and graphics, video and 3-D applications, which scroll by themselves.
    static const QHash<QString, QString> names{
        {QStringLiteral("org.remmina.Remmina"), QStringLiteral("Remmina")},
        {QStringLiteral("org.gnome.Connections"), QStringLiteral("Connections")},
        {QStringLiteral("vncviewer"), QStringLiteral("TigerVNC Viewer")},
        {QStringLiteral("com.teamviewer.TeamViewer"), QStringLiteral("TeamViewer")},
        {QStringLiteral("anydesk"), QStringLiteral("AnyDesk")},
        {QStringLiteral("com.moonlight_stream.Moonlight"), QStringLiteral("Moonlight")},
        {QStringLiteral("virt-manager"), QStringLiteral("Virtual Machine Manager")},
        {QStringLiteral("org.gnome.Boxes"), QStringLiteral("Boxes")},
        {QStringLiteral("virtualbox"), QStringLiteral("VirtualBox")},
        {QStringLiteral("steam"), QStringLiteral("Steam")},
        {QStringLiteral("com.valvesoftware.Steam"), QStringLiteral("Steam (Flatpak)")},
        {QStringLiteral("gimp"), QStringLiteral("GIMP")},
        {QStringLiteral("org.gimp.GIMP"), QStringLiteral("GIMP (Flatpak)")},
        {QStringLiteral("org.inkscape.Inkscape"), QStringLiteral("Inkscape")},
        {QStringLiteral("org.kde.krita"), QStringLiteral("Krita")},
        {QStringLiteral("blender"), QStringLiteral("Blender")},
        {QStringLiteral("org.blender.Blender"), QStringLiteral("Blender (Flatpak)")},
        {QStringLiteral("org.kde.kdenlive"), QStringLiteral("Kdenlive")},
        {QStringLiteral("com.blackmagicdesign.resolve"), QStringLiteral("DaVinci Resolve")},
        {QStringLiteral("org.darktable.darktable"), QStringLiteral("darktable")},
    };
    return names;
}

const QSet<QString>& ScrollSettings::formerDefaultExclusions()
{
    // Kept apart from knownAppNames, so it takes no part in defaultExclusions or displayName.
    static const QSet<QString> set{
        QStringLiteral("com.apple.ScreenSharing"),        QStringLiteral("com.microsoft.rdc.macos"),
        QStringLiteral("com.anydesk.anydeskmac"),
        QStringLiteral("com.realvnc.vncviewer"),          QStringLiteral("com.nvidia.gfnpc.mall"),
        QStringLiteral("com.moonlight-stream.Moonlight"), QStringLiteral("com.parallels.desktop.console"),
        QStringLiteral("com.vmware.fusion"),              QStringLiteral("org.virtualbox.app.VirtualBox"),
        QStringLiteral("com.utmapp.UTM"),                 QStringLiteral("com.valvesoftware.steam"),
        QStringLiteral("com.epicgames.EpicGamesLauncher"), QStringLiteral("com.apple.iphonesimulator"),
        QStringLiteral("com.adobe.Photoshop"),            QStringLiteral("com.adobe.Illustrator"),
        QStringLiteral("com.adobe.AfterEffects"),         QStringLiteral("com.blackmagic-design.DaVinciResolve"),
        QStringLiteral("org.blenderfoundation.blender"),  QStringLiteral("com.figma.Desktop"),
    };
    return set;
}

const QSet<QString>& ScrollSettings::defaultExclusions()
{
    // Built once, on the first call, from the keys of knownAppNames, so the default exclusions are
    // exactly the apps that have a known name.
    static const QSet<QString> set = [] {
        QSet<QString> ids;
        for (auto it = knownAppNames().begin(); it != knownAppNames().end(); ++it)
            ids.insert(it.key());
        return ids;
    }();
    return set;
}

QList<ScrollAppSettings> ScrollSettings::defaultAppSettings()
{
    // QSet has no order, so the identifiers are sorted to give a fixed order. Each one starts in
    // the off mode.
    QStringList ids(defaultExclusions().begin(), defaultExclusions().end());
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
    QList<ScrollAppSettings> apps;
    for (const auto& id : ids)
        apps.append({id, ScrollAppMode::off()});
    return apps;
}

QString ScrollSettings::displayName(const QString& bundleIdentifier)
{
    // A known identifier returns its name from the table.
    if (auto it = knownAppNames().constFind(bundleIdentifier); it != knownAppNames().constEnd())
        return *it;
    static const QSet<QString> generic{QStringLiteral("macos"), QStringLiteral("mac"), QStringLiteral("osx"),
                                       QStringLiteral("app"),   QStringLiteral("desktop"), QStringLiteral("console")};
    QString last;
    // Keeps the last dot-separated part that is not generic, ignoring case. For example,
    // "org.example.Editor.desktop" gives "Editor", while "app.desktop" has only generic parts and
    // is returned whole.
    for (const auto& part : bundleIdentifier.split(u'.', Qt::SkipEmptyParts))
        if (!generic.contains(part.toLower()))
            last = part;
    return last.isEmpty() ? bundleIdentifier : last;
}

ScrollSettings ScrollSettings::defaults()
{
    // Otherwise default-constructed settings, with dismissedDefaults empty, plus one off entry for
    // each default exclusion.
    ScrollSettings settings;
    settings.apps = defaultAppSettings();
    return settings;
}

QJsonObject toJson(const ScrollTuning& tuning)
{
    return {{QStringLiteral("step"), tuning.step},
            {QStringLiteral("decay"), tuning.decay},
            {QStringLiteral("maximumDuration"), tuning.maximumDuration}};
}

QJsonObject toJson(const ScrollAxisSettings& axis)
{
    return {{QStringLiteral("isSmoothed"), axis.isSmoothed},
            {QStringLiteral("isReversed"), axis.isReversed},
            {QStringLiteral("speed"), axis.speed}};
}

QJsonObject toJson(const ScrollModifierBindings& bindings)
{
    QJsonObject o;
    // Writes one key per modifier, named by its raw name, with the raw name of the bound action as
    // the value.
    for (ScrollModifier m : scrollModifierCases)
        o.insert(toRaw(m), toRaw(bindings.action(m)));
    return o;
}

QJsonObject toJson(const ScrollProfile& profile)
{
    QJsonObject o{{QStringLiteral("preset"), toRaw(profile.preset)},
                  {QStringLiteral("vertical"), toJson(profile.vertical)},
                  {QStringLiteral("horizontal"), toJson(profile.horizontal)}};
    // customTuning is written only when it is set; when the key is absent, decoding leaves it
    // empty.
    if (profile.customTuning)
        o.insert(QStringLiteral("customTuning"), toJson(*profile.customTuning));
    return o;
}

QJsonObject toJson(const ScrollAppMode& mode)
{
    // The mode is stored as a one-key object: "custom" carrying the profile unlabelled, or "off".
    if (mode.custom)
        return OneKeyJson::encodeUnlabelled(QStringLiteral("custom"), toJson(*mode.custom));
    return OneKeyJson::encode(QStringLiteral("off"));
}

QJsonObject toJson(const ScrollAppSettings& app)
{
    return {{QStringLiteral("bundleIdentifier"), app.bundleIdentifier}, {QStringLiteral("mode"), toJson(app.mode)}};
}

QJsonObject toJson(const ScrollSettings& settings)
{
    QJsonArray apps;
    for (const auto& app : settings.apps)
        apps.append(toJson(app));
    QStringList dismissed(settings.dismissedDefaults.begin(), settings.dismissedDefaults.end());
    // Sorted so that the same set always produces the same output.
    dismissed.sort();
    return {{QStringLiteral("isEnabled"), settings.isEnabled},
            {QStringLiteral("global"), toJson(settings.global)},
            {QStringLiteral("modifiers"), toJson(settings.modifiers)},
            {QStringLiteral("apps"), apps},
            {QStringLiteral("dismissedDefaults"), QJsonArray::fromStringList(dismissed)}};
}

template <>
std::expected<ScrollTuning, DecodingError> fromJson<ScrollTuning>(const QJsonValue& value)
{
    // Every field is required, and the error of the first one missing or mistyped is returned. No
    // clamping happens here; values are clamped when read through ScrollProfile::tuning.
    auto o = StoredDocument::object(value, QStringLiteral("ScrollTuning"));
    if (!o)
        return std::unexpected(o.error());
    auto step = StoredDocument::required<double>(*o, QStringLiteral("step"));
    if (!step)
        return std::unexpected(step.error());
    auto decay = StoredDocument::required<double>(*o, QStringLiteral("decay"));
    if (!decay)
        return std::unexpected(decay.error());
    auto duration = StoredDocument::required<double>(*o, QStringLiteral("maximumDuration"));
    if (!duration)
        return std::unexpected(duration.error());
    return ScrollTuning{*step, *decay, *duration};
}

template <>
std::expected<ScrollAxisSettings, DecodingError> fromJson<ScrollAxisSettings>(const QJsonValue& value)
{
    auto o = StoredDocument::object(value, QStringLiteral("ScrollAxisSettings"));
    if (!o)
        return std::unexpected(o.error());
    auto smoothed = Coding::requiredBool(*o, QStringLiteral("isSmoothed"));
    if (!smoothed)
        return std::unexpected(smoothed.error());
    auto reversed = Coding::requiredBool(*o, QStringLiteral("isReversed"));
    if (!reversed)
        return std::unexpected(reversed.error());
    auto speed = StoredDocument::required<double>(*o, QStringLiteral("speed"));
    if (!speed)
        return std::unexpected(speed.error());
    return ScrollAxisSettings{*smoothed, *reversed, *speed};
}

template <>
std::expected<ScrollModifierBindings, DecodingError> fromJson<ScrollModifierBindings>(const QJsonValue& value)
{
    auto o = StoredDocument::object(value, QStringLiteral("ScrollModifierBindings"));
    if (!o)
        return std::unexpected(o.error());
    ScrollModifierBindings bindings;
    // Every modifier must be present. Each action is written through the mutable action()
    // overload.
    for (ScrollModifier m : scrollModifierCases) {
        auto action = StoredDocument::required<ScrollModifierAction>(*o, toRaw(m), QStringLiteral("ScrollModifierAction"));
        if (!action)
            return std::unexpected(action.error());
        bindings.action(m) = *action;
    }
    return bindings;
}

template <>
std::expected<ScrollProfile, DecodingError> fromJson<ScrollProfile>(const QJsonValue& value)
{
    auto o = StoredDocument::object(value, QStringLiteral("ScrollProfile"));
    if (!o)
        return std::unexpected(o.error());
    ScrollProfile profile;
    auto preset = StoredDocument::required<ScrollPreset>(*o, QStringLiteral("preset"), QStringLiteral("ScrollPreset"));
    if (!preset)
        return std::unexpected(preset.error());
    profile.preset = *preset;
    // Fails only when the key is present and does not decode; when it is absent, customTuning
    // stays empty.
    if (auto tuning = StoredDocument::readIfPresent(*o, QStringLiteral("customTuning"), profile.customTuning); !tuning)
        return std::unexpected(tuning.error());
    auto vertical = StoredDocument::required<ScrollAxisSettings>(*o, QStringLiteral("vertical"));
    if (!vertical)
        return std::unexpected(vertical.error());
    auto horizontal = StoredDocument::required<ScrollAxisSettings>(*o, QStringLiteral("horizontal"));
    if (!horizontal)
        return std::unexpected(horizontal.error());
    profile.vertical = *vertical;
    profile.horizontal = *horizontal;
    return profile;
}

template <>
std::expected<ScrollAppMode, DecodingError> fromJson<ScrollAppMode>(const QJsonValue& value)
{
    // Only "off" and "custom" are allowed as names. Off reads no payload, while custom must carry
    // a profile under the unlabelled key.
    auto found = OneKeyJson::decode(value, {QStringLiteral("off"), QStringLiteral("custom")});
    if (!found)
        return std::unexpected(found.error());
    if (found->name == u"off")
        return ScrollAppMode::off();
    auto profile = StoredDocument::required<ScrollProfile>(found->payload, OneKeyJson::unlabelled);
    if (!profile)
        return std::unexpected(profile.error());
    return ScrollAppMode::customised(*profile);
}

template <>
std::expected<ScrollAppSettings, DecodingError> fromJson<ScrollAppSettings>(const QJsonValue& value)
{
    auto o = StoredDocument::object(value, QStringLiteral("ScrollAppSettings"));
    if (!o)
        return std::unexpected(o.error());
    auto id = Coding::requiredString(*o, QStringLiteral("bundleIdentifier"));
    if (!id)
        return std::unexpected(id.error());
    auto mode = StoredDocument::required<ScrollAppMode>(*o, QStringLiteral("mode"));
    if (!mode)
        return std::unexpected(mode.error());
    return ScrollAppSettings{*id, *mode};
}

template <>
std::expected<ScrollSettings, DecodingError> fromJson<ScrollSettings>(const QJsonValue& value)
{
    // Delegates with no out-parameter, so the key that caused a failure is not reported.
    return decodeScrollSettings(value, nullptr);
}

std::expected<ScrollSettings, DecodingError> decodeScrollSettings(const QJsonValue& value, QString* refusedBy)
{
    auto root = StoredDocument::object(value, QStringLiteral("ScrollSettings"));
    if (!root)
        return std::unexpected(root.error());
    // Every key is optional; one that is there must read.
    ScrollSettings settings;
    StoredDocument::Reader fields(*root);
    // These three keys are shared by both layouts, so they are read before the layout is chosen.
    fields.ifPresent(QStringLiteral("isEnabled"), settings.isEnabled)
        .ifPresent(QStringLiteral("modifiers"), settings.modifiers)
        .ifPresent(QStringLiteral("dismissedDefaults"), settings.dismissedDefaults);
    // Called only after the reader's error is known to be set. It reports the failing key through
    // refusedBy when the caller asked for it.
    const auto refused = [&] {
        if (refusedBy)
            *refusedBy = fields.refusedBy();
        return *fields.error();
    };
    // A "global" key marks the current layout. There, apps are taken as stored, without
    // re-sorting.
    if (fields.has(QStringLiteral("global"))) {
        fields.ifPresent(QStringLiteral("global"), settings.global).ifPresent(QStringLiteral("apps"), settings.apps);
        if (fields.error())
            return std::unexpected(refused());
        return settings;
    }

    // The older flat layout: the profile's fields at the top and a plain exclusion list.
    QSet<QString> excluded;
    // The older layout keeps the global profile's fields at the top level and excluded apps as a
    // plain set.
    fields.ifPresent(QStringLiteral("preset"), settings.global.preset, QStringLiteral("ScrollPreset"))
        .ifPresent(QStringLiteral("customTuning"), settings.global.customTuning)
        .ifPresent(QStringLiteral("vertical"), settings.global.vertical)
        .ifPresent(QStringLiteral("horizontal"), settings.global.horizontal)
        .ifPresent(QStringLiteral("excludedApps"), excluded);
    if (fields.error())
        return std::unexpected(refused());
    // Each excluded identifier becomes an off entry; the list is sorted because the set has no
    // order.
    for (const auto& id : excluded)
        settings.apps.append({id, ScrollAppMode::off()});
    sortByIdentifier(settings.apps);
    // A default exclusion missing from the older list counts as dismissed. For example, an older
    // list holding only "steam" gives one off entry for it, and every other default identifier
    // goes into dismissedDefaults.
    for (const auto& id : ScrollSettings::defaultExclusions())
        if (!excluded.contains(id))
            settings.dismissedDefaults.insert(id);
    return settings;
}
