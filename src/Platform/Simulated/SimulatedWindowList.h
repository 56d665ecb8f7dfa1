#pragma once

#include "Platform/WindowList.h"

namespace Platform {

// A list of windows, front to back, that tests set and move. As on the desktop, the list of
// windows on screen lacks those the window manager leaves alone; they are found at a point.
class SimulatedWindowList final : public WindowList {
    Q_OBJECT
public:
    using WindowList::WindowList;

    bool isAvailable() const override { return true; }
    QList<WindowInfo> onScreenWindows(bool includeDesktopElements) const override;
    std::optional<WindowInfo> window(quint32 number) const override;
    std::optional<WindowInfo> windowAt(const QPointF& point) const override;
    std::optional<quint32> activeWindow() const override { return m_active; }
    std::optional<quint64> activeWindowChangedAt() const override { return m_activeChangedAt; }

    // Every window set, front to back, those the window manager leaves alone included.
    const QList<WindowInfo>& windows() const { return m_windows; }

    // Script. Each change is announced (windowsChanged) once the loop turns.
    void setWindows(QList<WindowInfo> windows);
    // Moves a window's frame, as a drag by its title bar does.
    void moveWindow(quint32 number, QPointF origin);
    // `at`: when it changed, on the clock of the posted input events' time stamps; not told when
    // none is given.
    void setActiveWindow(std::optional<quint32> number, std::optional<quint64> at = std::nullopt);

private:
    QList<WindowInfo> m_windows;
    std::optional<quint32> m_active;
    std::optional<quint64> m_activeChangedAt;
};

} // namespace Platform
