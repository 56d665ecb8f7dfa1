#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>

namespace Platform {

// One window on screen, as the window list reports it.
struct WindowInfo {
    quint32 number = 0;  // the system's window identifier, never 0
    // The window's frame (decorations included), global, device-independent pixels, origin at
    // the top left of the primary screen, y down.
    QRectF bounds;
    // Stacking layer: 0 for ordinary application windows; negative for desktop elements (the
    // desktop background and its icons); positive for panels, docks, menus and notifications,
    // which float above ordinary windows.
    qint64 layer = 0;
    qint64 ownerProcessID = 0; // 0 when the window does not say
    QString ownerName;
    // Placed and focused by the window manager; false for one it leaves alone (a popup, a menu,
    // an override-redirect window), which is never the active window.
    bool managed = true;
    bool operator==(const WindowInfo&) const = default;
};

// What windows are on screen.
class WindowList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    // The mapped windows front to back; desktop elements (negative layers) only when asked for.
    // An empty list when the list cannot be read. Answers from the system at the time of asking,
    // within a few milliseconds.
    virtual QList<WindowInfo> onScreenWindows(bool includeDesktopElements) const = 0;
    // The window with this number, whether or not it is on screen; nothing when no such window.
    virtual std::optional<WindowInfo> window(quint32 number) const = 0;
    // The window that has the keyboard focus (the active one); nothing when none has it or the
    // list cannot tell.
    virtual std::optional<quint32> activeWindow() const { return std::nullopt; }
    // When the active window last changed, on the clock of the input events' time stamps: a key
    // made before then went where the focus was then, whichever window has it now. Nothing where
    // the list cannot tell, or has seen no change yet.
    virtual std::optional<quint64> activeWindowChangedAt() const { return std::nullopt; }
    // The top-level window the screen shows at a point (window-list coordinates), of whatever
    // kind: those the window manager leaves alone included, which its list of windows lacks.
    // Nothing where no window is, or where the window there cannot be named.
    virtual std::optional<WindowInfo> windowAt(const QPointF& point) const
    {
        for (const WindowInfo& w : onScreenWindows(true))
            if (w.number != 0 && w.bounds.contains(point) && point.x() < w.bounds.right() && point.y() < w.bounds.bottom())
                return w;
        return std::nullopt;
    }

signals:
    // Windows may have moved, been raised, opened, closed or activated since the last answers; lists that
    // cannot tell never send it. Sent on the list's thread, at most once per turn of its loop.
    void windowsChanged();

protected:
    // Sends windowsChanged once the loop turns, once for all the changes noted until then.
    void noteChange()
    {
        if (m_changePosted)
            return;
        m_changePosted = true;
        QMetaObject::invokeMethod(this, [this] {
            m_changePosted = false;
            emit windowsChanged();
        }, Qt::QueuedConnection);
    }

private:
    bool m_changePosted = false;
};

} // namespace Platform
