/*
 * Keeps one shared, read-only picture of which application's window covers each screen point, so
 * that readers on any thread can ask. WindowSnapshot::take filters the window list front to back
 * and tags each window with its process's bundle identifier, and applicationAt answers a point
 * from that list. ApplicationsOnScreen builds snapshots on its own thread in refresh() and swaps a
 * shared pointer under a mutex, so readers only ever copy a pointer. current() hands out that
 * pointer; when it is older than maxAge it refreshes at once on the owning thread, and from other
 * threads it posts a single queued refresh.
 */
#include "Platform/ApplicationsOnScreen.h"

#include <QHash>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <limits>

namespace Platform {

WindowSnapshot WindowSnapshot::take(const QList<WindowInfo>& frontToBack, const QList<ApplicationInfo>& running,
                                    std::optional<QString> frontmost, double now)
{
    // Only the first application listed for a process is indexed, and entries with process ID 0
    // are left out.
    QHash<qint64, QString> byProcess;
    for (const ApplicationInfo& app : running)
        if (app.processID != 0 && !byProcess.contains(app.processID))
            byProcess.insert(app.processID, app.bundleIdentifier);
    WindowSnapshot snapshot;
    snapshot.frontmost = std::move(frontmost);
    snapshot.takenAt = now;
    for (const WindowInfo& w : frontToBack) {
        // Kept are layer-0 windows with valid bounds and an owner PID in 1..INT32_MAX, still front
        // to back, so applicationAt's first hit is the topmost. A PID missing from byProcess gets
        // an empty identifier from value().
        if (w.layer != 0 || !w.bounds.isValid() || w.ownerProcessID <= 0
            || w.ownerProcessID > std::numeric_limits<qint32>::max())
            continue;
        snapshot.windows.append({w.bounds, byProcess.value(w.ownerProcessID)});
    }
    return snapshot;
}

std::optional<QString> WindowSnapshot::applicationAt(QPointF p) const
{
    for (const Window& window : windows) {
        const QRectF& b = window.bounds;
        // Half-open test: with a window at x 0 and width 100, x 99.9 is inside and x 100 is not.
        if (p.x() >= b.left() && p.x() < b.right() && p.y() >= b.top() && p.y() < b.bottom()) {
            // The first containing window decides even with an empty identifier, so an unknown
            // process's window hides any application behind it.
            if (window.bundleIdentifier.isEmpty())
                return std::nullopt;
            return window.bundleIdentifier;
        }
    }
    return std::nullopt;
}

// m_snapshot starts as an empty snapshot, so current() can always dereference it. Missing windows
// or workspace objects make refresh() produce empty snapshots rather than fail.
ApplicationsOnScreen::ApplicationsOnScreen(std::shared_ptr<WindowList> windows, std::shared_ptr<Workspace> workspace,
                                           std::function<double()> now, QObject* parent)
    : QObject(parent), m_windows(std::move(windows)), m_workspace(std::move(workspace)), m_now(std::move(now)),
      m_snapshot(std::make_shared<const WindowSnapshot>())
{
    // The default clock gives steady-clock seconds as a double, in the same unit as takenAt and
    // maxAge.
    if (!m_now)
        m_now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (m_workspace)
        connect(m_workspace.get(), &Workspace::applicationActivated, this, &ApplicationsOnScreen::refresh);
    if (m_windows)
        connect(m_windows.get(), &WindowList::windowsChanged, this, &ApplicationsOnScreen::refresh);
    refresh();
}

std::shared_ptr<const WindowSnapshot> ApplicationsOnScreen::current()
{
    // Only the pointer copy is locked. The snapshot is const, and this copy keeps it alive even if
    // refresh() swaps in another one meanwhile.
    std::shared_ptr<const WindowSnapshot> snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot = m_snapshot;
    }
    // Example: taken at 10.0 and asked at 10.15, the age is 0.15 < 0.2 and the snapshot is
    // returned as is; asked at 10.25, it is stale.
    if (m_now() - snapshot->takenAt < maxAge)
        return snapshot;
    // The window list and workspace may only be queried on this object's thread, so only there is
    // the fresh snapshot built and returned at once.
    if (QThread::currentThread() == thread()) {
        refresh();
        std::lock_guard lock(m_mutex);
        return m_snapshot;
    }
    // exchange lets only the first stale reader post a request; later ones see true until
    // refresh() clears it. The lambda checks again, so a refresh that ran in between turns the
    // queued one into a no-op.
    if (!m_asked.exchange(true))
        QMetaObject::invokeMethod(this, [this] {
            if (m_asked)
                refresh();
        }, Qt::QueuedConnection);
    return snapshot;
}

void ApplicationsOnScreen::refresh()
{
    // Cleared first, so a reader that later finds this snapshot stale can post a new request.
    m_asked = false;
    std::optional<QString> front;
    QList<WindowInfo> windows;
    QList<ApplicationInfo> running;
    if (m_workspace) {
        if (const auto app = m_workspace->frontmostApplication(); app && !app->bundleIdentifier.isEmpty())
            front = app->bundleIdentifier;
        // Windows and running applications are read only when the window list is available;
        // otherwise the snapshot has the frontmost identifier and no windows.
        if (m_windows && m_windows->isAvailable()) {
            windows = m_windows->onScreenWindows(false);
            running = m_workspace->runningApplications();
        }
    }
    auto snapshot = std::make_shared<const WindowSnapshot>(WindowSnapshot::take(windows, running, front, m_now()));
    ++m_taken;
    bool differs = false;
    {
        std::lock_guard lock(m_mutex);
        // takenAt is left out of the comparison because it differs every time; otherwise every
        // refresh would emit changed.
        differs = m_snapshot->windows != snapshot->windows || m_snapshot->frontmost != snapshot->frontmost;
        m_snapshot = std::move(snapshot);
    }
    // Emitted after the lock is released, so a slot that calls current() does not block on
    // m_mutex.
    if (differs)
        emit changed();
}

} // namespace Platform
