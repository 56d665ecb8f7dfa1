/*
 * Answers window queries from a front-to-back list that tests set and move, announcing each change
 * through noteChange.
 */
#include "Platform/Simulated/SimulatedWindowList.h"

namespace Platform {

QList<WindowInfo> SimulatedWindowList::onScreenWindows(bool includeDesktopElements) const
{
    QList<WindowInfo> out;
    // Desktop elements, on layers below 0, are left out unless asked for, and unmanaged windows
    // are always left out.
    for (const auto& w : m_windows)
        if (w.managed && (includeDesktopElements || w.layer >= 0))
            out << w;
    return out;
}

std::optional<WindowInfo> SimulatedWindowList::windowAt(const QPointF& point) const
{
    // The first window from the front wins. Right and bottom edges are excluded, so a 100-wide
    // window at x 0 does not hold x = 100.
    for (const WindowInfo& w : m_windows)
        if (w.number != 0 && w.bounds.contains(point) && point.x() < w.bounds.right() && point.y() < w.bounds.bottom())
            return w;
    return std::nullopt;
}

std::optional<WindowInfo> SimulatedWindowList::window(quint32 number) const
{
    for (const auto& w : m_windows)
        if (w.number == number)
            return w;
    return std::nullopt;
}

void SimulatedWindowList::setWindows(QList<WindowInfo> windows)
{
    m_windows = std::move(windows);
    noteChange();
}

void SimulatedWindowList::moveWindow(quint32 number, QPointF origin)
{
    for (auto& w : m_windows)
        if (w.number == number)
            w.bounds.moveTopLeft(origin);
    noteChange();
}

void SimulatedWindowList::setActiveWindow(std::optional<quint32> number, std::optional<quint64> at)
{
    m_active = number;
    // Without `at`, the previous change time stays.
    if (at)
        m_activeChangedAt = at;
    noteChange();
}

} // namespace Platform
