/*
 * Runs the radial menu across two threads. The tap's handler decides each event at once under
 * m_shared.lock and posts the rest as queued calls to main-thread steps. middleDown starts the
 * gesture and the hold timer, holdStep or pointerMoved open the ring, scrolled moves the
 * selection, and middleUp commits, replays the click or keeps the ring open for a click. open
 * resolves and places the entries, holds the wheel and the keys, and starts the frame clock, which
 * tick drives. close undoes all of this, and the press counter lets a late close leave a newer
 * press's shared flags alone.
 */
#include "Radial/RadialMenuController.h"

#include "RadialCore/RadialItemSource.h"
#include "Selection/ScreenGeometry.h"

#include <chrono>
#include <cmath>

using Event = MouseButtonTap::Event;
using Kind = RadialGesture::Outcome::Kind;
using Outcome = MouseButtonTap::Outcome;

namespace {
double steadySeconds()
{
    // Seconds since the steady clock's epoch, as a double; only differences between two readings
    // are used.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString describe(MouseButtonTap::StartFailure failure)
{
    // Every failure other than notPermitted is logged as unavailable.
    return failure == MouseButtonTap::StartFailure::notPermitted ? QStringLiteral("notPermitted")
                                                                 : QStringLiteral("unavailable");
}
} // namespace

RadialMenuController::Environment RadialMenuController::Environment::of(const Platform::Services& services,
                                                                     QString ownBundleIdentifier)
{
    // now and onScreen are left empty, so the constructor puts in steadySeconds and a snapshot of
    // its own.
    return {.taps = services.eventTaps,
            .workspace = services.workspace,
            .windows = services.windowList,
            .screens = services.screens,
            .monitors = services.eventMonitors,
            .keyboard = services.keyboardState,
            .ownBundleIdentifier = std::move(ownBundleIdentifier),
            .now = {}};
}

RadialMenuController::RadialMenuController(Environment environment, const RadialSettings& settings, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_logger(PrivacyLog::logger(QStringLiteral("RadialMenu")))
    , m_replayer(m_env.taps)
    , m_applications(m_env.workspace, m_env.ownBundleIdentifier)
    , m_gesture(settings.holdThreshold, settings.movementThreshold)
    , m_settings(settings)
    , m_selection(0, settings.shape, 1, 0)
{
    if (!m_env.now)
        m_env.now = steadySeconds;
    if (!m_env.onScreen)
        m_env.onScreen = std::make_shared<Platform::ApplicationsOnScreen>(m_env.windows, m_env.workspace);
    // Another window under the pointer may belong to an application the ring leaves alone.
    connect(m_env.onScreen.get(), &Platform::ApplicationsOnScreen::changed, this, [this] {
        if (m_tap)
            m_tap->reconsider();
    });
    {
        // The constructor stores the settings as given; only apply clamps them.
        std::lock_guard lock(m_shared.lock);
        m_shared.settings = settings;
    }
    // The frame clock repeats every frameIntervalMs. The hold timer fires once and is restarted by
    // middleDown and holdStep.
    m_frameClock.setTimerType(Qt::PreciseTimer);
    m_frameClock.setInterval(frameIntervalMs);
    connect(&m_frameClock, &QTimer::timeout, this, &RadialMenuController::tick);
    m_holdTimer.setTimerType(Qt::PreciseTimer);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &RadialMenuController::holdStep);
}

RadialMenuController::~RadialMenuController()
{
    // stop waits for a handler in flight, so no handler runs against members being destroyed.
    if (m_tap)
        m_tap->stop();
    m_tap.reset();
    // Removes the global monitor, whose callback captures this.
    endClickToConfirm();
}

RadialPanel& RadialMenuController::panel()
{
    if (!m_panel) {
        m_panel = std::make_unique<RadialPanel>();
        // A panel click acts only while the gesture awaits a click; at any other time it is
        // ignored.
        m_panel->onClick = [this](std::optional<int> index) {
            if (!m_gesture.isAwaitingClick())
                return;
            // A click on the panel that is not on an item closes the ring.
            if (index)
                itemTapped(*index);
            else
                cancel();
        };
    }
    return *m_panel;
}

QString RadialMenuController::limitation() const
{
    return m_env.taps ? m_env.taps->limitation() : QString();
}

void RadialMenuController::apply(const RadialSettings& settings)
{
    m_settings = settings.clamped();
    {
        // The tap thread reads the settings, so they are copied under the lock.
        std::lock_guard lock(m_shared.lock);
        m_shared.settings = m_settings;
    }
    // A ring on screen or a press under way is given up first, so nothing stays swallowed.
    if (!m_gesture.isIdle() || m_ringShown)
        cancel();
    // A fresh gesture takes the new thresholds, and is made after cancel has aborted the old one.
    m_gesture = RadialGesture(m_settings.holdThreshold, m_settings.movementThreshold);
    if (m_tap)
        m_tap->reconsider();
    // Enabling starts the tap when there is none; disabling stops it, drops it and closes the
    // ring.
    if (m_settings.isEnabled && (!m_tap || !m_tap->isRunning())) {
        start();
        return;
    }
    if (!m_settings.isEnabled && m_tap && m_tap->isRunning()) {
        m_tap->stop();
        m_tap.reset();
        close();
    }
}

void RadialMenuController::start()
{
    // Never a second tap, and none while disabled.
    if (m_tap || !m_settings.isEnabled)
        return;
    m_tap = std::make_unique<MouseButtonTap>(
        m_env.taps, [this](const Event& event) { return handle(event); }, m_env.now,
        [this](QPointF point) { return takesPressAt(point); });
    // The previous failure is kept so the signal fires only on a change, such as notPermitted
    // followed by a success.
    const auto previous = m_startFailure;
    // The windows snapshot is refreshed before events can reach the handler.
    refreshWindows();
    if (const auto started = m_tap->start(); started) {
        m_startFailure.reset();
    } else {
        m_startFailure = started.error();
        // A tap that failed is dropped, so a later start can try again.
        m_tap.reset();
        m_logger.error(QStringLiteral("The radial menu could not start: %1").arg(describe(started.error())));
    }
    if (previous != m_startFailure)
        emit startFailureChanged();
}

bool RadialMenuController::takesPressAt(QPointF point)
{
    // Settings are copied under the lock, and the lock is released before the snapshot is queried.
    RadialSettings settings;
    {
        std::lock_guard lock(m_shared.lock);
        if (!m_shared.settings.isEnabled)
            return false;
        settings = m_shared.settings;
    }
    return !RadialApplications::isExcluded(*m_env.onScreen->current(), point, settings);
}

Outcome RadialMenuController::handle(const Event& event)
{
    // Posts a step to the main thread as a queued call, so posted steps run there in the order the
    // events came.
    auto later = [this](auto step) { QMetaObject::invokeMethod(this, step, Qt::QueuedConnection); };
    switch (event.kind) {
    case Event::Kind::middleDown: {
        RadialSettings settings;
        {
            std::lock_guard lock(m_shared.lock);
            if (!m_shared.settings.isEnabled)
                return Outcome::deliverOriginal;
            settings = m_shared.settings;
        }
        // Disabled or excluded presses go through untouched and start no tracking.
        if (RadialApplications::isExcluded(*m_env.onScreen->current(), event.point, settings))
            return Outcome::deliverOriginal;
        {
            std::lock_guard lock(m_shared.lock);
            // A taken press resets the shared tracking and bumps the press counter that close
            // compares against.
            m_shared.isTracking = true;
            m_shared.isOpen = false;
            // Whatever release was still awaited has come and gone: this press owns the next one.
            m_shared.swallowNextRelease = false;
            m_shared.pressPoint = event.point;
            m_shared.pressTime = event.time;
            m_shared.pressFlags = event.flags;
            m_shared.farthest = 0;
            ++m_shared.press;
        }
        later([this, point = event.point, time = event.time, flags = event.flags] { middleDown(point, time, flags); });
        return Outcome::swallow;
    }
    case Event::Kind::middleUp: {
        std::lock_guard lock(m_shared.lock);
        // A release owed to a cancelled press is swallowed once and the flag cleared.
        if (m_shared.swallowNextRelease) {
            m_shared.swallowNextRelease = false;
            return Outcome::swallow;
        }
        if (m_shared.isTracking) {
            m_shared.isTracking = false;
            // Released before the hold or the drag could open the ring: a plain click, given back
            // from here at once, where and as it was pressed, whatever the main thread is doing.
            const RadialSettings& s = m_shared.settings;
            // For example, with holdThreshold 0.4, a release 0.1 s after the press that went 3
            // points against a movementThreshold of 5, with the ring not open, counts as plain as
            // long as timeTolerance is under 0.3.
            const bool plain = !m_shared.isOpen
                && m_env.now() - m_shared.pressTime < s.holdThreshold - RadialGesture::timeTolerance
                && m_shared.farthest < s.movementThreshold;
            if (plain)
                m_replayer.replayClick(m_shared.pressPoint, m_shared.pressFlags);
            // The press number lets middleUp's close leave alone the flags of a newer press taken
            // meanwhile.
            later([this, plain, press = m_shared.press] { middleUp(plain, press); });
            return Outcome::swallow;
        }
        // A release of a press not tracked goes through.
        return Outcome::deliverOriginal;
    }
    case Event::Kind::moved: {
        std::lock_guard lock(m_shared.lock);
        if (!m_shared.isTracking)
            return Outcome::deliverOriginal;
        // farthest is the largest straight-line distance so far; a move to 3 right and 4 down from
        // the press gives 5.
        const QPointF d = event.point - m_shared.pressPoint;
        m_shared.farthest = std::max(m_shared.farthest, std::hypot(d.x(), d.y()));
        // Once the ring is open the pointer changes nothing: no hand-over for each step.
        if (!m_shared.isOpen)
            later([this, point = event.point] { pointerMoved(point); });
        return Outcome::swallow;
    }
    case Event::Kind::scrolled: {
        std::lock_guard lock(m_shared.lock);
        // Scrolling is taken only while the ring is open; otherwise it goes through.
        if (!m_shared.isOpen)
            return Outcome::deliverOriginal;
        // A tilt or an end of phase moves nothing and must not count as a choice.
        if (event.lines != 0 && std::isfinite(event.lines))
            later([this, lines = event.lines] { scrolled(lines); });
        return Outcome::swallow;
    }
    case Event::Kind::otherButton: {
        std::lock_guard lock(m_shared.lock);
        // Another button during a tracked press abandons the gesture, but that button's own press
        // is still delivered.
        if (m_shared.isTracking) {
            m_shared.isTracking = false;
            m_shared.isOpen = false;
            // The middle button is still down: its release is ours, decided here with the rest.
            m_shared.swallowNextRelease = true;
            later([this] {
                m_gesture.abort();
                close();
            });
        }
        return Outcome::deliverOriginal;
    }
    }
    // Kinds outside the switch are delivered.
    return Outcome::deliverOriginal;
}

QPointF RadialMenuController::toScreen(QPointF p) const
{
    // Tap points are flipped against the primary screen's height; with no primary height, the
    // point is used as it is.
    if (const auto h = ScreenGeometry::primaryHeight(*m_env.screens))
        return ScreenGeometry::flipped(p, *h);
    return p;
}

std::optional<Platform::ScreenInfo> RadialMenuController::screenFor(QPointF point) const
{
    // The screen containing the point, else the first screen, else none.
    if (auto screen = ScreenGeometry::screenContaining(*m_env.screens, point))
        return screen;
    const auto all = m_env.screens->screens();
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

void RadialMenuController::middleDown(QPointF point, double time, quint64 flags)
{
    const QPointF p = toScreen(point);
    // Kept for the pass-through replay in middleUp.
    m_pressFlags = flags;
    m_gesture.buttonDown(p, time, m_settings.isEnabled);
    m_origin = p;
    m_hasChosen = false;
    // The threshold is rounded up to whole milliseconds: 0.35 s gives 350 ms and 0.3501 s gives
    // 351 ms.
    m_holdTimer.start(int(std::ceil(m_settings.holdThreshold * 1000)));
}

void RadialMenuController::holdStep()
{
    {
        // The press was let go (or taken away) already: never open for a button that is up.
        std::lock_guard lock(m_shared.lock);
        if (!m_shared.isTracking) {
            // Only a pending gesture is aborted.
            if (m_gesture.isPending())
                m_gesture.abort();
            return;
        }
    }
    const auto outcome = m_gesture.tick(m_env.now());
    if (outcome.kind == Kind::open) {
        open(outcome.origin);
    } else if (outcome.kind == Kind::hold) {
        // The timer came a little early on the press's clock: wait for the rest.
        const auto& pending = std::get<RadialGesture::Pending>(m_gesture.state);
        // For example, since 10.0, threshold 0.4 and now 10.398 leave 0.002 s, which is 2 ms. The
        // floor of 1 ms keeps the timer from firing at once again.
        const double left = pending.since + m_settings.holdThreshold - m_env.now();
        m_holdTimer.start(std::max(1, int(std::ceil(left * 1000))));
    }
}

void RadialMenuController::pointerMoved(QPointF point)
{
    // Moves before a press or after the ring opened change nothing.
    if (!m_gesture.isPending())
        return;
    const auto outcome = m_gesture.pointerMoved(toScreen(point));
    if (outcome.kind == Kind::open)
        open(outcome.origin);
}

void RadialMenuController::scrolled(double lines)
{
    // Checked again here because a scroll may be posted just before the ring closes.
    if (!m_gesture.isOpen() || lines == 0 || !std::isfinite(lines))
        return;
    // The sign is inverted: one line up moves the selection by -1.
    m_selection.move(-lines);
    // A choice shows the label and makes Return commit.
    m_hasChosen = true;
    startClock();
}

void RadialMenuController::middleUp(bool replayed, quint64 press)
{
    // Stopped first so the hold cannot open the ring after the release.
    m_holdTimer.stop();
    // The tap thread already gave the click back; only the closing is left.
    if (replayed) {
        m_gesture.abort();
        close(press);
        return;
    }
    // With click confirmation, an open ring stays up and waits for a click.
    if (m_settings.confirmation == RadialConfirmation::onClick && m_gesture.isOpen()) {
        m_gesture.holdOpen();
        beginClickToConfirm();
        return;
    }
    // A commit needs a choice the user made and an item under the selection.
    const bool hasSelection = m_hasChosen && m_selection.selectedIndex().has_value();
    const auto outcome = m_gesture.buttonUp(hasSelection);
    switch (outcome.kind) {
    case Kind::passThroughClick: {
        close(press);
        // The gesture's origin is in screen coordinates and is flipped back to the taps'
        // coordinates the replayer takes.
        QPointF at = outcome.origin;
        if (const auto h = ScreenGeometry::primaryHeight(*m_env.screens))
            at = ScreenGeometry::flipped(at, *h);
        m_replayer.replayClick(at, m_pressFlags);
        break;
    }
    case Kind::commit:
        commitSelection(press);
        break;
    default:
        close(press);
        break;
    }
}

void RadialMenuController::swallowPendingRelease()
{
    std::lock_guard lock(m_shared.lock);
    // Only while the tap still waits for the release: once the button is up, a flag set now
    // would eat the release of the next ordinary click.
    if (m_shared.isTracking) {
        m_shared.isTracking = false;
        m_shared.swallowNextRelease = true;
    }
}

void RadialMenuController::cancel()
{
    // The gesture is aborted before the release is claimed and the ring closed.
    m_gesture.abort();
    swallowPendingRelease();
    close();
}

void RadialMenuController::close(std::optional<quint64> press)
{
    endClickToConfirm();
    {
        std::lock_guard lock(m_shared.lock);
        // With a press, the flags are cleared only if no newer press was taken: a close for press
        // 3 posted while press 4 is tracked leaves press 4 alone.
        if (!press || *press == m_shared.press) {
            m_shared.isTracking = false;
            m_shared.isOpen = false;
        }
    }
    // The wheel and the keys go back to the applications.
    if (m_tap)
        m_tap->holdWheel(false);
    if (m_env.keyboard)
        m_env.keyboard->takeKeys(false);
    m_frameClock.stop();
    m_holdTimer.stop();
    m_hasChosen = false;
    if (m_panel)
        m_panel->close();
    if (m_ringShown) {
        m_ringShown = false;
        emit ringClosed();
    }
    // Refreshes the snapshot for the next press while the tap runs.
    if (isRunning())
        refreshWindows();
}

void RadialMenuController::open(QPointF at)
{
    m_holdTimer.stop();
    endClickToConfirm();
    // Entries are resolved afresh at each opening. With none, tracking ends, so the release goes
    // through to the application.
    m_entries = m_applications.resolveEntries(m_settings);
    if (m_entries.isEmpty()) {
        m_gesture.abort();
        std::lock_guard lock(m_shared.lock);
        m_shared.isTracking = false;
        return;
    }
    m_selection = RadialSelection(int(m_entries.size()), m_settings.shape, m_settings.visibleCount,
                                  RadialItemSource::initialPosition);
    const auto layout = RadialGeometry::layout(m_settings.radius, int(m_entries.size()), m_settings.shape,
                                               m_settings.visibleCount, idealItemSize, minimumItemSize);
    m_effectiveRadius = layout.radius;
    // The icon size is the cell size over cellFactor: 80.64 / 1.12 gives 72.
    m_effectiveIconSize = layout.itemSize / cellFactor;
    const auto screen = screenFor(at);
    const QRectF visible = screen ? screen->visibleFrame : QRectF();
    m_panelHeight = screen ? screen->frame.height() : 0;
    m_panelWidth = screen ? screen->frame.width() : 0;
    m_facing = RadialGeometry::facing(at, visible, m_effectiveRadius);
    // Near an edge of its monitor the ring moves in from it rather than being cut off.
    const double halfArc = RadialGeometry::shownHalfArc(int(m_entries.size()), m_settings.shape, m_settings.visibleCount);
    // With no screen, the ring stays at the press point.
    m_origin = screen ? RadialGeometry::keptWhole(at, visible, m_effectiveRadius * RadialPresentation::largestRadiusFraction,
                                                  layout.itemSize, centreAngle(m_facing), halfArc)
                      : at;
    m_presentation = RadialPresentation();
    // The wheel is held from now on, before the tap takes it for the ring, and the ring's keys are
    // its alone.
    if (m_tap)
        m_tap->holdWheel(true);
    if (m_env.keyboard)
        m_env.keyboard->takeKeys(true);
    {
        std::lock_guard lock(m_shared.lock);
        // From here on the tap swallows scrolls and stops posting moves.
        m_shared.isOpen = true;
    }
    if (screen)
        panel().show(makeView(), *screen);
    else
        m_logger.error(QStringLiteral("No screen for the ring; not showing"));
    // ringShown fires only when the ring goes from hidden to shown.
    const bool wasShown = std::exchange(m_ringShown, true);
    if (!wasShown)
        emit ringShown();
    startClock();
}

QList<RadialGeometry::Placement> RadialMenuController::currentPlacements() const
{
    return RadialGeometry::placements(int(m_entries.size()), m_selection.position, m_settings.shape,
                                      m_settings.visibleCount, m_facing);
}

RadialMenuView RadialMenuController::makeView()
{
    RadialMenuView view;
    view.entries = m_entries;
    view.placements = currentPlacements();
    const auto screen = ScreenGeometry::screenContaining(*m_env.screens, m_origin);
    // The panel draws relative to its screen's top left.
    view.centre = screen ? m_origin - screen->frame.topLeft() : m_origin;
    view.radius = m_effectiveRadius;
    view.selectedIndex = m_selection.selectedIndex();
    view.showsLabel = m_hasChosen;
    view.height = m_panelHeight;
    view.width = m_panelWidth;
    view.presentation = m_presentation;
    view.iconSize = m_effectiveIconSize;
    // Items are tappable only while a click is awaited.
    if (m_gesture.isAwaitingClick())
        view.onTap = [this](int index) { itemTapped(index); };
    return view;
}

void RadialMenuController::redraw()
{
    // Nothing is drawn until the panel is shown.
    if (m_panel && m_panel->isShown())
        m_panel->update(makeView());
}

void RadialMenuController::startClock()
{
    // A running clock is left alone, so m_lastFrame is not reset mid-animation.
    if (m_frameClock.isActive())
        return;
    m_lastFrame = m_env.now();
    m_frameClock.start();
}

void RadialMenuController::tick()
{
    // The clock stops itself once the gesture is no longer open.
    if (!m_gesture.isOpen()) {
        m_frameClock.stop();
        return;
    }
    const double now = m_env.now();
    const double previous = std::exchange(m_lastFrame, now);
    // The ring's keys are taken while it is shown: read as they are now, and as pressed since the
    // last frame, however briefly.
    using Key = Platform::KeyboardState::Key;
    const QList<Key> pressed = m_env.keyboard ? m_env.keyboard->takePresses() : QList<Key>();
    // A key counts if it was pressed since the last frame or is down now, so a brief tap is not
    // lost.
    const auto down = [&](Key key) { return m_env.keyboard && (pressed.contains(key) || m_env.keyboard->isDown(key)); };
    if (down(Key::escape)) {
        cancel();
        return;
    }
    // Return commits only after a choice.
    if (m_hasChosen && (down(Key::returnKey) || down(Key::keypadEnter))) {
        m_gesture.abort();
        swallowPendingRelease();
        commitSelection();
        return;
    }
    // The step is clamped: a 0.3 s gap counts as 0.1 and a zero gap as 0.0005.
    const double dt = std::max(shortestFrame, std::min(longestFrame, now - previous));
    const bool settledBefore = m_presentation.isComplete() && m_selection.isResting();
    m_presentation.advance(dt);
    m_selection.advance(dt);
    // The redraw is skipped only when everything was settled both before and after this frame.
    if (!(settledBefore && m_selection.isResting()))
        redraw();
    if (m_presentation.isComplete() && m_selection.isResting())
        m_selection.releaseRubberBand();
}

void RadialMenuController::beginClickToConfirm()
{
    // Ended first so that a second monitor is never added.
    endClickToConfirm();
    // The panel takes mouse events only while a click is awaited.
    panel().setIgnoresMouseEvents(false);
    if (m_env.monitors) {
        // Middle presses go through the tap, which restarts the gesture; only the other buttons
        // outside the ring cancel here.
        m_confirmationMonitor = m_env.monitors->addGlobalMonitor(
            Platform::leftMouseDown | Platform::rightMouseDown, [this](const Platform::InputEvent& event) {
                if (m_gesture.isAwaitingClick() && !isOverAnItem(event.location))
                    cancel();
            });
    }
    // The ring may be at rest: draw it once now so that a click at once reaches its items.
    redraw();
}

void RadialMenuController::endClickToConfirm()
{
    if (m_panel)
        m_panel->setIgnoresMouseEvents(true);
    // The monitor is removed only if one was added.
    if (m_confirmationMonitor && m_env.monitors)
        m_env.monitors->removeMonitor(*m_confirmationMonitor);
    m_confirmationMonitor.reset();
}

bool RadialMenuController::isOverAnItem(QPointF q) const
{
    // The hit radius is half a cell: an icon size of 72 gives 72 × 1.12 × 0.5 = 40.32.
    const double r = m_effectiveIconSize * cellFactor * 0.5;
    for (const auto& placement : currentPlacements()) {
        // Items at or below the hittable opacity of 0.4 cannot be hit.
        if (placement.opacity <= hittableOpacity)
            continue;
        const QPointF c(m_origin.x() + std::cos(placement.angle) * m_effectiveRadius,
                        m_origin.y() + std::sin(placement.angle) * m_effectiveRadius);
        if (std::hypot(q.x() - c.x(), q.y() - c.y()) <= r)
            return true;
    }
    return false;
}

void RadialMenuController::itemTapped(int index)
{
    if (!m_gesture.isAwaitingClick())
        return;
    // The gesture is aborted before the commit, so the tick and the release see no open ring.
    m_selection.point(index);
    m_hasChosen = true;
    m_gesture.abort();
    commitSelection();
}

void RadialMenuController::commitSelection(std::optional<quint64> press)
{
    const auto index = m_selection.selectedIndex();
    // With no selection, the ring just closes.
    if (!index) {
        close(press);
        return;
    }
    std::optional<RadialItem> item;
    // The index is bounds-checked against the entries.
    if (*index >= 0 && *index < m_entries.size())
        item = m_entries[*index].item;
    // Closes before onLaunch runs, so the ring is gone when the launch starts.
    close(press);
    // A cancel item launches nothing.
    if (item && !item->isCancel() && onLaunch)
        onLaunch(*item);
}

void RadialMenuController::refreshWindows()
{
    m_env.onScreen->refresh();
}
