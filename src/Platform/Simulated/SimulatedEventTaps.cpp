/*
 * Runs tap events through the chain either on a dispatch thread of its own or on the thread that
 * puts them in. post() and input() queue an Entry under m_mutex, tagged with the putting thread.
 * In asynchronous mode dispatchLoop takes entries in order and process() runs each through the
 * chain. In synchronous mode the putting thread drains its own entries itself. m_busy counts
 * entries taken off the queue but not yet finished, and m_changed is the one condition variable
 * that every wait here uses.
 */
#include "Platform/Simulated/SimulatedEventTaps.h"

#include <algorithm>
#include <chrono>

namespace Platform {

namespace {
// Set while this thread is inside drain(). A post() or input() made by a handler during a drain
// then only queues its entry, and the running drain loop picks it up on its next scan instead of
// recursing.
thread_local bool t_draining = false;
}

// m_thread is the last member declared, so the mutex, condition variable and queue already exist
// when dispatchLoop starts.
SimulatedEventTaps::SimulatedEventTaps() : m_thread([this] { dispatchLoop(); }) {}

SimulatedEventTaps::~SimulatedEventTaps()
{
    {
        // The flag is set under the lock so dispatchLoop cannot miss it between checking its
        // predicate and sleeping; join() then keeps the members alive until the loop has returned.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::expected<std::unique_ptr<EventTaps::Tap>, EventTaps::StartFailure>
SimulatedEventTaps::createTap(const Options& options, Handler handler)
{
    {
        std::lock_guard lock(m_mutex);
        // Trust is checked before refusal, so a session that is both untrusted and refusing
        // answers notPermitted.
        if (!m_trusted)
            return std::unexpected(StartFailure::notPermitted);
        if (m_refusing)
            return std::unexpected(StartFailure::unavailable);
    }
    return m_chain.add(options, std::move(handler));
}

void SimulatedEventTaps::post(const TapEvent& event, Location location)
{
    bool synchronous;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({event, location, nullptr, std::this_thread::get_id()});
        ++m_posted;
        synchronous = m_synchronous;
    }
    m_changed.notify_all();
    // When a drain is already running on this thread, the entry is left to that drain, so post()
    // returns before its handlers have run.
    if (synchronous && !t_draining)
        drain();
}

bool SimulatedEventTaps::canPostPixelScrolls() const
{
    std::lock_guard lock(m_mutex);
    return m_pixelScrolling;
}

QString SimulatedEventTaps::limitation() const
{
    std::lock_guard lock(m_mutex);
    // Reports only the first limitation found, in this order: trust, refusal, pixel scrolls; it is
    // empty when none applies.
    if (!m_trusted)
        return QStringLiteral("The simulated session does not trust this process with input.");
    if (m_refusing)
        return QStringLiteral("The simulated session refuses event taps.");
    if (!m_pixelScrolling)
        return QStringLiteral("The simulated session cannot post pixel scrolls.");
    return {};
}

EventTaps::Limit SimulatedEventTaps::limit() const
{
    std::lock_guard lock(m_mutex);
    // The scripted limit shows only while pixel scrolls are off; after setLimit(x) with pixel
    // scrolling on, none is still answered.
    return m_pixelScrolling ? Limit::none : m_limit;
}

void SimulatedEventTaps::setLimit(Limit limit)
{
    std::lock_guard lock(m_mutex);
    m_limit = limit;
}

void SimulatedEventTaps::setTrusted(bool trusted)
{
    std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

void SimulatedEventTaps::setRefusing(bool refusing)
{
    std::lock_guard lock(m_mutex);
    m_refusing = refusing;
}

void SimulatedEventTaps::setPixelScrolling(bool available)
{
    std::lock_guard lock(m_mutex);
    m_pixelScrolling = available;
}

void SimulatedEventTaps::setSynchronous(bool synchronous)
{
    // Lets whatever the dispatch thread holds finish before the mode changes, so no entry is half
    // handled under the old mode; the notify lets dispatchLoop take queued entries once
    // asynchronous again.
    waitUntilIdle();
    {
        std::lock_guard lock(m_mutex);
        m_synchronous = synchronous;
    }
    m_chain.setSynchronous(synchronous);
    m_changed.notify_all();
}

bool SimulatedEventTaps::input(const TapEvent& event)
{
    Waiter waiter;
    bool synchronous;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({event, Location::hid, &waiter, std::this_thread::get_id()});
        synchronous = m_synchronous;
    }
    m_changed.notify_all();
    if (synchronous) {
        if (!t_draining)
            drain();
    } else {
        std::unique_lock lock(m_mutex);
        // The waiter lives on this stack and is completed by process(). A handler on the dispatch
        // thread calling input() would therefore wait for itself.
        m_changed.wait(lock, [&] { return waiter.done; });
    }
    return waiter.reached;
}

bool SimulatedEventTaps::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // The queue alone is not enough, because an entry being processed has already left it; m_busy
    // covers that entry.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_queue.empty() && m_busy == 0; });
}

void SimulatedEventTaps::disable(const Tap* tap, TapEvent::Type notice)
{
    m_chain.disable(tap, notice);
}

QList<TapEvent> SimulatedEventTaps::delivered() const
{
    std::lock_guard lock(m_mutex);
    return m_delivered;
}

void SimulatedEventTaps::clearDelivered()
{
    std::lock_guard lock(m_mutex);
    m_delivered.clear();
}

int SimulatedEventTaps::posted() const
{
    std::lock_guard lock(m_mutex);
    return m_posted;
}

void SimulatedEventTaps::process(Entry& entry)
{
    // The chain runs without m_mutex held, so handlers may call post() and the accessors, which
    // lock it.
    const bool reached = m_chain.run(entry.event, entry.location);
    std::lock_guard lock(m_mutex);
    if (reached)
        m_delivered.append(entry.event);
    if (entry.waiter) {
        entry.waiter->reached = reached;
        entry.waiter->done = true;
    }
    --m_busy;
    m_changed.notify_all();
}

void SimulatedEventTaps::dispatchLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // While synchronous, queued entries are left to drain(). Stopping is checked first, so
        // entries still queued at destruction are never processed.
        m_changed.wait(lock, [&] { return m_stopping || (!m_synchronous && !m_queue.empty()); });
        if (m_stopping)
            return;
        Entry entry = m_queue.front();
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        process(entry);
        lock.lock();
    }
}

// Only what this thread put in: another thread's events are left to that thread, which drains
// them itself, so that every handler runs on the thread its event came from.
void SimulatedEventTaps::drain()
{
    // Only one thread drains at a time. Each pass takes this thread's earliest entry, so its
    // events keep the order they were put in.
    std::lock_guard drainLock(m_syncMutex);
    t_draining = true;
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(m_mutex);
            const auto own = std::find_if(m_queue.begin(), m_queue.end(), [&](const Entry& e) { return e.from == self; });
            if (own == m_queue.end())
                break;
            entry = *own;
            m_queue.erase(own);
            ++m_busy;
        }
        process(entry);
    }
    t_draining = false;
}

} // namespace Platform
