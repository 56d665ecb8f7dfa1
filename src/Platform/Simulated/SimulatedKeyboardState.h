/*
 * Records which keys tests hold down and, while keys are taken, which were pressed since the last
 * takePresses(). One mutex guards all three fields, so tests and readers may sit on different
 * threads.
 */
#pragma once

#include "Platform/KeyboardState.h"

#include <QSet>

#include <mutex>
#include <utility>

namespace Platform {

// Keys that tests hold down and let go.
class SimulatedKeyboardState final : public KeyboardState {
public:
    bool isAvailable() const override { return true; }
    bool isDown(Key key) const override
    {
        std::lock_guard lock(m_mutex);
        return m_down.contains(quint16(key));
    }
    void takeKeys(bool take) override
    {
        std::lock_guard lock(m_mutex);
        m_taken = take;
        // Taking or giving back the keys discards the presses gathered so far, so each take starts
        // empty.
        m_pressed.clear();
    }
    QList<Key> takePresses() override
    {
        std::lock_guard lock(m_mutex);
        // Reads and empties in one locked step, so each press is handed out exactly once.
        return std::exchange(m_pressed, {});
    }
    bool isTaken() const
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }
    void press(Key key)
    {
        std::lock_guard lock(m_mutex);
        m_down.insert(quint16(key));
        // A key pressed twice before takePresses() is listed once, at the place of its first
        // press.
        if (m_taken && !m_pressed.contains(key))
            m_pressed.append(key);
    }
    // Down and up again between two reads of the state.
    void tap(Key key)
    {
        std::lock_guard lock(m_mutex);
        // m_down is left untouched, so isDown() never sees a tapped key; only takePresses() does.
        if (m_taken && !m_pressed.contains(key))
            m_pressed.append(key);
    }
    void release(Key key)
    {
        std::lock_guard lock(m_mutex);
        m_down.remove(quint16(key));
    }

private:
    mutable std::mutex m_mutex;
    QSet<quint16> m_down;
    QList<Key> m_pressed;
    bool m_taken = false;
};

} // namespace Platform
