#include "Selection/SelectionMonitor.h"

#include "AI/AIViewModel.h"
#include "AIProviders/AIOutputLanguage.h"
#include "AIProviders/AIProvidersStrings.h"
#include "ActionCore/ActionArranger.h"
#include "ActionCore/ActionCoreStrings.h"
#include "ContextCore/ModelReply.h"
#include "ContextCore/ScriptApprovals.h"
#include "ContextCore/SelectionGate.h"
#include "LocalActions/LocalActionsStrings.h"
#include "LocalActions/Runners/ScriptFailure.h"
#include "LocalActions/Runners/ScriptRunner.h"
#include "Selection/AIResultView.h"
#include "Selection/AccessibilityBridge.h"
#include "Selection/CurrencyPreference.h"
#include "Selection/PasteboardGuard.h"
#include "Selection/ScreenGeometry.h"
#include "Selection/SelectionStrings.h"
#include "Selection/SelectionToolbarView.h"
#include "Telemetry/TelemetryClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

using Platform::InputEvent;

namespace {
// What a mouse-up asks of other applications must not hold up our loop: while one of these
// lives, an application slow to answer is waited for only briefly.
class LimitedWaits {
public:
    explicit LimitedWaits(Platform::Accessibility& ax)
        : m_ax(ax)
    {
        m_ax.limitWaits(true);
    }
    ~LimitedWaits() { m_ax.limitWaits(false); }
    LimitedWaits(const LimitedWaits&) = delete;
    LimitedWaits& operator=(const LimitedWaits&) = delete;

private:
    Platform::Accessibility& m_ax;
};

QString windowName(std::optional<quint32> window)
{
    return window ? QStringLiteral("0x%1").arg(*window, 0, 16) : QStringLiteral("none");
}

} // namespace

const QSet<QString>& SelectionMonitor::defaultBlocklist()
{
    // Desktop entry ids as distributions and Flathub ship them; where a Flatpak's id differs from
    // the package's, both.
    static const QSet<QString> set{
        QStringLiteral("org.keepassxc.KeePassXC"),        // KeePassXC (package and Flatpak)
        QStringLiteral("keepassx"),                       // KeePassX
        QStringLiteral("keepass2"),                       // KeePass
        QStringLiteral("bitwarden"),                      // Bitwarden's own package
        QStringLiteral("com.bitwarden.desktop"),          // Bitwarden, Flatpak
        QStringLiteral("1password"),                      // 1Password
        QStringLiteral("org.gnome.seahorse.Application"), // Passwords and Keys (Seahorse)
        QStringLiteral("org.kde.kwalletmanager5"),        // KWalletManager
        QStringLiteral("org.kde.kwalletmanager"),         // KWalletManager, KDE 6
        QStringLiteral("org.gnome.World.Secrets"),        // Secrets
    };
    return set;
}

const QSet<QString>& SelectionMonitor::shippedActionIDs()
{
    static const QSet<QString> set = [] {
        QSet<QString> ids;
        for (const auto& a : TextActionCatalog::all())
            ids.insert(a.id);
        for (const auto& t : AIActionTemplate::builtIns())
            ids.insert(t.id);
        return ids;
    }();
    return set;
}

SelectionMonitor::SelectionMonitor(Platform::Services services, Timings timings, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_timings(timings)
    , m_logger(PrivacyLog::logger(QStringLiteral("SelectionMonitor")))
    , m_capture(services)
    , m_panel(std::make_unique<ToolbarPanel>(services.screens))
    , m_lateNotice(std::make_unique<ToolbarPanel>(services.screens))
    , m_blocklist(defaultBlocklist())
    , m_searchEngine(SearchEngine::defaultEngine())
    , m_translationService(TranslationService::defaultService())
    , m_translationTarget(TranslationTarget::defaultTarget())
    , m_targetCurrency(CurrencyPreference::localCode())
    , m_actionPreferences(ActionPreferences::defaultValue())
{
    m_capture.copyWait = m_timings.copyWait;
    m_panel->hint().delay = m_timings.hintDelay;
    m_captureTimer.setSingleShot(true);
    m_captureTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_captureTimer, &QTimer::timeout, this, &SelectionMonitor::settled);
    m_resultTimer.setSingleShot(true);
    m_resultTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_resultTimer, &QTimer::timeout, this, [this] { dismissFor(QStringLiteral("the result's time is up")); });
    m_readFailedTimer.setSingleShot(true);
    connect(&m_readFailedTimer, &QTimer::timeout, this, [this] {
        if (!m_completing)
            return;
        m_logger.info(QStringLiteral("The whole selection could not be read; nothing run"));
        sayNothingRun(QStringLiteral("result.selectionUnreadable"));
    });
    m_lateNoticeTimer.setSingleShot(true);
    m_lateNoticeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_lateNoticeTimer, &QTimer::timeout, this, [this] { m_lateNotice->dismiss(); });
}

SelectionMonitor::~SelectionMonitor()
{
    if (m_stream)
        m_stream->cancel();
    // A script under way stops as at its time limit: the application's end never waits for it.
    if (m_scriptStop)
        m_scriptStop->request();
    for (auto token : std::as_const(m_monitors))
        m_services.eventMonitors->removeMonitor(token);
}

void SelectionMonitor::setAI(AIViewModel* ai)
{
    m_ai = ai;
}

AIViewModel* SelectionMonitor::ai() const
{
    return m_ai;
}

void SelectionMonitor::setTelemetry(TelemetryClient* telemetry)
{
    m_telemetry = telemetry;
}

void SelectionMonitor::setEnabled(bool enabled)
{
    if (enabled == m_isEnabled)
        return;
    m_isEnabled = enabled;
    emit isEnabledChanged();
}

// MARK: lifecycle

void SelectionMonitor::start()
{
    if (m_isEnabled)
        return;
    if (!m_services.accessibility->isTrusted()) {
        m_logger.info(QStringLiteral("Selection monitoring not started: Accessibility not granted"));
        return;
    }
    installMonitors();
}

void SelectionMonitor::stop()
{
    ++m_gesture;
    for (auto token : std::as_const(m_monitors))
        m_services.eventMonitors->removeMonitor(token);
    m_monitors.clear();
    disconnect(m_activation);
    disconnect(m_windowWatch);
    m_captureTimer.stop();
    dismissFor(QStringLiteral("monitoring stopped"));
    m_lateNoticeTimer.stop();
    m_lateNotice->dismiss();
    setEnabled(false);
}

void SelectionMonitor::installMonitors()
{
    using namespace Platform;
    QPointer<SelectionMonitor> self(this);
    addMonitor(leftMouseUp, [self](const InputEvent& e) {
        if (self)
            self->handleMouseUp(e);
    });
    addMonitor(leftMouseDown | rightMouseDown | otherMouseDown, [self](const InputEvent& e) {
        if (self)
            self->handlePress(e);
    });
    addMonitor(leftMouseDragged, [self](const InputEvent&) {
        if (self)
            self->handleDrag();
    });
    addMonitor(keyDown | scrollWheel, [self](const InputEvent& e) {
        if (self)
            self->handleKeyOrScroll(e);
    });
    m_activation = connect(m_services.workspace.get(), &Workspace::applicationActivated, this,
                           &SelectionMonitor::handleActivation, Qt::QueuedConnection);
    // A switch between windows of one application is no application's activation, and a window
    // may close without any: the window list tells of both.
    m_activeWindow = m_services.windowList->activeWindow();
    m_windowWatch = connect(m_services.windowList.get(), &WindowList::windowsChanged, this, [this] {
        checkTargetWindow(std::nullopt);
        updateCardNotice();
    });
    setEnabled(true);
}

void SelectionMonitor::addMonitor(Platform::EventMask mask, std::function<void(const InputEvent&)> handler)
{
    auto& monitors = *m_services.eventMonitors;
    if (auto token = monitors.addGlobalMonitor(mask, handler))
        m_monitors << *token;
    QPointer<SelectionMonitor> self(this);
    if (auto token = monitors.addLocalMonitor(mask, [self, handler](const InputEvent& e) {
            // A press inside the toolbar (or its menu) must not dismiss it.
            if (self && !self->belongsToPanels(e.window))
                handler(e);
        }))
        m_monitors << *token;
}

bool SelectionMonitor::belongsToPanels(const QWindow* window) const
{
    for (const QWindow* w = window; w; w = w->transientParent()) {
        if (w == m_panel->windowHandle() || w == m_panel->hint().windowHandle() || w == m_lateNotice->windowHandle())
            return true;
    }
    return false;
}

// MARK: events

void SelectionMonitor::handlePress(const InputEvent& event)
{
    // A press in the keyring's prompt that the card's own request raised answers the prompt; the
    // card stays, and so does its selection.
    m_pressInOwnPrompt = false;
    std::optional<quint32> there = event.windowAtPress;
    if (!there && m_currentSnapshot)
        if (const auto height = ScreenGeometry::primaryHeight(*m_services.screens))
            if (const auto w = m_services.windowList->windowAt(
                    ScreenGeometry::flipped(m_services.eventMonitors->pointerLocation(), *height)))
                there = w->number;
    // A press seen too late names nothing: what is there now may be what the prompt's going left.
    if (toOwnPrompt(there) || pressWhereOwnPromptWent(event.pressReadLate ? std::nullopt : there, event.location)) {
        m_pressInOwnPrompt = event.type == Platform::leftMouseDown;
        return;
    }
    ++m_gesture;
    if (event.type == Platform::leftMouseDown) {
        m_mouseDown = m_services.eventMonitors->pointerLocation();
        m_gesturePress = m_mouseDown;
        m_windowAtPress = event.windowAtPress;
        m_pressReadLate = event.pressReadLate;
        m_activeKnownAtPress = m_services.windowList->activeWindow().has_value();
        // A double click's selection may be taken at its second press: count from the first.
        if (event.clickCount <= 1 || !m_selectionBufferAtPress) {
            // As it stood at the press, not when this process got to the press: on a busy
            // machine a program may have taken it again at the release by then.
            m_selectionBufferAtPress = event.timestamp
                ? m_services.pasteboards->selectionBufferChangeCountAt(event.timestamp)
                : m_services.pasteboards->selectionBufferChangeCount();
            m_pressTime = event.timestamp ? std::optional(event.timestamp) : std::nullopt;
        }
        m_hasNotedDrag = false;
        m_draggedWindow = {};
    }
    const QString frame = m_ownPromptFrame ? QStringLiteral("%1,%2 %3x%4")
                                                 .arg(m_ownPromptFrame->x())
                                                 .arg(m_ownPromptFrame->y())
                                                 .arg(m_ownPromptFrame->width())
                                                 .arg(m_ownPromptFrame->height())
                                           : QStringLiteral("none");
    const QString request = waitsForKeyring() ? QStringLiteral("waits for the keyring")
                          : isAITaskLive()    ? QStringLiteral("live")
                                              : QStringLiteral("not live");
    dismissFor(QStringLiteral("a press (type %1) in %2 (named at the press: %3; the selection's: %4; "
                              "the keyring's prompt: %5, its frame %6; the request %7)")
                   .arg(event.type)
                   .arg(describeWindow(there), windowName(event.windowAtPress),
                        windowName(m_currentTarget ? m_currentTarget->window : std::nullopt),
                        describeWindow(m_ownPromptWindow), frame, request));
}

void SelectionMonitor::handleDrag()
{
    if (m_hasNotedDrag || !m_mouseDown)
        return;
    m_hasNotedDrag = true;
    const auto found = DraggedWindow::window(*m_services.windowList, ScreenGeometry::primaryHeight(*m_services.screens),
                                             *m_mouseDown);
    m_draggedWindow = found ? DraggedWindow{found->number, found->frame.topLeft()} : DraggedWindow{};
}

void SelectionMonitor::handleKeyOrScroll(const InputEvent& event)
{
    // Typed into the keyring's prompt that the card's own request raised; its last keys may be
    // told only once it has gone, naming a window gone with it, or none.
    if (event.type == Platform::keyDown && m_currentSnapshot) {
        const auto focus = event.focusAtKey ? event.focusAtKey : m_services.windowList->activeWindow();
        if (toOwnPrompt(focus) || (ownPromptGone() && !(focus && m_services.windowList->window(*focus)))
            || typedWhereOwnPromptMayHaveBeen(event))
            return;
    }
    // A capture that a mouse-up has begun is shown when it comes: a key held for what follows
    // (Shift, Control) changes no selection, and past the settle wait nothing but a new press
    // starts over. A key that types, or a scroll, within the settle wait is taken as the user
    // moving on.
    if (m_capturing == m_gesture && ((event.type == Platform::keyDown && event.modifierKey) || !m_settling))
        return;
    dismissFor(event.type == Platform::keyDown
                   ? QStringLiteral("a key in window %1 (active: %2; the keyring's prompt: %3)")
                         .arg(windowName(event.focusAtKey), windowName(m_services.windowList->activeWindow()),
                              windowName(m_ownPromptWindow))
                   : QStringLiteral("a scroll"));
}

void SelectionMonitor::handleActivation(const Platform::ApplicationInfo& app)
{
    checkTargetWindow(app);
    updateCardNotice();
}

void SelectionMonitor::checkTargetWindow(std::optional<Platform::ApplicationInfo> activated)
{
    auto& windows = *m_services.windowList;
    // The prompt may have been seen active before the window list told of it: where it stands,
    // and whose it is, are learnt as soon as the list does.
    if (m_ownPromptWindow)
        if (const auto info = windows.window(*m_ownPromptWindow)) {
            m_ownPromptFrame = info->bounds;
            if (info->ownerProcessID > 0)
                m_ownPromptProcess = info->ownerProcessID;
        }
    const auto active = windows.activeWindow();
    const bool switched = activated.has_value() || active != m_activeWindow;
    m_activeWindow = active;
    // What is shown belongs to the window its selection was read in; a pending capture to the
    // window pressed in.
    std::optional<quint32> target;
    qint64 owner = 0;
    if (m_currentSnapshot) {
        if (!m_currentTarget)
            return dismissFor(QStringLiteral("a window change with no target known"));
        target = m_currentTarget->window;
        owner = m_currentTarget->processID;
        if (target && !windows.window(*target)) {
            // A press waits on the rest of its text: the user is told why nothing came of it.
            if (m_completing)
                return sayWindowGone();
            m_logger.info(QStringLiteral("The selection's window is gone; dismissed"));
            return dismissFor(QStringLiteral("the selection's window %1 gone").arg(windowName(target)));
        }
    } else if (isCapturePending() && m_gesturePress) {
        if (const auto pressed = DraggedWindow::window(windows, ScreenGeometry::primaryHeight(*m_services.screens), *m_gesturePress)) {
            target = pressed->number;
            const auto info = windows.window(pressed->number);
            owner = info ? info->ownerProcessID : 0;
        }
    } else {
        return;
    }
    // The focus gone nowhere (while a window closes or is minimised) is no switch to another.
    if (!switched || (!activated && !active))
        return;
    const auto activeInfo = active ? windows.window(*active) : std::nullopt;
    const qint64 front = activated ? activated->processID : activeInfo ? activeInfo->ownerProcessID : 0;
    const qint64 self = QCoreApplication::applicationPid();
    // The keyring's prompt that the card's own request raised is no leaving: the card stays while
    // the request waits for the unlock, and while the prompt is answered.
    if (m_currentSnapshot && front != self && front != owner) {
        // (The prompt gone, the focus may pass through nobody on its way back.)
        if ((m_ownPromptProcess && front == *m_ownPromptProcess) || (active && m_ownPromptWindow == active)
            || (m_ownPromptWindow && front == 0))
            return;
        if (waitsForKeyring()) {
            if (active && active != target && (!activeInfo || activeInfo->ownerProcessID == front))
                notePrompt(*active, front);
            else if (front > 0 && !m_ownPromptProcess)
                m_ownPromptProcess = front;
            return;
        }
    }
    // An activation that names nobody is taken for another application's.
    if (activated && activated->processID == 0)
        return dismissFor(QStringLiteral("an activation naming nobody (active: %1; the keyring's prompt: %2)")
                              .arg(windowName(active), windowName(m_ownPromptWindow)));
    // One of our own windows in front of another application's selection leaves it be: nothing
    // is written there unless that window is active again.
    if (front == self && owner != self)
        return;
    if (active && target) {
        // The selection's window itself, as the notice says too (a notice late for a quick drag
        // names the application pressed in), or a popup of it.
        const auto inFront = DraggedWindow::inFront(windows, *target);
        if (inFront != DraggedWindow::InFront::no && (front == 0 || !activeInfo || front == activeInfo->ownerProcessID))
            return;
    } else if (owner > 0 && front == owner) {
        return;
    }
    m_logger.info(QStringLiteral("Another window is active; dismissed"));
    dismissFor(QStringLiteral("window %1 of process %2 active (activation of %3; target %4 of %5; the keyring's prompt: %6 of %7)")
                   .arg(windowName(active))
                   .arg(front)
                   .arg(activated ? activated->processID : -1)
                   .arg(windowName(target))
                   .arg(owner)
                   .arg(windowName(m_ownPromptWindow))
                   .arg(m_ownPromptProcess.value_or(0)));
}

bool SelectionMonitor::pressedWindowStillThere() const
{
    // Where the system does not tell, what is there now is all there is to go by.
    if (!m_windowAtPress || !m_gesturePress)
        return true;
    const auto height = ScreenGeometry::primaryHeight(*m_services.screens);
    if (!height)
        return true;
    const auto now = m_services.windowList->windowAt(ScreenGeometry::flipped(*m_gesturePress, *height));
    return (now ? now->number : 0) == *m_windowAtPress;
}

bool SelectionMonitor::pressedWindowIsActive(QPointF down) const
{
    const auto pressed = DraggedWindow::window(*m_services.windowList, ScreenGeometry::primaryHeight(*m_services.screens), down);
    // A window the window manager leaves alone never becomes the active one: nothing to wait for.
    return !pressed || !pressed->managed || m_services.windowList->activeWindow() == pressed->number;
}

std::optional<bool> SelectionMonitor::pressedInActiveWindow(QPointF down) const
{
    const auto active = m_services.windowList->activeWindow();
    const auto pressed = DraggedWindow::window(*m_services.windowList, ScreenGeometry::primaryHeight(*m_services.screens), down);
    if (!active || !pressed)
        return std::nullopt;
    return pressed->number == *active;
}

void SelectionMonitor::reject()
{
    dismissFor(QStringLiteral("a mouse-up that selects nothing"));
}

bool SelectionMonitor::waitsForKeyring() const
{
    return m_stream && m_stream->state() == AIReply::State::running && m_stream->waitsForKeyring();
}

bool SelectionMonitor::toOwnPrompt(std::optional<quint32> window)
{
    if (!m_currentSnapshot || !window || *window == 0)
        return false;
    if (m_ownPromptWindow == window)
        return true;
    // Raised and not yet seen: while the request waits for it, a window other than the
    // selection's and ours is it.
    if (!waitsForKeyring() || (m_currentTarget && m_currentTarget->window == window))
        return false;
    const auto info = m_services.windowList->window(*window);
    const qint64 owner = info ? info->ownerProcessID : 0;
    if (owner == QCoreApplication::applicationPid() || (m_currentTarget && owner > 0 && owner == m_currentTarget->processID))
        return false;
    notePrompt(*window, owner);
    return true;
}

bool SelectionMonitor::ownPromptGone() const
{
    if (!m_currentSnapshot)
        return false;
    if (m_ownPromptWindow)
        return !m_services.windowList->window(*m_ownPromptWindow);
    // Never seen (the loop was busy while it stood): the request waited for the unlock, and no
    // longer does.
    return m_requestWaitedForKeyring && !waitsForKeyring();
}

bool SelectionMonitor::pressWhereOwnPromptWent(std::optional<quint32> named, QPointF at)
{
    // A press is named after the fact, and handled later still: on a busy machine the prompt it
    // answered may be gone by then, and a frame left empty (gone too by now), or nothing, is
    // named; the prompt itself may never have been seen in the window list. One such press is
    // still its, where the prompt stood when that is known. A window that is still there (the
    // selection's among them) is where the press went.
    if (m_ownPromptPressTaken || !ownPromptGone())
        return false;
    if (named && *named != 0 && m_services.windowList->window(*named))
        return false;
    if (m_ownPromptFrame) {
        const auto height = ScreenGeometry::primaryHeight(*m_services.screens);
        if (!height || !m_ownPromptFrame->contains(ScreenGeometry::flipped(at, *height)))
            return false;
    }
    m_logger.debug(QStringLiteral("A press told once the keyring's prompt had gone (%1 named) answered it; the card stays")
                       .arg(windowName(named)));
    m_ownPromptPressTaken = true;
    return true;
}

bool SelectionMonitor::typedWhereOwnPromptMayHaveBeen(const InputEvent& event)
{
    // The focus asked after a key is where the prompt's closing left it (the prompt may close at
    // the key that answers it: the editor has the focus again, or the prompt's frame on its way
    // out): the key's own moment tells instead.
    if (!m_ownPromptWindow && !m_requestWaitedForKeyring)
        return false;
    auto& windows = *m_services.windowList;
    const auto changed = windows.activeWindowChangedAt();
    if (!event.timestamp || !changed)
        return false;
    // Made no later than the focus last moved (32-bit times, wrapping): it went where the focus
    // was before, while the request waited for the prompt or the prompt had the focus. It is no
    // leaving of a request that may have gone since.
    if (qint32(quint32(event.timestamp) - quint32(*changed)) <= 0) {
        m_logger.debug(QStringLiteral("A key made before the focus last moved, while the card's request raised the keyring's prompt; the card stays"));
        return true;
    }
    // Made since: where the focus is now.
    return toOwnPrompt(windows.activeWindow());
}

void SelectionMonitor::notePrompt(quint32 window, qint64 owner)
{
    if (!m_ownPromptWindow)
        m_logger.info(QStringLiteral("The keyring asks to be unlocked for the card's request; the card stays"));
    m_ownPromptWindow = window;
    if (const auto info = m_services.windowList->window(window))
        m_ownPromptFrame = info->bounds;
    if (owner > 0)
        m_ownPromptProcess = owner;
}

void SelectionMonitor::handleMouseUp(const InputEvent& event)
{
    // The settle wait counts from the mouse-up itself, not from the end of the checks below,
    // which ask other applications and may take a while.
    QElapsedTimer sinceMouseUp;
    sinceMouseUp.start();
    const LimitedWaits limited(*m_services.accessibility);
    auto& monitors = *m_services.eventMonitors;
    const QPointF pointer = monitors.pointerLocation();
    m_lastMouseUp = pointer;
    const std::optional<QPointF> down = m_mouseDown;
    m_mouseDown.reset();
    // The release of a press that answered the keyring's prompt.
    if (std::exchange(m_pressInOwnPrompt, false))
        return;

    if (monitors.modifierFlags().has(Platform::ModifierFlags::function))
        return reject();

    const double travel = down ? std::hypot(pointer.x() - down->x(), pointer.y() - down->y()) : 0;
    if (event.clickCount <= 1 && travel < minimumTravel)
        return reject();

    if (m_draggedWindow.windowNumber && m_draggedWindow.origin) {
        if (auto frame = DraggedWindow::frame(*m_services.windowList, *m_draggedWindow.windowNumber)) {
            const QPointF moved = frame->topLeft() - *m_draggedWindow.origin;
            if (std::abs(moved.x()) > windowMoveTolerance || std::abs(moved.y()) > windowMoveTolerance) {
                m_logger.info(QStringLiteral("Drag moved a window; not a selection"));
                m_draggedWindow = {};
                return reject();
            }
        }
    }
    m_draggedWindow = {};

    const auto primaryHeight = ScreenGeometry::primaryHeight(*m_services.screens);
    if (down && primaryHeight) {
        const QPointF topLeft = ScreenGeometry::flipped(*down, *primaryHeight);
        if (SelectionGate::isDesktop(topLeft, DraggedWindow::surfacesAt(*m_services.windowList, topLeft))) {
            m_logger.info(QStringLiteral("Drag began on the desktop; not a selection"));
            return reject();
        }
    }

    // Seen only once the moment of the press had passed, and the screen changed there since: what
    // it showed there then is not known (the release may have closed a menu, a window may have
    // gone), and no window that is there now may be taken for it.
    if (m_pressReadLate) {
        m_logger.info(QStringLiteral("The press was seen too late to tell its window; not a selection"));
        return reject();
    }

    // A menu or popup that closed at the release leaves the window beneath it at the press point:
    // that window was not pressed in.
    if (!pressedWindowStillThere()) {
        m_logger.info(QStringLiteral("The window pressed in is gone; not a selection"));
        return reject();
    }

    const auto front = m_services.workspace->frontmostApplication();
    const QString bundleID = front ? front->bundleIdentifier : QString();

    std::optional<AccessibilityBridge::Element> pressed;
    if (down) {
        const auto d = AccessibilityBridge::elementDescription(*m_services.accessibility, primaryHeight, *down,
                                                               pressedInActiveWindow(*down));
        if (const auto why = notText(d, bundleID)) {
            m_logger.info(*why);
            return reject();
        }
        pressed = d.element;
    }

    if (m_blocklist.contains(bundleID) || SelectionGate::isRemoteDesktop(bundleID))
        return reject();

    m_logger.info(QStringLiteral("Mouse-up in %1; capturing").arg(bundleID));
    ++m_gesture;
    m_capturing = m_gesture;
    m_settling = true;
    m_captureTimer.stop();
    m_captureDown = down;
    m_capturePressed = pressed;
    m_sinceMouseUp = sinceMouseUp;
    m_busy = false;
    m_probing = false;
    m_awaitingActivation = false;
    ++m_settleRound;
    const auto elapsed = std::chrono::milliseconds(sinceMouseUp.elapsed());
    m_captureTimer.start(std::max(m_timings.settle - elapsed, std::chrono::milliseconds(0)));
}

void SelectionMonitor::settled()
{
    m_settling = false;
    // The press activates its window, and the window manager may say so only after a quick drag
    // has ended: until it has, the focus read would be the window before's, and the selection
    // could only be judged by the selection buffer's time stamp (which an application that
    // selected the same text again does not renew).
    if (m_captureDown && m_activeKnownAtPress && !pressedWindowIsActive(*m_captureDown)) {
        if (std::chrono::milliseconds(m_sinceMouseUp.elapsed()) + m_timings.activationRetry < m_timings.activationPatience) {
            if (!std::exchange(m_awaitingActivation, true))
                m_logger.info(QStringLiteral("The window pressed in is not active yet; waiting for it"));
            m_captureTimer.start(m_timings.activationRetry);
            return;
        }
        m_logger.info(QStringLiteral("The window pressed in did not become active"));
    }
    m_awaitingActivation = false;
    // First whether the application answers at all, asked without waiting for it: one busy with
    // what was just selected (laying out megabytes) is asked again a little later, so that our main
    // thread never waits on it.
    m_probing = true;
    const quint64 round = m_settleRound;
    QPointer<SelectionMonitor> self(this);
    m_services.accessibility->askFocusedApplication(busyProbeMs, this, [self, round](bool answered) {
        if (!self || self->m_settleRound != round)
            return; // dismissed, or another mouse-up since
        self->m_probing = false;
        if (!answered
            && std::chrono::milliseconds(self->m_sinceMouseUp.elapsed()) + self->m_timings.busyRetry < self->m_timings.busyPatience) {
            self->m_logger.info(QStringLiteral("The application is busy; asking again"));
            self->m_busy = true;
            self->m_captureTimer.start(self->m_timings.busyRetry);
            return;
        }
        self->settle();
    });
}

std::optional<QString> SelectionMonitor::notText(const AccessibilityBridge::ElementDescription& d, const QString& bundleID)
{
    if (SelectionGate::isFileListingPress(d.exposesSelectedText, bundleID))
        return QStringLiteral("Press landed on a file listing; not text");
    if (!SelectionGate::shouldAttemptCapture(d.role, d.exposesSelectedText))
        return QStringLiteral("Drag began on %1; not text").arg(d.role.value_or(QStringLiteral("?")));
    if (d.elementFound && !d.advertisesTextAttributes)
        return QStringLiteral("Press landed on a graphics surface; not text");
    return std::nullopt;
}

void SelectionMonitor::settle()
{
    const LimitedWaits limited(*m_services.accessibility);
    const bool recovered = std::exchange(m_busy, false);
    const auto focus = recovered ? AccessibilityBridge::focusedElement(*m_services.accessibility) : std::nullopt;
    if (m_captureDown) {
        // The element found under the press at the mouse-up is asked again for its selection; only
        // when none was found then is the point looked up again. An application that was too busy
        // to say what lay there has its focus where the press was, in the active window: that is
        // asked, with no search of the point that would take the time the text needs.
        std::optional<AccessibilityBridge::Element> element = m_capturePressed;
        if (!element && recovered && focus && pressedInActiveWindow(*m_captureDown) == true)
            element = *focus;
        // Only whether there is a selection: its text, which may be long, is the capture's to read.
        SelectionGate::SelectionEvidence evidence = SelectionGate::SelectionEvidence::unknown;
        if (element) {
            evidence = AccessibilityBridge::rangeEvidence(*m_services.accessibility, *element);
        } else {
            const auto found = AccessibilityBridge::elementDescription(*m_services.accessibility,
                                                                       ScreenGeometry::primaryHeight(*m_services.screens),
                                                                       *m_captureDown, pressedInActiveWindow(*m_captureDown));
            // Still too busy to say: asked again while there is time, for the element pressed in
            // is where the selection is when the focus is elsewhere (a popup of the active window).
            if (found.unanswered && std::chrono::milliseconds(m_sinceMouseUp.elapsed()) + m_timings.busyRetry < m_timings.busyPatience) {
                m_logger.info(QStringLiteral("The application is busy; asking again"));
                m_busy = true;
                m_captureTimer.start(m_timings.busyRetry);
                return;
            }
            // Found now (at the mouse-up its application may have been too busy to say): judged as
            // the mouse-up would have, and where the selection is when the application does not
            // tell its focus yet.
            const auto front = m_services.workspace->frontmostApplication();
            if (const auto why = notText(found, front ? front->bundleIdentifier : QString())) {
                m_logger.info(*why);
                dismissFor(QStringLiteral("no text under the press"));
                return;
            }
            evidence = found.evidence;
            if (found.element)
                m_capturePressed = found.element;
        }
        if (evidence == SelectionGate::SelectionEvidence::empty) {
            m_logger.info(QStringLiteral("Nothing selected under the press; no copy sent"));
            dismissFor(QStringLiteral("nothing selected under the press"));
            return;
        }
    }
    // What the capture reads of the focus at once is asked now, within this turn's budget (the
    // capture, in this same turn, is given the same answers): an application too slow to tell it
    // is asked again a little later. A missing answer would pass for a "no": no focus (the
    // selection judged by the selection buffer alone), a field that takes no text.
    using Failure = Platform::Accessibility::Failure;
    auto& ax = *m_services.accessibility;
    const auto told = ax.focusedElement();
    bool slow = !told && told.error() == Failure::timedOut;
    if (told) {
        const auto settable = ax.isAttributeSettable(*told, QString::fromLatin1(Platform::Accessibility::selectedTextAttribute));
        slow = !settable && settable.error() == Failure::timedOut;
    }
    if (slow && std::chrono::milliseconds(m_sinceMouseUp.elapsed()) + m_timings.busyRetry < m_timings.busyPatience) {
        m_logger.info(QStringLiteral("The application is busy; asking again"));
        m_busy = true;
        m_captureTimer.start(m_timings.busyRetry);
        return;
    }
    captureAndPresent();
}

QString SelectionMonitor::describeWindow(std::optional<quint32> window) const
{
    if (!window || *window == 0)
        return windowName(window);
    const auto info = m_services.windowList->window(*window);
    return info ? QStringLiteral("%1 (process %2)").arg(windowName(window)).arg(info->ownerProcessID)
                : QStringLiteral("%1 (not listed)").arg(windowName(window));
}

void SelectionMonitor::dismissFor(const QString& road)
{
    // Quiet unless something was shown or awaited: which road took it, and what caused it.
    if (m_currentSnapshot || m_panel->isVisible() || isAITaskLive() || m_capturing)
        m_logger.debug(QStringLiteral("Dismissed by %1").arg(road));
    dismiss();
}

void SelectionMonitor::dismiss()
{
    m_capturing.reset();
    m_captureTimer.stop();
    m_probing = false;
    ++m_settleRound;
    m_resultTimer.stop();
    m_readFailedTimer.stop();
    cancelAITask();
    if (m_currentRun)
        m_currentRun.release()->deleteLater();
    m_panel->hint().hide();
    m_panel->dismiss();
    m_currentSnapshot.reset();
    m_currentTarget.reset();
    m_ownPromptProcess.reset();
    m_ownPromptWindow.reset();
    m_ownPromptFrame.reset();
    m_ownPromptPressTaken = false;
    m_requestWaitedForKeyring = false;
    m_writeNotice.reset();
    m_currentTextComplete = true;
    m_completing = false;
    ++m_selectionGeneration;
}

// MARK: presentation

void SelectionMonitor::captureAndPresent()
{
    if (!pressedWindowStillThere()) {
        m_logger.info(QStringLiteral("The window pressed in is gone; nothing read"));
        return dismissFor(QStringLiteral("the window pressed in gone before the read"));
    }
    QPointer<SelectionMonitor> self(this);
    SelectionCapture::Gesture gesture{.selectionBufferAtPress = m_selectionBufferAtPress,
                                      .pressTime = m_pressTime,
                                      .window = std::nullopt,
                                      .pressedElement = m_capturePressed};
    if (m_gesturePress)
        if (const auto pressed = DraggedWindow::window(*m_services.windowList, ScreenGeometry::primaryHeight(*m_services.screens),
                                                       *m_gesturePress))
            gesture.window = pressed->number;
    // Its text may come a while later. A key or a scroll meanwhile does not undo a capture that
    // has begun; a new press (or mouse-up) is a new selection, and this one is not shown.
    const quint64 current = m_gesture;
    const quint64 round = m_settleRound;
    if (std::chrono::milliseconds(m_sinceMouseUp.elapsed()) + m_timings.busyRetry < m_timings.busyPatience)
        gesture.askAgain = [self, current, round] {
            if (!self || self->m_gesture != current || self->m_settleRound != round)
                return;
            self->m_logger.info(QStringLiteral("The application is busy; asking again"));
            self->m_busy = true;
            self->m_captureTimer.start(self->m_timings.busyRetry);
        };
    m_capture.capture(
        m_lastMouseUp, this,
        [self, current](std::optional<SelectionCapture::Result> result) {
            if (self && self->m_gesture == current)
                self->accept(std::move(result));
        },
        gesture);
}

void SelectionMonitor::accept(std::optional<SelectionCapture::Result> result)
{
    m_capturing.reset();
    // A capture that ends after the monitor was stopped shows nothing.
    if (!m_isEnabled)
        return;
    if (!result)
        return dismissFor(QStringLiteral("a capture that found nothing"));
    // Read in the window pressed in only while it is still the one there.
    if (!pressedWindowStillThere()) {
        m_logger.info(QStringLiteral("The window pressed in went while its selection was read; nothing shown"));
        return dismissFor(QStringLiteral("the window pressed in gone during the read"));
    }
    const ContextSnapshot& s = result->snapshot;
    // Looked at in place: a selection may be megabytes long. Blanks at the beginning of a long one
    // say nothing of the rest.
    if (s.isSecure || s.kind == ContextKind::secureText)
        return dismissFor(QStringLiteral("a secure selection"));
    if (!s.selectedText || (result->textComplete && QStringView(*s.selectedText).trimmed().isEmpty())) {
        m_logger.info(QStringLiteral("Nothing selected but blank space; nothing shown"));
        return dismissFor(QStringLiteral("a blank selection"));
    }
    m_currentSnapshot = s;
    m_currentTarget = result->target;
    m_currentTextComplete = result->textComplete;
    present(s);
}

QRectF SelectionMonitor::anchor() const
{
    if (m_currentSnapshot && m_currentSnapshot->anchorRect)
        return *m_currentSnapshot->anchorRect;
    return {};
}

void SelectionMonitor::present(const ContextSnapshot& snapshot)
{
    QList<ActionDefinition> candidates = TextActionCatalog::availableActions(snapshot);
    // The titles of the AI actions, looked up once for the whole toolbar: thousands of imported
    // actions would make a search through every template for each button and menu item slow.
    QHash<QString, QString> aiTitles;
    for (const AIActionTemplate& t : templates()) {
        if (t.scope == ActionScope::text)
            candidates << t.actionDefinition();
        if (!aiTitles.contains(t.id)) // the first template with an identifier names it
            aiTitles.insert(t.id, title(t));
    }
    const ArrangedActions arranged = ActionArranger::arrange(candidates, snapshot, m_actionPreferences, true);
    if (arranged.primary.isEmpty()) {
        m_logger.info(QStringLiteral("No actions apply to this selection; nothing shown"));
        dismissFor(QStringLiteral("no actions for the selection"));
        return;
    }
    m_logger.info(QStringLiteral("Showing toolbar with %1 actions").arg(arranged.primary.size()));
    QPointer<SelectionMonitor> self(this);
    auto* view = new SelectionToolbarView(
        arranged.primary, arranged.overflow,
        [aiTitles = std::move(aiTitles)](const ActionDefinition& a) {
            if (!a.requiresAI)
                return ActionCoreStrings::string(a.titleKey);
            return aiTitles.value(a.id, a.titleKey);
        },
        [self](const std::optional<QString>& title, const QRectF& frame) {
            if (!self)
                return;
            if (title && self->m_panel->isVisible())
                self->m_panel->hint().show(*title, frame, self->m_panel->screenFrame());
            else
                self->m_panel->hint().hide();
        },
        [self](const ActionDefinition& a) {
            if (self)
                self->run(a);
        });
    const QRectF near = snapshot.anchorRect.value_or(QRectF());
    m_panel->show(view, near, m_lastMouseUp, ToolbarPanel::Shape::capsule);
    ++m_presentationCount;
    emit presentationCountChanged();
    send(TelemetryEvent::toolbarShown(arranged.primary.size()));
}

QString SelectionMonitor::displayTitle(const ActionDefinition& action) const
{
    if (!action.requiresAI)
        return ActionCoreStrings::string(action.titleKey);
    for (const AIActionTemplate& t : templates()) {
        if (t.id == action.id)
            return title(t);
    }
    return action.titleKey;
}

QList<AIActionTemplate> SelectionMonitor::templates() const
{
    if (!m_ai)
        return {};
    return AIActionTemplate::builtIns() + m_ai->customActions();
}

QString SelectionMonitor::title(const AIActionTemplate& actionTemplate)
{
    // A custom action's title is stored as the user wrote it.
    return actionTemplate.isBuiltIn ? AIProvidersStrings::string(actionTemplate.titleKey) : actionTemplate.titleKey;
}

void SelectionMonitor::send(const TelemetryEvent& event)
{
    if (m_telemetry)
        m_telemetry->send(event);
}

// MARK: running

void SelectionMonitor::run(const ActionDefinition& action)
{
    if (!m_currentSnapshot)
        return;
    // Reported before the checks, so a press on a stale toolbar counts too.
    send(TelemetryEvent::actionRun(shippedActionIDs().contains(action.id) ? action.id : TelemetryEvent::customAction,
                                   TelemetryEvent::EntryPoint::selection));
    const ContextSnapshot& shown = *m_currentSnapshot;
    if (shown.isStale(m_services.clock->now(), staleAfterSeconds) || shown.isSecure || shown.kind == ContextKind::secureText) {
        dismissFor(QStringLiteral("a stale or secure selection pressed"));
        return;
    }
    // Checked first: a stale or secure selection is never read whole.
    if (!m_currentTextComplete)
        return completeThenRun(action);
    perform(action);
}

void SelectionMonitor::perform(const ActionDefinition& action)
{
    const ContextSnapshot snapshot = *m_currentSnapshot;
    if (action.requiresAI) {
        runAI(action, snapshot);
        return;
    }
    const TextActionCatalog::Settings settings{m_searchEngine, m_translationService, m_translationTarget, m_targetCurrency};
    // The page was not opened (no web browser, no opener, an address too long): its cause said
    // where the selection was, once the press has closed the toolbar or shown its own words,
    // unless the user has gone on to another selection meanwhile.
    auto pressed = std::make_shared<std::optional<quint64>>();
    QPointer<SelectionMonitor> self(this);
    const auto notOpened = [self, pressed](Platform::OpenOutcome outcome) {
        QTimer::singleShot(0, self, [self, pressed, outcome] {
            if (self && *pressed && self->m_selectionGeneration == **pressed)
                self->presentResult(TextActionCatalog::notOpenedMessage(outcome), false);
        });
    };
    const auto outcome = TextActionCatalog::perform(action, snapshot, settings, *m_services.pasteboards->general(),
                                                    *m_services.workspace, notOpened);
    if (const auto* text = std::get_if<TextActionCatalog::Text>(&outcome))
        presentResult(text->text, text->copied);
    else
        dismissFor(QStringLiteral("a text action done"));
    *pressed = m_selectionGeneration;
}

void SelectionMonitor::completeThenRun(const ActionDefinition& action)
{
    // The toolbar decided on the beginning of a long selection; what an action is given (a copy,
    // a script's input, a prompt) is all of it, read now, or nothing.
    if (m_completing)
        return;
    const auto element = currentElement();
    const auto buffer = m_currentTarget ? m_currentTarget->selectionBuffer : std::nullopt;
    // From the selection buffer only while it still holds that selection.
    if (!element && (!buffer || m_services.pasteboards->selectionBufferChangeCount() != *buffer)) {
        m_logger.info(QStringLiteral("The whole selection could not be read; nothing run"));
        return sayNothingRun(QStringLiteral("result.selectionUnreadable"));
    }
    m_completing = true;
    // A slow holder may take a while: the toolbar gives way to saying so, and no other press
    // starts meanwhile.
    m_panel->show(new SelectionResultView(SelectionStrings::string(QStringLiteral("result.reading")), false), anchor(),
                  m_lastMouseUp, ToolbarPanel::Shape::capsule);
    QPointer<SelectionMonitor> self(this);
    const quint64 generation = m_selectionGeneration;
    m_logger.info(QStringLiteral("Reading the whole selection for an action"));
    auto whole = [self, generation, action](std::optional<QString> text) {
        // Dismissed meanwhile: that selection is no longer the one shown.
        if (!self || self->m_selectionGeneration != generation || !self->m_currentSnapshot)
            return;
        if (!text || text->isEmpty())
            return self->sayReadFailed();
        self->m_completing = false;
        ContextSnapshot& s = *self->m_currentSnapshot;
        s.kind = SelectionCapture::kind(*text, s.isEditable);
        s.selectedText = std::move(*text);
        self->m_currentTextComplete = true;
        self->perform(action);
    };
    if (element) {
        m_services.accessibility->readSelectedText(*element, this,
                                                   [whole](std::expected<QString, Platform::Accessibility::Failure> text) {
                                                       whole(text ? std::optional(std::move(*text)) : std::nullopt);
                                                   });
        return;
    }
    auto& boards = *m_services.pasteboards;
    boards.readSelectionBuffer(this, [self, buffer, whole](std::optional<QString> text) {
        // Taken by another selection while it was read: not this one's text.
        if (self && self->m_services.pasteboards->selectionBufferChangeCount() != *buffer)
            text.reset();
        whole(std::move(text));
    });
}

void SelectionMonitor::presentResult(const QString& text, bool copied, std::optional<QRectF> at)
{
    m_panel->show(new SelectionResultView(text, copied), at.value_or(anchor()), m_lastMouseUp, ToolbarPanel::Shape::capsule);
    m_resultTimer.start(m_timings.resultDuration);
}

void SelectionMonitor::sayLate(const QString& text, bool copied, const QRectF& at, const std::optional<QPointF>& fallback)
{
    // Beside the earlier selection, and clear of the panel shown now.
    m_lateNotice->show(new SelectionResultView(text, copied), at, fallback, ToolbarPanel::Shape::capsule,
                       m_panel->isVisible() ? std::optional(m_panel->screenFrame()) : std::nullopt);
    m_lateNoticeTimer.start(m_timings.resultDuration);
}

void SelectionMonitor::sayReadFailed()
{
    // Its window gone with it: that is what the user is told. A program that ended fails the read
    // and takes its windows with it, and the window list may hear of the windows a moment after
    // the read failed: meanwhile what is being done stays said, and the window's going, if it
    // comes, is said as ever (checkTargetWindow).
    const auto window = m_currentTarget ? m_currentTarget->window : std::nullopt;
    if (window && !m_services.windowList->window(*window))
        return sayWindowGone();
    if (window)
        return m_readFailedTimer.start(m_timings.windowGoneGrace);
    m_logger.info(QStringLiteral("The whole selection could not be read; nothing run"));
    sayNothingRun(QStringLiteral("result.selectionUnreadable"));
}

void SelectionMonitor::sayWindowGone()
{
    m_logger.info(QStringLiteral("The selection's window went away before its text was read; nothing run"));
    sayNothingRun(QStringLiteral("result.windowGone"));
}

void SelectionMonitor::sayNothingRun(const QString& key)
{
    const QRectF at = anchor();
    // Forgotten first: its late answer, and the notices of its window (which may go right after
    // its read failed), are no one's now; what is said stays its while.
    dismissFor(QStringLiteral("a failure said"));
    presentResult(SelectionStrings::string(key), false, at);
}

QString SelectionMonitor::outputLanguageDescription() const
{
    return AIOutputLanguage::fromSetting(m_outputLanguage).languageDescription();
}

bool SelectionMonitor::isAITaskLive() const
{
    return (m_stream && m_stream->state() == AIReply::State::running) || m_scriptTask;
}

AIRun* SelectionMonitor::beginRun(const AIActionTemplate& actionTemplate)
{
    // The old run's card may still be handling the press that asked for this one.
    if (m_currentRun)
        m_currentRun.release()->deleteLater();
    m_currentRun = std::make_unique<AIRun>(title(actionTemplate));
    return m_currentRun.get();
}

void SelectionMonitor::cancelAITask()
{
    if (m_stream) {
        const bool live = m_stream->state() == AIReply::State::running;
        if (live)
            m_logger.debug(QStringLiteral("The card's request cancelled%1")
                               .arg(m_stream->waitsForKeyring() ? QStringLiteral(" while it waited for the keyring") : QString()));
        m_stream->cancel();
        m_stream.release()->deleteLater();
        if (live)
            reportModelRequest(TelemetryEvent::Outcome::cancelled);
    }
    if (m_scriptTask) {
        // A script cannot be called back once started; its result is no longer awaited.
        m_scriptTask->disconnect(this);
        m_scriptTask->deleteLater();
        m_scriptTask.clear();
    }
    // Nobody waits for its result any more: the script ends now, not at its time limit.
    if (m_scriptStop)
        std::exchange(m_scriptStop, nullptr)->request();
}

void SelectionMonitor::reportModelRequest(TelemetryEvent::Outcome outcome)
{
    const double seconds = m_streamStarted.msecsTo(m_services.clock->now()) / 1000.0;
    send(TelemetryEvent::modelRequest(m_streamProvider, outcome, seconds));
}

void SelectionMonitor::runAI(const ActionDefinition& action, const ContextSnapshot& snapshot)
{
    if (!m_ai)
        return dismissFor(QStringLiteral("no AI model"));
    // The first template with the identifier: a custom one that reuses a built-in's is never run.
    std::optional<AIActionTemplate> found;
    for (const AIActionTemplate& t : templates()) {
        if (t.id == action.id) {
            found = t;
            break;
        }
    }
    if (!found)
        return dismissFor(QStringLiteral("an AI action not found"));
    const AIActionTemplate actionTemplate = *found;
    if (const auto* script = std::get_if<ScriptAction>(&actionTemplate.kind.value))
        return runScript(*script, actionTemplate, snapshot);
    // Only a prompt goes to the model: an image operation has nothing to work on in a text.
    if (!actionTemplate.kind.needsModel() || !snapshot.allowsAIAction())
        return dismissFor(QStringLiteral("an AI action with nothing to run"));

    AIRun* run = beginRun(actionTemplate);
    showAIPanel(run, actionTemplate, snapshot);
    cancelAITask();
    m_streamStarted = m_services.clock->now();
    m_streamProvider = toRaw(m_ai->providerID());

    auto started = m_ai->service().run(actionTemplate, snapshot.selectedText, std::nullopt, std::nullopt,
                                       outputLanguageDescription());
    if (!started) {
        run->finish(started.error().messageKey(), started.error().isRetryable());
        reportModelRequest(TelemetryEvent::Outcome::failed);
        return;
    }
    m_stream = std::move(*started);
    run->followKeyringWaitOf(m_stream.get());
    m_requestWaitedForKeyring = m_stream->waitsForKeyring();
    connect(m_stream.get(), &AIReply::waitsForKeyringChanged, this, [this] {
        if (m_stream && m_stream->waitsForKeyring())
            m_requestWaitedForKeyring = true;
    });
    QPointer<AIRun> target(run);
    connect(m_stream.get(), &AIReply::delta, this, [target](const QString& text) {
        // Shown raw while it streams; cleaned once, when the whole reply is in.
        if (target)
            target->appendOutput(text);
    });
    connect(m_stream.get(), &AIReply::finished, this, [this, target] {
        if (target) {
            const QString reply = ModelReply::cleaned(target->output());
            // A reply without text is no answer (a bare end marker, a page that is not a stream):
            // shown as unreadable, with Retry, and never offered for writing back.
            if (reply.trimmed().isEmpty()) {
                target->setOutput(QString());
                target->finish(AIError::invalidResponse().messageKey(), true);
                reportModelRequest(TelemetryEvent::Outcome::failed);
                return;
            }
            target->setOutput(reply);
            if (m_stream)
                target->setNoteKey(m_stream->replyNoteKey());
            target->setStreaming(false);
        }
        reportModelRequest(TelemetryEvent::Outcome::succeeded);
    });
    connect(m_stream.get(), &AIReply::failed, this, [this, target](const AIError& error) {
        if (target)
            target->finish(error.messageKey(), error.isRetryable(), error.providerWords());
        reportModelRequest(TelemetryEvent::Outcome::failed);
    });
}

void SelectionMonitor::runScript(const ScriptAction& script, const AIActionTemplate& actionTemplate,
                                 const ContextSnapshot& snapshot)
{
    if (!ScriptApprovals(m_services.userDefaults).isApproved(script)) {
        const auto target = m_currentTarget;
        dismissFor(QStringLiteral("a script to approve"));
        if (!m_scriptApproval)
            return;
        QPointer<SelectionMonitor> self(this);
        m_scriptApproval(title(actionTemplate), script, [self, script, actionTemplate, snapshot, target] {
            if (!self)
                return;
            ScriptApprovals(self->m_services.userDefaults).approve(script);
            // Allowing finishes the press: the same selection, its result shown while its window is
            // there (the approval window is ours; the focus goes back to that window after it).
            self->m_currentSnapshot = snapshot;
            self->m_currentTarget = target;
            self->runScript(script, actionTemplate, snapshot);
        });
        return;
    }

    AIRun* run = beginRun(actionTemplate);
    showAIPanel(run, actionTemplate, snapshot);
    cancelAITask();
    const ScriptRunner runner(ScriptApprovals(m_services.userDefaults),
                              JavaScriptRunner(QCoreApplication::applicationFilePath()));
    auto* watcher = new QFutureWatcher<ScriptRunner::Outcome>(this);
    m_scriptTask = watcher;
    m_scriptStop = std::make_shared<ChildProcess::Stop>();
    QPointer<AIRun> target(run);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, target, language = script.language] {
        const ScriptRunner::Outcome outcome = watcher->result();
        watcher->deleteLater();
        m_scriptTask.clear();
        m_scriptStop.reset();
        if (!target)
            return;
        if (outcome && outcome->succeeded()) {
            // A script's output is its own: no reply cleaning.
            target->setOutput(outcome->output);
            target->setStreaming(false);
            return;
        }
        if (outcome)
            target->setOutput(outcome->errorOutput);
        else if (const auto* missing = std::get_if<ScriptRunner::MissingTools>(&outcome.error()))
            target->setOutput(missing->names.join(QStringLiteral(", ")));
        // Not succeeded, so described: why, and the script's last words.
        const auto failure = ScriptFailure::describe(language, outcome);
        target->finish(failure->key, false, failure->detail);
    });
    watcher->setFuture(runner.run(script, snapshot.selectedText, {}, std::nullopt, m_scriptStop));
}

void SelectionMonitor::showAIPanel(AIRun* run, const AIActionTemplate& actionTemplate, const ContextSnapshot& snapshot)
{
    const bool canReplace = snapshot.isEditable && actionTemplate.outputBehavior == OutputBehavior::replaceable;
    QPointer<SelectionMonitor> self(this);
    QPointer<AIRun> shown(run);
    const auto output = [shown] { return shown ? shown->output() : QString(); };
    AIResultView::Actions actions{
        .onReplace = [self, output, snapshot] {
            if (self)
                self->writeBack(output(), TextWriteBack::Mode::replace, snapshot);
        },
        .onAppend = [self, output, snapshot] {
            if (self)
                self->writeBack(output(), TextWriteBack::Mode::append, snapshot);
        },
        .onCopy = [self, output] {
            if (!self)
                return;
            PasteboardGuard::setString(*self->m_services.pasteboards->general(), output());
            self->dismissFor(QStringLiteral("the card's Copy"));
        },
        .onRetry = [self, actionTemplate, snapshot] {
            if (self)
                self->runAI(actionTemplate.actionDefinition(), snapshot);
        },
        .onClose = [self] {
            if (self)
                self->dismissFor(QStringLiteral("the card's Close"));
        },
    };
    auto* view = new AIResultView(run, canReplace, std::move(actions), &SelectionMonitor::failureText);
    m_writeNotice.reset();
    m_panel->show(view, snapshot.anchorRect.value_or(QRectF()), m_lastMouseUp, ToolbarPanel::Shape::card);
    updateCardNotice();
}

void SelectionMonitor::updateCardNotice()
{
    auto* card = qobject_cast<AIResultView*>(m_panel->content());
    if (!card)
        return;
    std::optional<QString> key = m_writeNotice;
    // Judged as the write judges it: into the active window or a popup of it. A window minimised
    // or on another desktop is neither, and a card that offers a write says so before the press;
    // one that offers none has nothing to say of it.
    if (!key && card->canReplace() && m_currentTarget && m_currentTarget->window) {
        auto& windows = *m_services.windowList;
        if (windows.window(*m_currentTarget->window)
            && DraggedWindow::inFront(windows, *m_currentTarget->window) == DraggedWindow::InFront::no)
            key = QStringLiteral("result.notInFront");
    }
    card->setNotice(key ? std::optional(SelectionStrings::string(*key)) : std::nullopt);
}

QString SelectionMonitor::failureText(const QString& key)
{
    // A script is not a provider: its failures say what the script did.
    return key.startsWith(QLatin1String("script.")) ? LocalActionsStrings::string(key) : AIProvidersStrings::string(key);
}

void SelectionMonitor::writeBack(const QString& text, TextWriteBack::Mode mode, const ContextSnapshot& snapshot)
{
    // One write at a time from a card: a second press while the first is under way would write twice.
    QWidget* card = m_panel->content();
    if (card && m_writingFrom == card) {
        m_logger.info(QStringLiteral("A write from this card is under way: the press writes nothing more"));
        return;
    }
    m_writingFrom = card;
    TextWriteBack writer(m_services);
    writer.pasteWait = m_timings.pasteWait;
    QPointer<SelectionMonitor> self(this);
    auto board = m_services.pasteboards->general();
    const quint64 generation = m_selectionGeneration;
    const QRectF at = anchor();
    const std::optional<QPointF> fallback = m_lastMouseUp;
    // Answered even when the monitor is gone, so that the text is never lost.
    writer.write(text, mode, m_currentTarget.value_or(SelectionTarget{}), snapshot, QCoreApplication::instance(),
                 [self, board, text, generation, at, fallback, from = QPointer<QWidget>(card)](TextWriteBack::Outcome outcome) {
                     using Outcome = TextWriteBack::Outcome;
                     if (self && from && self->m_writingFrom == from)
                         self->m_writingFrom.clear();
                     // Its card is still the one shown: the user has not gone on to another
                     // selection, nor closed it.
                     const bool onItsCard = self && from && self->m_panel->content() == from && self->m_selectionGeneration == generation;
                     if (outcome == Outcome::written) {
                         // Confirmed after the user went on: what is shown now stays.
                         if (onItsCard)
                             self->dismissFor(QStringLiteral("the reply written"));
                         return;
                     }
                     // Not written where it was asked for, or the user's own clipboard is lost
                     // already: the result is left there to paste, and that is said. Where the
                     // clipboard takes nothing, or holds what could not be saved, the card stays
                     // with the result and says why.
                     const bool copied = outcome != Outcome::pasteboardRefused && outcome != Outcome::pasteboardUnsaved
                                         && PasteboardGuard::setString(*board, text);
                     const QString key = outcome == Outcome::pasteboardUnsaved ? QStringLiteral("result.clipboardUnsaved")
                                       : !copied                         ? QStringLiteral("result.clipboardRefused")
                                       : outcome == Outcome::targetChanged ? QStringLiteral("result.selectionChanged")
                                       : outcome == Outcome::notInFront    ? QStringLiteral("result.notInFrontCopied")
                                       : outcome == Outcome::doesNotFit    ? QStringLiteral("result.doesNotFit")
                                       : outcome == Outcome::refused       ? QStringLiteral("result.secureTarget")
                                       : outcome == Outcome::unconfirmed   ? QStringLiteral("result.writeUnconfirmed")
                                                                           : QStringLiteral("result.writeBackFailed");
                     if (!self)
                         return;
                     if (onItsCard) {
                         if (copied)
                             return self->presentResult(SelectionStrings::string(key), true);
                         self->m_writeNotice = key;
                         return self->updateCardNotice();
                     }
                     // Its card gone with nothing in its place (the window it would have gone into
                     // closed, or another came in front): said where the card was.
                     if (!self->m_panel->isVisible() && !self->m_currentSnapshot && !self->m_capturing && !self->isCapturePending())
                         return self->presentResult(SelectionStrings::string(key), copied, at);
                     // The user has gone on: said beside that selection, and what is shown or under
                     // way now (another selection's toolbar, its card) is left as it is.
                     self->m_logger.info(QStringLiteral("A write ended after the user had gone on; said apart"));
                     self->sayLate(SelectionStrings::string(key), copied, at, fallback);
                 });
}
