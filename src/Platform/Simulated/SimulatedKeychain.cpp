/*
 * Carries out keychain operations as closures queued in the order asked. drainSoon() arms at most
 * one zero-time timer on m_loop to run them. Each closure first consumes a scripted failure for
 * its operation, otherwise acts on m_items keyed by (service, account), and then answers through
 * answer(). hold() stops draining and release() resumes it on a later turn. Because m_loop is
 * owned here, destroying the keychain also removes the timer's context, so a pending drain is
 * never run.
 */
#include "Platform/Simulated/SimulatedKeychain.h"

#include <QTimer>

namespace Platform {
namespace {

// Calls `done` unless the context it was asked with is gone.
template <typename Done, typename... Args>
void answer(const QPointer<QObject>& context, bool hadContext, const Done& done, Args&&... args)
{
    // hadContext tells a null context (always answered) apart from one that has since been
    // destroyed (not answered).
    if (hadContext && !context)
        return;
    if (done)
        done(std::forward<Args>(args)...);
}

} // namespace

SimulatedKeychain::SimulatedKeychain()
    : m_loop(std::make_unique<QObject>())
{
}

SimulatedKeychain::~SimulatedKeychain() = default;

std::optional<int> SimulatedKeychain::takeFailure(Operation op)
{
    // The earliest matching failNext() wins and is used up; two failNext(Add, 5) calls make the
    // next two adds answer 5.
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        if (m_failures[i].first == op)
            return m_failures.takeAt(i).second;
    }
    return std::nullopt;
}

void SimulatedKeychain::enqueue(std::function<void()> carryOut)
{
    ++m_asked;
    m_queue.append({std::move(carryOut)});
    drainSoon();
}

void SimulatedKeychain::drainSoon()
{
    // std::exchange marks a drain as scheduled and reports whether one already was, so repeated
    // enqueues arm one timer; while held, none is armed.
    if (m_held || std::exchange(m_drainScheduled, true))
        return;
    QTimer::singleShot(0, m_loop.get(), [this] {
        // The flag is cleared before draining so that an operation enqueued from an answer
        // callback can arm a new timer.
        m_drainScheduled = false;
        drain();
    });
}

void SimulatedKeychain::drain()
{
    // m_held is checked before each operation, so a callback that calls hold() stops the rest.
    while (!m_held && !m_queue.isEmpty())
        m_queue.takeFirst().carryOut();
}

void SimulatedKeychain::hold()
{
    m_held = true;
}

void SimulatedKeychain::release()
{
    m_held = false;
    // Schedules instead of draining at once, so answers still arrive on a later turn than
    // release().
    if (!m_queue.isEmpty())
        drainSoon();
}

void SimulatedKeychain::add(const QString& service, const QString& account, const QByteArray& data, QObject* context,
                            Done done)
{
    enqueue([this, service, account, data, ctx = QPointer(context), had = context != nullptr, done] {
        int status = statusSuccess;
        // A scripted failure leaves m_items unchanged; an existing item is never overwritten, and
        // the add answers statusDuplicateItem instead.
        if (auto f = takeFailure(Operation::Add))
            status = *f;
        else if (m_items.contains({service, account}))
            status = statusDuplicateItem;
        else
            m_items.insert({service, account}, data);
        answer(ctx, had, done, status);
    });
}

void SimulatedKeychain::copy(const QString& service, const QString& account, QObject* context, CopyDone done)
{
    enqueue([this, service, account, ctx = QPointer(context), had = context != nullptr, done] {
        CopyResult result;
        if (auto f = takeFailure(Operation::Copy))
            result = {*f, std::nullopt};
        else if (const auto it = m_items.constFind({service, account}); it != m_items.cend())
            result = {statusSuccess, *it};
        else
            result = {statusItemNotFound, std::nullopt};
        answer(ctx, had, done, result);
    });
}

void SimulatedKeychain::peek(const QString& service, const QString& account, QObject* context, CopyDone done)
{
    // Shares copy's queue, its order and its scripted Copy failures.
    copy(service, account, context, std::move(done));
}

void SimulatedKeychain::remove(const QString& service, const QString& account, QObject* context, Done done)
{
    enqueue([this, service, account, ctx = QPointer(context), had = context != nullptr, done] {
        int status = statusSuccess;
        if (auto f = takeFailure(Operation::Remove))
            status = *f;
        else
            status = m_items.remove({service, account}) > 0 ? statusSuccess : statusItemNotFound;
        answer(ctx, had, done, status);
    });
}

void SimulatedKeychain::removeAll(const QString& service, QObject* context, Done done)
{
    enqueue([this, service, ctx = QPointer(context), had = context != nullptr, done] {
        int status = statusSuccess;
        if (auto f = takeFailure(Operation::RemoveAll)) {
            status = *f;
        } else {
            int removed = 0;
            for (auto it = m_items.begin(); it != m_items.end();) {
                if (it.key().first == service) {
                    it = m_items.erase(it);
                    ++removed;
                } else {
                    ++it;
                }
            }
            // A service with no items answers statusItemNotFound.
            status = removed > 0 ? statusSuccess : statusItemNotFound;
        }
        answer(ctx, had, done, status);
    });
}

std::optional<QByteArray> SimulatedKeychain::item(const QString& service, const QString& account) const
{
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return std::nullopt;
    return *it;
}

int SimulatedKeychain::itemCount(const QString& service) const
{
    int n = 0;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        n += it.key().first == service;
    return n;
}

} // namespace Platform
