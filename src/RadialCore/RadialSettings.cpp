/*
 * Persists the ring's settings and keeps the rules between their sets. Each settings enum has a
 * raw name, a case list and string keys for its title and detail. toJson writes items and the
 * whole settings object, and decodeRadialSettings reads it back key by key onto defaults. The
 * editing methods keep the sets in step: pinning lifts a suppression and removing adds one.
 * Excluding clears a dismissal and stopping a default exclusion records one. clamped() brings the
 * numeric settings into their ranges.
 */
#include "RadialCore/RadialSettings.h"

#include "ContextCore/StoredDocument.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

double clampTo(double value, RadialSettings::Range range)
{
    // NaN and negative infinity fall to the lower bound, positive infinity to the upper.
    if (!std::isfinite(value))
        return std::isinf(value) && value > 0 ? range.upper : range.lower;
    return std::min(range.upper, std::max(range.lower, value));
}

QJsonArray sortedArray(const QSet<QString>& set)
{
    // Sorted because QSet order is unspecified, so the same set always writes the same array.
    QStringList list(set.begin(), set.end());
    list.sort();
    return QJsonArray::fromStringList(list);
}

} // namespace

QString toRaw(RadialShape shape)
{
    // Anything but circle is written as semicircle; confirmation and source below follow the same
    // two-way pattern.
    return shape == RadialShape::circle ? QStringLiteral("circle") : QStringLiteral("semicircle");
}
template <>
std::optional<RadialShape> fromRaw<RadialShape>(const QString& raw)
{
    return Coding::caseNamed(radialShapeCases, raw);
}
template <>
std::span<const RadialShape> allCases<RadialShape>()
{
    return radialShapeCases;
}
QString titleKey(RadialShape shape)
{
    // Gives keys such as radial.shape.circle and radial.shape.circle.detail.
    return QStringLiteral("radial.shape.") + toRaw(shape);
}
QString detailKey(RadialShape shape)
{
    return titleKey(shape) + QStringLiteral(".detail");
}

QString toRaw(RadialConfirmation confirmation)
{
    return confirmation == RadialConfirmation::onRelease ? QStringLiteral("onRelease") : QStringLiteral("onClick");
}
template <>
std::optional<RadialConfirmation> fromRaw<RadialConfirmation>(const QString& raw)
{
    return Coding::caseNamed(radialConfirmationCases, raw);
}
template <>
std::span<const RadialConfirmation> allCases<RadialConfirmation>()
{
    return radialConfirmationCases;
}
QString titleKey(RadialConfirmation confirmation)
{
    return QStringLiteral("radial.confirm.") + toRaw(confirmation);
}
QString detailKey(RadialConfirmation confirmation)
{
    return titleKey(confirmation) + QStringLiteral(".detail");
}

QString toRaw(RadialSource source)
{
    return source == RadialSource::runningApps ? QStringLiteral("runningApps") : QStringLiteral("installedApps");
}
template <>
std::optional<RadialSource> fromRaw<RadialSource>(const QString& raw)
{
    return Coding::caseNamed(radialSourceCases, raw);
}
template <>
std::span<const RadialSource> allCases<RadialSource>()
{
    return radialSourceCases;
}
QString titleKey(RadialSource source)
{
    return QStringLiteral("radial.source.") + toRaw(source);
}
QString detailKey(RadialSource source)
{
    return titleKey(source) + QStringLiteral(".detail");
}

QJsonObject toJson(const RadialItem& item)
{
    return {{QStringLiteral("bundleIdentifier"), item.bundleIdentifier},
            {QStringLiteral("name"), item.name},
            {QStringLiteral("isPinned"), item.isPinned}};
}

template <>
std::expected<RadialItem, DecodingError> fromJson<RadialItem>(const QJsonValue& value)
{
    // Checked in order and the first failure is returned; all three keys are required, with no
    // defaults.
    if (!value.isObject())
        return std::unexpected(Coding::typeMismatch(QStringLiteral("an object"), QStringLiteral("RadialItem")));
    const QJsonObject o = value.toObject();
    auto id = Coding::requiredString(o, QStringLiteral("bundleIdentifier"));
    if (!id)
        return std::unexpected(id.error());
    auto name = Coding::requiredString(o, QStringLiteral("name"));
    if (!name)
        return std::unexpected(name.error());
    auto pinned = Coding::requiredBool(o, QStringLiteral("isPinned"));
    if (!pinned)
        return std::unexpected(pinned.error());
    return RadialItem{*id, *name, *pinned};
}

const QSet<QString>& RadialSettings::defaultExclusions()
{
    // Desktop entry ids as distributions and Flathub ship them.
    static const QSet<QString> set{
        // Terminals: the middle button pastes there.
        QStringLiteral("org.gnome.Terminal"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("debian-xterm"),
        QStringLiteral("debian-uxterm"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("com.gexperts.Tilix"),
        QStringLiteral("terminator"),
        QStringLiteral("kitty"),
        QStringLiteral("Alacritty"),
        QStringLiteral("org.wezfurlong.wezterm"),
        // Graphics and 3-D: the middle button pans or orbits.
        QStringLiteral("gimp"),
        QStringLiteral("org.gimp.GIMP"),
        QStringLiteral("org.inkscape.Inkscape"),
        QStringLiteral("org.kde.krita"),
        QStringLiteral("blender"),
        QStringLiteral("org.blender.Blender"),
        QStringLiteral("org.freecad.FreeCAD"),
    };
    return set;
}

const QSet<QString>& RadialSettings::formerDefaultExclusions()
{
    // A set of its own: stopExcluding consults only defaultExclusions, so ids here are never
    // recorded as dismissed.
    static const QSet<QString> set{
        QStringLiteral("com.figma.Desktop"),          QStringLiteral("com.bohemiancoding.sketch3"),
        QStringLiteral("org.blenderfoundation.blender"), QStringLiteral("com.adobe.Photoshop"),
        QStringLiteral("com.adobe.Illustrator"),      QStringLiteral("com.autodesk.fusion360"),
        QStringLiteral("com.unity3d.UnityEditor"),    QStringLiteral("com.sketchup.SketchUp"),
        QStringLiteral("com.googlecode.iterm2"),      QStringLiteral("com.apple.Terminal"),
        QStringLiteral("io.alacritty"),               QStringLiteral("net.kovidgoyal.kitty"),
        QStringLiteral("com.mitchellh.ghostty"),      QStringLiteral("com.github.wez.wezterm"),
    };
    return set;
}

RadialSettings RadialSettings::clamped() const
{
    // Only the two thresholds, radius and visibleCount are bounded; every other field is copied
    // unchanged.
    RadialSettings out = *this;
    out.holdThreshold = clampTo(holdThreshold, holdRange);
    out.movementThreshold = clampTo(movementThreshold, movementRange);
    out.radius = clampTo(radius, radiusRange);
    // visibleCount is an integer, so plain min and max need no finiteness check.
    out.visibleCount = std::min(visibleRange.upper, std::max(visibleRange.lower, visibleCount));
    return out;
}

bool RadialSettings::leavesAlone(const std::optional<QString>& bundleIdentifier) const
{
    // Without an identifier nothing is left alone.
    return bundleIdentifier && excludedApps.contains(*bundleIdentifier);
}

void RadialSettings::exclude(const QString& bundleIdentifier)
{
    excludedApps.insert(bundleIdentifier);
    // Excluding again clears any earlier dismissal of a default exclusion.
    dismissedExclusions.remove(bundleIdentifier);
}

void RadialSettings::stopExcluding(const QString& bundleIdentifier)
{
    excludedApps.remove(bundleIdentifier);
    // Only default exclusions are remembered as dismissed; an id the defaults lack simply leaves
    // the set.
    if (defaultExclusions().contains(bundleIdentifier))
        dismissedExclusions.insert(bundleIdentifier);
}

void RadialSettings::pin(const RadialItem& item)
{
    // Suppression is lifted even when the item is already pinned. Duplicates by identifier are
    // never appended, and the stored copy is marked pinned whatever the argument says.
    suppressed.remove(item.bundleIdentifier);
    for (const auto& p : pinned)
        if (p.bundleIdentifier == item.bundleIdentifier)
            return;
    pinned.append({item.bundleIdentifier, item.name, true});
}

void RadialSettings::remove(const QString& bundleIdentifier)
{
    pinned.removeIf([&](const RadialItem& p) { return p.bundleIdentifier == bundleIdentifier; });
    // The identifier is suppressed even if it was not pinned.
    suppressed.insert(bundleIdentifier);
}

void RadialSettings::unsuppress(const QString& bundleIdentifier)
{
    suppressed.remove(bundleIdentifier);
}

void RadialSettings::movePinned(const std::set<qsizetype>& sources, qsizetype destination)
{
    QList<RadialItem> block;
    QList<qsizetype> valid;
    // std::set yields indices ascending, so the block keeps its relative order; out-of-range
    // indices are dropped.
    for (qsizetype i : sources) // ascending
        if (i >= 0 && i < pinned.size()) {
            block.append(pinned[i]);
            valid.append(i);
        }
    if (block.isEmpty())
        return;
    // destination is an index before removal, and subtracting the sources below it makes it one
    // after removal. For [A, B, C, D, E], sources {1, 3} and destination 4, the block is [B, D]
    // and below is 2. Removal leaves [A, C, E], and inserting at 2 gives [A, C, B, D, E].
    const qsizetype below = std::count_if(sources.begin(), sources.end(), [&](qsizetype i) { return i < destination; });
    // Removed from the back so the remaining indices stay valid.
    for (auto it = valid.rbegin(); it != valid.rend(); ++it)
        pinned.removeAt(*it);
    // Clamped so a destination past the end appends.
    const qsizetype at = std::clamp<qsizetype>(destination - below, 0, pinned.size());
    for (qsizetype k = 0; k < block.size(); ++k)
        pinned.insert(at + k, block[k]);
}

QJsonObject toJson(const RadialSettings& s)
{
    QJsonArray pinned;
    for (const auto& item : s.pinned)
        pinned.append(toJson(item));
    // Keys mirror those decodeRadialSettings reads.
    return {
        {QStringLiteral("isEnabled"), s.isEnabled},
        {QStringLiteral("shape"), toRaw(s.shape)},
        {QStringLiteral("confirmation"), toRaw(s.confirmation)},
        {QStringLiteral("source"), toRaw(s.source)},
        {QStringLiteral("hasCancelItem"), s.hasCancelItem},
        {QStringLiteral("holdThreshold"), s.holdThreshold},
        {QStringLiteral("movementThreshold"), s.movementThreshold},
        {QStringLiteral("radius"), s.radius},
        {QStringLiteral("visibleCount"), s.visibleCount},
        {QStringLiteral("excludedApps"), sortedArray(s.excludedApps)},
        {QStringLiteral("dismissedExclusions"), sortedArray(s.dismissedExclusions)},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("fillsFromRecentApps"), s.fillsFromRecentApps},
        {QStringLiteral("suppressed"), sortedArray(s.suppressed)},
    };
}

template <>
std::expected<RadialSettings, DecodingError> fromJson<RadialSettings>(const QJsonValue& value)
{
    // Decodes with no list to record set-aside entries in.
    return decodeRadialSettings(value, nullptr);
}

std::expected<RadialSettings, DecodingError> decodeRadialSettings(const QJsonValue& value,
                                                                 QList<StoredDocument::SetAside>* setAside)
{
    const auto object = StoredDocument::object(value, QStringLiteral("RadialSettings"));
    if (!object)
        return std::unexpected(object.error());
    const QJsonObject& o = *object;
    // Fields start at their defaults, and each key is handed to readIfValid along with setAside.
    // The result is returned without passing through clamped().
    RadialSettings s;
    const auto read = [&](const QString& key, auto& into) { StoredDocument::readIfValid(o, key, into, {}, setAside); };
    read(QStringLiteral("isEnabled"), s.isEnabled);
    read(QStringLiteral("shape"), s.shape);
    read(QStringLiteral("confirmation"), s.confirmation);
    read(QStringLiteral("source"), s.source);
    read(QStringLiteral("hasCancelItem"), s.hasCancelItem);
    read(QStringLiteral("holdThreshold"), s.holdThreshold);
    read(QStringLiteral("movementThreshold"), s.movementThreshold);
    read(QStringLiteral("radius"), s.radius);
    read(QStringLiteral("visibleCount"), s.visibleCount);
    read(QStringLiteral("excludedApps"), s.excludedApps);
    read(QStringLiteral("dismissedExclusions"), s.dismissedExclusions);
    read(QStringLiteral("pinned"), s.pinned);
    read(QStringLiteral("fillsFromRecentApps"), s.fillsFromRecentApps);
    read(QStringLiteral("suppressed"), s.suppressed);
    return s;
}
