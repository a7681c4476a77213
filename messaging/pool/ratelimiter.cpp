#include "messaging/pool/ratelimiter.h"

#include <algorithm>

namespace pool {

RateLimiter::RateLimiter(int perWindow, qint64 windowMs)
    : m_perWindow(std::max(perWindow, 0)), m_windowMs(std::max<qint64>(windowMs, 1))
{}

qint64 RateLimiter::msUntilAllowed(qint64 nowMs) const
{
    if (m_perWindow == 0 || int(m_sends.size()) < m_perWindow)
        return 0;
    // The window [t, t + length) holding the oldest of the last N sends must close first. A clock that
    // went back never asks for more than one window.
    return std::clamp(m_sends.front() + m_windowMs - nowMs, qint64(0), m_windowMs);
}

void RateLimiter::noteSend(qint64 nowMs)
{
    if (m_perWindow == 0)
        return;
    m_sends.push_back(nowMs);
    if (int(m_sends.size()) > m_perWindow)
        m_sends.pop_front();
}

void RateLimiter::noteEarlierSends(const QList<qint64> &agesMs, qint64 nowMs)
{
    for (const qint64 age : agesMs)
        noteSend(nowMs - std::max<qint64>(age, 0));
}

} // namespace pool
