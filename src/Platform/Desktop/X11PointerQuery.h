#pragma once

#include <QPoint>

#include <memory>

typedef struct _XDisplay Display;

namespace Platform {

// Asks where the core pointer is without waiting for the answer, so that the question can go to
// the server in one piece with other requests (under a server grab that the same piece ends). The
// answer is taken as it comes in, during a later call that reads from the server (XSync, a reply);
// the query stops listening when it goes. One thread, the display's.
class X11PointerQuery {
public:
    explicit X11PointerQuery(Display* display);
    ~X11PointerQuery();
    X11PointerQuery(const X11PointerQuery&) = delete;
    X11PointerQuery& operator=(const X11PointerQuery&) = delete;

    bool answered() const;
    // On the root window of the display's default screen; meaningful once answered.
    QPoint position() const;

    struct State;

private:
    Display* m_display;
    std::unique_ptr<State> m_state;
};

} // namespace Platform
