#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;

namespace Platform {

class X11Connection;

// The top-level windows a window manager lists for pagers and task bars: their stacking order,
// the active one, their owners and their frames on screen. What was read is kept (shared by every
// instance on one connection) and read again only for what the server's notices say changed, so a
// lookup while nothing moved costs no round trip.
class EwmhWindows {
public:
    using XID = unsigned long;

    struct Client {
        XID window = 0;
        qint64 processID = 0;   // from _NET_WM_PID; 0 when the client does not say
        QByteArray instance;    // WM_CLASS, first part ("xterm")
        QByteArray className;   // WM_CLASS, second part ("XTerm")
        QRect frame;            // with the decorations, top-left coordinates of the root window
        bool desktop = false;   // the desktop layer (_NET_WM_WINDOW_TYPE_DESKTOP)
        bool dock = false;      // panels and docks
        bool mapped = false;    // on screen now: not minimised, not on another desktop
        bool managed = true;    // false for a window the window manager leaves alone (override-redirect)
        bool operator==(const Client&) const = default;
    };

    explicit EwmhWindows(std::shared_ptr<X11Connection> connection);
    ~EwmhWindows();

    // Mapped clients from the bottom of the stack to the top.
    QList<Client> stacking();
    // Every client the window manager manages, mapped or not (minimised, on another desktop), from
    // the bottom of the stack to the top.
    QList<Client> clients();
    // One window; by default only while it is mapped.
    std::optional<Client> client(XID window, bool mappedOnly = true);
    // The top-level window the server shows at a point (root coordinates), as the server stacks
    // them, override-redirect windows included: the client in a window manager's frame, else the
    // window itself. None over the bare root window.
    std::optional<Client> topLevelAt(QPoint point);
    // The same asked of a connection of any thread, nothing kept: the root's top-most child at a
    // point (0 over the bare root), and the client it holds and shows (itself when it is no frame,
    // or when its client is off the screen).
    static XID rootChildAt(Display* display, QPoint point);
    static XID clientIn(Display* display, XID topLevel);
    // The root's child that holds this window (itself when it is one); 0 when it is gone.
    static XID rootChildOf(Display* display, XID window);
    std::optional<XID> activeWindow();
    // The server's time of the last change to the active window heard of (its notice is read now
    // if it has come); none before the first.
    std::optional<unsigned long> activeChangedAt();
    // Read from the server, never from what is kept.
    std::optional<QRect> frame(XID window);
    // Asks the window manager to raise and focus the window, as a task bar would.
    bool activate(XID window);

    X11Connection& connection() const { return *m_x; }

    // How many windows were read from the server since the connection opened (all instances).
    int windowsRead() const;
    // Called when the server reports a change to something kept, as its event is dispatched.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int id);

    struct Cache;

private:
    std::optional<Client> kept(XID window, bool mappedOnly);
    QList<Client> listed(bool mappedOnly);
    std::optional<Client> read(XID window, bool& viewable, XID& topLevel);

    std::shared_ptr<X11Connection> m_x;
    std::shared_ptr<Cache> m_cache;
};

} // namespace Platform
