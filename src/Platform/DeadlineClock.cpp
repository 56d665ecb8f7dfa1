/*
 * Real-time DeadlineClock: each alarm owns a single-shot precise QTimer of the thread that creates
 * it, and now() reads the steady clock in milliseconds. realTimeClock() returns a new clock on
 * every call.
 */
#include "Platform/DeadlineClock.h"

#include <QTimer>

namespace Platform {

namespace {

class TimerAlarm final : public DeadlineClock::Alarm {
public:
    explicit TimerAlarm(std::function<void()> rang)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // rang moves into the timeout slot and runs each time the timer fires. start() on an
        // active QTimer restarts it, which keeps the interface's rule that an alarm already set is
        // set again.
        QObject::connect(&m_timer, &QTimer::timeout, [rang = std::move(rang)] { rang(); });
    }
    void start(std::chrono::milliseconds after) override { m_timer.start(after); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class RealTimeClock final : public DeadlineClock {
public:
    std::unique_ptr<Alarm> alarm(std::function<void()> rang) override
    {
        return std::make_unique<TimerAlarm>(std::move(rang));
    }
    std::chrono::milliseconds now() const override
    {
        // The steady clock does not jump with wall-clock changes; only differences between
        // readings mean anything.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

} // namespace

std::shared_ptr<DeadlineClock> realTimeClock()
{
    return std::make_shared<RealTimeClock>();
}

} // namespace Platform
