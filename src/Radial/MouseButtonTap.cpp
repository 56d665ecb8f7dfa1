/*
 * Watches mouse input through a session event tap for the radial menu. Raw tap events become a
 * small Event: middle-button press, release or drag, scroll lines, or another button's press. The
 * handler then decides whether each event is swallowed or passed on. reconsider() and holdWheel()
 * do nothing before start(). stop(), also run by the destructor, removes the tap and its press
 * callback. MiddleClickReplayer posts a middle click carrying the ownership marker, which handle()
 * passes on unread.
 */
#include "Radial/MouseButtonTap.h"

using Platform::EventTaps;
using Platform::TapEvent;
using Type = TapEvent::Type;

MouseButtonTap::MouseButtonTap(std::shared_ptr<EventTaps> taps, Handler handler, Now now, TakesPressAt takesPressAt)
    : m_taps(std::move(taps))
    , m_handler(std::move(handler))
    , m_now(std::move(now))
    , m_logger(PrivacyLog::logger(QStringLiteral("MouseButtonTap")))
    , m_takesPressAt(std::move(takesPressAt))
{
}

MouseButtonTap::~MouseButtonTap()
{
    stop();
}

std::expected<void, MouseButtonTap::StartFailure> MouseButtonTap::start()
{
    if (m_tap)
        return {};
    std::function<bool(QPointF)> takesPressAt;
    if (m_takesPressAt) {
        m_gate = std::make_shared<Gate>();
        m_gate->takes = m_takesPressAt;
        // Asked on the platform's thread; once the tap has stopped it keeps nothing anywhere.
        takesPressAt = [gate = m_gate](QPointF point) {
            std::lock_guard lock(gate->mutex);
            return gate->takes && gate->takes(point);
        };
    }
    // The handler captures `this`, so the tap must be reset in stop() before this object is
    // destroyed.
    auto tap = m_taps->createTap({.threadName = threadName,
                                  .location = EventTaps::Location::session,
                                  .precedence = EventTaps::Precedence::radialMenu,
                                  .mask = watchedEvents,
                                  .holds = middleEvents,
                                  .otherButton = 2,
                                  .takesPressAt = std::move(takesPressAt)},
                                 [this](TapEvent& event) { return handle(event); });
    if (!tap) {
        // Only an unavailable tap is logged, with the platform's stated limitation when there is
        // one; any other failure goes back to the caller without a log.
        if (tap.error() == StartFailure::unavailable) {
            const QString why = m_taps->limitation();
            m_logger.error(why.isEmpty() ? QStringLiteral("Could not create the mouse button tap")
                                         : QStringLiteral("Could not create the mouse button tap: %1").arg(why));
        }
        return std::unexpected(tap.error());
    }
    m_raw = tap->get();
    m_tap = std::move(*tap);
    // A new tap holds only middleEvents, so the wheel is recorded as not held.
    m_holdsWheel = false;
    m_logger.info(QStringLiteral("Mouse button tap started"));
    return {};
}

void MouseButtonTap::stop()
{
    {
        // Taking the mutex first waits for a press query already running on the platform thread.
        std::lock_guard lock(m_gate->mutex);
        m_gate->takes = nullptr;
    }
    if (!m_tap)
        return;
    m_tap.reset(); // waits for a handler in flight and gives the buttons back
    m_raw = nullptr;
    m_logger.info(QStringLiteral("Mouse button tap stopped"));
}

void MouseButtonTap::reconsider()
{
    if (m_tap)
        m_tap->reconsider();
}

void MouseButtonTap::holdWheel(bool hold)
{
    if (!m_tap || hold == m_holdsWheel)
        return;
    m_holdsWheel = hold;
    // Holding adds scroll-wheel events to the middle-button ones; releasing goes back to
    // middleEvents alone.
    m_tap->setHolds(hold ? middleEvents | EventTaps::maskOf({Type::scrollWheel}) : middleEvents);
}

std::optional<MouseButtonTap::Event> MouseButtonTap::read(const TapEvent& e, double now)
{
    using Kind = Event::Kind;
    switch (e.type) {
    case Type::leftMouseDown:
    case Type::rightMouseDown:
        return Event{.kind = Kind::otherButton, .point = e.location};
    case Type::scrollWheel: {
        // Scroll events that this program marked are skipped; a continuous delta is scaled by
        // 0.0625, so 48 pixels become 3 lines.
        if (e.userData == scrollEngineMarker || e.userData == ownershipMarker)
            return std::nullopt;
        const double lines = e.isContinuous ? e.pixelDeltaY * 0.0625 : e.lineDeltaY;
        return Event{.kind = Kind::scrolled, .point = e.location, .lines = lines, .isContinuous = e.isContinuous};
    }
    case Type::otherMouseDown:
        if (e.button != 2)
            return std::nullopt;
        // Only button 2 counts here, and only the press carries a time and modifier flags.
        return Event{.kind = Kind::middleDown, .point = e.location, .time = now, .flags = e.flags};
    case Type::otherMouseUp:
        if (e.button != 2)
            return std::nullopt;
        return Event{.kind = Kind::middleUp, .point = e.location};
    case Type::otherMouseDragged:
        if (e.button != 2)
            return std::nullopt;
        return Event{.kind = Kind::moved, .point = e.location};
    default:
        return std::nullopt;
    }
}

EventTaps::Outcome MouseButtonTap::handle(TapEvent& event)
{
    if (event.type == Type::tapDisabledByTimeout || event.type == Type::tapDisabledByUserInput) {
        m_logger.error(QStringLiteral("Mouse tap was disabled (%1); re-enabling").arg(uint(event.type)));
        if (m_raw)
            m_raw->setEnabled(true);
        return EventTaps::Outcome::pass;
    }
    if (event.userData == ownershipMarker)
        return EventTaps::Outcome::pass;
    // The clock is read only for an other-button press, because that is the only kind of Event
    // that carries a time.
    const auto read = MouseButtonTap::read(event, event.type == Type::otherMouseDown ? m_now() : 0.0);
    if (!read)
        return EventTaps::Outcome::pass;
    return m_handler(*read) == Outcome::swallow ? EventTaps::Outcome::swallow : EventTaps::Outcome::pass;
}

void MiddleClickReplayer::replayClick(QPointF at, quint64 flags)
{
    TapEvent down;
    down.type = Type::otherMouseDown;
    down.location = at;
    down.flags = flags;
    down.button = 2;
    // Both events are marked so that this program's own tap passes them on unread instead of
    // opening the menu again; the press is posted before the release.
    down.userData = MouseButtonTap::ownershipMarker;
    TapEvent up = down;
    up.type = Type::otherMouseUp;
    m_taps->post(down, EventTaps::Location::hid);
    m_taps->post(up, EventTaps::Location::hid);
}
