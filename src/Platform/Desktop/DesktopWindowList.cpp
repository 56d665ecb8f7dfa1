/*
 * Presents the window manager's client list, read through EwmhWindows, as WindowInfo records in
 * device-independent pixels. Without an X11 connection no EwmhWindows is made, and every query
 * gives an empty list or no value. The constructor registers a listener that forwards changes to
 * noteChange, and the destructor removes it before m_windows is destroyed.
 */
#include "Platform/Desktop/DesktopWindowList.h"

#include "Platform/Desktop/EwmhWindows.h"
#include "Platform/Desktop/X11Connection.h"

#include <QGuiApplication>
#include <QScreen>

namespace Platform {
namespace {

// X reports device pixels; the window list speaks in device-independent ones.
double pixelRatio()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    // With no primary screen the ratio is 1.0, so coordinates pass through unchanged.
    return primary ? primary->devicePixelRatio() : 1.0;
}

WindowInfo info(const EwmhWindows::Client& client)
{
    const double ratio = pixelRatio();
    const QRectF frame(client.frame);
    // At ratio 2, a frame at (200,100) sized 800x600 becomes (100,50) sized 400x300. Desktop
    // elements get layer -1 and docks get 1. The owner name falls back to the instance when the
    // class is empty.
    return WindowInfo{
        .number = quint32(client.window),
        .bounds = QRectF(frame.topLeft() / ratio, frame.size() / ratio),
        .layer = client.desktop ? -1 : client.dock ? 1 : 0,
        .ownerProcessID = client.processID,
        .ownerName = QString::fromLocal8Bit(client.className.isEmpty() ? client.instance : client.className),
        .managed = client.managed,
    };
}

} // namespace

DesktopWindowList::DesktopWindowList(std::shared_ptr<X11Connection> connection, QObject* parent)
    : WindowList(parent)
{
    if (!connection)
        return;
    m_windows = std::make_unique<EwmhWindows>(std::move(connection));
    // The lambda captures this, so the destructor must remove the listener.
    m_changeListener = m_windows->addChangeListener([this] { noteChange(); });
}

DesktopWindowList::~DesktopWindowList()
{
    if (m_windows)
        m_windows->removeChangeListener(m_changeListener);
}

QList<WindowInfo> DesktopWindowList::onScreenWindows(bool includeDesktopElements) const
{
    QList<WindowInfo> out;
    if (!m_windows)
        return out;
    const auto clients = m_windows->stacking();
    // The stacking list is walked in reverse, so its last client comes first in out.
    for (auto it = clients.crbegin(); it != clients.crend(); ++it) {
        if (it->desktop && !includeDesktopElements)
            continue;
        out.append(info(*it));
    }
    return out;
}

std::optional<WindowInfo> DesktopWindowList::window(quint32 number) const
{
    // Window number 0 is never looked up.
    if (!m_windows || number == 0)
        return std::nullopt;
    const auto client = m_windows->client(number, /*mappedOnly=*/false);
    if (!client)
        return std::nullopt;
    return info(*client);
}

std::optional<WindowInfo> DesktopWindowList::windowAt(const QPointF& point) const
{
    if (!m_windows)
        return std::nullopt;
    // The point is scaled back to device pixels, the inverse of info's division.
    const auto client = m_windows->topLevelAt((point * pixelRatio()).toPoint());
    if (!client)
        return std::nullopt;
    return info(*client);
}

std::optional<quint32> DesktopWindowList::activeWindow() const
{
    if (!m_windows)
        return std::nullopt;
    const auto active = m_windows->activeWindow();
    return active ? std::optional(quint32(*active)) : std::nullopt;
}

std::optional<quint64> DesktopWindowList::activeWindowChangedAt() const
{
    if (!m_windows)
        return std::nullopt;
    const auto at = m_windows->activeChangedAt();
    return at ? std::optional(quint64(*at)) : std::nullopt;
}

} // namespace Platform
