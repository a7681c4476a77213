// The run in time: the sending window it keeps to, and its pauses (outside the window, or with every
// device at its daily cap when told to wait).
#include "messaging/run/flightrun.h"

#include "messaging/run/comeback.h"

#include <algorithm>

namespace sendrun {

bool FlightRun::windowOpen(qint64 nowMs)
{
    const SendingWindow &window = m_policy.window;
    if (!window.isSet())
        return true;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    if (window.allows(now))
        return true;
    const QDateTime opens = window.nextOpening(now);
    pauseUntil(opens, PauseReason::SendingWindow);
    // A window that never opens is refused before the run; should one get here, it is looked at again
    // now and then rather than never.
    m_comebacks->alarm(opens.isValid() ? std::max<qint64>(opens.toMSecsSinceEpoch() - nowMs, 1) : 60 * 1000);
    return false;
}

void FlightRun::pauseUntil(const QDateTime &until, PauseReason why)
{
    if (m_paused && m_pausedUntil == until && m_pauseReason == why)
        return;
    m_paused = true;
    m_pausedUntil = until;
    m_pauseReason = why;
    const QString untilText = m_policy.window.describe(until, m_clock->now());
    m_host.paused(until, untilText, why);
    m_states.showAll(
        m_devices, [this](FlightDevice *d) { return m_state.value(d).out; }, sendrun::DeviceState::Paused,
        QStringLiteral("until ") + untilText);
}

bool FlightRun::waitForCaps(const QDateTime &firstBack)
{
    if (!m_policy.waitAtCaps || !firstBack.isValid())
        return false;
    const qint64 now = m_clock->nowMs();
    pauseUntil(firstBack, PauseReason::DailyCaps);
    m_comebacks->alarm(std::max<qint64>(firstBack.toMSecsSinceEpoch() - now, 1));
    return true;
}

} // namespace sendrun
