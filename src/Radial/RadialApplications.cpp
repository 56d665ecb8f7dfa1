/*
 * Turns the workspace's running or installed applications into the ring's entries, and decides
 * whether a point falls on an application the ring leaves alone. recentApplications and
 * installedApplications build candidate items and skip any with no identifier and this application
 * itself. resolveEntries picks one of those lists by the settings' source and lets
 * RadialItemSource choose the items. It then gives each item that is not a cancel item the
 * installed application's name and icon. Icons come from the Icon key of a local desktop entry,
 * either as an existing absolute path or as a theme name.
 */
#include "Radial/RadialApplications.h"

#include "ContextCore/StandardOrder.h"
#include "Platform/Desktop/DesktopEntry.h"
#include "RadialCore/RadialItemSource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {
QString displayName(const Platform::ApplicationInfo& app)
{
    // An identifier stands for a missing name as it is.
    return app.name.isEmpty() ? app.bundleIdentifier : Platform::shownApplicationName(app.name);
}
} // namespace

RadialApplications::RadialApplications(std::shared_ptr<Platform::Workspace> workspace, QString own)
    : m_workspace(std::move(workspace)), m_own(std::move(own))
{
}

// Keeps the workspace's order and does no de-duplication; the name is the raw one, not
// shownApplicationName, until resolveEntries replaces it for installed applications.
QList<RadialItem> RadialApplications::recentApplications() const
{
    QList<RadialItem> out;
    for (const auto& app : m_workspace->runningApplications()) {
        // Never this application itself, under whatever identifier its windows were found.
        if (app.bundleIdentifier.isEmpty() || app.bundleIdentifier == m_own
            || app.processID == QCoreApplication::applicationPid())
            continue;
        out.append({app.bundleIdentifier, app.name.isEmpty() ? app.bundleIdentifier : app.name, false});
    }
    return out;
}

QList<RadialItem> RadialApplications::installedApplications() const
{
    QList<RadialItem> out;
    QSet<QString> seen;
    // The first entry for an identifier wins; later duplicates are dropped.
    for (const auto& app : m_workspace->installedApplications()) {
        if (app.bundleIdentifier.isEmpty() || app.bundleIdentifier == m_own || seen.contains(app.bundleIdentifier))
            continue;
        seen.insert(app.bundleIdentifier);
        out.append({app.bundleIdentifier, displayName(app), false});
    }
    // stable_sort keeps the workspace's order among names that StandardOrder ranks equal.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return StandardOrder::less(a.name, b.name); });
    return out;
}

// Any failure gives a null icon: a URL that is not local, a desktop entry that cannot be read, or
// an empty Icon value.
QIcon RadialApplications::iconOf(const QUrl& entry)
{
    if (!entry.isLocalFile())
        return {};
    const auto group = DesktopEntry::readGroup(entry.toLocalFile());
    if (!group)
        return {};
    const QString icon = DesktopEntry::unescapeValue(group->value(QStringLiteral("Icon"))).trimmed();
    if (icon.isEmpty())
        return {};
    // An absolute path is used only if the file exists; otherwise the icon is null and there is no
    // theme lookup.
    if (QFileInfo(icon).isAbsolute())
        return QFileInfo::exists(icon) ? QIcon(icon) : QIcon();
    return QIcon::fromTheme(icon);
}

QList<RadialEntry> RadialApplications::resolveEntries(const RadialSettings& settings) const
{
    // As in installedApplications, the first entry per identifier is kept.
    QHash<QString, Platform::ApplicationInfo> installed;
    QList<RadialItem> candidates;
    for (const auto& app : m_workspace->installedApplications())
        if (!installed.contains(app.bundleIdentifier))
            installed.insert(app.bundleIdentifier, app);
    if (settings.source == RadialSource::installedApps)
        candidates = installedApplications();
    else
        candidates = recentApplications();
    QList<RadialEntry> out;
    for (const auto& item : RadialItemSource::items(settings, candidates)) {
        RadialEntry entry{item, {}};
        if (!item.isCancel()) {
            // An item that is not installed, such as one only running, keeps its candidate name
            // and gets no icon.
            if (const auto it = installed.constFind(item.bundleIdentifier); it != installed.constEnd()) {
                entry.item.name = displayName(*it);
                entry.icon = iconOf(it->bundleURL);
            }
        }
        out.append(entry);
    }
    return out;
}

bool RadialApplications::isExcluded(const Platform::WindowSnapshot& snapshot, QPointF point,
                                    const RadialSettings& settings)
{
    // The application under the point decides, else the frontmost one; leavesAlone gets the
    // optional as it is, even when both are empty.
    auto id = snapshot.applicationAt(point);
    if (!id)
        id = snapshot.frontmost;
    return settings.leavesAlone(id);
}
