// A run's clock the test moves: each wait of the run passes at once (the clock moves on by it), and
// advance() moves it between steps of the test.
#pragma once

#include "messaging/run/runclock.h"

#include <QTimer>

#include <algorithm>

namespace flightfakes {

class MovingClock : public sendrun::RunClock
{
public:
    explicit MovingClock(qint64 start) : m_now(start) {}
    qint64 nowMs() const override { return m_now; }
    void wakeIn(qint64 ms) override
    {
        const quint64 mine = ++m_generation;
        QTimer::singleShot(0, this, [this, mine, ms] {
            if (mine != m_generation)
                return;
            m_now += std::max<qint64>(ms, 0);
            emit woke();
        });
    }
    void cancelWake() override { ++m_generation; }
    void advance(qint64 ms) { m_now += ms; }

private:
    qint64 m_now;
    quint64 m_generation = 0;
};

} // namespace flightfakes
