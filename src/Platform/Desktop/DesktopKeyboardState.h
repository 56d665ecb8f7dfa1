#pragma once

#include "Platform/KeyboardState.h"

#include <memory>

typedef struct _XDisplay Display;

namespace Platform {

class X11Connection;

// The X server's key map (XQueryKeymap) on this process's connection; main thread. The keys are
// taken by passive grabs on the root window, on a connection of their own: its grabs and their
// release touch no other grab of this process (the hot key's), and one another client holds for a
// combination of modifiers is left to it.
class DesktopKeyboardState final : public KeyboardState {
public:
    explicit DesktopKeyboardState(std::shared_ptr<X11Connection> connection);
    ~DesktopKeyboardState() override;
    bool isAvailable() const override { return m_x != nullptr; }
    bool isDown(Key key) const override;
    void takeKeys(bool take) override;
    QList<Key> takePresses() override;

private:
    void readPresses();

    std::shared_ptr<X11Connection> m_x;
    Display* m_grab = nullptr;
    bool m_taken = false;
    QList<Key> m_pressed;
};

} // namespace Platform
