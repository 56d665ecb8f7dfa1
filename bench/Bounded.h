#pragma once

// Every wait of a benchmark has an end: a step repeated until the awaited state comes or the
// limit passes, after which the benchmark says what never came instead of hanging.
#include <QDeadlineTimer>

#include <chrono>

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

} // namespace Bounded
