#pragma once
// A selection owner for the tests: owns PRIMARY on a connection and thread of its own and gives
// its text to whoever asks in pieces ("INCR"), a pause before each, as a slow but living owner of
// a large selection does. It may say when it took the selection (TIMESTAMP) as toolkits do, or
// answer that too in pieces without end; its text may have no end either. With a title it shows
// a window and takes the selection again at each release of a press in it, as an application does.
#include "Platform/Desktop/X11Connection.h"

#include <QByteArray>
#include <QHash>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

class SelectionOwner {
public:
    enum class Time {
        none,     // refuses to say
        said,     // says `takenAt`
        inPieces, // answers in pieces that never end
        tooLong,  // answers with more than a time
        never,    // never answers that request at all
    };
    struct Options {
        QByteArray text;
        int pieceBytes = 32 * 1024;
        int pauseMs = 0;      // before each piece
        bool endless = false; // the text again and again, without end
        Time time = Time::none;
        quint32 takenAt = 0;
        QByteArray title; // a window on screen with this title; none without
    };

    explicit SelectionOwner(Options options)
        : m_options(std::move(options))
        , m_pause(m_options.pauseMs)
        , m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        // A reader that goes away mid-transfer leaves pieces nowhere to go: not an end.
        Platform::X11Connection::trackErrors(m_display);
        const bool shown = !m_options.title.isEmpty();
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 80, 420, shown ? 420 : 1, shown ? 160 : 1, 0, 0,
                                       0xffffff);
        if (shown) {
            XStoreName(m_display, m_window, m_options.title.constData());
            XClassHint hint{const_cast<char*>("ambrel-selection-owner"), const_cast<char*>("ambrel-selection-owner")};
            XSetClassHint(m_display, m_window, &hint);
            const long pid = long(::getpid());
            XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
            XSelectInput(m_display, m_window, ButtonReleaseMask);
            XMapWindow(m_display, m_window);
        }
        XSetSelectionOwner(m_display, XInternAtom(m_display, "PRIMARY", False), m_window, CurrentTime);
        XSync(m_display, False);
        m_owns = XGetSelectionOwner(m_display, XInternAtom(m_display, "PRIMARY", False)) == m_window;
        m_thread = std::thread([this] { serve(); });
    }
    ~SelectionOwner()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display) {
            Platform::X11Connection::untrackErrors(m_display);
            XCloseDisplay(m_display);
        }
    }
    bool owns() const { return m_owns; }
    // Pieces of its text, and of its time, handed over so far.
    int piecesSent() const { return m_pieces; }
    int timePiecesSent() const { return m_timePieces; }
    // Times it took the selection again after a press in its window.
    int takenAgain() const { return m_takenAgain; }
    // Requests it has had, answered or not.
    int requests() const { return m_requests; }
    void setPause(int ms) { m_pause = ms; }

private:
    struct Transfer {
        bool time = false;
        qsizetype sent = 0;
    };

    void serve()
    {
        const Atom primary = XInternAtom(m_display, "PRIMARY", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        const Atom incr = XInternAtom(m_display, "INCR", False);
        const Atom timestamp = XInternAtom(m_display, "TIMESTAMP", False);
        // Each transfer under way, by requestor and property.
        QHash<QPair<Window, Atom>, Transfer> transfers;
        while (!m_stop) {
            if (XPending(m_display) == 0) {
                pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ButtonRelease && e.xbutton.window == m_window) {
                XSetSelectionOwner(m_display, primary, m_window, e.xbutton.time);
                XFlush(m_display);
                ++m_takenAgain;
            } else if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& request = e.xselectionrequest;
                ++m_requests;
                if (request.target == timestamp && m_options.time == Time::never)
                    continue;
                XSelectionEvent notify{};
                notify.type = SelectionNotify;
                notify.requestor = request.requestor;
                notify.selection = request.selection;
                notify.target = request.target;
                notify.time = request.time;
                notify.property = None;
                const bool inPieces = request.target == utf8 || (request.target == timestamp && m_options.time == Time::inPieces);
                if (inPieces) {
                    XSelectInput(m_display, request.requestor, PropertyChangeMask | StructureNotifyMask);
                    const long size = long(m_options.endless || request.target == timestamp ? 1 << 30 : m_options.text.size());
                    XChangeProperty(m_display, request.requestor, request.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&size), 1);
                    notify.property = request.property;
                    transfers.insert({request.requestor, request.property}, Transfer{request.target == timestamp, 0});
                } else if (request.target == timestamp && (m_options.time == Time::said || m_options.time == Time::tooLong)) {
                    const long time[2] = {long(m_options.takenAt), long(m_options.takenAt)};
                    XChangeProperty(m_display, request.requestor, request.property, XA_INTEGER, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(time), m_options.time == Time::tooLong ? 2 : 1);
                    notify.property = request.property;
                }
                XSendEvent(m_display, notify.requestor, False, 0, reinterpret_cast<XEvent*>(&notify));
                XFlush(m_display);
            } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                // The reader took the last piece: the next one, after a pause; an empty one ends it.
                const auto key = qMakePair(e.xproperty.window, e.xproperty.atom);
                const auto found = transfers.find(key);
                if (found == transfers.end())
                    continue;
                std::this_thread::sleep_for(std::chrono::milliseconds(int(m_pause)));
                Transfer& transfer = *found;
                if (transfer.time) {
                    // Xlib takes 32-bit items as longs.
                    const std::vector<long> piece(size_t(m_options.pieceBytes / 4), 0x7f7f7f7f);
                    XChangeProperty(m_display, key.first, key.second, XA_INTEGER, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(piece.data()), int(piece.size()));
                    ++m_timePieces;
                } else {
                    QByteArray piece;
                    if (m_options.endless) {
                        while (piece.size() < m_options.pieceBytes)
                            piece += m_options.text;
                        piece.truncate(m_options.pieceBytes);
                    } else {
                        piece = m_options.text.mid(transfer.sent, m_options.pieceBytes);
                    }
                    XChangeProperty(m_display, key.first, key.second, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(piece.constData()), int(piece.size()));
                    transfer.sent += piece.size();
                    if (piece.isEmpty())
                        transfers.erase(found);
                    ++m_pieces;
                }
                XFlush(m_display);
            } else if (e.type == DestroyNotify) {
                for (auto it = transfers.begin(); it != transfers.end();)
                    it = it.key().first == e.xdestroywindow.window ? transfers.erase(it) : std::next(it);
            }
        }
    }

    Options m_options;
    std::atomic<int> m_pause;
    Display* m_display;
    Window m_window = None;
    bool m_owns = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pieces{0};
    std::atomic<int> m_timePieces{0};
    std::atomic<int> m_takenAgain{0};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};
