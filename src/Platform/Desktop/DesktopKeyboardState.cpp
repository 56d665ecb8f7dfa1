/*
 * Tracks Escape, Return and keypad Enter on X11. isDown reads the server's key map over the shared
 * connection. takeKeys opens a second connection on first use and places or drops passive grabs on
 * the root window there. readPresses drains that connection's event queue into m_pressed, with no
 * duplicates, and takePresses hands the list over. The second connection lives until destruction.
 */
#include "Platform/Desktop/DesktopKeyboardState.h"

#include "Platform/Desktop/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <utility>

namespace Platform {

namespace {

constexpr KeyboardState::Key keys[] = {KeyboardState::Key::escape, KeyboardState::Key::returnKey,
                                       KeyboardState::Key::keypadEnter};

KeySym symOf(KeyboardState::Key key)
{
    switch (key) {
    case KeyboardState::Key::escape: return XK_Escape;
    case KeyboardState::Key::returnKey: return XK_Return;
    case KeyboardState::Key::keypadEnter: return XK_KP_Enter;
    }
    return XK_Escape;
}

} // namespace

DesktopKeyboardState::DesktopKeyboardState(std::shared_ptr<X11Connection> connection) : m_x(std::move(connection)) {}

DesktopKeyboardState::~DesktopKeyboardState()
{
    if (m_grab) {
        X11Connection::untrackErrors(m_grab);
        XCloseDisplay(m_grab);
    }
}

void DesktopKeyboardState::takeKeys(bool take)
{
    // Asking for the state already held does nothing, so grabs are never doubled or released
    // twice.
    if (!m_x || take == m_taken)
        return;
    if (!m_grab) {
        m_grab = XOpenDisplay(DisplayString(m_x->display()));
        if (!m_grab)
            return;
        X11Connection::trackErrors(m_grab);
    }
    m_taken = take;
    const Window root = DefaultRootWindow(m_grab);
    for (const Key key : keys) {
        const KeyCode code = XKeysymToKeycode(m_grab, symOf(key));
        if (!code)
            continue;
        if (!take) {
            XUngrabKey(m_grab, code, AnyModifier, root);
            continue;
        }
        // Any error left from before is taken first, so the one read after XSync belongs to this
        // grab alone.
        X11Connection::takeError(m_grab);
        XGrabKey(m_grab, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
        // XSync waits for the server, so a refused grab's error has arrived before it is checked.
        XSync(m_grab, False);
        if (X11Connection::takeError(m_grab) == 0)
            continue;
        // Another client holds the key with some modifiers: every other combination is ours.
        for (unsigned modifiers = 0; modifiers <= 0xff; ++modifiers)
            XGrabKey(m_grab, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_grab, False);
        X11Connection::takeError(m_grab);
    }
    if (take) {
        // Presses queued before the grab are read and discarded, so takePresses reports only those
        // after taking.
        readPresses();
        m_pressed.clear();
    } else {
        XFlush(m_grab);
    }
}

void DesktopKeyboardState::readPresses()
{
    if (!m_grab)
        return;
    while (XPending(m_grab)) {
        XEvent event;
        XNextEvent(m_grab, &event);
        if (event.type != KeyPress)
            continue;
        for (const Key key : keys)
            if (event.xkey.keycode == XKeysymToKeycode(m_grab, symOf(key)) && !m_pressed.contains(key))
                m_pressed.append(key);
    }
}

QList<KeyboardState::Key> DesktopKeyboardState::takePresses()
{
    readPresses();
    // Returns the gathered presses and leaves the list empty for the next call.
    return std::exchange(m_pressed, {});
}

bool DesktopKeyboardState::isDown(Key key) const
{
    if (!m_x)
        return false;
    Display* display = m_x->display();
    const KeyCode code = XKeysymToKeycode(display, symOf(key));
    if (!code)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The map holds one bit per keycode: keycode 36 is bit 4 of byte 4.
    return keys[code / 8] & (1 << (code % 8));
}

} // namespace Platform
