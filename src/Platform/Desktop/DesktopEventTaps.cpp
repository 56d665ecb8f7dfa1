#include "Platform/Desktop/DesktopEventTaps.h"

#include "Platform/Desktop/X11Connection.h"
#include "Platform/Desktop/X11PointerQuery.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QScopeGuard>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Platform {

using Type = TapEvent::Type;

namespace {

// Our button numbers (0 left, 1 right, 2 middle, 3 and up the others) and X's (1 left, 2 middle,
// 3 right, 4 to 7 the wheel, 8 and up the others).
int xButton(int button)
{
    switch (button) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return button + 5;
    }
}

int ourButton(int x)
{
    switch (x) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    default: return x - 5;
    }
}

// The X buttons to grab for the types a tap holds.
std::set<int> buttonsFor(quint64 mask, std::optional<int> otherButton)
{
    std::set<int> buttons;
    auto has = [&](Type t) { return mask & EventTaps::maskOf({t}); };
    if (has(Type::scrollWheel))
        buttons.insert({4, 5, 6, 7});
    if (has(Type::otherMouseDown) || has(Type::otherMouseUp) || has(Type::otherMouseDragged)) {
        if (otherButton)
            buttons.insert(xButton(*otherButton));
        else
            buttons.insert({2, 8, 9});
    }
    if (has(Type::leftMouseDown))
        buttons.insert(1);
    if (has(Type::rightMouseDown))
        buttons.insert(3);
    return buttons;
}

quint64 flagsOf(unsigned m)
{
    quint64 flags = 0;
    if (m & ShiftMask)
        flags |= TapEvent::shiftMask;
    if (m & ControlMask)
        flags |= TapEvent::controlMask;
    if (m & Mod1Mask)
        flags |= TapEvent::optionMask;
    if (m & Mod4Mask)
        flags |= TapEvent::commandMask;
    return flags;
}

unsigned modifiersOf(quint64 flags)
{
    unsigned m = 0;
    if (flags & TapEvent::shiftMask)
        m |= ShiftMask;
    if (flags & TapEvent::controlMask)
        m |= ControlMask;
    if (flags & TapEvent::optionMask)
        m |= Mod1Mask;
    if (flags & TapEvent::commandMask)
        m |= Mod4Mask;
    return m;
}

// What a wheel button scrolls: whole lines, positive up and left.
void wheelLines(int x, TapEvent& event)
{
    switch (x) {
    case 4: event.lineDeltaY = 1; break;
    case 5: event.lineDeltaY = -1; break;
    case 6: event.lineDeltaX = 1; break;
    case 7: event.lineDeltaX = -1; break;
    }
}

bool isWheel(int x)
{
    return x >= 4 && x <= 7;
}

// How long the devices' buttons stay untouched before a click that follows others goes out.
constexpr auto quietBeforeClick = std::chrono::milliseconds(10);

// One button's press or release to post. A placed one goes where and with the modifiers given.
struct Click {
    int xButton;
    bool press;
    bool placed = false;
    QPointF at;
    quint64 flags = 0;
};

// The wheel clicks that scroll these whole lines.
void addLines(std::vector<Click>& clicks, const TapEvent& event)
{
    auto add = [&](double lines, int positive, int negative) {
        const int n = std::isfinite(lines) ? int(std::min(std::abs(lines), 100.0)) : 0;
        for (int i = 0; i < n; ++i) {
            clicks.push_back({lines > 0 ? positive : negative, true});
            clicks.push_back({lines > 0 ? positive : negative, false});
        }
    };
    add(event.lineDeltaY, 4, 5);
    add(event.lineDeltaX, 6, 7);
}

// The buttons set in an event's button state (the state before the event).
std::set<int> buttonsDown(const XIButtonState& state)
{
    std::set<int> down;
    for (int b = 1; b < state.mask_len * 8; ++b)
        if (XIMaskIsSet(state.mask, b))
            down.insert(b);
    return down;
}

} // namespace

// The grabbing connection and its thread. Everything that touches the X connection runs on that
// thread; other threads hand it commands and wake it through a pipe.
//
// Buttons are grabbed so that a stopped or stalled process costs as little as X allows. A mouse
// button is grabbed asynchronously: its press makes the pointer ours until every button is up
// again, and the server ends that by itself, stopped or not, so what is lost is at most the click
// made to us. What comes through such a grab cannot be handed back as it came (there is nothing
// frozen to replay): what the taps pass of it goes out again whole, each click at its press's point,
// once every button is up. Where no tap would keep a press (an application the ring leaves alone
// under the pointer) the button is not grabbed at all, so there its presses, drags included, reach
// the application untouched and nothing waits for us; top-level windows tell us as the pointer
// crosses into them. The wheel, which smooth scrolling passes or replaces step by step, is grabbed
// synchronously, and each step is answered at once: a stopped process holds up the wheel.
//
// While a grab (the window manager's, or ours on the wheel) freezes the pointer, the devices under
// it run ahead: a release the pointer takes after the device is down again is dropped by the
// server, and so is the press after it, so two quick clicks become one. The raw events show what
// the pointer took and what its devices did, so each dropped click is seen and made again (one
// dropped under our hold goes with the held click). A lone click goes back at once; one that follows
// others waits until the devices' buttons have been quiet a moment, so that the window manager's
// hold of it does not overlap the next click of an injecting client.
//
// What we post never comes back through our own grabs, so nothing posted can be taken for the
// user's input (XTest's device is shared with every other client that injects): a click goes out
// only while no button is down, with its button's passive grab lifted. It goes to the server in one
// piece with everything around it (the pointer taken to its point and back, its modifiers locked
// and unlocked, the grab put back), under a server grab that the same piece ends: the server has
// it all before it acts on any of it, so nothing of it waits on this process, which may be stopped
// or killed at any moment without leaving the server grabbed, a modifier locked or the pointer
// moved.
struct DesktopEventTaps::Grabber {
    // A tap's held buttons, and where it would keep a press of them.
    struct Holder {
        std::set<int> buttons;
        std::function<bool(QPointF)> takesPressAt;
    };

    TapChain& chain;
    std::function<qint64()> pixelMarker;
    Display* display = nullptr;
    int xiOpcode = 0;
    int pointer = 0; // the core pointer, whose state we read
    int wake[2] = {-1, -1};
    std::thread thread;

    std::mutex mutex; // guards what follows
    std::condition_variable applied;
    std::map<quint64, Holder> holders; // by tap
    quint64 requested = 0;             // changes of `holders` asked for, and made
    quint64 made = 0;
    bool reconsiderAsked = false;      // what the taps would keep may have changed
    std::deque<Click> toPost;
    bool quitting = false;

    struct Pointer {
        bool known = false; // false when it is on another screen
        bool busy = false;  // a click must not go out now
        bool down = false;  // a button is down
        double x = 0, y = 0;
        unsigned modifiers = 0;
    };

    // Grab thread only.
    Pointer lastSeen{true}; // as the last event through our grabs had it
    std::set<int> wanted;  // the buttons the taps hold
    std::set<int> grabbed;
    std::set<int> leftAlone; // held buttons no tap would keep where the pointer is: not grabbed
    std::vector<std::pair<std::set<int>, std::function<bool(QPointF)>>> deciders; // copies of `holders`
    std::deque<Click> outbox; // taken from toPost or made by a replacement, still to go out
    std::map<int, int> deviceKinds; // source device: 0 someone's, 1 our wheel
    std::map<int, bool> attached;   // source device: under our pointer
    std::set<int> held; // swallowed buttons still down
    bool grabActive = false; // a press through an asynchronous grab of ours made the pointer ours
    std::map<int, std::pair<QPointF, quint64>> givenBack; // passed presses that came through it: point, flags
    std::optional<std::chrono::steady_clock::time_point> waitingSince; // of the outbox
    std::chrono::steady_clock::time_point nextClick; // not posted before
    std::chrono::steady_clock::time_point lastButtonSeen; // a raw press or release not ours
    bool rapid = false; // the latest press not ours came within quietBeforeClick of the one before
    // The requests of our last post, first and last (excluded): the events they made are ours.
    unsigned long ownFrom = 0, ownTo = 0;
    // Where the pointer goes back to from our last click's point once the pointer has taken the
    // click's release (of this button), or by the deadline.
    struct Home {
        QPoint at;
        QPoint from;
        int button = 0;
        std::chrono::steady_clock::time_point by;
    };
    std::optional<Home> home;
    // The pointer's buttons as the server has them, followed from the raw events: the pointer's own
    // come as it takes each event, in order with what it delivers; its devices' as they make them.
    std::set<int> pointerDown;
    std::map<int, std::set<int>> deviceDown; // by source device
    std::map<int, int> droppedUnder; // presses of a held button the pointer dropped meanwhile
    std::map<int, std::pair<QPointF, quint64>> pressedAt; // the last press of a button we know: point, flags

    explicit Grabber(TapChain& c) : chain(c) {}

    ~Grabber()
    {
        {
            std::lock_guard lock(mutex);
            quitting = true;
            applied.notify_all();
        }
        poke();
        if (thread.joinable())
            thread.join();
        if (display) {
            X11Connection::untrackErrors(display);
            XCloseDisplay(display);
        }
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }

    bool open()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        // A window gone before we could watch it, or a grab another client holds, is no reason to end.
        X11Connection::trackErrors(display);
        int event, error;
        if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error))
            return false;
        int major = 2, minor = 2;
        if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
            return false;
        // The core pointer: the first master pointer.
        int count = 0;
        if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count)) {
            for (int i = 0; i < count && pointer <= 0; ++i)
                if (devices[i].use == XIMasterPointer)
                    pointer = devices[i].deviceid;
            XIFreeDeviceInfo(devices);
        }
        if (pointer <= 0)
            return false;
        // Every device's raw presses and releases, as the device makes them.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask raw{XIAllDevices, int(sizeof bits), bits};
        // Sent with the grab thread's first exchange: this runs on the thread that starts the tap.
        XISelectEvents(display, DefaultRootWindow(display), &raw, 1);
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        thread = std::thread([this] { loop(); });
        return true;
    }

    void watchCrossings(Window window)
    {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_Enter);
        XISetMask(bits, XI_Leave);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display, window, &mask, 1);
    }

    void poke()
    {
        if (wake[1] >= 0) {
            const char c = 1;
            (void)::write(wake[1], &c, 1);
        }
    }

    // Sets (or, without `holder`, removes) a tap's buttons. With `wait`, returns once the grabs are
    // in place (or after a second, should the server not answer).
    void setHolder(quint64 tap, std::optional<Holder> holder, bool wait)
    {
        std::unique_lock lock(mutex);
        if (holder)
            holders[tap] = std::move(*holder);
        else
            holders.erase(tap);
        const quint64 mine = ++requested;
        poke();
        if (wait)
            applied.wait_for(lock, std::chrono::seconds(1), [&] { return made >= mine || quitting; });
    }

    void askReconsider()
    {
        {
            std::lock_guard lock(mutex);
            reconsiderAsked = true;
        }
        poke();
    }

    void send(const std::vector<Click>& clicks)
    {
        if (clicks.empty())
            return;
        {
            std::lock_guard lock(mutex);
            toPost.insert(toPost.end(), clicks.begin(), clicks.end());
        }
        // A press waits for its release, so that the click goes out whole.
        if (!clicks.back().press || isWheel(clicks.back().xButton))
            poke();
    }

    // Moves what was handed over to the outbox, but for a press whose release is still to come.
    void collect()
    {
        std::lock_guard lock(mutex);
        const size_t n = !toPost.empty() && toPost.back().press && !isWheel(toPost.back().xButton) ? toPost.size() - 1
                                                                                                    : toPost.size();
        outbox.insert(outbox.end(), toPost.begin(), toPost.begin() + qsizetype(n));
        toPost.erase(toPost.begin(), toPost.begin() + qsizetype(n));
    }

    void grabButton(int b)
    {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_ButtonPress);
        XISetMask(bits, XI_ButtonRelease);
        XISetMask(bits, XI_Motion);
        // While the grab is ours, the pointer's raw events come only through it.
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XIGrabModifiers any{int(XIAnyModifier), 0};
        XIGrabButton(display, XIAllMasterDevices, b, DefaultRootWindow(display), None,
                     isWheel(b) ? XIGrabModeSync : XIGrabModeAsync, XIGrabModeAsync, False, &mask, 1, &any);
    }

    void ungrabButton(int b)
    {
        XIGrabModifiers any{int(XIAnyModifier), 0};
        XIUngrabButton(display, XIAllMasterDevices, b, DefaultRootWindow(display), 1, &any);
    }

    void regrab(const std::set<int>& buttons)
    {
        for (int b : grabbed)
            if (!buttons.contains(b))
                ungrabButton(b);
        for (int b : buttons)
            if (!grabbed.contains(b))
                grabButton(b);
        grabbed = buttons;
        XSync(display, False);
    }

    // The held mouse buttons no tap would keep a press of at this point.
    std::set<int> unwantedAt(QPointF point) const
    {
        std::set<int> unwanted;
        for (int b : wanted) {
            if (isWheel(b))
                continue;
            const bool kept = std::any_of(deciders.begin(), deciders.end(), [&](const auto& d) {
                return d.first.contains(b) && (!d.second || d.second(point));
            });
            if (!kept)
                unwanted.insert(b);
        }
        return unwanted;
    }

    // Grabs what the taps hold, but what none of them would keep where the pointer is.
    void reconsiderAt(QPointF point)
    {
        leftAlone = unwantedAt(point);
        std::set<int> buttons;
        std::set_difference(wanted.begin(), wanted.end(), leftAlone.begin(), leftAlone.end(),
                            std::inserter(buttons, buttons.end()));
        if (buttons != grabbed)
            regrab(buttons);
    }

    void reconsider()
    {
        const Pointer p = queryPointer();
        reconsiderAt(p.known ? QPointF(p.x, p.y) : QPointF(-1e9, -1e9));
    }

    // Only the devices under the pointer hold its buttons down.
    bool isAttached(int source)
    {
        if (auto it = attached.find(source); it != attached.end())
            return it->second;
        bool under = false;
        int count = 0;
        if (XIDeviceInfo* info = XIQueryDevice(display, source, &count)) {
            under = info->use == XISlavePointer && info->attachment == pointer;
            XIFreeDeviceInfo(info);
        }
        attached[source] = under;
        return under;
    }

    // Devices come, go, and move between pointers; their numbers are given again.
    void hierarchyChanged()
    {
        deviceKinds.clear();
        attached.clear();
        std::erase_if(deviceDown, [&](const auto& d) { return !isAttached(d.first); });
    }

    int kindOf(int source)
    {
        if (auto it = deviceKinds.find(source); it != deviceKinds.end())
            return it->second;
        int kind = 0;
        int count = 0;
        if (XIDeviceInfo* info = XIQueryDevice(display, source, &count)) {
            if (QByteArray(info->name) == UinputScroller::deviceName.toUtf8())
                kind = 1;
            XIFreeDeviceInfo(info);
        }
        deviceKinds[source] = kind;
        return kind;
    }

    // Our pixel scrolls come back from our own wheel; nothing else we post comes back.
    qint64 markerOf(const XIDeviceEvent& e) { return kindOf(e.sourceid) == 1 ? pixelMarker() : 0; }

    // The pointer is ours until the release that leaves no button down.
    void releasedThrough(const XIDeviceEvent& e)
    {
        std::set<int> down = buttonsDown(e.buttons);
        down.erase(e.detail);
        if (down.empty())
            grabActive = false;
    }

    void handle(const XIDeviceEvent& e)
    {
        lastSeen.x = e.root_x;
        lastSeen.y = e.root_y;
        lastSeen.modifiers = unsigned(e.mods.effective);
        TapEvent event;
        event.location = QPointF(e.root_x, e.root_y);
        event.flags = flagsOf(unsigned(e.mods.effective));
        const int x = e.detail;
        switch (e.evtype) {
        case XI_ButtonPress: {
            // Only a press that set off a synchronous grab of ours froze the pointer: it waits for
            // our answer, and may be replayed. Any other came through a grab that let it run.
            const bool frozen = isWheel(x) && !grabActive;
            event.userData = markerOf(e);
            if (!frozen) {
                grabActive = true;
                // Nothing waits for an answer; should the pointer be frozen after all, it goes on.
                XIAllowEvents(display, e.deviceid, XIAsyncDevice, e.time);
                // Our own pixel scrolls cannot be given back through our wheel while the pointer is ours.
                if (event.userData != 0)
                    return;
            }
            pressedAt[x] = {event.location, event.flags};
            if (isWheel(x)) {
                event.type = Type::scrollWheel;
                wheelLines(x, event);
            } else {
                event.type = x == 1 ? Type::leftMouseDown : x == 3 ? Type::rightMouseDown : Type::otherMouseDown;
                event.button = ourButton(x);
            }
            const TapEvent original = event;
            const bool reached = chain.run(event, Location::hid);
            const bool passed = reached && event == original;
            if (frozen) {
                XIAllowEvents(display, e.deviceid, passed ? XIReplayDevice : XIAsyncDevice, e.time);
                if (passed)
                    return;
            } else if (passed) {
                // It goes on whole where it was made, once every button is up: a wheel step now, a
                // click at its release.
                if (isWheel(x)) {
                    outbox.push_back({x, true, true, event.location, event.flags});
                    outbox.push_back({x, false, true, event.location, event.flags});
                } else {
                    givenBack[x] = {event.location, event.flags};
                }
                return;
            }
            if (!isWheel(x)) {
                held.insert(x);
                droppedUnder[x] = 0;
            }
            if (reached)
                replace(event);
            return;
        }
        case XI_ButtonRelease: {
            auto done = qScopeGuard([&] { releasedThrough(e); });
            if (const auto it = givenBack.find(x); it != givenBack.end()) {
                // The whole click, at its press's point, its release included.
                outbox.push_back({x, true, true, it->second.first, it->second.second});
                outbox.push_back({x, false, true, it->second.first, it->second.second});
                givenBack.erase(it);
                return;
            }
            // Of the others, only the releases of presses we kept concern us; a wheel's means nothing.
            if (!held.erase(x))
                return;
            const int lost = std::exchange(droppedUnder[x], 0);
            if (x == 1 || x == 3)
                return;
            event.type = Type::otherMouseUp;
            event.button = ourButton(x);
            event.userData = markerOf(e);
            const TapEvent release = event;
            if (chain.run(event, Location::hid))
                replace(event);
            // The clicks the server dropped while we held the button were made all the same.
            for (int i = 0; i < lost; ++i)
                runClick(release);
            return;
        }
        case XI_Motion: {
            if (!held.contains(2) && !held.contains(8) && !held.contains(9))
                return;
            event.type = Type::otherMouseDragged;
            event.button = held.contains(2) ? 2 : ourButton(*held.rbegin());
            chain.run(event, Location::hid);
            return;
        }
        }
    }

    // A raw press or release. The pointer drops a press of a button it holds down, and a release
    // while a device under it holds the button down again: a click made meanwhile is lost. One
    // lost under our hold goes with the held click; any other is made again at once.
    void handleRaw(const XIRawEvent& e, bool ours)
    {
        const int x = e.detail;
        const bool press = e.evtype == XI_RawButtonPress;
        if (e.deviceid != pointer) {
            if (!isAttached(e.sourceid))
                return;
            if (press)
                deviceDown[e.sourceid].insert(x);
            else
                deviceDown[e.sourceid].erase(x);
            if (!ours && !isWheel(x)) {
                const auto now = std::chrono::steady_clock::now();
                if (press)
                    rapid = now - lastButtonSeen < quietBeforeClick;
                lastButtonSeen = now;
            }
            return;
        }
        if (!press) {
            const bool stillDown = std::any_of(deviceDown.begin(), deviceDown.end(),
                                               [&](const auto& d) { return d.second.contains(x); });
            if (!stillDown)
                pointerDown.erase(x);
            if (home && home->button == x)
                goHome();
            return;
        }
        // Only a button a tap holds is ours to make again.
        if (pointerDown.insert(x).second || x == 1 || x == 3 || isWheel(x) || !wanted.contains(x))
            return;
        if (held.contains(x)) {
            ++droppedUnder[x];
            return;
        }
        TapEvent release;
        release.type = Type::otherMouseUp;
        release.button = ourButton(x);
        // Made where and as the press that still holds the button was: the dropped one came while
        // it was down. Asked of the pointer only when that press is not known to us.
        if (const auto it = pressedAt.find(x); it != pressedAt.end()) {
            release.location = it->second.first;
            release.flags = it->second.second;
        } else if (const Pointer p = queryPointer(); p.known) {
            release.location = QPointF(p.x, p.y);
            release.flags = flagsOf(p.modifiers);
        }
        runClick(release);
    }

    // A click the pointer never took, through the taps as if it had: what they leave goes out as made.
    void runClick(const TapEvent& release)
    {
        TapEvent press = release;
        press.type = Type::otherMouseDown;
        if (chain.run(press, Location::hid))
            replace(press);
        TapEvent up = release;
        if (chain.run(up, Location::hid))
            replace(up);
    }

    // What a tap put in place of a kept event reaches the applications as a synthetic one.
    void replace(const TapEvent& event)
    {
        switch (event.type) {
        case Type::scrollWheel: {
            std::vector<Click> clicks;
            addLines(clicks, event);
            outbox.insert(outbox.end(), clicks.begin(), clicks.end());
            break;
        }
        case Type::otherMouseDown:
        case Type::otherMouseUp:
        case Type::leftMouseDown:
        case Type::rightMouseDown:
            outbox.push_back({xButton(event.button), event.type != Type::otherMouseUp, true, event.location, event.flags});
            break;
        default:
            break;
        }
    }

    // Where the pointer is, with which modifiers and whether a button is down.
    Pointer queryPointer()
    {
        Pointer p;
        Window root = 0, child = 0;
        double winX = 0, winY = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        p.known = XIQueryPointer(display, pointer, DefaultRootWindow(display), &root, &child, &p.x, &p.y, &winX, &winY,
                                 &buttons, &mods, &group);
        p.modifiers = unsigned(mods.effective);
        for (int b = 1; p.known && b < buttons.mask_len * 8; ++b)
            p.down = p.down || XIMaskIsSet(buttons.mask, b);
        if (buttons.mask)
            XFree(buttons.mask);
        return p;
    }

    Pointer readPointer(std::chrono::steady_clock::time_point now)
    {
        Pointer p = queryPointer();
        // Every event sent before the answer is queued now: one still to read may be a press of ours.
        p.busy = QLength(display) > 0;
        const bool down = p.down;
        if (!down && !p.busy) {
            // Whatever we kept is up: a release we did not see. A click passed through our grab
            // whose release never came goes out whole all the same.
            held.clear();
            pointerDown.clear();
            grabActive = false;
            for (const auto& [b, press] : givenBack) {
                outbox.push_back({b, true, true, press.first, press.second});
                outbox.push_back({b, false, true, press.first, press.second});
            }
            givenBack.clear();
        }
        // A button the user holds down holds our click up, for a second at most; one held through a
        // grab of ours as long as it is down: ours would come back to us.
        if (down && (grabActive || now - *waitingSince < std::chrono::seconds(1)))
            p.busy = true;
        return p;
    }

    // The pointer back where it was before our click, unless another client or the user has moved
    // it off the click's point meanwhile: there it stays.
    void goHome()
    {
        const Window root = DefaultRootWindow(display);
        XWarpPointer(display, root, root, home->from.x(), home->from.y(), 1, 1, home->at.x(), home->at.y());
        XFlush(display);
        home.reset();
    }

    // Posts the next click of the outbox, unless a button is down: one of our grabs may be
    // active, or the user's click is not over yet (ours follows it). False while clicks wait.
    bool postOutbox()
    {
        if (outbox.empty())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (home && now >= home->by)
            goHome();
        if (home || now < nextClick || (rapid && now - lastButtonSeen < quietBeforeClick))
            return false;
        if (!waitingSince)
            waitingSince = now;
        // One click at a time: applications drop clicks that follow each other without a pause.
        size_t n = 0;
        while (n < outbox.size())
            if (!outbox[n++].press)
                break;
        const std::vector<Click> clicks(outbox.begin(), outbox.begin() + qsizetype(n));
        std::set<int> lifted;
        for (const Click& c : clicks)
            if (grabbed.contains(c.xButton))
                lifted.insert(c.xButton);
        // What the server has sent is read first: it may be a press.
        if (XEventsQueued(display, QueuedAfterReading) > 0)
            return false;
        Pointer p;
        if (pointerDown.empty() && held.empty() && !grabActive && givenBack.empty()) {
            // No button down, as far as the events tell: the click goes without waiting for an
            // answer, with the modifiers the last event had (where the pointer is, is asked in the
            // piece itself). One pressed meanwhile goes on: the pointer drops our click under it,
            // and that is seen and made again.
            p = lastSeen;
        } else {
            p = readPointer(now);
            if (p.busy)
                return false;
        }
        outbox.erase(outbox.begin(), outbox.begin() + qsizetype(n));
        // From here to the end of the server grab, one piece: nothing in it waits for an answer, and
        // it is written at once, so the server has it whole before it acts on any of it.
        XFlush(display);
        ownFrom = NextRequest(display);
        // Lifted in the same piece, so that our click never comes back through them.
        for (int b : lifted)
            ungrabButton(b);
        XGrabServer(display);
        // Where the pointer is as the click goes out, asked in the same piece: it goes back there.
        const X11PointerQuery before(display);
        std::optional<QPoint> current; // where our click put the pointer
        unsigned locked = 0;
        for (const Click& c : clicks) {
            if (c.placed && p.known) {
                const QPoint at(int(std::lround(c.at.x())), int(std::lround(c.at.y())));
                if (current != at) {
                    XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
                    current = at;
                }
                if (const unsigned add = modifiersOf(c.flags) & ~(p.modifiers | locked)) {
                    XkbLockModifiers(display, XkbUseCoreKbd, add, add);
                    locked |= add;
                }
            }
            XTestFakeButtonEvent(display, unsigned(c.xButton), c.press, CurrentTime);
            if (c.press)
                pressedAt[c.xButton] = {current ? QPointF(*current) : QPointF(p.x, p.y), flagsOf(p.modifiers | locked)};
        }
        if (locked)
            XkbLockModifiers(display, XkbUseCoreKbd, locked, 0);
        ownTo = NextRequest(display);
        XUngrabServer(display);
        XFlush(display);
        // The lifted grabs come back after it (a grab waits for the server's answer): a press made
        // in between reaches its application untouched.
        for (int b : lifted)
            grabButton(b);
        // The pointer stays on the click's point until it has taken the click's release: one that
        // a grab (the window manager's) held up is placed where the pointer is when it goes on.
        if (current) {
            if (!before.answered())
                XSync(display, False); // the answer to where it was
            const QPoint origin = before.answered() ? before.position()
                                                    : QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
            if (origin != *current)
                home = Home{origin, *current, clicks.back().xButton, now + std::chrono::milliseconds(100)};
        }
        nextClick = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        waitingSince.reset();
        return outbox.empty();
    }

    void drain()
    {
        while (XPending(display)) {
            XEvent xe;
            XNextEvent(display, &xe);
            // The events our last post made came while the server handled it.
            const bool ours = xe.xany.serial >= ownFrom && xe.xany.serial < ownTo;
            if (xe.type == CreateNotify && xe.xcreatewindow.parent == DefaultRootWindow(display)) {
                watchCrossings(xe.xcreatewindow.window);
                continue;
            }
            if (xe.type == ReparentNotify && xe.xreparent.parent == DefaultRootWindow(display)) {
                watchCrossings(xe.xreparent.window);
                continue;
            }
            if (xe.type != GenericEvent || xe.xcookie.extension != xiOpcode)
                continue;
            if (XGetEventData(display, &xe.xcookie)) {
                const int type = xe.xcookie.evtype;
                if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
                    handleRaw(*static_cast<const XIRawEvent*>(xe.xcookie.data), ours);
                } else if (type == XI_HierarchyChanged) {
                    hierarchyChanged();
                } else if (type == XI_Enter || type == XI_Leave) {
                    // The pointer went into another window, or back to the desktop.
                    const auto* crossing = static_cast<const XIEnterEvent*>(xe.xcookie.data);
                    reconsiderAt(QPointF(crossing->root_x, crossing->root_y));
                } else {
                    handle(*static_cast<const XIDeviceEvent*>(xe.xcookie.data));
                }
                XFreeEventData(display, &xe.xcookie);
            }
            XFlush(display);
        }
    }

    // Waits for input or a command; with clicks waiting to go out, a little at most.
    void sleep(bool waiting)
    {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (::poll(fds, 2, waiting ? 1 : -1) > 0 && (fds[1].revents & POLLIN)) {
            char buffer[64];
            while (::read(wake[0], buffer, sizeof buffer) > 0) {
            }
        }
    }

    // On the grab thread, before anything else.
    void setUp()
    {
        // Asked once here, so that no post has to wait for the server's answer about them.
        int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
        XTestQueryExtension(display, &event, &error, &major, &minor);
        major = XkbMajorVersion;
        minor = XkbMinorVersion;
        XkbQueryExtension(display, &opcode, &event, &error, &major, &minor);
        // Top-level windows as they come, to be told when the pointer crosses into one.
        const Window root = DefaultRootWindow(display);
        XSelectInput(display, root, SubstructureNotifyMask);
        Window parent = 0, rootReturn = 0;
        Window* children = nullptr;
        unsigned n = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i)
                watchCrossings(children[i]);
            if (children)
                XFree(children);
        }
    }

    void loop()
    {
        prepareInputThread(QStringLiteral("com.corvish.x-grab"));
        setUp();
        for (;;) {
            quint64 asked;
            bool again;
            {
                std::lock_guard lock(mutex);
                if (quitting)
                    break;
                asked = requested;
                again = std::exchange(reconsiderAsked, false);
                if (asked != made) {
                    wanted.clear();
                    deciders.clear();
                    for (const auto& [tap, holder] : holders) {
                        wanted.insert(holder.buttons.begin(), holder.buttons.end());
                        deciders.emplace_back(holder.buttons, holder.takesPressAt);
                    }
                }
            }
            if (asked != made || again) {
                reconsider();
                std::lock_guard lock(mutex);
                made = asked;
                applied.notify_all();
            }
            drain();
            collect();
            const bool sent = postOutbox();
            // A press that came meanwhile keeps the pointer frozen until it is decided: no sleep.
            if (QLength(display) == 0)
                sleep(!sent);
        }
        // A button we kept that is still down keeps our grab: its release must not reach an
        // application that never saw the press, so it is awaited (a while at most).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            drain();
            collect();
            const bool sent = postOutbox();
            if ((held.empty() && sent) || std::chrono::steady_clock::now() >= until)
                break;
            sleep(true);
        }
        regrab({});
    }
};

namespace {

// A chain tap whose held buttons stay grabbed while it lives.
class GrabbingTap final : public EventTaps::Tap {
public:
    GrabbingTap(std::unique_ptr<EventTaps::Tap> tap, std::shared_ptr<DesktopEventTaps::Grabber> grabber,
                const EventTaps::Options& options)
        : m_tap(std::move(tap))
        , m_grabber(std::move(grabber))
        , m_id(nextId++)
        , m_mask(options.mask)
        , m_otherButton(options.otherButton)
        , m_takesPressAt(options.takesPressAt)
        , m_buttons(buttonsFor(options.mask & options.holds.value_or(options.mask), options.otherButton))
    {
        m_grabber->setHolder(m_id, DesktopEventTaps::Grabber::Holder{m_buttons, m_takesPressAt}, true);
    }
    ~GrabbingTap() override
    {
        m_tap.reset();
        m_grabber->setHolder(m_id, std::nullopt, true);
    }
    void setEnabled(bool enabled) override { m_tap->setEnabled(enabled); }
    bool isEnabled() const override { return m_tap->isEnabled(); }
    void setHolds(quint64 types) override
    {
        auto buttons = buttonsFor(m_mask & types, m_otherButton);
        if (buttons == m_buttons)
            return;
        m_buttons = std::move(buttons);
        m_grabber->setHolder(m_id, DesktopEventTaps::Grabber::Holder{m_buttons, m_takesPressAt}, false);
    }
    void reconsider() override { m_grabber->askReconsider(); }

private:
    static inline std::atomic<quint64> nextId = 1;
    std::unique_ptr<EventTaps::Tap> m_tap;
    std::shared_ptr<DesktopEventTaps::Grabber> m_grabber;
    quint64 m_id;
    quint64 m_mask;
    std::optional<int> m_otherButton;
    std::function<bool(QPointF)> m_takesPressAt;
    std::set<int> m_buttons;
};

std::atomic<qint64> g_pixelMarker = 0;

} // namespace

DesktopEventTaps::DesktopEventTaps(std::shared_ptr<UinputScroller::Device> device) : m_device(std::move(device)) {}

DesktopEventTaps::~DesktopEventTaps() = default;

QString DesktopEventTaps::sessionProblem()
{
    // Under Wayland even the X11 compatibility server shows an application only its own input.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland"
        || (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        return QStringLiteral("This is a Wayland session, where no application may watch or take the mouse of others.");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("No X11 display is set (DISPLAY), so the mouse cannot be watched.");
    return {};
}

std::expected<std::unique_ptr<EventTaps::Tap>, EventTaps::StartFailure>
DesktopEventTaps::createTap(const Options& options, Handler handler)
{
    if (!sessionProblem().isEmpty())
        return std::unexpected(StartFailure::unavailable);
    std::shared_ptr<Grabber> grabber;
    {
        std::lock_guard lock(m_mutex);
        if (!m_grabber) {
            auto made = std::make_shared<Grabber>(m_chain);
            made->pixelMarker = [] { return g_pixelMarker.load(); };
            if (!made->open())
                return std::unexpected(StartFailure::unavailable);
            m_grabber = std::move(made);
        }
        grabber = m_grabber;
    }
    auto tap = m_chain.add(options, std::move(handler));
    return std::make_unique<GrabbingTap>(std::move(tap), std::move(grabber), options);
}

void DesktopEventTaps::post(const TapEvent& event, Location)
{
    if (event.type == Type::scrollWheel && (event.pixelDeltaY != 0 || event.pixelDeltaX != 0)) {
        if (!canPostPixelScrolls())
            return;
        std::shared_ptr<UinputScroller> scroller;
        {
            std::lock_guard lock(m_mutex);
            scroller = m_scroller;
        }
        if (!scroller)
            return;
        g_pixelMarker = event.userData;
        QString error;
        if (!scroller->scroll(event.pixelDeltaY, event.pixelDeltaX, &error)) {
            // The device went away or refuses what is written: say so, and try again later.
            std::lock_guard lock(m_mutex);
            if (m_scroller == scroller) {
                m_scroller.reset();
                m_scrollerError = error;
                m_scrollerLimit = Limit::uinputBroken;
                m_scrollerFailedAt = std::chrono::steady_clock::now();
            }
        }
        return;
    }
    std::shared_ptr<Grabber> grabber;
    {
        std::lock_guard lock(m_mutex);
        grabber = m_grabber;
    }
    if (!grabber)
        return;
    std::vector<Click> clicks;
    switch (event.type) {
    case Type::scrollWheel:
        addLines(clicks, event);
        break;
    case Type::otherMouseDown:
    case Type::leftMouseDown:
    case Type::rightMouseDown:
    case Type::otherMouseUp:
        clicks.push_back({xButton(event.button), event.type != Type::otherMouseUp, true, event.location, event.flags});
        break;
    default:
        break;
    }
    grabber->send(clicks);
}

bool DesktopEventTaps::canPostPixelScrolls() const
{
    std::lock_guard lock(m_mutex);
    auto* self = const_cast<DesktopEventTaps*>(this);
    // A device that could not be made is tried again after a while (the user may have fixed its
    // access meanwhile), not on every event.
    const auto now = std::chrono::steady_clock::now();
    if (!m_scroller && (m_scrollerError.isEmpty() || now - m_scrollerFailedAt >= std::chrono::seconds(1))) {
        auto scroller = std::make_shared<UinputScroller>(m_device);
        QString error;
        Limit limit = Limit::none;
        if (scroller->open(&error, &limit)) {
            self->m_scroller = std::move(scroller);
            self->m_scrollerError.clear();
            self->m_scrollerLimit = Limit::none;
        } else {
            self->m_scrollerError = error;
            self->m_scrollerLimit = limit;
            self->m_scrollerFailedAt = now;
        }
    }
    return m_scroller != nullptr;
}

QString DesktopEventTaps::limitation() const
{
    if (const QString problem = sessionProblem(); !problem.isEmpty())
        return problem;
    if (!canPostPixelScrolls()) {
        std::lock_guard lock(m_mutex);
        return m_scrollerError;
    }
    return {};
}

EventTaps::Limit DesktopEventTaps::limit() const
{
    if (!sessionProblem().isEmpty())
        return Limit::session;
    if (!canPostPixelScrolls()) {
        std::lock_guard lock(m_mutex);
        return m_scrollerLimit;
    }
    return Limit::none;
}

} // namespace Platform
