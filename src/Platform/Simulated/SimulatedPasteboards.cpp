/*
 * Simulates system pasteboards for tests. Each SimulatedPasteboard keeps its items and change
 * count under a mutex. Reads, change checks and fetch notices are answered from zero-delay timers
 * on the caller's context, as a real program's answer would arrive later. Queued answers hold a
 * weak pointer to m_alive, so a pasteboard destroyed before the loop turns answers empty or false
 * without being touched. whenFetched registers waiters, and each gets one answer: true from fetch
 * or false from its timeout, whichever comes first. SimulatedPasteboards makes the general and
 * named pasteboards lazily and scripts a selection buffer whose change count can be asked as of a
 * server time.
 */
#include "Platform/Simulated/SimulatedPasteboards.h"

#include <QTimer>

#include <algorithm>

namespace Platform {

qint64 SimulatedPasteboard::changeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_changeCount;
}

QList<PasteboardItem> SimulatedPasteboard::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

qint64 SimulatedPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    QMutexLocker lock(&m_mutex);
    // A refused write returns the unchanged count, so a caller comparing counts sees no change.
    if (m_refuses)
        return m_changeCount;
    m_items = items;
    // Every accepted write raises the count by one, even when the items are the same.
    return ++m_changeCount;
}

void SimulatedPasteboard::readItems(std::chrono::milliseconds, QObject* context,
                                    std::function<void(std::optional<QList<PasteboardItem>>)> done)
{
    // Answered later, as a read of another program's contents is.
    QTimer::singleShot(0, context, [this, alive = std::weak_ptr<bool>(m_alive), done = std::move(done)] {
        // This expires only once the pasteboard is destroyed, and then `this` is not touched.
        if (alive.expired())
            return done(std::nullopt);
        if (whileRead)
            whileRead();
        // The unreadable flag is read when the answer is given, so a script may still set it after
        // the call.
        done(m_unreadable ? std::nullopt : std::optional(items()));
    });
}

void SimulatedPasteboard::whenChangesSeenBy(quint32, std::chrono::milliseconds, QObject* context, std::function<void(bool)> done)
{
    QTimer::singleShot(0, context, [this, alive = std::weak_ptr<bool>(m_alive), done = std::move(done)] {
        if (alive.expired())
            return done(false);
        if (whileChangesSeen)
            whileChangesSeen();
        done(changesSeen);
    });
}

void SimulatedPasteboard::whenFetched(std::chrono::milliseconds timeout, std::optional<quint32> byOwnerOf, QObject* context,
                                      std::function<void(bool)> done)
{
    if (!m_reportsFetches)
        return Pasteboard::whenFetched(timeout, byOwnerOf, context, std::move(done));
    // This flag is shared by the waiter and the timeout timer, so whichever comes first answers
    // and the other does nothing.
    auto answered = std::make_shared<bool>(false);
    auto callback = std::make_shared<std::function<void(bool)>>(std::move(done));
    // Answered waiters are pruned here, which keeps the list from growing with each wait.
    m_waiters.removeIf([](const Waiter& w) { return *w.answered; });
    m_waiters.append({context, callback, answered, byOwnerOf});
    QTimer::singleShot(timeout, Qt::PreciseTimer, context, [answered, callback] {
        if (*answered)
            return;
        *answered = true;
        // Emptying the callback releases what it captured as soon as it has answered.
        std::exchange(*callback, nullptr)(false);
    });
}

QList<PasteboardItem> SimulatedPasteboard::fetch(std::optional<quint32> by)
{
    QList<Waiter> waiters = std::exchange(m_waiters, {});
    // Those waiting for another program's read wait on.
    m_waiters = waiters;
    // Waiters with no owner, or with owner `by`, are answered and the rest stay. For waiters by
    // none, 5 and 7, fetch(5) answers the first two and keeps 7, while fetch() answers only the
    // first.
    m_waiters.removeIf([by](const Waiter& w) { return !w.byOwnerOf || w.byOwnerOf == by; });
    waiters.removeIf([by](const Waiter& w) { return w.byOwnerOf && w.byOwnerOf != by; });
    for (const auto& w : waiters) {
        // Waiters whose context is gone, or whose timeout has already answered, are skipped.
        if (!w.context || *w.answered)
            continue;
        *w.answered = true;
        // Delivered later, as the notice of another program's read would be.
        QTimer::singleShot(0, w.context, [done = std::exchange(*w.done, nullptr)] { done(true); });
    }
    QMutexLocker lock(&m_mutex);
    return m_items;
}

void SimulatedPasteboards::readSelectionBufferText(QObject* context, const SelectionBufferRead& read,
                                                   std::function<void(std::optional<SelectionBufferText>)> done)
{
    if (!m_hasSelectionBuffer)
        return Pasteboards::readSelectionBufferText(context, read, std::move(done));
    // A read is counted when it is asked for, even if the answer turns out empty.
    ++selectionBufferReads;
    QTimer::singleShot(0, context, [this, alive = std::weak_ptr<bool>(m_alive), done = std::move(done), read] {
        if (alive.expired())
            return done(std::nullopt);
        if (whileAnswering)
            whileAnswering();
        std::optional<SelectionBufferText> answer;
        // Both times must be known. A holder that took the buffer before `takenSince` answers with
        // empty text and the flag set, as for uncut text.
        const bool older = read.takenSince && m_selectionTakenAt && *m_selectionTakenAt < *read.takenSince;
        if (m_selectionBuffer && older) {
            answer = SelectionBufferText{QString(), true, m_selectionTakenAt};
        } else if (m_selectionBuffer) {
            // A negative limit means no limit. With limit 3 and "abcdef", the answer is "abc" with
            // the flag false.
            const bool cut = read.limit >= 0 && m_selectionBuffer->size() > read.limit;
            answer = SelectionBufferText{cut ? m_selectionBuffer->left(read.limit) : *m_selectionBuffer, !cut, m_selectionTakenAt};
        }
        // The answer is empty when no text is selected, as when the holder does not answer.
        done(answer);
    });
}

void SimulatedPasteboards::selectInBuffer(std::optional<QString> text, std::optional<quint64> takenAt,
                                          std::optional<quint64> changedAt)
{
    m_selectionBuffer = std::move(text);
    m_selectionTakenAt = takenAt;
    ++m_selectionChanges;
    if (changedAt)
        m_changeTimes.append(*changedAt);
}

// Changes at or after `serverTime` are taken off the total, while changes given no time always
// count. With three changes, two of them at times 10 and 20, the count at 20 is 2.
qint64 SimulatedPasteboards::selectionBufferChangeCountAt(quint64 serverTime) const
{
    return m_selectionChanges - std::count_if(m_changeTimes.begin(), m_changeTimes.end(), [&](quint64 t) { return t >= serverTime; });
}

std::shared_ptr<Pasteboard> SimulatedPasteboards::general()
{
    if (!m_general)
        m_general = std::make_shared<SimulatedPasteboard>();
    return m_general;
}

std::shared_ptr<Pasteboard> SimulatedPasteboards::named(const QString& name)
{
    QMutexLocker lock(&m_namedMutex);
    // operator[] inserts an empty entry for a new name, which is filled below, so each name keeps
    // one pasteboard.
    auto& p = m_named[name];
    if (!p)
        p = std::make_shared<SimulatedPasteboard>();
    return p;
}

} // namespace Platform
