#include "Platform/Desktop/X11PointerQuery.h"

// The interface Xlib gives extension writers: a request whose reply is taken when it comes.
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

namespace Platform {

struct X11PointerQuery::State {
    _XAsyncHandler handler{};
    unsigned long sequence = 0;
    bool answered = false;
    int x = 0;
    int y = 0;
};

namespace {

Bool takeAnswer(Display* display, xReply* reply, char* buffer, int length, XPointer data)
{
    auto* state = reinterpret_cast<X11PointerQuery::State*>(data);
    if (state->answered || display->last_request_read != state->sequence || reply->generic.type == X_Error)
        return False;
    xQueryPointerReply stored;
    const auto* answer = reinterpret_cast<const xQueryPointerReply*>(
        _XGetAsyncReply(display, reinterpret_cast<char*>(&stored), reply, buffer, length,
                        (SIZEOF(xQueryPointerReply) - SIZEOF(xReply)) >> 2, True));
    state->x = cvtINT16toInt(answer->rootX);
    state->y = cvtINT16toInt(answer->rootY);
    state->answered = true;
    return True;
}

} // namespace

X11PointerQuery::X11PointerQuery(Display* display) : m_display(display), m_state(std::make_unique<State>())
{
    LockDisplay(display);
    auto* request = static_cast<xResourceReq*>(_XGetRequest(display, X_QueryPointer, SIZEOF(xResourceReq)));
    if (request)
        request->id = RootWindow(display, DefaultScreen(display));
    m_state->sequence = display->request;
    m_state->handler.next = display->async_handlers;
    m_state->handler.handler = takeAnswer;
    m_state->handler.data = reinterpret_cast<XPointer>(m_state.get());
    display->async_handlers = &m_state->handler;
    UnlockDisplay(display);
    if (display->synchandler)
        (*display->synchandler)(display);
}

X11PointerQuery::~X11PointerQuery()
{
    LockDisplay(m_display);
    DeqAsyncHandler(m_display, &m_state->handler);
    UnlockDisplay(m_display);
}

bool X11PointerQuery::answered() const
{
    return m_state->answered;
}

QPoint X11PointerQuery::position() const
{
    return {m_state->x, m_state->y};
}

} // namespace Platform
