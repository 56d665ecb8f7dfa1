/*
 * Keeps what EWMH pagers read from an X server in one Cache per connection, shared by every
 * EwmhWindows on it through cacheFor: the stacking list, the active window, and each client's
 * owner, class, type and frame. Each read records the serial of the next request before it asks.
 * Root and client notices mark a thing stale only when their serial is at or after that mark, so
 * the next lookup reads again just what changed. Lookups first call catchUp, which notes queued
 * events without taking them from the queue. Listeners added with addChangeListener run when a
 * dispatched event touches anything kept.
 */
#include "Platform/Desktop/EwmhWindows.h"

#include "Platform/Desktop/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <QHash>

namespace Platform {

// Shared state: entries by client window, byTopLevel from a root child (a frame) to the client it
// holds, and the stacking list and active window. Each of these has its own read serial and stale
// flag, and both flags start true so the first lookup reads from the server.
struct EwmhWindows::Cache {
    // An entry is stored only when its read found the window, so client is set in every kept
    // entry. When stale is set, the next kept call reads the window again.
    struct Entry {
        std::optional<Client> client;
        bool viewable = false;
        XID topLevel = 0;         // its ancestor just below the root (the frame that moves)
        unsigned long readAt = 0; // serial of the first request that read it
        bool stale = false;
    };

    // Property changes on the root carry the stacking and active lists. SubstructureNotify carries
    // configure, map, unmap, reparent, gravity and destroy for the root's children, which are the
    // frames byTopLevel maps.
    explicit Cache(X11Connection& x)
        : x(x)
        , stackingAtom(x.atom("_NET_CLIENT_LIST_STACKING"))
        , activeAtom(x.atom("_NET_ACTIVE_WINDOW"))
    {
        // Changes to these properties make a kept client stale, because read takes its owner,
        // class, type and frame extents from them. Other client properties are ignored.
        for (const char* name : {"_NET_WM_PID", "WM_CLASS", "_NET_WM_WINDOW_TYPE", "_NET_FRAME_EXTENTS"})
            clientAtoms.append(x.atom(name));
        x.selectRootEvents(PropertyChangeMask | SubstructureNotifyMask);
        // The listener table is copied before the calls, so a listener may add or remove listeners
        // while they run.
        listener = x.addListener([this](const XEvent& event) {
            if (note(event))
                for (const auto& changed : QHash(changeListeners))
                    changed();
        });
    }
    // The connection listener captures this, so it is removed before the Cache goes.
    ~Cache() { x.removeListener(listener); }

    // An event is news only when the server made it at or after the request that read the thing:
    // anything earlier is already in what was read.
    // True when it concerns something kept (even if that was read again since: a watcher may still
    // hold an older copy).
    bool note(const XEvent& event)
    {
        const unsigned long serial = event.xany.serial;
        XID window = 0;
        switch (event.type) {
        case PropertyNotify:
            if (event.xproperty.window == x.root()) {
                if (event.xproperty.atom == stackingAtom) {
                    stackingStale = stackingStale || serial >= stackingReadAt;
                    return true;
                }
                if (event.xproperty.atom == activeAtom) {
                    activeStale = activeStale || serial >= activeReadAt;
                    // An event may be noted twice (looked at in the queue, then dispatched): the
                    // time only goes forward (32 bits, wrapping).
                    const unsigned long time = event.xproperty.time;
                    // Worked: after a time of 0xFFFFFFF0, a time of 5 gives an unsigned difference
                    // of 21, which is positive as qint32, so it is taken as later even though it
                    // is smaller.
                    if (!activeChangedAt || qint32(quint32(time) - quint32(*activeChangedAt)) > 0)
                        activeChangedAt = time;
                    return true;
                }
                return false;
            }
            // On other windows only the properties read() uses count.
            if (!clientAtoms.contains(event.xproperty.atom))
                return false;
            window = event.xproperty.window;
            break;
        // These come from the root's SubstructureNotify for frames, and from the StructureNotify
        // that kept selects on each client it reads.
        case ConfigureNotify: window = event.xconfigure.window; break;
        case MapNotify: window = event.xmap.window; break;
        case UnmapNotify: window = event.xunmap.window; break;
        case ReparentNotify: window = event.xreparent.window; break;
        case GravityNotify: window = event.xgravity.window; break;
        case DestroyNotify: window = event.xdestroywindow.window; break;
        default: return false;
        }
        bool changed = false;
        // An event on a frame also marks the client it holds stale, since the client's frame
        // rectangle and mapping depend on it. The frame's own destruction is not passed on as the
        // client's.
        if (const auto it = byTopLevel.constFind(window); it != byTopLevel.constEnd())
            changed = touch(*it, serial, false);
        return touch(window, serial, event.type == DestroyNotify) || changed;
    }

    // Returns whether the window is kept. Worked: an entry read when the next request was 100 has
    // readAt 100; an event with serial 99 leaves it fresh but still counts, while serial 100 or
    // later marks it stale. Destruction drops the entry and its frame mapping, as nothing else
    // would tell when the id comes back.
    bool touch(XID window, unsigned long serial, bool destroyed)
    {
        const auto it = entries.find(window);
        if (it == entries.end())
            return false;
        if (serial < it->readAt)
            return true;
        if (!destroyed) {
            it->stale = true;
            return true;
        }
        if (it->topLevel != window)
            byTopLevel.remove(it->topLevel);
        entries.erase(it);
        return true;
    }

    // Takes in what the server has sent so far without waiting for anything; the events stay queued
    // for the connection's listeners. A listener may look before this one heard its event.
    void catchUp()
    {
        // A listener of the connection may run before this Cache's own listener for the event
        // being dispatched, so that event is noted here too.
        if (const XEvent* current = x.dispatching())
            note(*current);
        XEvent unused;
        // The predicate notes each queued event and answers False, so nothing is removed. An event
        // may therefore be noted more than once; the stale flags only turn on, and the time only
        // moves forward, so this is harmless.
        XCheckIfEvent(
            x.display(), &unused,
            [](Display*, XEvent* event, XPointer self) -> Bool {
                reinterpret_cast<Cache*>(self)->note(*event);
                return False;
            },
            reinterpret_cast<XPointer>(this));
    }

    X11Connection& x;
    int listener = 0;
    Atom stackingAtom;
    Atom activeAtom;
    QList<Atom> clientAtoms;
    QHash<XID, Entry> entries;
    QHash<XID, XID> byTopLevel;
    QList<XID> stacking;
    unsigned long stackingReadAt = 0;
    bool stackingStale = true;
    std::optional<XID> active;
    unsigned long activeReadAt = 0;
    bool activeStale = true;
    std::optional<unsigned long> activeChangedAt;
    // Counts reads of client windows from the server, as windowsRead reports.
    int reads = 0;
    QHash<int, std::function<void()>> changeListeners;
    int nextChangeListener = 1;
};

namespace {

// The map holds weak pointers: a Cache lives while some EwmhWindows on its connection does. A
// later instance, after all are gone, builds a fresh Cache with empty state in place of the
// expired one.
std::shared_ptr<EwmhWindows::Cache> cacheFor(X11Connection& x)
{
    // Main thread only, like the connection.
    static QHash<X11Connection*, std::weak_ptr<EwmhWindows::Cache>> caches;
    if (auto cache = caches.value(&x).lock())
        return cache;
    auto cache = std::make_shared<EwmhWindows::Cache>(x);
    caches.insert(&x, cache);
    return cache;
}

} // namespace

EwmhWindows::EwmhWindows(std::shared_ptr<X11Connection> connection)
    : m_x(std::move(connection))
    , m_cache(cacheFor(*m_x))
{
}

EwmhWindows::~EwmhWindows() = default;

int EwmhWindows::windowsRead() const
{
    return m_cache->reads;
}

int EwmhWindows::addChangeListener(std::function<void()> listener)
{
    const int id = m_cache->nextChangeListener++;
    m_cache->changeListeners.insert(id, std::move(listener));
    return id;
}

void EwmhWindows::removeChangeListener(int id)
{
    m_cache->changeListeners.remove(id);
}

QList<EwmhWindows::Client> EwmhWindows::stacking()
{
    return listed(true);
}

QList<EwmhWindows::Client> EwmhWindows::clients()
{
    return listed(false);
}

QList<EwmhWindows::Client> EwmhWindows::listed(bool mappedOnly)
{
    Cache& cache = *m_cache;
    cache.catchUp();
    if (cache.stackingStale) {
        // The serial is taken and the flag cleared before the read. A change notice that arrives
        // during the read then carries a serial at or after stackingReadAt and sets the flag
        // again.
        cache.stackingReadAt = NextRequest(m_x->display());
        cache.stackingStale = false;
        const auto windows = m_x->cardinals(m_x->root(), "_NET_CLIENT_LIST_STACKING");
        cache.stacking = windows ? QList<XID>(windows->begin(), windows->end()) : QList<XID>();
    }
    QList<Client> out;
    // Each window goes through kept, so unchanged windows cost no round trip, and mappedOnly drops
    // the ones that are not viewable.
    for (const XID window : std::as_const(cache.stacking))
        if (auto c = kept(window, mappedOnly))
            out.append(*c);
    return out;
}

std::optional<EwmhWindows::Client> EwmhWindows::client(XID window, bool mappedOnly)
{
    // The root is never kept. It is read afresh on each call and returned whether mapped or not.
    if (window == m_x->root()) {
        bool viewable = false;
        XID topLevel = 0;
        return read(window, viewable, topLevel);
    }
    m_cache->catchUp();
    return kept(window, mappedOnly);
}

std::optional<EwmhWindows::Client> EwmhWindows::kept(XID window, bool mappedOnly)
{
    Cache& cache = *m_cache;
    auto it = cache.entries.find(window);
    // Reads from the server when the window is unknown or marked stale; otherwise answers from the
    // entry.
    if (it == cache.entries.end() || it->stale) {
        Cache::Entry entry;
        entry.readAt = NextRequest(m_x->display());
        // Notices first, so that a change while it is read is heard.
        m_x->checked([&] { XSelectInput(m_x->display(), window, StructureNotifyMask | PropertyChangeMask); });
        entry.client = read(window, entry.viewable, entry.topLevel);
        ++cache.reads;
        // Any former frame mapping is dropped, as the window may now sit in another frame or none.
        if (it != cache.entries.end() && it->topLevel != window)
            cache.byTopLevel.remove(it->topLevel);
        if (!entry.client) {
            // Gone: nothing would tell when the number is used again.
            if (it != cache.entries.end())
                cache.entries.erase(it);
            return std::nullopt;
        }
        // A window that is itself a root child gets no byTopLevel entry.
        if (entry.topLevel && entry.topLevel != window)
            cache.byTopLevel.insert(entry.topLevel, window);
        it = cache.entries.insert(window, entry);
    }
    // viewable is false while the window or any ancestor is unmapped, for example when minimised
    // or on another desktop.
    if (mappedOnly && !it->viewable)
        return std::nullopt;
    return it->client;
}

// Yields nothing when the window has gone. Otherwise it fills viewable and sets topLevel to the
// root child above the window, found by climbing XQueryTree parents.
std::optional<EwmhWindows::Client> EwmhWindows::read(XID window, bool& viewable, XID& topLevel)
{
    XWindowAttributes attributes;
    bool ok = false;
    // checked returns nonzero when the wrapped call raised an X error. A window destroyed between
    // the notice and the read therefore yields nothing instead of an error.
    if (m_x->checked([&] { ok = XGetWindowAttributes(m_x->display(), window, &attributes) != 0; }) || !ok)
        return std::nullopt; // gone meanwhile
    viewable = attributes.map_state == IsViewable;
    Client c;
    c.window = window;
    c.mapped = viewable;
    c.managed = !attributes.override_redirect;
    if (const auto pid = m_x->cardinals(window, "_NET_WM_PID"); pid && !pid->isEmpty())
        c.processID = qint64(pid->first());
    if (const auto wmClass = m_x->bytes(window, "WM_CLASS")) {
        // WM_CLASS holds the instance and the class separated by a NUL byte; a missing part
        // becomes an empty array.
        const QList<QByteArray> parts = wmClass->split('\0');
        c.instance = parts.value(0);
        c.className = parts.value(1);
    }
    if (const auto types = m_x->cardinals(window, "_NET_WM_WINDOW_TYPE")) {
        c.desktop = types->contains(m_x->atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
        c.dock = types->contains(m_x->atom("_NET_WM_WINDOW_TYPE_DOCK"));
    }
    c.frame = frame(window).value_or(QRect());
    topLevel = window;
    // Climbs until the parent is the root or none. A failed query stops at the window reached so
    // far.
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        Status status = 0;
        if (m_x->checked([&] { status = XQueryTree(m_x->display(), topLevel, &root, &parent, &children, &count); })
            || !status)
            break;
        if (children)
            XFree(children);
        if (parent == None || parent == root)
            break;
        topLevel = parent;
    }
    return c;
}

std::optional<EwmhWindows::Client> EwmhWindows::topLevelAt(QPoint point)
{
    Display* display = m_x->display();
    XID top = 0;
    // An X error, or no window at the point, yields nothing.
    if (m_x->checked([&] { top = rootChildAt(display, point); }) || top == 0)
        return std::nullopt;
    // A frame the window manager made holds the client; a window it leaves alone is its own.
    m_cache->catchUp();
    // A frame already mapped to a client answers without searching its children. If that client is
    // not viewable now, the search below runs instead.
    if (const auto known = m_cache->byTopLevel.constFind(top); known != m_cache->byTopLevel.constEnd())
        if (auto c = kept(*known, true))
            return c;
    XID client = top;
    // On an X error client stays top, so the root child itself is looked up.
    m_x->checked([&] { client = clientIn(display, top); });
    return kept(client, true);
}

EwmhWindows::XID EwmhWindows::rootChildAt(Display* display, QPoint point)
{
    // The server's own answer: the top-most mapped child of the root that takes input there.
    const XID root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window top = None;
    if (!XTranslateCoordinates(display, root, root, point.x(), point.y(), &x, &y, &top))
        return 0;
    return top;
}

EwmhWindows::XID EwmhWindows::rootChildOf(Display* display, XID window)
{
    // At most 16 parents are climbed. A deeper window or a failed query gives 0.
    for (int depth = 0; depth < 16; ++depth) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == None || parent == root)
            return window;
        window = parent;
    }
    return 0;
}

EwmhWindows::XID EwmhWindows::clientIn(Display* display, XID top)
{
    // The window manager sets WM_STATE on the client windows it manages, which tells a client from
    // the frame around it.
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    auto hasState = [&](XID w) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Asks for zero length, so only the returned type tells whether the property exists.
        const bool found = XGetWindowProperty(display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                              &remaining, &data)
                == Success
            && type != None;
        if (data)
            XFree(data);
        return found;
    };
    // A frame may stay up once its client has gone from the screen (a window manager animating a
    // minimise): what it shows then is not the client.
    auto shown = [&](XID w) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable;
    };
    if (hasState(top))
        return top;
    // Breadth first through the frame's few levels.
    QList<XID> level{top};
    // Searches at most three levels below the frame. The first client found on a level wins, in
    // XQueryTree order.
    for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
        QList<XID> next;
        for (const XID w : std::as_const(level)) {
            Window r = None, parent = None, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, w, &r, &parent, &children, &count))
                continue;
            for (unsigned int i = 0; i < count; ++i)
                next.append(children[i]);
            if (children)
                XFree(children);
        }
        for (const XID w : std::as_const(next))
            if (hasState(w))
                return shown(w) ? w : top;
        level = next;
    }
    return top;
}

std::optional<EwmhWindows::XID> EwmhWindows::activeWindow()
{
    Cache& cache = *m_cache;
    cache.catchUp();
    // Same read-serial and stale pattern as the stacking list.
    if (cache.activeStale) {
        cache.activeReadAt = NextRequest(m_x->display());
        cache.activeStale = false;
        const auto active = m_x->windowProperty(m_x->root(), "_NET_ACTIVE_WINDOW");
        // A property holding None means no window is active.
        cache.active = active && *active != None ? active : std::nullopt;
    }
    return cache.active;
}

std::optional<unsigned long> EwmhWindows::activeChangedAt()
{
    m_cache->catchUp();
    return m_cache->activeChangedAt;
}

std::optional<QRect> EwmhWindows::frame(XID window)
{
    Display* display = m_x->display();
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = None;
    bool ok = false;
    const int error = m_x->checked([&] {
        ok = XGetWindowAttributes(display, window, &attributes)
            && XTranslateCoordinates(display, window, m_x->root(), 0, 0, &x, &y, &child);
    });
    if (error || !ok)
        return std::nullopt;
    // XTranslateCoordinates gives the root position of the window's inner corner, so the border is
    // taken off the origin and added on each side.
    QRect rect(x - attributes.border_width, y - attributes.border_width, attributes.width + 2 * attributes.border_width,
               attributes.height + 2 * attributes.border_width);
    // left, right, top, bottom decorations the window manager added around the client.
    if (const auto extents = m_x->cardinals(window, "_NET_FRAME_EXTENTS"); extents && extents->size() == 4)
        rect.adjust(-int((*extents)[0]), -int((*extents)[2]), int((*extents)[1]), int((*extents)[3]));
    // Worked: a client at (100, 50), 800 by 600 with no border and extents 2, 2, 30, 2, gives (98,
    // 20), 804 by 632.
    return rect;
}

bool EwmhWindows::activate(XID window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_x->atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager, acting for the user
    event.xclient.data.l[1] = CurrentTime;
    // The event goes to the root with these masks, as EWMH asks of pagers. True means only that no
    // X error came back; it does not show whether the window manager complied.
    const int error = m_x->checked([&] {
        XSendEvent(m_x->display(), m_x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
    return error == 0;
}

} // namespace Platform
