#pragma once

#include <QList>
#include <QObject>

namespace Platform {

// Which keys are held down now, read from the system's keyboard state (not from events, so the
// keys still reach the focused application), and, while taken, the keys themselves.
class KeyboardState {
public:
    // Keys by their ANSI virtual key codes.
    enum class Key : quint16 {
        returnKey = 36,
        escape = 53,
        keypadEnter = 76,
    };

    virtual ~KeyboardState() = default;
    virtual bool isAvailable() const = 0;
    virtual bool isDown(Key key) const = 0;
    // While taken, these keys (all of them, with any modifiers) reach no application: their presses
    // come to us alone; every other key goes where it went. A key already down when the taking ends
    // stays ours until it is let go. Main thread.
    virtual void takeKeys(bool take) = 0;
    // The keys pressed while taken since the previous call (or since the taking began), however
    // briefly: a press and release between two reads of isDown() is found here.
    virtual QList<Key> takePresses() = 0;
};

} // namespace Platform
