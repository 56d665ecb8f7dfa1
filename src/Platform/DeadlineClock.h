#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace Platform {

// What limits are counted on: time-outs, a download's stall. Real time by default (precise
// timers); a test gives a clock that it moves itself, so that a limit is passed when the test says
// and never because the process was kept waiting.
class DeadlineClock {
public:
    // A single-shot alarm of this clock: `rang` runs once when its time has come.
    class Alarm {
    public:
        virtual ~Alarm() = default;
        virtual void start(std::chrono::milliseconds after) = 0; // an alarm already set is set again
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~DeadlineClock() = default;
    virtual std::unique_ptr<Alarm> alarm(std::function<void()> rang) = 0;
    // The time now, from any fixed point of this clock's own.
    virtual std::chrono::milliseconds now() const = 0;
};

// Real time: the steady clock, and alarms that are precise timers of the thread that makes them.
std::shared_ptr<DeadlineClock> realTimeClock();

} // namespace Platform
