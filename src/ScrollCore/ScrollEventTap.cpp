/*
 * Wraps one platform event tap that sees only scroll-wheel events and lives from start until stop
 * or destruction. start first makes sure posted pixel scrolls are possible, then creates the tap
 * through the shared EventTaps. It keeps both the owning pointer and a raw pointer that handle
 * reads on the tap thread. handle re-enables the tap whenever the system disables it, and turns
 * the handler's answer into pass or swallow. The free functions turn start failures and limits
 * into raw strings.
 */
#include "ScrollCore/ScrollEventTap.h"

using Platform::EventTaps;
using Platform::TapEvent;

ScrollEventTap::ScrollEventTap(std::shared_ptr<EventTaps> taps, Handler handler)
    : m_taps(std::move(taps)), m_handler(std::move(handler)), m_logger(PrivacyLog::logger(QStringLiteral("ScrollEventTap")))
{
}

ScrollEventTap::~ScrollEventTap()
{
    stop();
}

std::expected<void, ScrollEventTap::StartFailure> ScrollEventTap::start()
{
    // Starting a running tap is a no-op that reports success, so the existing tap is never
    // replaced.
    if (m_tap)
        return {};
    // Checked before any tap exists, because wheel events the tap swallows must be replaced by
    // posted pixel scrolls; without them start fails and logs the reason from limitation().
    if (!m_taps->canPostPixelScrolls()) {
        m_logger.error(QStringLiteral("Could not create the scroll event tap: %1").arg(m_taps->limitation()));
        return std::unexpected(StartFailure::unavailable);
    }
    auto tap = m_taps->createTap({.threadName = threadName,
                                  .location = EventTaps::Location::session,
                                  .precedence = EventTaps::Precedence::smoothScrolling,
                                  .mask = EventTaps::maskOf({TapEvent::Type::scrollWheel})},
                                 [this](TapEvent& event) { return handle(event); });
    if (!tap) {
        // Only unavailable is logged here; notPermitted is returned without a log line, for the
        // caller to handle.
        if (tap.error() == StartFailure::unavailable)
            m_logger.error(QStringLiteral("Could not create the scroll event tap"));
        return std::unexpected(tap.error());
    }
    // The raw pointer is taken before ownership moves into m_tap, so handle can re-enable the tap
    // without touching the unique_ptr.
    m_raw = tap->get();
    m_tap = std::move(*tap);
    m_logger.info(QStringLiteral("Scroll event tap started"));
    return {};
}

void ScrollEventTap::stop()
{
    if (!m_tap)
        return;
    m_tap.reset(); // waits for a handler in flight
    // Cleared only after the reset has waited, so a handler that ran during the wait still saw a
    // live tap.
    m_raw = nullptr;
    m_logger.info(QStringLiteral("Scroll event tap stopped"));
}

EventTaps::Outcome ScrollEventTap::handle(TapEvent& event)
{
    switch (event.type) {
    case TapEvent::Type::tapDisabledByTimeout:
    case TapEvent::Type::tapDisabledByUserInput:
        m_logger.error(QStringLiteral("Scroll tap was disabled (%1); re-enabling").arg(uint(event.type)));
        // Both kinds of disabling are answered the same way, by turning the tap back on at once;
        // the notice itself is passed on.
        if (m_raw)
            m_raw->setEnabled(true);
        return EventTaps::Outcome::pass;
    case TapEvent::Type::scrollWheel:
        // true means deliver the event; false swallows it.
        return m_handler(event) ? EventTaps::Outcome::pass : EventTaps::Outcome::swallow;
    default:
        return EventTaps::Outcome::pass;
    }
}

QString toRaw(EventTaps::StartFailure failure)
{
    // Every failure other than notPermitted maps to "unavailable".
    return failure == EventTaps::StartFailure::notPermitted ? QStringLiteral("notPermitted")
                                                            : QStringLiteral("unavailable");
}

QString unavailableReason(EventTaps::Limit limit)
{
    switch (limit) {
    case EventTaps::Limit::session: return QStringLiteral("session");
    case EventTaps::Limit::uinputMissing: return QStringLiteral("uinputMissing");
    case EventTaps::Limit::uinputDenied: return QStringLiteral("uinputDenied");
    // none and uinputBroken fall through to "other", together with any value the switch does not
    // list.
    case EventTaps::Limit::none:
    case EventTaps::Limit::uinputBroken: break;
    }
    return QStringLiteral("other");
}
