#include "messaging/run/runclock.h"

#include <algorithm>

namespace sendrun {
namespace {
// A long wait is taken in pieces, so that a clock set by hand or a machine woken from sleep is
// read again within a minute.
constexpr qint64 kLongestWaitMs = 60 * 1000;
} // namespace

SystemClock::SystemClock(QObject *parent) : RunClock(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RunClock::woke);
}

void SystemClock::wakeIn(qint64 ms)
{
    m_timer.start(int(std::clamp<qint64>(ms, 0, kLongestWaitMs)));
}

} // namespace sendrun
