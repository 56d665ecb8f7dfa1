#pragma once

// Every wait of a benchmark has an end: a step repeated until the awaited state comes or the
// limit passes, after which the benchmark says what never came instead of hanging.
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QSemaphore>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Bounded {

inline constexpr std::chrono::seconds limit{30};

// Repeats `step` until `done` holds; false when the limit passed first.
template <class Done, class Step>
bool until(Done done, Step step, std::chrono::milliseconds within = limit)
{
    const QDeadlineTimer deadline(within);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        step();
    }
    return true;
}

// Runs `work` on the thread `context` lives on and waits until it has run, within the limit; false
// when it had not run by then.
template <class Work>
bool runOn(QObject* context, Work work, std::chrono::milliseconds within = limit)
{
    auto ran = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        context,
        [work = std::move(work), ran]() mutable {
            work();
            ran->release();
        },
        Qt::QueuedConnection);
    return ran->tryAcquire(1, int(within.count()));
}

// Says what never came and ends the process: for a wait whose work may still run later on what
// the waiting code is about to leave.
[[noreturn]] inline void giveUp(const char* what)
{
    std::fprintf(stderr, "%s within the limit: giving up\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace Bounded
